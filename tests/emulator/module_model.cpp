// The stateful module model. See module_model.h.
#include "module_model.h"

#include <algorithm>

namespace zelemu {

namespace {

// A firmware image travels one data page per routed page, so the header's length rounded up to
// whole pages sets how many following pages go to UploadPage; a length of kPageSize + 1 bytes
// takes two pages.
constexpr std::size_t kFirmwarePage = kPageSize;
// A model firmware upload arrives in blocks of this many bytes. Each block command diverts
// kModelBlockPages pages, and nextBlock moves on each time the collected data reaches a multiple
// of it.
constexpr std::size_t kModelBlockBytes = 4096;
constexpr int kModelBlockPages = static_cast<int>(kModelBlockBytes / kPageSize);
// 16 << 20 is 16777216 bytes; any longer image is refused before a page is routed.
constexpr std::uint64_t kLargestUpload = 16u << 20;  // what the module's flash holds

// Big-endian readers: bytes 0x12 0x34 at `at` give 0x1234.
std::uint16_t Be16(const Page& p, std::size_t at) { return static_cast<std::uint16_t>(p[at] << 8 | p[at + 1]); }
std::uint32_t Be32(const Page& p, std::size_t at)
{
    return std::uint32_t{p[at]} << 24 | std::uint32_t{p[at + 1]} << 16 | std::uint32_t{p[at + 2]} << 8 | p[at + 3];
}

// CRC-16 with polynomial 0x1021, most significant bit first, no reflection and no final XOR;
// `start` seeds the register, which the calibration tables use with their own start value.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t n, std::uint16_t start = 0)
{
    unsigned crc = start;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= unsigned{data[i]} << 8;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        // The left shift can carry into bit 16 of the unsigned register, so it is cut back to 16
        // bits after each byte.
        crc &= 0xFFFF;
    }
    return static_cast<std::uint16_t>(crc);
}

// Rounds up to a multiple: RoundUp(5000, 4096) is 8192, RoundUp(4096, 4096) stays 4096, and 0
// stays 0.
std::uint64_t RoundUp(std::uint64_t n, std::uint64_t to) { return (n + to - 1) / to * to; }

// Every reply built here is a single status page: the status byte followed by the given data
// bytes.
std::vector<Page> Status(std::uint8_t status, std::initializer_list<std::uint8_t> data = {})
{
    return {StatusPage(status, std::span<const std::uint8_t>(data.begin(), data.size()))};
}
std::vector<Page> Ok(std::initializer_list<std::uint8_t> data = {}) { return Status(0, data); }
std::vector<Page> Refused() { return Status(1); }

}  // namespace

// Only a model that ran Install clears anything. Clearing every handler and any page routing keeps
// the emulator from calling lambdas that captured this destroyed object.
ModuleModel::~ModuleModel()
{
    if (!installed_)
        return;
    for (const auto& entry : Handlers())
        SetCommandHandler(entry.first.first, entry.first.second, {});
    RouteNextPages(0, {});
}

// Several codes share one handler, which then reads byte 1 of the page to tell them apart
// (LightRank, Power, FlashWrite, FlashRead).
const std::vector<std::pair<std::pair<std::uint8_t, std::uint8_t>, ModuleModel::Handler>>& ModuleModel::Handlers()
{
    static const std::vector<std::pair<std::pair<std::uint8_t, std::uint8_t>, Handler>> handlers = {
        {{0x55, 0x00}, &ModuleModel::Versions},
        {{0x55, 0x02}, &ModuleModel::Voltages},
        {{0x55, 0x03}, &ModuleModel::FrameSize},
        {{0x55, 0x08}, &ModuleModel::SpiClock},
        {{0x55, 0x51}, &ModuleModel::LightRank},
        {{0x55, 0x52}, &ModuleModel::LightRank},
        {{0xEC, 0x02}, &ModuleModel::CaptureStatus},
        {{0xF0, 0x40}, &ModuleModel::Power},
        {{0xF0, 0x41}, &ModuleModel::Power},
        {{0x55, 0x29}, &ModuleModel::ElectricItem},
        {{0x55, 0xF1}, &ModuleModel::VCom},
        {{0xEA, 0x0A}, &ModuleModel::ElecCalibration},
        {{0xEC, 0x0F}, &ModuleModel::HardwareControl},
        {{0xEC, 0x0E}, &ModuleModel::FrameLineTiming},
        {{0xEC, 0x08}, &ModuleModel::Current},
        {{0x55, 0x09}, &ModuleModel::FlashCheck},
        {{0x54, 0x11}, &ModuleModel::FlashWrite},
        {{0x54, 0x12}, &ModuleModel::FlashWrite},
        {{0x54, 0x13}, &ModuleModel::FlashWrite},
        {{0x54, 0x01}, &ModuleModel::FlashRead},
        {{0x54, 0x02}, &ModuleModel::FlashRead},
        {{0x54, 0x03}, &ModuleModel::FlashRead},
        {{0xAA, 0x55}, &ModuleModel::FirmwareHeader},
        {{0x55, 0xA5}, &ModuleModel::ModelFirmwareBlock},
        {{0x55, 0x1C}, &ModuleModel::ModelFirmwareVersion},
        {{0x55, 0x2C}, &ModuleModel::ModelFirmwareAutoUpdate},
        {{0xEB, 0x01}, &ModuleModel::TableStore},
        {{0xEB, 0x11}, &ModuleModel::TableRead},
        // frame capture
        {{0xEC, 0x03}, &ModuleModel::CaptureWholeFrame},
        {{0xEC, 0x04}, &ModuleModel::CaptureWindow},
    };
    return handlers;
}

void ModuleModel::Install()
{
    for (const auto& [command, handler] : Handlers()) {
        Handler h = handler;
        // Each handler is reached through Dispatch, so the mutex and any queued refusals apply to
        // every command in this table.
        SetCommandHandler(command.first, command.second, [this, h](const Page& page) { return Dispatch(h, page); });
    }
    installed_ = true;
}

ModuleState ModuleModel::State() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so callers get a consistent snapshot.
    return state_;
}

void ModuleModel::Edit(const std::function<void(ModuleState&)>& change)
{
    std::lock_guard lock(mutex_);
    change(state_);
}

void ModuleModel::Refuse(std::uint8_t family, std::uint8_t code, std::uint8_t status, int times)
{
    std::lock_guard lock(mutex_);
    auto& queue = refusals_[{family, code}];
    // A negative count queues nothing. Each queued status answers one later command of that family
    // and code, in queue order.
    queue.insert(queue.end(), static_cast<std::size_t>(std::max(times, 0)), status);
}

ModuleModel::Reply ModuleModel::Dispatch(Handler handler, const Page& command)
{
    // The lock is held for the whole handler, so the handlers below touch state_ without locking.
    std::lock_guard lock(mutex_);
    auto it = refusals_.find({command[0], command[1]});
    if (it != refusals_.end() && !it->second.empty()) {
        std::uint8_t status = it->second.front();
        it->second.erase(it->second.begin());
        // A refused command never reaches its handler, so none of its effects on state_ happen.
        return Status(status);
    }
    return (this->*handler)(command);
}

// ---- settings -------------------------------------------------------------

ModuleModel::Reply ModuleModel::Versions(const Page&)
{
    // Reply layout: three firmware version bytes, a zero byte, then three DFU version bytes.
    const auto& f = state_.firmwareVersion;
    const auto& d = state_.dfuVersion;
    return Ok({f[0], f[1], f[2], 0x00, d[0], d[1], d[2]});
}

ModuleModel::Reply ModuleModel::Voltages(const Page& p)
{
    // A rail code outside 0..31 is refused; the reply names the two codes
    // and flags the bad ones (bit 0 MOD1, bit 1 MOD2).
    if (p[5] > 31 || p[7] > 31)
        return Status(1, {p[5], p[7], static_cast<std::uint8_t>((p[5] > 31 ? 1 : 0) | (p[7] > 31 ? 2 : 0))});
    // State changes only when both rail codes pass. The voltage is big-endian at bytes 2..3 and
    // the codes sit at bytes 5 and 7. For example, p[5] = 40 and p[7] = 3 give status 1 with data
    // 40, 3, 1.
    state_.volMv = Be16(p, 2);
    state_.mod1Code = p[5];
    state_.mod2Code = p[7];
    return Ok();
}

ModuleModel::Reply ModuleModel::FrameSize(const Page& p)
{
    // Width (bytes 2..3) and height (bytes 4..5) are big-endian. A zero in either refuses the
    // command and leaves the stored size unchanged.
    if (Be16(p, 2) == 0 || Be16(p, 4) == 0)
        return Refused();
    state_.frameWidth = Be16(p, 2);
    state_.frameHeight = Be16(p, 4);
    return Ok();
}

ModuleModel::Reply ModuleModel::SpiClock(const Page& p)
{
    // Only clock codes 1..7 in byte 3 are accepted.
    if (p[3] < 1 || p[3] > 7)
        return Refused();
    state_.spiClock = p[3];
    return Ok();
}

ModuleModel::Reply ModuleModel::LightRank(const Page& p)
{
    // Ranks 0..399 are accepted. Code 0x51 sets the first stored rank and 0x52 the second.
    const int rank = Be16(p, 2);
    if (rank > 399)
        return Refused();
    state_.lightRank[p[1] == 0x51 ? 0 : 1] = rank;
    // The reported intensity is rank times intensityPerRank, sent big-endian: rank 399 at 100 per
    // rank gives 39900, bytes 00 00 9B DC.
    const std::uint32_t intensity = static_cast<std::uint32_t>(rank) * state_.intensityPerRank;
    return Ok({static_cast<std::uint8_t>(intensity >> 24), static_cast<std::uint8_t>(intensity >> 16),
               static_cast<std::uint8_t>(intensity >> 8), static_cast<std::uint8_t>(intensity)});
}

ModuleModel::Reply ModuleModel::CaptureStatus(const Page&)
{
    // Every status query is counted, whether a finger script runs or not.
    ++state_.statusQueries;
    const bool scripted = !state_.fingerScript.empty();
    const bool present = ScriptedFingerPresent();
    // What the status says lies on the sensor is what the next frame shows.
    if (scripted)
        frames_.SetFingerOn(present);
    // Byte 0 of the reply is 0 when a finger is present and 1 when none is.
    return Ok({static_cast<std::uint8_t>(present ? 0 : 1)});
}

// ---- power and measurements -------------------------------------------------

ModuleModel::Reply ModuleModel::Power(const Page& p)
{
    // 0x40 switches the module on and 0x41 off; both are counted.
    state_.powered = p[1] == 0x40;
    ++state_.powerCommands;
    return Ok();
}

ModuleModel::Reply ModuleModel::ElectricItem(const Page& p)
{
    // Byte 2 indexes the item table. An index past its end is refused, and the value goes out
    // big-endian.
    if (p[2] >= state_.itemCurrent10uA.size())
        return Refused();
    const std::uint16_t current = state_.itemCurrent10uA[p[2]];
    return Ok({static_cast<std::uint8_t>(current >> 8), static_cast<std::uint8_t>(current)});
}

ModuleModel::Reply ModuleModel::VCom(const Page& p)
{
    // Rails 1..3 only.
    if (p[2] < 1 || p[2] > 3)
        return Refused();
    state_.vcomRail = p[2];
    return Ok();
}

ModuleModel::Reply ModuleModel::ElecCalibration(const Page& p)
{
    // Only sub-command 0x01 starts (and here completes) calibration.
    if (p[2] != 0x01)
        return Refused();
    state_.elecCalibrated = true;
    return Ok();
}

ModuleModel::Reply ModuleModel::HardwareControl(const Page& p)
{
    // Values 0..4 are stored; larger ones are refused.
    if (p[2] > 4)
        return Refused();
    state_.hardwareControl = p[2];
    return Ok();
}

ModuleModel::Reply ModuleModel::FrameLineTiming(const Page&)
{
    // Unlike the settings pages, these two 16-bit values go out little-endian: line time first,
    // then line count.
    const std::uint16_t t = state_.lineTimeUs;
    const std::uint16_t n = state_.frameLines;
    return Ok({static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(n),
               static_cast<std::uint8_t>(n >> 8)});
}

ModuleModel::Reply ModuleModel::Current(const Page&)
{
    // The current goes out as four bytes, lowest first.
    const std::uint32_t c = state_.currentUa;
    return Ok({static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c >> 16),
               static_cast<std::uint8_t>(c >> 24)});
}

// ---- flash identity ---------------------------------------------------------

namespace {

// The low nibble of the command code picks the field, so write code 0x12 and read code 0x02 both
// address moduleSn. Any other nibble gives an empty span: nothing is copied and the read answers
// no data.
std::span<std::uint8_t> FlashField(ModuleState& s, std::uint8_t which)
{
    switch (which & 0x0F) {
    case 1: return s.pcbaSn;
    case 2: return s.moduleSn;
    case 3: return s.gbNum;
    default: return {};
    }
}

}  // namespace

ModuleModel::Reply ModuleModel::FlashCheck(const Page&) { return state_.hasFlash ? Ok() : Refused(); }

ModuleModel::Reply ModuleModel::FlashWrite(const Page& p)
{
    if (!state_.hasFlash)
        return Refused();
    std::span<std::uint8_t> field = FlashField(state_, p[1]);
    // The field's size, not the page, decides how many bytes starting at byte 2 are stored.
    std::copy_n(p.begin() + 2, field.size(), field.begin());
    return Ok();
}

ModuleModel::Reply ModuleModel::FlashRead(const Page& p)
{
    if (!state_.hasFlash)
        return Refused();
    std::span<std::uint8_t> field = FlashField(state_, p[1]);
    return std::vector<Page>{StatusPage(0, field)};
}

// ---- firmware ---------------------------------------------------------------

ModuleModel::Reply ModuleModel::FirmwareHeader(const Page& p)
{
    // Any upload in progress is dropped first, even when this header is then refused.
    upload_ = Upload{};
    // The header carries the length minus one: 0x000003FF means 1024 bytes. The CRC sits at bytes
    // 8..9.
    const std::uint64_t length = std::uint64_t{Be32(p, 2)} + 1;
    if (length > kLargestUpload)
        return Refused();
    upload_.length = length;
    upload_.crc = Be16(p, 8);
    // Routed pages bypass Dispatch, so the lambda takes the mutex itself before UploadPage touches
    // the upload.
    RouteNextPages(static_cast<int>(RoundUp(length, kFirmwarePage) / kFirmwarePage),
                   [this](const Page& page) {
                       std::lock_guard lock(mutex_);
                       return UploadPage(page);
                   });
    return Ok();
}

ModuleModel::Reply ModuleModel::ModelFirmwareBlock(const Page& p)
{
    // Here the length is the plain byte count (no minus one), and the block number is byte 2.
    const std::uint64_t length = Be32(p, 4);
    const std::uint16_t crc = Be16(p, 8);
    // Block 1 starts a new upload. A later block must repeat the same length and CRC and carry the
    // low byte of nextBlock, or the whole upload is dropped.
    if (p[2] == 1) {
        upload_ = Upload{};
        if (length == 0 || length > kLargestUpload)
            return Refused();
        upload_.model = true;
        upload_.length = length;
        upload_.crc = crc;
    } else if (!upload_.model || upload_.length != length || upload_.crc != crc ||
               p[2] != (upload_.nextBlock & 0xFF)) {
        upload_ = Upload{};
        return Refused();
    }
    RouteNextPages(kModelBlockPages, [this](const Page& page) {
        std::lock_guard lock(mutex_);
        return UploadPage(page);
    });
    return Ok();
}

ModuleModel::Reply ModuleModel::UploadPage(const Page& page)
{
    // Pages are appended whole. Trailing bytes past the length are cut off at the end, before the
    // CRC check.
    const bool first = upload_.data.empty();
    upload_.data.insert(upload_.data.end(), page.begin(), page.end());
    // With corruptUploads set, bit 0 of the image's first byte is flipped, so the CRC check at the
    // end fails.
    if (first && state_.corruptUploads)
        upload_.data[0] ^= 0x01;
    // A model image of 5000 bytes needs 8192: after the first 4096 bytes nextBlock moves on and
    // the page answers Ok, and the command for block 2 routes the remaining pages.
    const std::uint64_t whole = RoundUp(upload_.length, upload_.model ? kModelBlockBytes : kFirmwarePage);
    if (upload_.model && upload_.data.size() % kModelBlockBytes == 0)
        ++upload_.nextBlock;
    if (upload_.data.size() < whole)
        return Ok();

    // The last page: the image must match the header's length and CRC.
    Upload done = std::move(upload_);
    // The upload is cleared before the CRC check, so a failed image leaves nothing pending.
    upload_ = Upload{};
    done.data.resize(done.length);
    if (Crc16(done.data.data(), done.data.size()) != done.crc)
        return Refused();
    if (done.model) {
        state_.modelFirmware = std::move(done.data);
        ++state_.modelFirmwareUpdates;
    } else {
        state_.firmware = std::move(done.data);
        ++state_.firmwareUpdates;
    }
    return Ok();
}

ModuleModel::Reply ModuleModel::ModelFirmwareVersion(const Page&)
{
    const auto& v = state_.modelFirmwareVersion;
    return Ok({v[0], v[1], v[2], v[3]});
}

ModuleModel::Reply ModuleModel::ModelFirmwareAutoUpdate(const Page&)
{
    if (state_.autoUpdateFails)
        return Refused();
    // The new version is adopted only when the update does not fail, and the reply is the same as
    // a version query.
    state_.modelFirmwareVersion = state_.autoUpdateVersion;
    return ModelFirmwareVersion({});
}

// ---- calibration tables ---------------------------------------------------

namespace {

constexpr std::size_t kTableBlockBytes = 4096;
// 640 x 1340 x 2 is 1715200 bytes.
constexpr std::uint32_t kLargestTable = 640u * 1340u * 2u;  // the largest model window

// Little-endian readers: bytes 0x34 0x12 at `at` give 0x1234.
std::uint16_t Le16(const Page& p, std::size_t at) { return static_cast<std::uint16_t>(p[at + 1] << 8 | p[at]); }
std::uint32_t Le32(const Page& p, std::size_t at)
{
    return std::uint32_t{p[at + 3]} << 24 | std::uint32_t{p[at + 2]} << 16 | std::uint32_t{p[at + 1]} << 8 | p[at];
}

void PutLe(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes)
{
    // Writes the lowest byte first.
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

ModuleModel::Reply ModuleModel::TableStore(const Page& p)
{
    tableUpload_ = TableUpload{};
    // Header layout: kind at byte 3 (1 or 2), CRC start at bytes 4..5, CRC at bytes 6..9 and
    // length at bytes 10..13, all little-endian.
    const std::uint32_t length = Le32(p, 10);
    if ((p[3] != 1 && p[3] != 2) || length == 0 || length > kLargestTable)
        return Refused();
    tableUpload_.kind = p[3];
    tableUpload_.crcStart = Le16(p, 4);
    tableUpload_.crc = Le32(p, 6);
    tableUpload_.length = length;
    // The length rounds up to whole 4096-byte blocks before it is split into pages: 5000 bytes
    // route 8192 bytes' worth of pages.
    tableUpload_.pages = static_cast<int>(RoundUp(length, kTableBlockBytes) / kPageSize);
    RouteNextPages(tableUpload_.pages, [this](const Page& page) {
        std::lock_guard lock(mutex_);
        return TablePage(page);
    });
    return Ok();
}

ModuleModel::Reply ModuleModel::TablePage(const Page& page)
{
    // The page's position comes from the bytes collected so far.
    const int index = static_cast<int>(tableUpload_.data.size() / kPageSize);
    // A one-shot refusal: it resets itself, drops the store and ends the routing.
    if (index == state_.refuseTableDataPage) {
        // The module gives up on this store; later pages are commands again.
        state_.refuseTableDataPage = -1;
        tableUpload_ = TableUpload{};
        RouteNextPages(0, {});
        return Refused();
    }
    tableUpload_.data.insert(tableUpload_.data.end(), page.begin(), page.end());
    if (index + 1 < tableUpload_.pages)
        return Ok();

    TableUpload done = std::move(tableUpload_);
    tableUpload_ = TableUpload{};
    done.data.resize(done.length);
    // Crc16 returns 16 bits, so the 32-bit CRC field matches only when its upper two bytes are
    // zero.
    if (Crc16(done.data.data(), done.data.size(), done.crcStart) != done.crc)
        return Refused();
    // A table is keyed by its kind and the current tableModel, so a later store of the same key
    // replaces it.
    state_.tables[{done.kind, state_.tableModel}] = std::move(done.data);
    ++state_.tableStores;
    return Ok();
}

ModuleModel::Reply ModuleModel::TableRead(const Page& p)
{
    // Byte 2 is the table kind and byte 3 the model.
    auto it = state_.tables.find({p[2], p[3]});
    if (it == state_.tables.end())
        return Refused();
    std::vector<std::uint8_t> data = it->second;
    std::vector<std::uint8_t> head;
    // The header holds the CRC start (2 bytes), the CRC of the true data (4 bytes) and the length
    // plus tableLengthSkew (4 bytes).
    PutLe(head, state_.tableCrcStart, 2);
    PutLe(head, Crc16(data.data(), data.size(), state_.tableCrcStart), 4);
    PutLe(head, static_cast<std::uint32_t>(static_cast<std::int64_t>(data.size()) + state_.tableLengthSkew), 4);
    // Corruption is applied to the copy after the CRC is taken, so the answer's CRC no longer
    // matches its data while the stored table stays intact.
    if (state_.corruptTableReads)
        data[data.size() / 2] ^= 0x01;
    return DataAnswer(data, head);
}

// ---- frame capture ------------------------------------------------------------

ModuleModel::Reply ModuleModel::CaptureWholeFrame(const Page& p) { return frames_.AnswerWholeFrame(p, state_.currentUa); }

// The frame source has its own mutex. This model passes it only the supply current to report.
ModuleModel::Reply ModuleModel::CaptureWindow(const Page& p) { return frames_.AnswerWindow(p, state_.currentUa); }

// ---- finger script of capture runs ------------------------------------------

void ModuleModel::ScriptFinger(std::vector<ModuleState::FingerPhase> phases, bool repeat)
{
    std::lock_guard lock(mutex_);
    state_.fingerScript = std::move(phases);
    state_.fingerScriptRepeats = repeat;
    // A new script always starts from its first phase with no queries counted.
    state_.fingerPhase = 0;
    state_.fingerPhaseAnswered = 0;
}

void ModuleModel::ScriptTouches(int cycles, int absent, int present, int gone)
{
    std::vector<ModuleState::FingerPhase> phases;
    for (int i = 0; i < cycles; ++i) {
        // Only the first cycle gets a leading absent phase. The closing {false, 0} phase never
        // advances, so the finger then stays away. For example, cycles 2, absent 5, present 1 and
        // gone 3 give F5 T1 F3 T1 F3 F0.
        if (i == 0 && absent > 0)
            phases.push_back({false, absent});
        phases.push_back({true, present});
        phases.push_back({false, gone});
    }
    phases.push_back({false, 0});
    ScriptFinger(std::move(phases));
}

std::vector<std::uint16_t> ModuleModel::CoverScene(int captureType, Cover cover)
{
    // With nothing on the sensor the capture gets the default test picture.
    if (cover == Cover::Open)
        return FrameSource::DefaultScene(captureType);
    const int w = FrameSource::SceneWidth(captureType);
    const int h = FrameSource::SceneHeight(captureType);
    std::vector<std::uint16_t> scene;
    scene.reserve(static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0)));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The dark level ranges 2000..2255. At x = 1, y = 1 it is 2128, the response there is
            // 20350, and the bright pixel is 22478. The brightest pixel is 2255 + 24450 = 26705,
            // which fits 16 bits.
            const int dark = 2000 + (x * 37 + y * 91) % 256;
            const int response = 20000 + (x % 16) * 250 + (y % 8) * 100;
            scene.push_back(static_cast<std::uint16_t>(cover == Cover::Dark ? dark : dark + response));
        }
    }
    return scene;
}

void ModuleModel::SetCover(Cover cover)
{
    // With the sensor response on, the cover becomes the light, which per FrameSource forgets set
    // scenes. Otherwise a scene is written for each capture type 0..8.
    if (frames_.SensorOn()) {
        frames_.SetLight(cover == Cover::Dark     ? FrameSource::Light::Dark
                         : cover == Cover::Bright ? FrameSource::Light::Bright
                                                  : FrameSource::Light::Open);
        return;
    }
    for (int type = 0; type < 9; ++type)
        frames_.SetScene(type, CoverScene(type, cover));
}

bool ModuleModel::ScriptedFingerPresent()
{
    ModuleState& s = state_;
    // Past the end of a non-repeating script, the plain fingerPresent flag answers.
    if (s.fingerPhase >= s.fingerScript.size())
        return s.fingerPresent;
    const ModuleState::FingerPhase phase = s.fingerScript[s.fingerPhase];
    // A phase with zero queries never advances. The presence is read before the step, so the last
    // query of a phase still reports that phase. With F300 T1 F100 repeating, queries 1..300 are
    // absent, 301 is present, 302..401 are absent, and 402 starts over.
    if (phase.queries > 0 && ++s.fingerPhaseAnswered >= phase.queries) {
        s.fingerPhaseAnswered = 0;
        ++s.fingerPhase;
        if (s.fingerPhase == s.fingerScript.size() && s.fingerScriptRepeats)
            s.fingerPhase = 0;
    }
    return phase.present;
}

}  // namespace zelemu

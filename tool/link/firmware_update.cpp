/*
 * Runs the controller and model firmware updates and the model firmware version queries over a
 * ModuleLink. A file update goes through UpdateFromFile: it checks that the module is open, shows
 * the file dialog, reads the whole file with ReadFirmwareFile, then calls one of two senders. The
 * controller sender sends one header page and then the image pages. The model sender sends the
 * image in 4,096-byte blocks, each after its own header page. Every page is one TransactCommand,
 * and the first reply that is not kCommandOk stops the update with a log line. The waits after
 * sending block the calling thread on the given Clock.
 */
#include "firmware_update.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>

#include "command_text.h"

namespace zel {

namespace {

// Deleter for the unique_ptr in ReadFirmwareFile, so the file is closed on each of its early
// returns.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The open-file dialog of the two file updates; nullopt when cancelled or
// when the path is empty ("file name error").
std::optional<std::string> AskForImage(ModuleLink& link, Prompter& prompter, std::string_view filter)
{
    // An empty string means the dialog was confirmed with no name; it is logged and then treated
    // like a cancel.
    std::optional<std::string> path = prompter.OpenFile({}, filter);
    if (path && path->empty()) {
        link.Log().Append(kTextFileNameError);
        return std::nullopt;
    }
    return path;
}

// Sends pages one transaction each; false at the first that is not accepted.
bool SendImagePages(ModuleLink& link, std::span<const Page> pages)
{
    // One reply buffer is reused for every page. Only the status result is looked at, never the
    // reply's contents.
    Page reply{};
    for (const Page& page : pages)
        if (link.TransactCommand(page, reply) != kCommandOk)
            return false;
    return true;
}

// CRC-16 with start value 0 over the unpadded file, so the 0xFF padding added by ImagePages is
// never counted. The model update puts this same whole-file CRC into every block header.
std::uint16_t FileCrc(std::span<const std::uint8_t> file) { return Crc16Update(0, file.size(), file.data()); }

}  // namespace

Page FirmwareHeaderPage(std::uint32_t length, std::uint16_t crc)
{
    Page page = MakeCommandPage(kFamilyFirmware, kCmdFirmwareHeader);
    // The length is sent minus one: a 1,000-byte file sends 999 (0x000003E7). ReadFirmwareFile
    // refuses empty files, so a file read through it gives a length of at least 1 here.
    PutBe32(&page[2], length - 1);
    page[6] = 0x00;
    page[7] = 0x00;
    PutBe16(&page[8], crc);
    return page;
}

Page ModelFirmwareBlockPage(int block, std::uint32_t length, std::uint16_t crc)
{
    Page page = MakeCommandPage(kFamilyGeneral, kCmdModelFirmwareBlock);
    // Only the low 8 bits of the block number are sent, so block 256 would go out as 0.
    page[2] = static_cast<std::uint8_t>(block);
    page[3] = 0x00;
    PutBe32(&page[4], length);
    PutBe16(&page[8], crc);
    return page;
}

std::vector<Page> ImagePages(std::span<const std::uint8_t> file, std::size_t multiple)
{
    // Rounds the size up to `multiple`. For example, a 1,000-byte file with multiple 4,096 gives
    // padded 4,096, which is 8 pages of 512 bytes. Page 0 holds bytes 0..511, page 1 holds bytes
    // 512..999 followed by 0xFF, and pages 2..7 are all 0xFF.
    const std::size_t padded = (file.size() + multiple - 1) / multiple * multiple;
    std::vector<Page> pages(padded / kPageSize);
    for (std::size_t k = 0; k < pages.size(); ++k) {
        pages[k].fill(0xFF);
        const std::size_t from = k * kPageSize;
        // Pages that lie wholly past the end of the file keep the 0xFF fill and copy nothing.
        if (from < file.size())
            std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(from), std::min(kPageSize, file.size() - from),
                        pages[k].begin());
    }
    return pages;
}

std::optional<std::vector<std::uint8_t>> ReadFirmwareFile(const std::string& path, std::string* error)
{
    auto refuse = [&](const char* format) -> std::optional<std::vector<std::uint8_t>> {
        if (error != nullptr)
            *error = FormatText(format, path.c_str());
        return std::nullopt;
    };
    std::error_code ec;
    // An error from file_size is not acted on here. Such a file is still opened, and the size
    // check inside the read loop still applies to it.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > std::numeric_limits<std::uint32_t>::max())
        return refuse("Firmware file is too large: %s\r\n");
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return refuse("Firmware file cannot be read: %s\r\n");
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        bytes.insert(bytes.end(), chunk, chunk + n);
        // Checked after each chunk, so reading stops within one chunk of passing the 32-bit limit,
        // without reading the whole file first.
        if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
            return refuse("Firmware file is too large: %s\r\n");
        // A short chunk ends the loop at end of file or on an error. ferror below tells the two
        // apart.
        if (n < sizeof chunk)
            break;
    }
    if (std::ferror(file.get()))
        return refuse("Firmware file cannot be read: %s\r\n");
    if (bytes.empty())
        return refuse("Firmware file is empty: %s\r\n");
    return bytes;
}

bool SendFirmwareBin(ModuleLink& link, Prompter& prompter, Clock& clock, std::span<const std::uint8_t> file)
{
    Page reply{};
    // When the span comes from ReadFirmwareFile, its size fits in 32 bits.
    const auto length = static_cast<std::uint32_t>(file.size());
    if (link.TransactCommand(FirmwareHeaderPage(length, FileCrc(file)), reply) != kCommandOk) {
        link.Log().Append(kTextUpdateCmdError);
        return false;
    }
    // The controller image is padded only to whole pages, unlike the model image, which is padded
    // to whole blocks.
    if (!SendImagePages(link, ImagePages(file, kPageSize))) {
        link.Log().Append(kTextUpdateFirmwareError);
        return false;
    }
    link.Log().Append(kTextWritingFirmware);
    // Blocks the calling thread for kFirmwareWriteWaitMs before the success line and box.
    clock.SleepMs(kFirmwareWriteWaitMs);
    link.Log().Append(kTextUpdateFirmwareOk);
    prompter.Message(kTextFirmwareDoneBox);
    return true;
}

bool SendModelFirmware(ModuleLink& link, Prompter& prompter, Clock& clock, std::span<const std::uint8_t> file)
{
    const auto length = static_cast<std::uint32_t>(file.size());
    const std::uint16_t crc = FileCrc(file);
    // Padding to whole 4,096-byte blocks gives every block exactly kBlockPages pages, so the
    // subspan below never runs past the end of the vector.
    const std::vector<Page> pages = ImagePages(file, kModelFirmwareBlockBytes);
    constexpr std::size_t kBlockPages = kModelFirmwareBlockBytes / kPageSize;
    Page reply{};
    // Runs once per started block. For a 5,000-byte file there are 16 pages, so b takes the values
    // 0 and 1 and the headers carry blocks 1 and 2.
    for (std::size_t b = 0; b * kBlockPages < pages.size(); ++b) {
        // Every block header carries the length and CRC of the whole file, not of the block.
        if (link.TransactCommand(ModelFirmwareBlockPage(static_cast<int>(b + 1), length, crc), reply) != kCommandOk) {
            link.Log().Append(kTextUpdateCmdError);
            return false;
        }
        if (!SendImagePages(link, std::span(pages).subspan(b * kBlockPages, kBlockPages))) {
            link.Log().Append(kTextUpdateModelFirmwareError);
            return false;
        }
    }
    clock.SleepMs(kModelFirmwareWaitMs);
    link.Log().Append(kTextUpdateModelFirmwareOk);
    prompter.Message(kTextModelFirmwareDoneBox);
    return true;
}

namespace {

using ImageSender = bool (*)(ModuleLink&, Prompter&, Clock&, std::span<const std::uint8_t>);

// The two file updates: the box when no module is open, the file dialog, the
// file read whole, then the sender.
bool UpdateFromFile(ModuleLink& link, Prompter& prompter, Clock& clock, std::string_view filter, ImageSender send)
{
    // With no module open, RequireOpen shows its box and nothing else happens.
    if (!link.RequireOpen(prompter))
        return false;
    const std::optional<std::string> path = AskForImage(link, prompter, filter);
    if (!path)
        return false;
    std::string error;
    const std::optional<std::vector<std::uint8_t>> file = ReadFirmwareFile(*path, &error);
    if (!file) {
        link.Log().Append(error);
        return false;
    }
    // The whole file has been read before the sender runs, so an unreadable or empty file is
    // refused before any page goes out.
    return send(link, prompter, clock, *file);
}

// The model firmware version in reply bytes 2..5.
void LogModelFirmwareVersion(ModuleLink& link, const Page& reply)
{
    // The four bytes are printed as decimal numbers after promotion to int, for example 1.2.0.7.
    link.Log().Append(FormatText("MOD FW Version:%d.%d.%d.%d\r\n", reply[2], reply[3], reply[4], reply[5]));
}

}  // namespace

bool UpdateFirmwareBin(ModuleLink& link, Prompter& prompter, Clock& clock)
{
    return UpdateFromFile(link, prompter, clock, kFirmwareBinFilter, &SendFirmwareBin);
}

bool UpdateModelFirmware(ModuleLink& link, Prompter& prompter, Clock& clock)
{
    return UpdateFromFile(link, prompter, clock, kModelFirmwareFilter, &SendModelFirmware);
}

bool QueryModuleFirmwareVersion(ModuleLink& link, Prompter& prompter, const VoltageTexts& voltages)
{
    if (!link.RequireOpen(prompter))
        return false;
    // The supply voltages are sent before the query. If ReadVoltages gives nullopt or
    // SendVolSetting fails, the function stops without logging and without sending the query.
    const std::optional<Voltages> v = ReadVoltages(voltages, prompter);
    if (!v || !SendVolSetting(link, *v))
        return false;
    Page reply{};
    // Any result other than kCommandOk is logged with the same interruption text.
    if (link.TransactCommand(MakeCommandPage(kFamilyGeneral, kCmdModelFirmwareVersion), reply) != kCommandOk) {
        link.Log().Append(kTextTransmissionInterruption);
        return false;
    }
    LogModelFirmwareVersion(link, reply);
    return true;
}

bool StartModuleFirmwareAutoUpdate(ModuleLink& link, Prompter& prompter, const std::function<void()>& startWorker,
                                   const std::function<bool()>& open)
{
    // The bool returned by the open callback is not used. Whether the module is open is checked
    // again through IsOpen below.
    if (!link.IsOpen()) {
        if (open)
            open();
        else
            link.Open();
    }
    if (!link.IsOpen()) {
        prompter.Message(kTextDeviceOpenError);
        return false;
    }
    // True means only that startWorker was called. The update's own outcome is reported later by
    // ModuleFirmwareWorker's box.
    startWorker();
    return true;
}

bool AutoUpdateModuleFirmware(ModuleLink& link, Prompter& prompter)
{
    if (!link.RequireOpen(prompter))
        return false;
    Page reply{};
    // The raw result is kept so that LogOutcome receives the exact code when it is not kCommandOk.
    const int t = link.TransactCommand(MakeCommandPage(kFamilyGeneral, kCmdModelFirmwareAutoUpdate), reply);
    if (t == kCommandOk) {
        LogModelFirmwareVersion(link, reply);
        return true;
    }
    return LogOutcome(link, t, {}, kTextModFwUpdateError);
}

bool ModuleFirmwareWorker(ModuleLink& link, Prompter& prompter)
{
    const bool ok = AutoUpdateModuleFirmware(link, prompter);
    // The box is shown on both outcomes, after the transaction has returned, from whichever thread
    // runs the worker.
    prompter.Message(ok ? kTextModelFwUpdateOkBox : kTextModelFwUpdateFailedBox);
    return ok;
}

}  // namespace zel

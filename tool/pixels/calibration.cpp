#include "calibration.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "imagefile.h"
#include "log_format.h"

namespace zel {

namespace {

constexpr int kMaxPixel = 65535;

std::size_t At(int x, int y, int width)
{
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

std::filesystem::path TableFile(const std::filesystem::path& startFolder, std::string_view folder,
                                std::string_view modelName, std::string_view suffix)
{
    std::string name(modelName);
    name += suffix;
    return startFolder / folder / name;
}

std::span<const std::uint8_t> AsBytes(std::span<const std::uint16_t> table)
{
    // Raw files are little-endian, the host order of the tool.
    return {reinterpret_cast<const std::uint8_t*>(table.data()), table.size() * 2};
}

// The model's effective window (the tables' size) is the current window and
// lies inside the frame, and the buffers hold it: creation runs in the
// "whole" pattern.
bool ModelWindowInFrame(const ModelGeometry& g, const FrameBuffers& b)
{
    const int w = g.model.windowWidth, h = g.model.windowHeight;
    return w > 0 && h > 0 && g.windowWidth == w && g.windowHeight == h && g.windowX >= 0 && g.windowY >= 0 &&
           g.windowX + w <= g.frameWidth && g.windowY + h <= g.frameHeight &&
           b.raw.size() >= At(0, g.frameHeight, g.frameWidth) && b.offset.size() >= At(0, h, w) &&
           b.gain.size() >= At(0, h, w);
}

std::uint64_t FileSize(const std::filesystem::path& path)
{
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

bool Exists(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace

std::filesystem::path OffsetTableFile(const std::filesystem::path& startFolder, std::string_view modelName)
{
    return TableFile(startFolder, kOffsetFolder, modelName, kOffsetFileSuffix);
}

std::filesystem::path GainTableFile(const std::filesystem::path& startFolder, std::string_view modelName,
                                    GainFile which)
{
    return TableFile(startFolder, kGainFolder, modelName,
                     which == GainFile::Created ? kCreatedGainFileSuffix : kProvidedGainFileSuffix);
}

IoResult LoadRawTable(const std::filesystem::path& path, int width, int height, std::span<std::uint16_t> dest)
{
    if (!Exists(path))
        return IoResult::Failure(kMsgTableFileMissing);
    const std::uint64_t tableBytes = RawFrameBytes(width, height);
    const std::uint64_t size = FileSize(path);
    // An empty file would hold no table at all: refused like a wrong size
    // rather than leaving whatever the table held before in use.
    if (tableBytes == 0 || size == 0 || size % tableBytes != 0 || dest.size() < tableBytes / 2)
        return IoResult::Failure(kMsgTableFileSize);
    if (!ReadRawFrame(path, width, height, 1, dest))
        return IoResult::Failure(kMsgTableFileOpen);
    return IoResult::Success();
}

CorrectionMode SelectCorrection(int captureStartFlag, int correctionIndex, int gainIndex)
{
    if (captureStartFlag == 1) {
        if (correctionIndex == kCorrectionOffset)
            return CorrectionMode::Offset;
        if (correctionIndex == kCorrectionOffsetGain)
            return CorrectionMode::OffsetGain;
        return CorrectionMode::None;
    }
    return gainIndex == kGainOn ? CorrectionMode::Gain : CorrectionMode::None;
}

CalibrationLoadPlan PlanCalibrationLoad(int captureStartFlag, int correctionIndex, int gainIndex, int sourceIndex)
{
    CalibrationLoadPlan plan;
    const CorrectionMode mode = SelectCorrection(captureStartFlag, correctionIndex, gainIndex);
    if (mode == CorrectionMode::None)
        return plan;
    if (sourceIndex != kGainSourceLocal) {
        plan.fromModule = true;
        return plan;
    }
    switch (mode) {
    case CorrectionMode::Offset:
        plan.offsetFile = true;
        break;
    case CorrectionMode::OffsetGain:
        plan.offsetFile = true;
        plan.gainFile = GainFile::Created;
        break;
    case CorrectionMode::Gain:
        plan.gainFile = GainFile::Provided;
        break;
    case CorrectionMode::None:
        break;
    }
    return plan;
}

IoResult LoadCalibrationFiles(const CalibrationLoadPlan& plan, const std::filesystem::path& startFolder,
                              const ModelGeometry& g, FrameBuffers& buffers, std::filesystem::path* failedPath)
{
    const int w = g.model.windowWidth, h = g.model.windowHeight;
    auto load = [&](const std::filesystem::path& path, std::span<std::uint16_t> table) {
        const IoResult r = LoadRawTable(path, w, h, table);
        if (!r && failedPath != nullptr)
            *failedPath = path;
        return r;
    };
    if (plan.offsetFile) {
        const IoResult r = load(OffsetTableFile(startFolder, g.modelName), buffers.offset);
        if (!r)
            return r;
    }
    if (plan.gainFile)
        return load(GainTableFile(startFolder, g.modelName, *plan.gainFile), buffers.gain);
    return IoResult::Success();
}

bool ApplyFlatField(CorrectionMode mode, const ModelGeometry& g, int touchX, int touchY,
                    std::span<std::uint16_t> raw, std::span<const std::uint16_t> offset,
                    std::span<const std::uint16_t> gain, int gainScale)
{
    if (mode == CorrectionMode::None)
        return true;
    const bool useOffset = mode == CorrectionMode::Offset || mode == CorrectionMode::OffsetGain;
    const bool useGain = mode == CorrectionMode::OffsetGain || mode == CorrectionMode::Gain;
    const int tableWidth = g.model.windowWidth, tableHeight = g.model.windowHeight;
    const std::size_t tableSize = At(0, tableHeight, tableWidth);
    // The window's place in the model's tables: the origin in "whole", the
    // touch window's origin (typed in the panel) in "part".
    const int tx = g.capturePattern == kPatternWhole ? 0 : touchX;
    const int ty = g.capturePattern == kPatternWhole ? 0 : touchY;
    const int w = g.windowWidth, h = g.windowHeight;
    const bool fits = w > 0 && h > 0 && tx >= 0 && ty >= 0 && tx + w <= tableWidth && ty + h <= tableHeight &&
                      g.windowX >= 0 && g.windowY >= 0 && g.windowX + w <= g.frameWidth &&
                      g.windowY + h <= g.frameHeight && raw.size() >= At(0, g.frameHeight, g.frameWidth) &&
                      (!useOffset || offset.size() >= tableSize) && (!useGain || gain.size() >= tableSize) &&
                      (!useGain || gainScale > 0);
    if (!fits)
        return false;
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            std::uint16_t& p = raw[At(g.windowX + j, g.windowY + i, g.frameWidth)];
            const std::size_t t = At(tx + j, ty + i, tableWidth);
            int v = p;
            if (useOffset)
                v = std::max(0, v - offset[t]);
            if (useGain) {
                const double scaled = static_cast<double>(gain[t]) / gainScale * v;
                v = scaled > kMaxPixel ? kMaxPixel : static_cast<int>(scaled);
            }
            p = static_cast<std::uint16_t>(v);
        }
    }
    return true;
}

std::uint16_t GainEntry(std::uint64_t brightMean, std::uint16_t pixel, int gainScale)
{
    if (pixel == 0)
        return 0;
    const float ratio = static_cast<float>(brightMean) / static_cast<float>(pixel);
    const float gain = ratio * static_cast<float>(gainScale);
    // A very dark pixel would need more than 16 bits: the largest gain is
    // kept rather than the low bits of a larger one.
    return gain >= static_cast<float>(kMaxPixel) ? static_cast<std::uint16_t>(kMaxPixel)
                                                 : static_cast<std::uint16_t>(gain);
}

bool CreateCalibrationFiles(const std::filesystem::path& startFolder, const ModelGeometry& g,
                            FrameBuffers& buffers, LogSink& log)
{
    if (!ModelWindowInFrame(g, buffers)) {
        log.Append(kLogOffsetCreateFailed);
        return false;
    }
    const int w = g.model.windowWidth, h = g.model.windowHeight;
    const std::size_t tableSize = At(0, h, w);
    const std::span<const std::uint16_t> offset(buffers.offset.data(), tableSize);

    // The bright frame less its offset; a pixel darker than its offset is 0
    // (it then gets gain 0) rather than wrapping round to a bright value.
    auto brightAt = [&](int j, int i) {
        const int v = buffers.raw[At(g.windowX + j, g.windowY + i, g.frameWidth)];
        return static_cast<std::uint16_t>(std::max(0, v - offset[At(j, i, w)]));
    };

    // Mean of the centre half of the window.
    std::uint64_t sum = 0, count = 0;
    for (int i = h / 4; i < 3 * h / 4; ++i)
        for (int j = w / 4; j < 3 * w / 4; ++j) {
            sum += brightAt(j, i);
            ++count;
        }
    const std::uint64_t mean = count > 0 ? sum / count : 0;

    std::vector<std::uint16_t> gain(tableSize);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            gain[At(j, i, w)] = GainEntry(mean, brightAt(j, i));

    // The two tables are one calibration, written all or nothing: both reach
    // their temporary files, and the old pair is kept aside until both new
    // files are in place, so any failure leaves the old pair.
    const std::filesystem::path offsetPath = OffsetTableFile(startFolder, g.modelName);
    const std::filesystem::path gainPath = GainTableFile(startFolder, g.modelName, GainFile::Created);
    const FileContent files[] = {{offsetPath, AsBytes(offset)},
                                 {gainPath, AsBytes(std::span<const std::uint16_t>(gain))}};
    const FilesWrite written = WriteFilesAtomically(files);
    auto notSaved = [&](std::string_view failure) {
        log.Append(failure);
        log.Append(written.restored ? kLogCalibrationNotSaved : kLogCalibrationNotRestored);
        return false;
    };
    if (written.status != FileWrite::Ok && written.failed == 0)
        return notSaved(kLogOffsetCreateFailed);
    // The raw frame keeps the bright frame less its offset and the gain table
    // the new gain, also when the gain file could not be put in place.
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            buffers.raw[At(g.windowX + j, g.windowY + i, g.frameWidth)] = brightAt(j, i);
    std::copy(gain.begin(), gain.end(), buffers.gain.begin());
    if (written.status != FileWrite::Ok)
        return notSaved(kLogGainCreateFailed);
    log.Append(FormatOne(kLogOffsetCreatedFormat, offsetPath.string()));
    log.Append(FormatOne(kLogGainCreatedFormat, gainPath.string()));
    return true;
}

OffsetGainCommandResult CreateOffsetGainFromFiles(const std::filesystem::path& darkPath,
                                                  const std::filesystem::path& brightPath,
                                                  const std::filesystem::path& startFolder, const ModelGeometry& g,
                                                  FrameBuffers& buffers, LogSink& log)
{
    OffsetGainCommandResult result;
    if (brightPath.empty()) {
        result.box = kMsgBrightPathEmpty;
        return result;
    }
    const std::uint64_t frameBytes = RawFrameBytes(g.frameWidth, g.frameHeight);
    const std::size_t framePixels = frameBytes / 2;
    // The command switches to the "whole" pattern before it asks for the
    // files; in any other geometry no frame can have the model's size.
    if (frameBytes == 0 || !ModelWindowInFrame(g, buffers)) {
        result.box = kMsgBrightSizeWrong;
        return result;
    }
    // Both frames are read before any buffer changes, so a refused bright
    // frame leaves the offset table and the raw frame as they were.
    std::vector<std::uint16_t> dark;
    if (!darkPath.empty()) {
        if (FileSize(darkPath) != frameBytes) {
            result.box = kMsgDarkSizeWrong;
            return result;
        }
        dark.resize(framePixels);
        if (!ReadRawFrame(darkPath, g.frameWidth, g.frameHeight, 1, dark)) {
            log.Append(kLogDarkOpenFailed);
            return result;
        }
    }
    if (FileSize(brightPath) != frameBytes) {
        result.box = kMsgBrightSizeWrong;
        return result;
    }
    std::vector<std::uint16_t> bright(framePixels);
    if (!ReadRawFrame(brightPath, g.frameWidth, g.frameHeight, 1, bright)) {
        log.Append(kLogBrightOpenFailed);
        return result;
    }

    const int w = g.model.windowWidth, h = g.model.windowHeight;
    if (dark.empty()) {
        std::fill_n(buffers.offset.begin(), At(0, h, w), std::uint16_t{0});
    } else {
        for (int i = 0; i < h; ++i)
            std::copy_n(dark.begin() + static_cast<std::ptrdiff_t>(At(g.windowX, g.windowY + i, g.frameWidth)), w,
                        buffers.offset.begin() + static_cast<std::ptrdiff_t>(At(0, i, w)));
    }
    std::copy(bright.begin(), bright.end(), buffers.raw.begin());
    result.filesCreated = CreateCalibrationFiles(startFolder, g, buffers, log);
    return result;
}

}  // namespace zel

// Offset and gain calibration: loading the tables from the calibration files,
// correcting frames with them, and creating the files from a dark and a
// bright reference frame. The tables cover the model's effective window
// (whatever the capture pattern), unsigned 16-bit, rows top-down; a gain
// entry g scales a pixel by g / 8192. No widgets: the view shows the message
// texts returned here and reads its combo boxes into the indexes below.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "models.h"
#include "mydib.h"
#include "ui_api.h"

namespace zel {

// The gain entry that leaves a pixel unchanged.
inline constexpr int kGainScale = 8192;

// Calibration files under the start folder: RawImages/Offset/<model>_Offset.raw,
// RawImages/Gain/<model>_Gain_One.raw (made here) and
// RawImages/Gain/<model>_Gain.raw (provided from outside, only read).
inline constexpr std::string_view kOffsetFolder = "RawImages/Offset";
inline constexpr std::string_view kGainFolder = "RawImages/Gain";
inline constexpr std::string_view kOffsetFileSuffix = "_Offset.raw";
inline constexpr std::string_view kCreatedGainFileSuffix = "_Gain_One.raw";
inline constexpr std::string_view kProvidedGainFileSuffix = "_Gain.raw";

enum class GainFile { Created, Provided };

std::filesystem::path OffsetTableFile(const std::filesystem::path& startFolder, std::string_view modelName);
std::filesystem::path GainTableFile(const std::filesystem::path& startFolder, std::string_view modelName,
                                    GainFile which);

// Texts of loading a table file (message boxes).
inline constexpr std::string_view kMsgTableFileMissing = "Gain file not exists!";
// Logged after a missing table file: its text, then the path looked for on
// the next line.
inline constexpr std::string_view kLogTableFileMissingFormat = "Gain file not exists!\r\npath：%s\r\n";
inline constexpr std::string_view kMsgTableFileSize = "File not compared,raw open failed！";
inline constexpr std::string_view kMsgTableFileOpen = "File open failed! please check file!";

// Texts of creating the files (log lines, appended as they are; the formats
// take the file's path).
inline constexpr std::string_view kLogOffsetCreateFailed = "Create Offset file failed!";
inline constexpr std::string_view kLogOffsetCreatedFormat = "Offset creates successfully!\r\npath：%s\r\n";
inline constexpr std::string_view kLogGainCreatedFormat = "Gain creates successfully\r\npath：%s\r\n";
inline constexpr std::string_view kLogGainCreateFailed = "Create Gain file failed！";
// After either failure: the pair is written all or nothing, so the operator
// learns that the files on disk are still the previous calibration (the
// failure texts above end without a line end, hence the leading one).
inline constexpr std::string_view kLogCalibrationNotSaved =
    "\r\nCalibration not saved: the previous Offset and Gain files are kept.\r\n";
// After a failure whose undoing failed too: the previous file is left
// beside its target under the ".old" name.
inline constexpr std::string_view kLogCalibrationNotRestored =
    "\r\nCalibration not saved: a previous file could not be put back, it is kept as *.old.\r\n";

// Texts of the menu command "Offset+Gain图像生成" (32795).
inline constexpr std::string_view kMenuOffsetGain = "Offset+Gain图像生成";
inline constexpr std::string_view kMsgBrightPathEmpty = "亮态图文件不能为空！";
inline constexpr std::string_view kMsgDarkSizeWrong = "图像尺寸不符合要求，不能打开暗态图文件，请重新选择！！！";
inline constexpr std::string_view kMsgBrightSizeWrong = "图像尺寸不符合要求，不能打开亮态图文件，请重新选择！";
inline constexpr std::string_view kLogDarkOpenFailed = "打开暗态图文件失败！";
inline constexpr std::string_view kLogBrightOpenFailed = "打开亮态图文件失败！";

// The panel's lists that choose the correction.
inline constexpr std::string_view kCorrectionNames[] = {"NoGain", "Offset", "Offset&Gain"};  // combo 1134
inline constexpr std::string_view kGainNames[] = {" NoGain", " Gain"};                        // combo 1127
inline constexpr std::string_view kGainSourceNames[] = {" Local", " MCU", " Flash"};          // combo 1136
inline constexpr int kCorrectionOffset = 1;
inline constexpr int kCorrectionOffsetGain = 2;
inline constexpr int kGainOn = 1;
inline constexpr int kGainSourceLocal = 0;

// Reads the first table of a table file into dest (width x height values).
// The file must exist, be a whole non-zero number of tables long and be
// readable; otherwise the result carries the message to show and dest keeps
// what it held.
IoResult LoadRawTable(const std::filesystem::path& path, int width, int height, std::span<std::uint16_t> dest);

// What a capture run corrects. The capture-start flag is 1 for the panel's
// window capture, Enroll and Verify (combo 1134 applies) and 0 for the plain
// capture and image collection (combo 1127 applies).
enum class CorrectionMode { None, Offset, OffsetGain, Gain };
CorrectionMode SelectCorrection(int captureStartFlag, int correctionIndex, int gainIndex);

// What must be loaded before a run: local files, or both tables from the
// module (the view's ReadCalibrationFromModule).
struct CalibrationLoadPlan {
    bool offsetFile = false;
    std::optional<GainFile> gainFile;
    bool fromModule = false;
};
CalibrationLoadPlan PlanCalibrationLoad(int captureStartFlag, int correctionIndex, int gainIndex,
                                        int sourceIndex);

// Loads the plan's local files into the offset and gain tables (the model's
// window size), the offset first. The first failure ends it; failedPath (when
// given) then receives the file it was about.
IoResult LoadCalibrationFiles(const CalibrationLoadPlan& plan, const std::filesystem::path& startFolder,
                              const ModelGeometry& g, FrameBuffers& buffers,
                              std::filesystem::path* failedPath = nullptr);

// Corrects the raw frame's current effective window in place: the offset is
// subtracted (0 at least), then the pixel is scaled by gain / scale
// (truncated, 65535 at most). In the "part" pattern the tables are read from
// (touchY, touchX) of the model's table. Returns false, changing nothing,
// when the window at that position does not lie inside the tables or a
// buffer is too small.
bool ApplyFlatField(CorrectionMode mode, const ModelGeometry& g, int touchX, int touchY,
                    std::span<std::uint16_t> raw, std::span<const std::uint16_t> offset,
                    std::span<const std::uint16_t> gain, int gainScale = kGainScale);

// The gain entry of a bright pixel (after its offset) against the bright
// mean: mean / pixel x 8192 in single precision, truncated, saturating at
// 65535; a pixel of 0 gives 0.
std::uint16_t GainEntry(std::uint64_t brightMean, std::uint16_t pixel, int gainScale = kGainScale);

// Creates both calibration files of the model (capture pattern "whole"):
// writes the offset table, subtracts it from the bright frame in the raw
// frame (0 at least), derives the gain table from the mean of the centre
// half of the window and writes it. Both tables reach temporary files
// beside their targets before either is renamed over its old file, so a
// failure (a full disk) keeps the old pair. When the offset file fails
// nothing changes; when the gain file fails the buffers hold the new tables
// but neither file is replaced. Reports in the log; true when both files
// were written.
bool CreateCalibrationFiles(const std::filesystem::path& startFolder, const ModelGeometry& g,
                            FrameBuffers& buffers, LogSink& log);

// The menu command after its dialog: reads the dark frame (an empty path
// means a zero offset) and the bright frame, each exactly one frame of the
// current size, then creates the calibration files. Nothing changes unless
// both frames were read. On a refusal `box` is the message box to show;
// open failures are appended to the log.
struct OffsetGainCommandResult {
    bool filesCreated = false;
    std::string_view box;
};
OffsetGainCommandResult CreateOffsetGainFromFiles(const std::filesystem::path& darkPath,
                                                  const std::filesystem::path& brightPath,
                                                  const std::filesystem::path& startFolder, const ModelGeometry& g,
                                                  FrameBuffers& buffers, LogSink& log);

}  // namespace zel

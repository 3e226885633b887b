// What the capture and automatic-gain workers need besides the view: their
// texts, the working and collected file names, the check of the touch window
// origin and the averaging of reference frames. Plain buffers and paths, no
// widgets: the workers in view_worker.cpp and view_autogain.cpp call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "models.h"

namespace zel {

// ---- capture runs ------------------------------------------------------------

inline constexpr std::string_view kLogCaptureStop = "capture stop!\r\n";
// printf formats of the run's log lines.
inline constexpr char kLogFrameCapturedFormat[] = "Frame%d capture successfully，time %dms\r\n";
inline constexpr char kLogTouchCapturedFormat[] = "capture successfully,time %d ms\r\n";
inline constexpr char kLogConvertErrorFormat[] = "Convert error:%d\r\n";
// The frame could not be appended to the chosen raw file (continuous run;
// the touch run logs "文件打开失败！").
inline constexpr std::string_view kLogRunFileOpenFailed = "File open failed！\r\n";
inline constexpr std::string_view kMsgTouchOutOfLimit = "Touch coordinates out of image limit!";
// Logged before that box when an origin is negative.
inline constexpr char kLogTouchNegativeFormat[] = "Touch origin (%d, %d) refused: TouchX and TouchY must not be negative\r\n";
inline constexpr std::string_view kMsgNextFinger = "Next finger ,please!";

// Working files rewritten for every frame in the start folder: the frame as
// captured, after correction, after the pipeline and after the display.
inline constexpr std::string_view kWorkingFiles[] = {"temp.raw", "temp2.raw", "temp3.raw", "temp4.raw"};

// Lines logged before the log is cleared: every 1,000th frame of a
// continuous run, every 100th cycle of a touch run.
inline constexpr int kContinuousLogFrames = 1000;
inline constexpr int kTouchLogCycles = 100;

// Pause between two finger-status queries, so that waiting for a finger
// does not flood the bus.
inline constexpr unsigned kFingerPollPauseMs = 10;

// Side of the square touch window the module reads in window mode.
inline constexpr int kTouchWindowSide = 128;

enum class TouchOriginCheck { Ok, Negative, OutOfLimit };

// The touch window must lie inside the model's effective window: x below
// its width - 128 and y below its height - 128 ("TQB" and "TQD", whose
// window-mode window is as high as the effective window: y = 0 only).
// A negative origin is refused on its own, it would index before the tables.
TouchOriginCheck CheckTouchOrigin(const ModelRow& model, int x, int y);

// The run's own printf of one or two numbers into a constant format.
std::string FormatRunText(const char* format, int value);
std::string FormatRunText(const char* format, int first, int second);

// ---- image collection ----------------------------------------------------------

// The folder under the start folder the collected images go to.
inline constexpr std::string_view kCaptureFolder = "Capture";

// The five files of one collected image, numbered "%05d".
struct CollectedImageFiles {
    std::filesystem::path uncorrected;  // Capture/ORG<N>.raw, the frame before correction
    std::filesystem::path corrected;    // Capture/<N>.raw, after correction
    std::filesystem::path finger16;     // Capture/100<N>.raw, FingerImage16
    std::filesystem::path fingerOrg16;  // Capture/ORG100<N>.raw, FingerImageOrg16
    std::filesystem::path finger8;      // Capture/<N>.bmp, FingerImage8
};
CollectedImageFiles CollectedFiles(const std::filesystem::path& startFolder, int counter);

// A prompt for the next finger after every tenth image.
constexpr bool AsksForNextFinger(int newCounter) { return newCounter % 10 == 0; }

// ---- automatic gain ----------------------------------------------------------------

inline constexpr std::string_view kLogAutoGainStart = "AutoGain...！\r\n";
inline constexpr std::string_view kMsgReferenceLow =
    "[Capture reference low]Please cover the sensor with black box,then click ok";
inline constexpr std::string_view kMsgReferenceHigh =
    "[Capture reference high]Please cover the sensor with black box and reflect glass,then click ok";
inline constexpr std::string_view kLogReferenceLow = "Capture reference low...!\r\n";
inline constexpr std::string_view kLogReferenceHigh = "Capture reference high...!\r\n";
inline constexpr char kLogReferenceTimeFormat[] = "time:%d\r\n";
inline constexpr std::string_view kLogGainWriteOk = "Gain write OK!";  // the log adds "\r\n"
inline constexpr std::string_view kLogGainCreated = "Gain create successfully!\r\n";

// A reference series: 18 whole frames, of which the seventh to the twelfth
// are averaged.
inline constexpr int kReferenceFrames = 18;
inline constexpr int kAveragedFirst = 6;
inline constexpr int kAveragedFrames = 6;

// "RawImages/RL.raw" (dark series) and "RawImages/RH.raw" (bright series).
std::filesystem::path DarkReferenceFile(const std::filesystem::path& startFolder);
std::filesystem::path BrightReferenceFile(const std::filesystem::path& startFolder);

// out[i] := the sum of pixel i over `count` frames of framePixels pixels
// lying back to back in frames, divided by count (truncated). False, with
// out untouched, when a buffer is too small or count is not positive.
bool AverageFrames(std::span<const std::uint16_t> frames, std::size_t framePixels, int count,
                   std::span<std::uint16_t> out);

// Copies the width x height window at (x, y) of a frame frameWidth pixels
// wide into out, rows top-down. False, with out untouched, when the window
// does not lie inside the frame or out is too small.
bool CutWindow(std::span<const std::uint16_t> frame, int frameWidth, int frameHeight, int x, int y, int width,
               int height, std::span<std::uint16_t> out);

}  // namespace zel

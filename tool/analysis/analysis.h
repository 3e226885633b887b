// The analysis dialogs' computations, without widgets: the grey-level
// histogram with its chart and markers, the red/blue-light combination, the
// subtraction of a dark file from a bright one, the number edit's key filter
// and the model information table. The dialogs and the view's handlers call
// these and show the texts below.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calibration.h"
#include "draw_list.h"
#include "mydib.h"
#include "ui_api.h"

namespace zel {

// ---- texts ----
inline constexpr std::string_view kMsgRedPathEmpty = "暗态图文件不能为空！";
inline constexpr std::string_view kLogRedOpenFailed = "打开红光图像文件失败！";
inline constexpr std::string_view kLogBlueOpenFailed = "打开蓝光图像文件失败！";
inline constexpr std::string_view kLogStretchDone = "图像拉伸结果生成完成\r\n";
inline constexpr std::string_view kLogRedBlueDone = "图像相减结果生成完成\r\n";
// The subtraction's own text; the offset-and-gain command's differs.
inline constexpr std::string_view kMsgSubtractDarkSizeWrong = "图像尺寸不符合要求，不能打开暗态图文件，请重新选择！";

// ---- grey-level histogram ----

inline constexpr int kHistogramBins = 65536;

struct Histogram {
    std::vector<std::int32_t> counts = std::vector<std::int32_t>(kHistogramBins, 0);
    std::int64_t pixels = 0;
};
Histogram CountHistogram(std::span<const std::uint16_t> frame);

// Chart pixels per grey value: 255 / 65535 in single precision. Grey value v
// lies at chart x = v * k + 10.
float HistogramScale();

// The largest count among the bins low..high (0 when the range is empty).
std::int32_t LargestCount(const Histogram& h, int low, int high);

// The markers of the chart: the grey range whose bars are drawn.
struct HistogramMarkers {
    int low = 0;
    int high = 65535;
};

// After an edit of either field: both clamped to 0..65535, swapped when the
// high one lies below the low one.
HistogramMarkers NormaliseMarkers(long long low, long long high);

// The chart: white background, axes with arrows, a tick every 10 chart
// pixels (longer every 50), the axis labels, the two markers as dashed blue
// lines, the largest count in range and one grey bar per grey value in
// range, scaled so that the largest count is 250 pixels high. Nothing
// divides by zero: with no pixel in range there are no bars and the largest
// count reads 0.
ui::DrawList HistogramChart(const Histogram& h, HistogramMarkers markers);

// Which marker the mouse holds.
enum class MarkerGrab { None, Low, High };

// The grey value under the mouse and its share of the pixels in percent.
struct HistogramReadout {
    int value = 0;
    float share = 0;
};

// The mouse on the chart. Positions are relative to the chart's left edge;
// the axis starts 10 pixels in.
class HistogramMouse {
public:
    explicit HistogramMouse(HistogramMarkers markers = {}) : markers_(markers) {}

    HistogramMarkers Markers() const { return markers_; }
    void SetMarkers(HistogramMarkers m) { markers_ = m; }
    MarkerGrab Grab() const { return grab_; }

    // Left button down at x: grabs the high marker when within 3 pixels of
    // it, else the low one when within 3 pixels of that.
    void ButtonDown(int x);
    void ButtonUp() { grab_ = MarkerGrab::None; }

    struct MoveResult {
        bool markersChanged = false;                // write the fields and redraw
        std::optional<HistogramReadout> readout;    // write the read-out fields
    };
    // A move to x with the left button held or not; inside: the mouse is over
    // the chart.
    MoveResult Move(int x, bool leftHeld, bool inside, const Histogram& h);

    // The horizontal-resize cursor: inside the chart within 3 pixels of a marker.
    bool ResizeCursor(int x, bool inside) const;

private:
    bool NearMarker(int x, int marker) const;

    HistogramMarkers markers_;
    MarkerGrab grab_ = MarkerGrab::None;
    int last_x_ = 0;
};

// "%.6g", as the dialogs show single-precision values.
std::string FormatFloat(float value);

// ---- red/blue-light combination ----

// Single image: red x factor - background, truncated and clamped to 0..65535.
void StretchRed(std::span<const std::uint16_t> red, float factor, int background, std::span<std::uint16_t> out);
// Two images: red - trunc(blue x factor), clamped to 0..65535.
void SubtractScaledBlue(std::span<const std::uint16_t> red, std::span<const std::uint16_t> blue, float factor,
                        std::span<std::uint16_t> out);

struct RedBlueRequest {
    std::string redPath;
    std::string bluePath;
    float factor = 1.0f;
    bool singleImage = false;
    int background = 1;
};

// The dialog's OK: checks the paths, reads one frame of width x height from
// each file and writes the result into out. True when the dialog may close;
// on a refusal the message box is asked or the log line appended and out is
// left as it was. A file shorter than one frame counts as one that cannot
// be opened.
bool CombineRedBlueFiles(const RedBlueRequest& r, int width, int height, std::span<std::uint16_t> out,
                         Prompter& prompts, LogSink& log);

// ---- image subtraction ----

// The output of a subtraction: the bright path with every ".raw" replaced by
// "New.raw" (a/b.raw.raw gives a/bNew.rawNew.raw); a path without ".raw" gets
// "New.raw" appended, so the input is never overwritten.
std::string SubtractionOutputPath(std::string_view brightPath);

// bright - dark per pixel, as 16-bit arithmetic that wraps.
void SubtractFrames(std::span<const std::uint16_t> dark, std::span<std::uint16_t> bright);

// Reads the dark file (an empty path gives a frame of zeros) into work and the
// bright one into raw, subtracts and writes the result next to the bright
// file. Each file must hold exactly one frame of width x height. Returns the
// path written, or nothing when refused (message box or log line given).
std::optional<std::string> SubtractImageFiles(std::string_view darkPath, std::string_view brightPath, int width,
                                              int height, std::span<std::uint16_t> work,
                                              std::span<std::uint16_t> raw, Prompter& prompts, LogSink& log);

// ---- number edit ----

// The decimals a number edit allows.
inline constexpr int kNumberEditDecimals = 2;

// Whether a typed character enters the edit, with the caret at column caret:
// backspace always; a digit unless the caret is after the point and there
// are already `decimals` decimals; '-' only at column 0 of a text not starting
// with '-'; '.' only when decimals are allowed, there is none yet and the
// caret is not at column 0.
bool NumberEditAccepts(std::string_view text, int caret, char32_t ch, int decimals = kNumberEditDecimals);

// The text after the edit loses the focus: "0" for an empty text or a lone "-".
std::string NumberEditFocusLost(std::string_view text);

// The leading decimal integer of a text ("12.5" reads 12, "-3" reads -3), 0
// when it does not begin with a number; saturated to the 32-bit range.
int LeadingInteger(std::string_view text);
// The leading decimal number of a text (atof), 0 when there is none.
float LeadingFloat(std::string_view text);

// ---- model information table ----

inline constexpr std::string_view kSeriesInfoTitle = "TQ Series Information";
inline constexpr int kSeriesInfoColumns = 8;
using SeriesInfoRow = std::array<const char*, kSeriesInfoColumns>;
inline constexpr SeriesInfoRow kSeriesInfoHeader = {"model",     "FullSize", "GainSize (WholeEffective)", "PartSize",
                                                    "PartEffective", "MOD1(mV)", "MOD2(mV)", "BUF(mV)"};
inline constexpr std::array<SeriesInfoRow, 5> kSeriesInfoRows = {{
    {"TQA", "512*250", "450*250", "148*148", "128*128", "3300", "1800", "1800"},
    {"TQB", "384*95", "350*95", "148*95", "128*95", "3300", "1800", "1800"},
    {"TQC", "512*250", "502*250", "132*128", "128*128", "3300", "1800", "1800"},
    {"TQD", "384*120", "350*120", "132*120", "128*120", "3300", "1800", "1800"},
    {"TQE", "640*1340", "570*1340", "132*128", "128*128", "3300", "1800", "1800"},
}};

}  // namespace zel

/*
 * Counts a 16-bit frame into a 65536-bin histogram, turns that histogram and two grey-value
 * markers into a chart draw list, and lets the mouse drag the markers and read the value under it.
 * The chart and the mouse model map grey values to chart x through the same HistogramScale factor.
 * HistogramMouse keeps the markers, the grabbed marker and the last x between ButtonDown, Move and
 * ButtonUp calls. The file functions read raw frames, report a refusal as a Prompter message or a
 * LogSink line, and write results into spans the caller owns. The number-edit helpers filter
 * keystrokes and parse the leading number of a text, saturating instead of overflowing.
 */
#include "analysis.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "imagefile.h"

namespace zel {

namespace {

// Colours are in 0xBBGGRR order, as the blue constant's RGB note shows.
constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kBlue = 0xFF0000;  // RGB(0, 0, 255)
constexpr std::uint32_t kGrey = 0x808080;  // RGB(128, 128, 128)

// Chart layout: the origin of the axes and the height of the tallest bar.
constexpr float kAxisLeft = 10;
constexpr float kAxisBottom = 280;
constexpr float kBarHeight = 250;
// Used by NearMarker for grabbing and for the resize cursor, so the two tests always agree; the
// bound is inclusive.
constexpr int kGrabPixels = 3;

// The chart's axis labels and where they sit.
struct AxisLabel {
    float x;
    const char* text;
};
// Each label step of 12850 grey values is 12850 / 257 = 50 chart pixels, matching the long ticks.
constexpr AxisLabel kAxisLabels[] = {{8, "0"},       {53, "12850"},  {100, "25700"},
                                     {150, "38550"}, {200, "51400"}, {255, "65535"}};
constexpr float kAxisLabelY = 290;

// A value truncated toward zero and clamped to 0..65535 (NaN gives 0).
std::uint16_t SaturateU16(double v)
{
    // The negated test also sends NaN, zero and negatives to 0; for example -3.7 gives 0, 12.9
    // gives 12 and 70000 gives 65535.
    if (!(v > 0))
        return 0;
    return v >= 65535.0 ? std::uint16_t{65535} : static_cast<std::uint16_t>(v);
}

// After clamping the value is a valid histogram bin index and fits in an int.
int ClampGrey(long long v) { return static_cast<int>(std::clamp<long long>(v, 0, 65535)); }

// trunc(marker * k): the marker's chart x less the axis offset.
int MarkerX(int marker) { return static_cast<int>(static_cast<float>(marker) * HistogramScale()); }

std::string_view SkipSpaces(std::string_view text)
{
    // The set is the C-locale isspace set; text made only of spaces gives an empty view.
    const std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

// Reads one frame into dest when the file holds exactly one frame. Returns
// the message box to show for a wrong size, kMsgFileReadFailed when the file
// cannot be read, or an empty text.
std::string_view ReadSingleFrame(std::string_view path, int width, int height, std::span<std::uint16_t> dest,
                                 std::string_view sizeMessage)
{
    std::error_code ec;
    // The error_code overload reports a missing or unreadable file through ec instead of throwing.
    const std::uint64_t size = std::filesystem::file_size(std::filesystem::path(path), ec);
    if (ec)
        return kMsgFileReadFailed;
    // The size must match exactly, so a file longer than one frame is refused as well as a shorter
    // one.
    if (size != RawFrameBytes(width, height))
        return sizeMessage;
    // An empty view means success; the caller compares the result with sizeMessage to tell a wrong
    // size from a failed read.
    return ReadRawFrame(path, width, height, 1, dest) ? std::string_view{} : kMsgFileReadFailed;
}

}  // namespace

// ---- grey-level histogram ----

Histogram CountHistogram(std::span<const std::uint16_t> frame)
{
    Histogram h;
    // Every uint16_t value is a valid index into the 65536 counts, so no bounds check is needed.
    for (std::uint16_t v : frame)
        ++h.counts[v];
    // pixels is the denominator of the readout share in Move.
    h.pixels = static_cast<std::int64_t>(frame.size());
    return h;
}

// 255 / 65535 is 1/257, so grey 65535 lands 255 pixels along the axis and grey 257 one pixel
// along.
float HistogramScale() { return 255.0f / 65535.0f; }

std::int32_t LargestCount(const Histogram& h, int low, int high)
{
    low = ClampGrey(low);
    high = ClampGrey(high);
    // For example low 100 and high 50 give 0 rather than an invalid iterator range.
    if (high < low)
        return 0;
    // high is inclusive, hence the +1 on the end iterator.
    return *std::max_element(h.counts.begin() + low, h.counts.begin() + high + 1);
}

HistogramMarkers NormaliseMarkers(long long low, long long high)
{
    // For example low 70000 and high -5 clamp to 65535 and 0, then swap to 0..65535.
    HistogramMarkers m{ClampGrey(low), ClampGrey(high)};
    if (m.high < m.low)
        std::swap(m.low, m.high);
    return m;
}

ui::DrawList HistogramChart(const Histogram& h, HistogramMarkers markers)
{
    ui::DrawList d;
    d.background = 0xFFFFFF;
    d.fontFamily = "宋体";
    d.fontPoints = 10;

    // The axes with their arrow heads.
    d.Line(kAxisLeft, 10, kAxisLeft, kAxisBottom, kBlack);
    d.Line(kAxisLeft, 10, 5, 15, kBlack);
    d.Line(kAxisLeft, 10, 15, 15, kBlack);
    // The x axis runs 280 pixels, past the 255 pixels the grey range needs, leaving room for the
    // arrow.
    d.Line(kAxisLeft, kAxisBottom, 290, kAxisBottom, kBlack);
    d.Line(290, kAxisBottom, 285, 285, kBlack);
    d.Line(290, kAxisBottom, 285, 275, kBlack);
    // Ticks: long every 50 chart pixels, short every 10.
    for (int o = 0; o <= 255; o += 5) {
        const float x = static_cast<float>(o) + kAxisLeft;
        if (o % 50 == 0)
            d.Line(x, kAxisBottom, x, 286, kBlack);
        else if (o % 10 == 0)
            d.Line(x, kAxisBottom, x, 283, kBlack);
    }
    for (const AxisLabel& label : kAxisLabels)
        d.Text(label.x, kAxisLabelY, label.text, kBlack);

    for (int marker : {markers.low, markers.high}) {
        const float x = static_cast<float>(MarkerX(marker)) + kAxisLeft;
        d.Line(x, kAxisBottom, x, 10, kBlue, true);
    }

    // Only bins between the markers set the scale, so a tall bar outside the range cannot flatten
    // the visible ones.
    const std::int32_t largest = LargestCount(h, markers.low, markers.high);
    d.Text(10, 25, std::to_string(largest), kBlack);
    // This return keeps the division below from having a zero divisor.
    if (largest == 0)
        return d;  // no pixel in range: no bars
    const float k = HistogramScale();
    for (int v = ClampGrey(markers.low); v <= ClampGrey(markers.high); ++v) {
        const std::int32_t count = h.counts[static_cast<std::size_t>(v)];
        if (count == 0)
            continue;
        // Bars stand on whole chart pixels: the grey value's x truncated.
        const float x = std::trunc(static_cast<float>(v) * k + kAxisLeft);
        // A count equal to largest reaches y 30; half of it reaches y 155.
        const float top = kAxisBottom - static_cast<float>(count) / static_cast<float>(largest) * kBarHeight;
        d.Line(x, kAxisBottom, x, top, kGrey);
    }
    return d;
}

bool HistogramMouse::NearMarker(int x, int marker) const
{
    // Both arguments are axis x, the chart x less 10.
    return std::abs(x - MarkerX(marker)) <= kGrabPixels;
}

void HistogramMouse::ButtonDown(int x)
{
    // The high marker is tested first, so when the markers overlap, the high one is taken.
    const int cx = x - static_cast<int>(kAxisLeft);
    if (NearMarker(cx, markers_.high))
        grab_ = MarkerGrab::High;
    else if (NearMarker(cx, markers_.low))
        grab_ = MarkerGrab::Low;
    else
        grab_ = MarkerGrab::None;
    // last_x_ stays in chart coordinates, the ones Move receives.
    last_x_ = x;
}

HistogramMouse::MoveResult HistogramMouse::Move(int x, bool leftHeld, bool inside, const Histogram& h)
{
    MoveResult r;
    const float k = HistogramScale();
    if (leftHeld && grab_ != MarkerGrab::None) {
        // The pixel delta since the last move becomes grey values through / k, about 257 per
        // pixel: high 1000 dragged 2 pixels right becomes 1000 + 514 = 1514.
        const int d = x - last_x_;
        const float df = static_cast<float>(d);
        HistogramMarkers& m = markers_;
        if (grab_ == MarkerGrab::High) {
            const float p = static_cast<float>(m.high) * k + df;
            // Past the axis end snaps to 65535, and left of the low marker snaps to low, so the
            // markers never cross.
            if (p > 255.0f)
                m.high = 65535;
            else if (p < static_cast<float>(m.low) * k)
                m.high = m.low;
            else
                m.high = std::max(m.low, ClampGrey(static_cast<long long>(df / k + static_cast<float>(m.high))));
        } else {
            const float p = static_cast<float>(m.low) * k + df;
            // Mirrors the high branch: left of the axis snaps to 0, and right of the high marker
            // snaps to high.
            if (p < 0.0f)
                m.low = 0;
            else if (p > static_cast<float>(m.high) * k)
                m.low = m.high;
            else
                m.low = std::min(m.high, ClampGrey(static_cast<long long>(df / k + static_cast<float>(m.low))));
        }
        r.markersChanged = true;
        // last_x_ advances only while dragging, so each delta counts from the last applied
        // position.
        last_x_ = x;
    } else if (!leftHeld) {
        // A release that ButtonUp missed still ends the grab on the next move.
        grab_ = MarkerGrab::None;
    }

    const int cx = x - static_cast<int>(kAxisLeft);
    // A marker stopped at a clamp while the mouse goes on loses the grab once the mouse is more
    // than 3 pixels from both markers.
    if (grab_ != MarkerGrab::None && !NearMarker(cx, markers_.low) && !NearMarker(cx, markers_.high))
        grab_ = MarkerGrab::None;
    const float fx = static_cast<float>(cx);
    // The readout is given only between the markers' chart positions.
    if (inside && fx >= static_cast<float>(markers_.low) * k && fx <= static_cast<float>(markers_.high) * k) {
        HistogramReadout readout;
        // Axis x 100 reads grey value trunc(100 * 257) = 25700.
        readout.value = ClampGrey(static_cast<long long>(fx / k));
        // An empty frame keeps share 0 instead of dividing by zero.
        if (h.pixels > 0)
            readout.share = static_cast<float>(h.counts[static_cast<std::size_t>(readout.value)]) /
                            static_cast<float>(h.pixels) * 100.0f;
        r.readout = readout;
    }
    return r;
}

bool HistogramMouse::ResizeCursor(int x, bool inside) const
{
    const int cx = x - static_cast<int>(kAxisLeft);
    // The same inclusive 3-pixel test as ButtonDown.
    return inside && (NearMarker(cx, markers_.low) || NearMarker(cx, markers_.high));
}

std::string FormatFloat(float value)
{
    char buf[64];
    // 64 characters hold any float at 6 significant digits; to_chars writes no terminator, so the
    // string ends at res.ptr.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    return std::string(buf, res.ptr);
}

// ---- red/blue-light combination ----

void StretchRed(std::span<const std::uint16_t> red, float factor, int background, std::span<std::uint16_t> out)
{
    // Only the shortest span's length is processed; any further out elements are left as they
    // were.
    const std::size_t n = std::min(red.size(), out.size());
    for (std::size_t i = 0; i < n; ++i)
        out[i] = SaturateU16(static_cast<float>(red[i]) * factor - static_cast<float>(background));
}

void SubtractScaledBlue(std::span<const std::uint16_t> red, std::span<const std::uint16_t> blue, float factor,
                        std::span<std::uint16_t> out)
{
    // Red 500, blue 300 and factor 2 give 500 - 600 = -100, saturated to 0.
    const std::size_t n = std::min({red.size(), blue.size(), out.size()});
    for (std::size_t i = 0; i < n; ++i) {
        // In double, so that a huge factor saturates instead of overflowing.
        const double scaled = std::trunc(static_cast<double>(static_cast<float>(blue[i]) * factor));
        out[i] = SaturateU16(static_cast<double>(red[i]) - scaled);
    }
}

bool CombineRedBlueFiles(const RedBlueRequest& r, int width, int height, std::span<std::uint16_t> out,
                         Prompter& prompts, LogSink& log)
{
    // The red path is checked before the blue one, so only the first problem is reported.
    if (r.redPath.empty()) {
        prompts.Message(kMsgRedPathEmpty);
        return false;
    }
    // The blue path is needed only in two-image mode.
    if (r.bluePath.empty() && !r.singleImage) {
        prompts.Message(kMsgBrightPathEmpty);
        return false;
    }
    // The frame's sample count is its byte count halved.
    const std::size_t n = static_cast<std::size_t>(RawFrameBytes(width, height) / 2);
    // A zero-sized frame or a too-small out is refused with no message or log line.
    if (n == 0 || out.size() < n)
        return false;
    // Inputs go into local buffers, so out is written only once both reads have succeeded.
    std::vector<std::uint16_t> red(n);
    if (!ReadRawFrame(r.redPath, width, height, 1, red)) {
        log.Append(kLogRedOpenFailed);
        return false;
    }
    // In single-image mode the blue file is never opened.
    if (r.singleImage) {
        StretchRed(red, r.factor, r.background, out);
        log.Append(kLogStretchDone);
        return true;
    }
    std::vector<std::uint16_t> blue(n);
    if (!ReadRawFrame(r.bluePath, width, height, 1, blue)) {
        log.Append(kLogBlueOpenFailed);
        return false;
    }
    SubtractScaledBlue(red, blue, r.factor, out);
    log.Append(kLogRedBlueDone);
    return true;
}

// ---- image subtraction ----

std::string SubtractionOutputPath(std::string_view brightPath)
{
    constexpr std::string_view kFrom = ".raw";
    constexpr std::string_view kTo = "New.raw";
    std::string out;
    std::size_t pos = 0;
    bool replaced = false;
    // The search resumes after each match, so the text just inserted is not searched again;
    // "img.raw" gives "imgNew.raw".
    for (std::size_t at; (at = brightPath.find(kFrom, pos)) != std::string_view::npos; pos = at + kFrom.size()) {
        out.append(brightPath.substr(pos, at - pos));
        out.append(kTo);
        replaced = true;
    }
    out.append(brightPath.substr(pos));
    // A path with no ".raw", such as "img", becomes "imgNew.raw".
    if (!replaced)
        out.append(kTo);
    return out;
}

void SubtractFrames(std::span<const std::uint16_t> dark, std::span<std::uint16_t> bright)
{
    const std::size_t n = std::min(dark.size(), bright.size());
    // Bright 10 less dark 20 wraps to 65526.
    for (std::size_t i = 0; i < n; ++i)
        bright[i] = static_cast<std::uint16_t>(bright[i] - dark[i]);
}

std::optional<std::string> SubtractImageFiles(std::string_view darkPath, std::string_view brightPath, int width,
                                              int height, std::span<std::uint16_t> work,
                                              std::span<std::uint16_t> raw, Prompter& prompts, LogSink& log)
{
    // Only the bright path is required here; an empty dark path means subtracting zeros.
    if (brightPath.empty()) {
        prompts.Message(kMsgBrightPathEmpty);
        return std::nullopt;
    }
    const std::size_t n = static_cast<std::size_t>(RawFrameBytes(width, height) / 2);
    // A too-small buffer or an empty frame is refused with no message or log line.
    if (n == 0 || work.size() < n || raw.size() < n)
        return std::nullopt;

    // Each file is checked and read before the next, as the user chose them.
    struct Input {
        std::string_view path;
        std::span<std::uint16_t> dest;
        std::string_view sizeMessage;
        std::string_view openFailed;
    };
    // The bright path was checked above, so only the dark entry can take the zero-fill branch.
    const Input inputs[] = {{darkPath, work, kMsgSubtractDarkSizeWrong, kLogDarkOpenFailed},
                            {brightPath, raw, kMsgBrightSizeWrong, kLogBrightOpenFailed}};
    for (const Input& in : inputs) {
        if (in.path.empty()) {  // no dark frame: nothing is subtracted
            std::fill_n(in.dest.begin(), n, std::uint16_t{0});
            continue;
        }
        const std::string_view refused = ReadSingleFrame(in.path, width, height, in.dest, in.sizeMessage);
        // The size text goes to the message box; any other non-empty result is logged as that
        // file's open failure.
        if (refused == in.sizeMessage) {
            prompts.Message(refused);
            return std::nullopt;
        }
        if (!refused.empty()) {
            log.Append(in.openFailed);
            return std::nullopt;
        }
    }

    // The difference overwrites raw, while work keeps the dark frame.
    SubtractFrames(work.first(n), raw.first(n));
    std::string outPath = SubtractionOutputPath(brightPath);
    // A failed write shows the write's own message, and no path is returned.
    const IoResult written = WriteRawFrame(outPath, width, height, raw.first(n));
    if (!written) {
        prompts.Message(written.message);
        return std::nullopt;
    }
    return outPath;
}

// ---- number edit ----

bool NumberEditAccepts(std::string_view text, int caret, char32_t ch, int decimals)
{
    if (ch == U'\b')
        return true;
    const std::size_t point = text.find('.');
    if (ch >= U'0' && ch <= U'9') {
        // With the caret at or after the point's column, the digit counts as a decimal: "3.1"
        // accepts another, "3.14" does not when decimals is 2.
        if (point == std::string_view::npos || caret < static_cast<int>(point))
            return true;
        return static_cast<int>(text.size() - point - 1) < decimals;
    }
    if (ch == U'-')
        return caret == 0 && !text.starts_with('-');
    // The point cannot go at column 0, so ".5" cannot be typed, but "-.5" can.
    if (ch == U'.')
        return decimals > 0 && point == std::string_view::npos && caret != 0;
    return false;
}

std::string NumberEditFocusLost(std::string_view text)
{
    // Any other text is kept as typed, "5." included.
    if (text.empty() || text == "-")
        return "0";
    return std::string(text);
}

int LeadingInteger(std::string_view text)
{
    text = SkipSpaces(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        // Capping at 2^40 stops further digits overflowing; the clamp below then gives 2147483647
        // for "99999999999" and -2147483648 for its negative.
        value = std::min<long long>(value * 10 + (c - '0'), 1LL << 40);
    }
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
}

float LeadingFloat(std::string_view text)
{
    text = SkipSpaces(text);
    // from_chars does not accept a leading '+', so it is stripped here.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    // The sign is noted because from_chars leaves value unchanged when the result is out of range.
    const bool negative = text.starts_with('-');
    double value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // "1e400" gives infinity and "1e-400" gives 0.
    if (res.ec == std::errc::result_out_of_range) {
        // Too large gives an infinity, too small 0, as atof does.
        const std::string_view number(text.data(), static_cast<std::size_t>(res.ptr - text.data()));
        const std::size_t e = number.find_first_of("eE");
        if (e != std::string_view::npos && number.substr(e + 1).starts_with('-'))
            return 0.0f;
        value = negative ? -HUGE_VAL : HUGE_VAL;
    } else if (res.ec != std::errc()) {
        return 0.0f;
    }
    constexpr double kMax = std::numeric_limits<float>::max();
    // A double beyond the float range, such as 1e39, becomes infinity instead of an out-of-range
    // conversion.
    if (value > kMax)
        return std::numeric_limits<float>::infinity();
    if (value < -kMax)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

}  // namespace zel

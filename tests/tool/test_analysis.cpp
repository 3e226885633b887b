// The analysis computations without widgets: histogram counts, chart and
// markers, the red/blue-light combination, the subtraction of files, the
// number edit's key filter and the stop of a noise analysis.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analysis.h"
#include "frames/temp_dir.h"
#include "link/link_test_support.h"
#include "noise.h"
#include "pixels/raw_test_files.h"

using namespace zel;

namespace {

using test::Frame;
using test::ReadFrames;
using test::WriteFrames;

using zeltest::RecordingPrompter;
using TextLog = zeltest::RecordingLog;

// Pointers into d.ops come back in drawing order and stay valid only while d lives. The colour is
// compared whole, so a line of any other colour is left out.
std::vector<const ui::DrawOp*> LinesOf(const ui::DrawList& d, std::uint32_t bgr)
{
    std::vector<const ui::DrawOp*> out;
    for (const ui::DrawOp& op : d.ops)
        if (op.kind == ui::DrawOp::Kind::Line && op.bgr == bgr)
            out.push_back(&op);
    return out;
}

// The anchor is compared as exact floats, so callers pass the whole-number positions the chart
// places its texts at. The first match wins, and nullptr means no text starts there.
const ui::DrawOp* TextAt(const ui::DrawList& d, float x, float y)
{
    for (const ui::DrawOp& op : d.ops)
        if (op.kind == ui::DrawOp::Kind::Text && op.x1 == x && op.y1 == y)
            return &op;
    return nullptr;
}

// The colours are in blue-green-red order, as the field name says, so 0xFF0000 is pure blue. The
// dialog test reads the same marker back as qRgb(0, 0, 255).
constexpr std::uint32_t kGrey = 0x808080, kBlue = 0xFF0000;

}  // namespace

// Seven pixels over four grey values: 5 three times, 7 twice, 0 and 65535 once each.
TEST(Histogram, CountsAndLargestCountInRange)
{
    const Frame frame = {5, 5, 5, 7, 65535, 0, 7};
    const Histogram h = CountHistogram(frame);
    EXPECT_EQ(h.pixels, 7);
    EXPECT_EQ(h.counts[5], 3);
    EXPECT_EQ(h.counts[7], 2);
    EXPECT_EQ(h.counts[0], 1);
    EXPECT_EQ(h.counts[65535], 1);
    // Both ends of the range count. 6..65535 covers 7 (two) and 65535 (one), so the answer is 2,
    // while 8..65534 leaves out every value that occurs.
    EXPECT_EQ(LargestCount(h, 0, 65535), 3);
    EXPECT_EQ(LargestCount(h, 6, 65535), 2);
    EXPECT_EQ(LargestCount(h, 8, 65534), 0);
    EXPECT_EQ(LargestCount(h, 7, 6), 0);  // empty range
}

// Each bound is clamped to 0..65535 first and the pair swapped afterwards. For example 70000/40000
// becomes 65535/40000 and then swaps to 40000/65535, and 12/-1 becomes 12/0 and then 0/12.
TEST(Histogram, MarkersAreClampedAndSwapped)
{
    struct Case {
        long long low, high;
        int wantLow, wantHigh;
    } cases[] = {
        {0, 65535, 0, 65535},     {70000, 65535, 65535, 65535}, {70000, 40000, 40000, 65535},
        {-5, 100, 0, 100},        {300, 200, 200, 300},         {12, -1, 0, 12},
    };
    for (const Case& c : cases) {
        const HistogramMarkers m = NormaliseMarkers(c.low, c.high);
        EXPECT_EQ(m.low, c.wantLow) << c.low << " " << c.high;
        EXPECT_EQ(m.high, c.wantHigh) << c.low << " " << c.high;
    }
}

// 128000 pixels of 30000 give one bar at 10 + 30000 × 255 / 65535 = 126.7, truncated to 126. It
// runs from the axis at y 280 up the full 250 pixels to y 30, because its count is the largest.
TEST(Histogram, ConstantFrameDrawsOneFullBar)
{
    const Histogram h = CountHistogram(Frame(512 * 250, 30000));
    const ui::DrawList d = HistogramChart(h, {});
    EXPECT_EQ(d.background, 0xFFFFFFu);
    EXPECT_EQ(d.fontFamily, "宋体");
    const auto bars = LinesOf(d, kGrey);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0]->x1, 126);
    EXPECT_EQ(bars[0]->x2, 126);
    EXPECT_EQ(bars[0]->y1, 280);
    EXPECT_EQ(bars[0]->y2, 30);
    // The largest count is the pixel count.
    const ui::DrawOp* largest = TextAt(d, 10, 25);
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(largest->text, "128000");
    // Dashed blue markers at both ends of the axis.
    const auto markers = LinesOf(d, kBlue);
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0]->x1, 10);
    EXPECT_EQ(markers[1]->x1, 265);
    EXPECT_TRUE(markers[0]->dashed && markers[1]->dashed);
    for (auto [x, text] : {std::pair{8.f, "0"}, {53.f, "12850"}, {255.f, "65535"}}) {
        const ui::DrawOp* label = TextAt(d, x, 290);
        ASSERT_NE(label, nullptr) << text;
        EXPECT_EQ(label->text, text);
    }
}

// With markers 100..200 no pixel is in range and the largest count is 0. The finite-coordinate
// check makes sure no bar height is divided by that zero.
TEST(Histogram, NoPixelBetweenTheMarkersDrawsNoBars)
{
    const Histogram h = CountHistogram(Frame(100, 30000));
    const ui::DrawList d = HistogramChart(h, {100, 200});
    EXPECT_TRUE(LinesOf(d, kGrey).empty());
    EXPECT_EQ(TextAt(d, 10, 25)->text, "0");
    for (const ui::DrawOp& op : d.ops)
        EXPECT_TRUE(std::isfinite(op.y2));
    // Bars scale to the largest count in range.
    Frame two(30, 1000);
    std::fill(two.begin(), two.begin() + 10, 2000);
    const ui::DrawList chart = HistogramChart(CountHistogram(two), {});
    const auto bars = LinesOf(chart, kGrey);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0]->y2, 30);
    EXPECT_FLOAT_EQ(bars[1]->y2, 280 - 10.0f / 20.0f * 250);
}

TEST(Histogram, DraggingTheMarkers)
{
    // One chart pixel is 65535 / 255 = 257 grey values, with grey 0 at x 10.
    const Histogram h = CountHistogram(Frame(10, 30000));
    // High at 65535 sits at chart x 265, low at 30000 at 126.
    HistogramMouse mouse({30000, 65535});
    // A press at 263 is two pixels from the high marker at 265, close enough to take it.
    mouse.ButtonDown(263);
    EXPECT_EQ(mouse.Grab(), MarkerGrab::High);
    EXPECT_TRUE(mouse.ResizeCursor(263, true));
    EXPECT_FALSE(mouse.ResizeCursor(263, false));

    // A small step left moves it by 3 / k grey values.
    auto r = mouse.Move(260, true, true, h);
    EXPECT_TRUE(r.markersChanged);
    EXPECT_NEAR(mouse.Markers().high, 65535 - 771, 1);
    // Past the low marker it stops there; the mouse is then far from both
    // markers and lets go.
    r = mouse.Move(60, true, true, h);
    EXPECT_EQ(mouse.Markers().high, 30000);
    EXPECT_EQ(mouse.Grab(), MarkerGrab::None);
    mouse.Move(40, true, true, h);
    EXPECT_EQ(mouse.Markers().high, 30000);

    // Both markers at 30000: a press near them takes the high one; dragging
    // right beyond the axis gives 65535.
    mouse.ButtonDown(127);
    EXPECT_EQ(mouse.Grab(), MarkerGrab::High);
    mouse.Move(128, true, true, h);
    // Grey values beyond the axis end clamp to 65535.
    mouse.Move(400, true, false, h);
    EXPECT_EQ(mouse.Markers().high, 65535);
    // Moving without the button releases the grab.
    mouse.Move(265, false, true, h);
    EXPECT_EQ(mouse.Grab(), MarkerGrab::None);

    // The low marker dragged left below the axis start gives 0.
    mouse.ButtonDown(125);
    EXPECT_EQ(mouse.Grab(), MarkerGrab::Low);
    mouse.Move(120, true, true, h);
    mouse.Move(-50, true, false, h);
    EXPECT_EQ(mouse.Markers().low, 0);
    EXPECT_EQ(mouse.Markers().high, 65535);
    // A press away from both grabs nothing, and a move then changes nothing.
    mouse.ButtonUp();
    mouse.ButtonDown(150);
    EXPECT_EQ(mouse.Grab(), MarkerGrab::None);
    EXPECT_FALSE(mouse.Move(170, true, true, h).markersChanged);
}

TEST(Histogram, ReadoutUnderTheMouse)
{
    // Six pixels of 40000 and two of 0, so grey 0 holds 25 % of the pixels.
    Frame frame(8, 40000);
    frame[0] = frame[1] = 0;
    const Histogram h = CountHistogram(frame);
    HistogramMouse mouse;
    auto r = mouse.Move(10, false, true, h);  // chart x 0: grey 0
    ASSERT_TRUE(r.readout);
    EXPECT_EQ(r.readout->value, 0);
    EXPECT_FLOAT_EQ(r.readout->share, 25.0f);
    r = mouse.Move(126, false, true, h);
    ASSERT_TRUE(r.readout);
    // x 126 is 116 pixels right of the axis start. The readout divides by the scale (pixels per
    // grey value) and truncates. No pixel has that value, so its share is 0.
    EXPECT_EQ(r.readout->value, static_cast<int>(116 / HistogramScale()));
    EXPECT_EQ(r.readout->share, 0.0f);
    EXPECT_FALSE(mouse.Move(126, false, false, h).readout);  // outside the chart
    EXPECT_FALSE(mouse.Move(5, false, true, h).readout);     // left of the low marker
    // With the high marker at 20000, at about x 87.8, x 126 lies beyond it.
    mouse.SetMarkers({0, 20000});
    EXPECT_FALSE(mouse.Move(126, false, true, h).readout);   // right of the high marker
}

// Trailing zeros and a bare point are dropped, and 100/3 shows six significant digits, as printf's
// %g gives.
TEST(AnalysisTexts, FloatsShowAsTheDialogsShowThem)
{
    EXPECT_EQ(FormatFloat(1.0f), "1");
    EXPECT_EQ(FormatFloat(0.5f), "0.5");
    EXPECT_EQ(FormatFloat(25.0f), "25");
    EXPECT_EQ(FormatFloat(100.0f / 3.0f), "33.3333");
    EXPECT_EQ(FormatFloat(0.0f), "0");
}

// Each result is red − blue × factor, floored at 0. 50000 − 20000 = 30000; 10000 − 20000 and 1000
// − 1000.5 fall to 0; 65535 − 0 stays. A huge factor zeroes every pixel whose blue is non-zero.
TEST(RedBlue, PixelArithmetic)
{
    const Frame red = {50000, 10000, 0, 65535, 1000};
    const Frame blue = {40000, 40000, 0, 0, 2001};
    Frame out(red.size());
    SubtractScaledBlue(red, blue, 0.5f, out);
    EXPECT_EQ(out, (Frame{30000, 0, 0, 65535, 0}));
    SubtractScaledBlue(red, blue, 1e30f, out);
    EXPECT_EQ(out, (Frame{0, 0, 0, 65535, 0}));

    // Here the result is red × factor − background, clamped to 0..65535 and truncated. 50000 × 2.5
    // − 1 caps at 65535, and 65535 × 0.5 − 30000 = 2767.5 gives 2767. A NaN factor gives 0
    // everywhere.
    StretchRed(red, 2.5f, 1, out);
    EXPECT_EQ(out, (Frame{65535, 24999, 0, 65535, 2499}));
    StretchRed(red, 0.5f, 30000, out);
    EXPECT_EQ(out, (Frame{0, 0, 0, 2767, 0}));
    StretchRed(red, std::numeric_limits<float>::quiet_NaN(), 0, out);
    EXPECT_EQ(out, Frame(red.size(), 0));
}

// The short file holds 3 values for 6 pixels and is refused like a missing one. The traced
// results: 0.5 × blue taken from red gives 30000, 0, 50, 150, 250, 350. The single-image case,
// factor 2 and background 100, gives 100000 − 100 (capped at 65535), 19900, 100, 300, 500, 700.
TEST(RedBlue, FilesAndRefusals)
{
    TempDir dir;
    constexpr int kW = 3, kH = 2;
    WriteFrames(dir / "red.raw", {50000, 10000, 100, 200, 300, 400});
    WriteFrames(dir / "blue.raw", {40000, 40000, 100, 100, 100, 100});
    WriteFrames(dir / "short.raw", {1, 2, 3});
    const Frame before(kW * kH, 7);

    struct Case {
        RedBlueRequest r;
        bool closes;
        std::vector<std::string> messages;
        std::string log;
        Frame result;
    };
    const std::string red = (dir / "red.raw").string(), blue = (dir / "blue.raw").string();
    const Case cases[] = {
        {{"", blue, 1, false, 1}, false, {"暗态图文件不能为空！"}, "", before},
        {{red, "", 1, false, 1}, false, {"亮态图文件不能为空！"}, "", before},
        {{(dir / "none.raw").string(), blue, 1, false, 1}, false, {}, "打开红光图像文件失败！", before},
        {{(dir / "short.raw").string(), blue, 1, false, 1}, false, {}, "打开红光图像文件失败！", before},
        {{red, (dir / "none.raw").string(), 1, false, 1}, false, {}, "打开蓝光图像文件失败！", before},
        {{red, blue, 0.5f, false, 1}, true, {}, "图像相减结果生成完成\r\n", {30000, 0, 50, 150, 250, 350}},
        {{red, "", 2, true, 100}, true, {}, "图像拉伸结果生成完成\r\n", {65535, 19900, 100, 300, 500, 700}},
    };
    // In every refusal the output frame keeps its 7s. An empty path is answered with a prompt, an
    // unreadable file with a log line only.
    for (const Case& c : cases) {
        RecordingPrompter prompts;
        TextLog log;
        Frame out = before;
        EXPECT_EQ(CombineRedBlueFiles(c.r, kW, kH, out, prompts, log), c.closes) << c.r.redPath;
        EXPECT_EQ(prompts.messages, c.messages) << c.r.redPath;
        EXPECT_EQ(log.Text(), c.log) << c.r.redPath;
        EXPECT_EQ(out, c.result) << c.r.redPath;
    }
}

// Every lowercase ".raw" in the whole path, directories included, gets "New" before it. ".RAW"
// does not match, and a path with no ".raw" gets "New.raw" appended, so the output never
// overwrites its input.
TEST(Subtraction, OutputPathNeverEqualsTheInput)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/d/x/a.raw", "/d/x/aNew.raw"},
        {"/d/x/a.raw.raw", "/d/x/aNew.rawNew.raw"},
        {"/d/x/a.RAW", "/d/x/a.RAWNew.raw"},
        {"/d/x/bright", "/d/x/brightNew.raw"},
        {"/d/x.raw/a.raw", "/d/xNew.raw/aNew.raw"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(SubtractionOutputPath(in), out) << in;
}

// The result is bright − dark in unsigned 16-bit arithmetic: 5 − 10 wraps to 65531 and 65535 − 1
// gives 65534. A missing dark path writes the bright frame unchanged. The long file has 5 values
// for 4 pixels.
TEST(Subtraction, FilesAndRefusals)
{
    TempDir dir;
    constexpr int kW = 2, kH = 2;
    const Frame bright = {5, 1000, 65535, 0};
    const Frame dark = {10, 1000, 1, 0};
    WriteFrames(dir / "bright.raw", bright);
    WriteFrames(dir / "dark.raw", dark);
    WriteFrames(dir / "long.raw", Frame(5, 1));
    const std::string b = (dir / "bright.raw").string(), d = (dir / "dark.raw").string();

    struct Case {
        std::string dark, bright;
        std::vector<std::string> messages;
        std::string log;
        std::optional<Frame> written;  // the file next to the bright one
    };
    const Case cases[] = {
        {d, b, {}, "", Frame{65531, 0, 65534, 0}},  // wraps
        {b, b, {}, "", Frame(4, 0)},                // a file less itself
        {"", b, {}, "", bright},                    // no dark frame
        {d, "", {"亮态图文件不能为空！"}, "", std::nullopt},
        {(dir / "long.raw").string(), b, {"图像尺寸不符合要求，不能打开暗态图文件，请重新选择！"}, "", std::nullopt},
        {d, (dir / "long.raw").string(), {"图像尺寸不符合要求，不能打开亮态图文件，请重新选择！"}, "", std::nullopt},
        {(dir / "none.raw").string(), b, {}, "打开暗态图文件失败！", std::nullopt},
        {d, (dir / "none.raw").string(), {}, "打开亮态图文件失败！", std::nullopt},
    };
    for (const Case& c : cases) {
        // The output is removed before each case, so a file left by an earlier case cannot pass
        // for this one's.
        std::filesystem::remove(dir / "brightNew.raw");
        RecordingPrompter prompts;
        TextLog log;
        // Both buffers start at 9 so that the check on raw shows it received the written result.
        Frame work(kW * kH, 9), raw(kW * kH, 9);
        const auto out = SubtractImageFiles(c.dark, c.bright, kW, kH, work, raw, prompts, log);
        EXPECT_EQ(prompts.messages, c.messages) << c.dark << " " << c.bright;
        EXPECT_EQ(log.Text(), c.log) << c.dark << " " << c.bright;
        EXPECT_EQ(out.has_value(), c.written.has_value());
        if (c.written) {
            EXPECT_EQ(*out, (dir / "brightNew.raw").string());
            EXPECT_EQ(ReadFrames(*out), *c.written);
            EXPECT_EQ(raw, *c.written);
        }
        EXPECT_EQ(ReadFrames(dir / "bright.raw"), bright);  // the input stays
    }
}

// Each case asks whether one character typed at the caret into the given text is taken. Minus goes
// only at caret 0 and only once, a point goes in once and never at caret 0, backspace always
// passes, and letters, space, CJK and control characters are refused.
TEST(NumberEdit, TypedCharacters)
{
    struct Case {
        const char* text;
        int caret;
        char32_t ch;
        bool accepted;
    } cases[] = {
        {"12", 2, U'3', true},     {"1.25", 4, U'7', false},  {"1.25", 1, U'7', false},
        {"1.2", 3, U'5', true},    {"1.25", 2, U'7', false},  {"1.25", 0, U'9', true},
        {"12", 2, U'-', false},    {"12", 0, U'-', true},     {"-12", 0, U'-', false},
        {"", 0, U'-', true},       {"12", 2, U'.', true},     {"1.2", 3, U'.', false},
        {"12", 0, U'.', false},    {"12", 1, U'\b', true},    {"12", 2, U'a', false},
        {"12", 2, U' ', false},    {"12", 2, U'中', false},   {"12", 2, U'\x16', false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NumberEditAccepts(c.text, c.caret, c.ch), c.accepted)
            << c.text << " caret " << c.caret << " char " << static_cast<unsigned>(c.ch);
    EXPECT_FALSE(NumberEditAccepts("12", 2, U'.', 0));  // no decimals allowed

    // Leaving the field turns an empty text or a lone minus into "0"; any other text is left as it
    // is.
    EXPECT_EQ(NumberEditFocusLost(""), "0");
    EXPECT_EQ(NumberEditFocusLost("-"), "0");
    EXPECT_EQ(NumberEditFocusLost("-5"), "-5");
    EXPECT_EQ(NumberEditFocusLost("1."), "1.");
}

// Leading blanks are skipped and a sign is accepted. Reading stops at the first non-digit, with 0
// when there are no digits, and values past int's range saturate at its limits.
TEST(NumberEdit, LeadingNumbers)
{
    const std::pair<const char*, int> ints[] = {
        {"12.5", 12}, {"-3", -3}, {"abc", 0},   {"", 0},  {" 7", 7},   {"1000x", 1000},
        {"-", 0},     {"+4", 4},  {"99999999999", std::numeric_limits<int>::max()},
        {"-99999999999", std::numeric_limits<int>::min()},
    };
    for (auto [text, value] : ints)
        EXPECT_EQ(LeadingInteger(text), value) << text;

    // Values are read into a float: 1e-50 underflows to 0, and 1e50 and -1e400 overflow to
    // infinities.
    const std::pair<const char*, float> floats[] = {
        {"0.5", 0.5f}, {"abc", 0}, {"-2", -2}, {"  3.25xyz", 3.25f}, {"1e-50", 0}, {"", 0}, {"+1.5", 1.5f},
    };
    for (auto [text, value] : floats)
        EXPECT_EQ(LeadingFloat(text), value) << text;
    EXPECT_EQ(LeadingFloat("1e50"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(LeadingFloat("-1e400"), -std::numeric_limits<float>::infinity());
}

// The stop flag is already set when the run starts. The run ends with no error message, computes
// nothing, leaves the raw buffer's 9s and writes no noise file.
TEST(Noise, AStopRequestEndsTheRunWithoutOutput)
{
    TempDir dir;
    WriteFrames(dir / "a.raw", Frame(4 * 20, 100));
    std::atomic<bool> stop{true};
    NoiseSettings s{dir / "a.raw", 4, 1, 20, 0, 0, 1000, &stop};
    TextLog log;
    Frame raw(4, 9);
    const NoiseRun run = RunNoiseAnalysis(s, raw, log);
    EXPECT_FALSE(run.result);
    EXPECT_TRUE(run.result.message.empty());
    EXPECT_FALSE(run.computed);
    EXPECT_EQ(raw, Frame(4, 9));
    EXPECT_FALSE(std::filesystem::exists(dir / "a_eNoise.raw"));
}

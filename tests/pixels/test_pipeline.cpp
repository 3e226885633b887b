#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "frames/temp_dir.h"
#include "pipeline.h"
#include "pixelops.h"
#include "raw_test_files.h"

using namespace zel;

namespace {

using Frame = std::vector<std::uint16_t>;

// A window whose pixel tells its own position: x + 1000 * y (fits 16 bits
// for the windows used here).
Frame PositionWindow(int width, int height)
{
    Frame f(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            f[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint16_t>(x + 1000 * (y % 60));
    return f;
}

std::uint16_t Pos(int x, int y) { return static_cast<std::uint16_t>(x + 1000 * (y % 60)); }

}  // namespace

TEST(PipelineLevel, RowBaselineWrapsAndUsesTheRowEnds)
{
    // Frame 6 x 2, window of columns 1..4 (origin 1, 0).
    Frame f = {1000, 1000, 1000, 1000, 3000, 3000,  //
               6000, 6000, 1000, 2000, 6000, 6000};
    LevelRowBaseline(f.data(), 6, 1, 0, 4, 2);
    // Row 0: ends average 2000, +2500 on the window; the ends outside stay.
    EXPECT_EQ(f, (Frame{1000, 3500, 3500, 3500, 5500, 3000,  //
                        6000, 4500, 65036, 500, 4500, 6000}));

    // A window covering the whole row: the ends are read before they change.
    Frame g = {1000, 1000, 3000, 3000};
    LevelRowBaseline(g.data(), 4, 0, 0, 4, 1);
    EXPECT_EQ(g, (Frame{3500, 3500, 5500, 5500}));
}

TEST(PipelineFilters, NeighbourAveraging)
{
    Frame rows = {10, 20, 40};  // three rows of one column
    AverageRowPairs(3, rows.data(), 1);
    EXPECT_EQ(rows, (Frame{15, 30, 40}));
    Frame cols = {10, 20, 40, 1, 2, 65535};  // two rows of three columns
    AverageColumnPairs(2, cols.data(), 3);
    EXPECT_EQ(cols, (Frame{15, 30, 40, 1, 32768, 65535}));
    Frame big = {65535, 65535, 65535, 65535};
    AverageRowPairs(2, big.data(), 2);  // sums need more than 16 bits
    EXPECT_EQ(big, Frame(4, 65535));
}

TEST(PipelineSpikes, ReplacedAboveTheCentrePlus2500)
{
    struct Case {
        const char* name;
        std::uint16_t spike;
        std::uint16_t centreMax;  // one pixel of the centre block
        int expectedCount;
        std::uint16_t expectedSpike;
        int expectedMean;
    };
    const Case cases[] = {
        {"3501 replaced", 3501, 1000, 1, 1000, 1000},
        {"3500 stays", 3500, 1000, 0, 3500, 1000},
        {"a brighter centre raises the limit", 4000, 1500, 0, 4000, (24 * 1000 + 1500) / 25},
        {"mean of the centre, not its maximum", 4100, 1500, 1, (24 * 1000 + 1500) / 25, (24 * 1000 + 1500) / 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(9 * 8, 1000);  // 9 wide, 8 high: centre rows 1..5, columns 2..6
        f[0] = c.spike;
        f[3 * 9 + 4] = c.centreMax;
        const SpikeRemoval r = RemoveSpikes(9, f.data(), 8);
        EXPECT_EQ(r.count, c.expectedCount);
        EXPECT_EQ(r.mean, c.expectedMean);
        EXPECT_EQ(f[0], c.expectedSpike);
    }
    // The block lies at rows (8 - 5) / 2 = 1 .. 5: a bright pixel in row 6
    // of the centre columns is outside it.
    Frame g(9 * 8, 1000);
    g[6 * 9 + 4] = 9000;
    EXPECT_EQ(RemoveSpikes(9, g.data(), 8).count, 1);
    EXPECT_EQ(g[6 * 9 + 4], 1000);
}

TEST(PipelineCrop, CentreOfTheWindow)
{
    struct Case {
        const char* name;
        int width, height;
        int top, left;  // crop origin, may be negative
    };
    const Case cases[] = {
        {"TQA 450 x 250", 450, 250, 75, 175},
        {"TQB 350 x 95", 350, 95, -2, 125},
        {"window mode 128 x 95", 128, 95, -2, 14},
        {"exactly 100", 100, 100, 0, 0},
        {"odd sizes", 101, 103, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Frame w = PositionWindow(c.width, c.height);
        FingerCrop16 crop;
        CropFinger(w.data(), c.width, c.height, crop);
        for (int k = 0; k < kFingerSide; ++k) {
            for (int j = 0; j < kFingerSide; ++j) {
                // Rows and columns outside the window repeat the nearest one.
                const int y = std::clamp(c.top + k, 0, c.height - 1);
                const int x = std::clamp(c.left + j, 0, c.width - 1);
                ASSERT_EQ(crop[static_cast<std::size_t>(k * kFingerSide + j)], Pos(x, y)) << k << "," << j;
            }
        }
    }
}

TEST(PipelineCrop, TqbRowsBeyondTheWindowRepeatTheEdgeRows)
{
    const Frame w = PositionWindow(350, 95);
    FingerCrop16 crop;
    CropFinger(w.data(), 350, 95, crop);
    EXPECT_EQ(crop[0], Pos(125, 0));              // crop row 0 ← window row -2 → 0
    EXPECT_EQ(crop[2 * 100], Pos(125, 0));        // crop row 2 is window row 0
    EXPECT_EQ(crop[96 * 100], Pos(125, 94));      // window row 94, the last
    EXPECT_EQ(crop[99 * 100 + 99], Pos(224, 94)); // beyond: still the last row
}

TEST(PipelineFilters, SwitchesAndPattern)
{
    const int w = 9, h = 8;
    Frame base(static_cast<std::size_t>(w * h), 1000);
    base[0] = 9000;   // a spike
    base[10] = 1200;  // a bright row 1 pixel
    struct Run {
        Frame frame;
        int spikes;
    };
    auto run = [&](const PipelineSwitches& s, bool part) {
        Run r{base, 77};
        FilterWindow(s, part, r.frame.data(), w, h, r.spikes);
        return r;
    };

    // "part" with both strip boxes cleared: no spike removal, count kept.
    Run r = run({}, true);
    EXPECT_EQ(r.spikes, 77);
    EXPECT_EQ(r.frame, base);

    // "part" with strip-L: the spike becomes the centre mean (1000), which is
    // then the key the strip correction leaves alone.
    PipelineSwitches stripRows;
    stripRows.stripRows = true;
    r = run(stripRows, true);
    EXPECT_EQ(r.spikes, 1);
    EXPECT_EQ(r.frame[0], 1000);
    EXPECT_EQ(r.frame[10], 1200);  // row 1 without the key pixels: only 1200, shift 0

    // "whole" with strip-L: no spike removal, plain row correction.
    r = run(stripRows, false);
    EXPECT_EQ(r.spikes, 77);
    Frame expected = base;
    StripCorrectRows(w, h, expected.data());
    EXPECT_EQ(r.frame, expected);

    // Order: Two-L before Two-C before sharpening.
    PipelineSwitches all;
    all.twoRows = all.twoColumns = all.sharpen = true;
    all.sharpenKernel = kSharpen5Weak;
    r = run(all, false);
    expected = base;
    AverageRowPairs(h, expected.data(), w);
    AverageColumnPairs(h, expected.data(), w);
    SharpenFrame(h, expected.data(), w, kSharpen5Weak);
    EXPECT_EQ(r.frame, expected);
}

TEST(PipelineProcess, CutFilterPutBackAndCrop)
{
    TempDir dir;
    ModelGeometry g = SelectModelGeometry(0);  // TQA: 512 x 250, window 450 x 250 at (31, 0)
    FrameBuffers b;
    b.Reallocate(g);
    for (int y = 0; y < g.frameHeight; ++y)
        for (int x = 0; x < g.frameWidth; ++x)
            b.raw[static_cast<std::size_t>(y * g.frameWidth + x)] = Pos(x, y);
    const Frame before = b.raw;

    PipelineSwitches s;
    s.twoColumns = true;
    FingerCrop16 org{}, image{};
    int spikes = 5;
    const PipelineResult r = ProcessCutWindow(s, g, b, dir.path(), org, image, spikes);
    ASSERT_TRUE(r.processed);
    EXPECT_TRUE(r.cutImage.ok);
    EXPECT_EQ(spikes, 5);

    // The working file holds the window before the filters.
    const Frame cut = test::ReadFrames(dir / "cutimage.raw");
    ASSERT_EQ(cut.size(), 450u * 250u);
    EXPECT_EQ(cut[0], Pos(31, 0));
    EXPECT_EQ(cut.back(), Pos(480, 249));
    // Crops at window row 75, column 175: frame column 206.
    EXPECT_EQ(org[0], Pos(206, 75));
    EXPECT_EQ(org[99 * 100 + 99], Pos(305, 174));
    // "Two-C" averages each pixel with its right neighbour (x + 1 is one more).
    EXPECT_EQ(image[0], Pos(206, 75));  // (2p + 1) / 2 rounds down to p
    EXPECT_EQ(b.raw[static_cast<std::size_t>(10 * 512 + 31)], Pos(31, 10));
    // The last window column is unchanged, and nothing outside the window moves.
    for (int y = 0; y < 250; ++y) {
        for (int x : {0, 30, 480, 481, 511})
            ASSERT_EQ(b.raw[static_cast<std::size_t>(y * 512 + x)], before[static_cast<std::size_t>(y * 512 + x)]);
    }
}

TEST(PipelineProcess, FilteredWindowGoesBackIntoTheFrame)
{
    TempDir dir;
    ModelGeometry g = SelectModelGeometry(1);  // TQB
    ApplyCapturePattern(g, kPatternPart);      // 148 x 95 frame, 128 x 95 window at (10, 0)
    FrameBuffers b;
    b.Reallocate(g);
    std::fill(b.raw.begin(), b.raw.end(), 1000);
    b.raw[static_cast<std::size_t>(40 * 148 + 30)] = 9000;  // a spike inside the window
    b.raw[static_cast<std::size_t>(40 * 148 + 5)] = 9000;   // outside: untouched

    PipelineSwitches s;
    s.stripColumns = true;
    FingerCrop16 org{}, image{};
    int spikes = 0;
    const PipelineResult r = ProcessCutWindow(s, g, b, dir.path(), org, image, spikes);
    ASSERT_TRUE(r.processed);
    EXPECT_EQ(spikes, 1);
    EXPECT_EQ(b.raw[static_cast<std::size_t>(40 * 148 + 30)], 1000);
    EXPECT_EQ(b.raw[static_cast<std::size_t>(40 * 148 + 5)], 9000);
    // Window column 20 holds the spike: crop column 20 - 14, and frame row
    // 40 is crop row 42 (the crop starts at window row -2).
    EXPECT_EQ(org[42 * 100 + 6], 9000);
    EXPECT_EQ(image[42 * 100 + 6], 1000);
    EXPECT_EQ(std::filesystem::file_size(dir / "cutimage.raw"), 128u * 95u * 2u);
}

TEST(PipelineProcess, RefusesBuffersThatDoNotMatch)
{
    TempDir dir;
    ModelGeometry g = SelectModelGeometry(0);
    FrameBuffers b;
    b.Reallocate(g);
    b.window.resize(10);
    FingerCrop16 org{}, image{};
    int spikes = 0;
    EXPECT_FALSE(ProcessCutWindow({}, g, b, dir.path(), org, image, spikes).processed);
    EXPECT_FALSE(std::filesystem::exists(dir / "cutimage.raw"));

    // The levelling on the geometry: the same refusal, and the wrap otherwise.
    b.Reallocate(g);
    std::fill(b.raw.begin(), b.raw.end(), 6000);
    LevelRowBaseline(g, b.raw);
    EXPECT_EQ(b.raw[31], 4500);
    EXPECT_EQ(b.raw[0], 6000);
    std::vector<std::uint16_t> tooSmall(100, 6000);
    LevelRowBaseline(g, tooSmall);
    EXPECT_EQ(tooSmall, std::vector<std::uint16_t>(100, 6000));
}

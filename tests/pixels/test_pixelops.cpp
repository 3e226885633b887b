#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pixelops.h"

using namespace zel;

namespace {

using Frame = std::vector<std::uint16_t>;

Frame Transposed(const Frame& f, int width, int height)
{
    Frame t(f.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            t[static_cast<std::size_t>(x * height + y)] = f[static_cast<std::size_t>(y * width + x)];
    return t;
}

// A frame whose row r is filled with rows[r].
Frame RowsOfValues(int width, const std::vector<std::uint16_t>& rows)
{
    Frame f;
    for (std::uint16_t v : rows)
        f.insert(f.end(), static_cast<std::size_t>(width), v);
    return f;
}

struct StripCase {
    const char* name;
    int width, height;
    Frame in;
    int key;  // -1: unmasked
    Frame expected;
};

}  // namespace

// Each case is checked as a row correction and, transposed, as a column
// correction: the two must agree.
TEST(PixelOpsStripCorrection, RowAndColumnCases)
{
    const std::vector<StripCase> cases = {
        {"equal row means stay", 3, 4, {10, 20, 30, 30, 20, 10, 20, 20, 20, 0, 20, 40}, -1,
         {10, 20, 30, 30, 20, 10, 20, 20, 20, 0, 20, 40}},
        // References: row 0 = mean(rows 0..3) = 250, row 1 = 350, rows 2..4
        // take row 1's.
        {"four-row reference, last rows reuse it", 2, 5, RowsOfValues(2, {100, 200, 300, 400, 500}), -1,
         RowsOfValues(2, {250, 350, 350, 350, 350})},
        {"a low row is raised to its block's mean", 2, 4, RowsOfValues(2, {1025, 1025, 1025, 925}), -1,
         RowsOfValues(2, {1000, 1000, 1000, 1000})},
        // Reference 52500; row 0 (mean 30000) shifts +22500 and clips.
        {"clamped at 65535 and 0", 2, 4, {0, 60000, 60000, 60000, 60000, 60000, 60000, 60000}, -1,
         {22500, 65535, 52500, 52500, 52500, 52500, 52500, 52500}},
        // Reference 15000; row 0 (mean 30000) shifts -15000.
        {"shift below zero clamps", 2, 4, {0, 60000, 10000, 10000, 10000, 10000, 10000, 10000}, -1,
         {0, 45000, 15000, 15000, 15000, 15000, 15000, 15000}},
        // Fewer than four rows: one block of all rows.
        {"three rows", 1, 3, {10, 20, 60}, -1, {30, 30, 30}},
        // Key 5 takes no part: block mean 10800 / 11 = 981.
        {"key pixels stay and are left out", 3, 4, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 900, 900, 5},
         5, {981, 981, 981, 981, 981, 981, 981, 981, 981, 981, 981, 5}},
        {"a row of keys is not shifted", 2, 4, {7, 7, 100, 100, 100, 100, 300, 300}, 7,
         {7, 7, 166, 166, 166, 166, 166, 166}},
        {"a block of keys has the key as reference", 1, 4, {7, 7, 7, 7}, 7, {7, 7, 7, 7}},
    };
    for (const StripCase& c : cases) {
        SCOPED_TRACE(c.name);
        Frame rows = c.in;
        Frame cols = Transposed(c.in, c.width, c.height);
        if (c.key < 0) {
            StripCorrectRows(c.width, c.height, rows.data());
            StripCorrectColumns(c.height, c.width, cols.data());
        } else {
            StripCorrectRowsMasked(c.width, c.height, rows.data(), c.key);
            StripCorrectColumnsMasked(c.height, c.width, cols.data(), c.key);
        }
        EXPECT_EQ(rows, c.expected);
        EXPECT_EQ(cols, Transposed(c.expected, c.width, c.height));
    }
}

TEST(PixelOpsStripCorrection, TallColumns)
{
    // The tallest window (1340 rows): column sums need more than 16 bits.
    const int w = 5, h = 1340;
    Frame f(static_cast<std::size_t>(w * h), 60000);
    for (int y = 0; y < h; ++y)
        f[static_cast<std::size_t>(y * w + 4)] = 59000;
    StripCorrectColumns(w, h, f.data());
    // Columns 1..4 share the reference of column 1: (3 * 60000 + 59000) / 4.
    EXPECT_EQ(f[0], 60000);  // column 0: its own block, columns 0..3
    EXPECT_EQ(f[static_cast<std::size_t>((h - 1) * w + 4)], 59750);
    EXPECT_EQ(f[static_cast<std::size_t>(7 * w + 2)], 59750);
}

struct SharpenCase {
    const char* name;
    int kernel;
    int size;  // square image
    Frame in;
    int centre;  // expected value at the centre
};

TEST(PixelOpsSharpen, KernelsAtTheCentre)
{
    auto flat = [](int size, std::uint16_t around, std::uint16_t centre) {
        Frame f(static_cast<std::size_t>(size * size), around);
        f[static_cast<std::size_t>(size * size / 2)] = centre;
        return f;
    };
    Frame truncation = flat(3, 11, 10);
    truncation[0] = 10;  // response 80 - 87 = -7, a third is -2 (toward zero)
    const std::vector<SharpenCase> cases = {
        {"3 weak", kSharpen3Weak, 3, flat(3, 100, 1000), 1000 + (8 * 900) / 3},
        {"3 weak clamps at 0", kSharpen3Weak, 3, flat(3, 1000, 100), 0},
        {"3 weak clamps at 65535", kSharpen3Weak, 3, flat(3, 0, 30000), 65535},
        {"3 weak truncates toward zero", kSharpen3Weak, 3, truncation, 8},
        {"5 strong", kSharpen5Strong, 5, flat(5, 0, 1000), 1000 + 24000 / 3},
        {"5 weak", kSharpen5Weak, 5, flat(5, 50, 100), 100 + 12 * 50 / 3},
        {"5 weak ignores the zero taps", kSharpen5Weak, 5,
         {9, 999, 9, 999, 9, 999, 9, 999, 9, 999, 9, 999, 9, 999, 9, 999, 9, 999, 9, 999, 9, 999, 9, 999, 9},
         9 + (12 * 9 - 12 * 9) / 3},
        {"unknown kernel leaves the frame", 3, 3, flat(3, 100, 1000), 1000},
    };
    for (const SharpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f = c.in;
        SharpenFrame(c.size, f.data(), c.size, c.kernel);
        const std::size_t centre = f.size() / 2;
        EXPECT_EQ(f[centre], c.centre);
        for (std::size_t i = 0; i < f.size(); ++i) {
            if (i != centre) {
                EXPECT_EQ(f[i], c.in[i]) << "border pixel " << i;
            }
        }
    }
}

TEST(PixelOpsSharpen, ResponsesUseTheInputNotTheResult)
{
    // Two neighbouring bright pixels: each sees the other's original value.
    Frame f = {0, 0, 0, 0, 0, 300, 300, 0, 0, 0, 0, 0};  // 4 x 3
    SharpenFrame(3, f.data(), 4, kSharpen3Weak);
    EXPECT_EQ(f[5], 300 + (2400 - 300) / 3);
    EXPECT_EQ(f[6], 300 + (2400 - 300) / 3);
    Frame small(4, 500);
    SharpenFrame(2, small.data(), 2, kSharpen3Weak);  // no pixel has a whole kernel
    EXPECT_EQ(small, Frame(4, 500));
}

TEST(PixelOpsEqualize, TableOfCumulativeCounts)
{
    struct Case {
        Frame in;
        Frame expected;
    };
    const std::vector<Case> cases = {
        {Frame(12, 777), Frame(12, 65535)},
        {{10, 20, 10, 20}, {32767, 65535, 32767, 65535}},
        {{0, 1, 2}, {21845, 43690, 65535}},
        {{65535, 0, 0, 0, 0}, {65535, 52428, 52428, 52428, 52428}},
    };
    for (const Case& c : cases) {
        Frame out(c.in.size(), 1);
        Frame in = c.in;
        EqualizeHistogram(in.data(), in.size(), out.data());
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(in, c.in);  // the source is not changed
    }
    // A large frame: 65535 x count would not fit 32 bits.
    Frame big(640 * 1340, 3);
    big[0] = 2;
    Frame out(big.size());
    EqualizeHistogram(big.data(), big.size(), out.data());
    EXPECT_EQ(out[0], 0);  // 65535 x 1 / 857600
    EXPECT_EQ(out[1], 65535);
}

TEST(PixelOpsInvert, TwiceRestores)
{
    const Frame original = {0, 1, 32768, 65535};
    Frame f = original;
    InvertFrame(f.data(), f.size());
    EXPECT_EQ(f, (Frame{65535, 65534, 32767, 0}));
    InvertFrame(f.data(), f.size());
    EXPECT_EQ(f, original);
}

TEST(PixelOpsEmboss, ConstantFrameAndClamps)
{
    Frame f(12, 5000);  // 4 x 3
    EmbossFrame(4, 3, f.data());
    EXPECT_EQ(f, (Frame{0, 1800, 1800, 1800, 0, 1800, 1800, 1800, 0, 0, 0, 0}));

    Frame g = {0, 0, 65535, 65535};  // 2 x 2: out(1,0) = 0 - 65535 + 1800
    EmbossFrame(2, 2, g.data());
    EXPECT_EQ(g, (Frame{0, 0, 0, 0}));
    Frame h = {0, 65535, 0, 0};  // out(1,0) = 65535 - 0 + 1800
    EmbossFrame(2, 2, h.data());
    EXPECT_EQ(h, (Frame{0, 65535, 0, 0}));
}

TEST(PixelOpsBadPixels, OnlyBrightOutliersAreReplaced)
{
    const int w = 7, h = 7;
    struct Case {
        const char* name;
        std::uint16_t value;  // at (3, 3) in a flat 1000 frame
        int threshold;
        std::uint16_t expected;
    };
    const Case cases[] = {
        {"1000 above with threshold 200", 2000, 200, 1000},
        {"100 above stays", 1100, 200, 1100},
        {"exactly median + threshold stays", 1200, 200, 1200},
        {"one above median + threshold", 1201, 200, 1000},
        {"dark pixel stays", 0, 200, 0},
        {"threshold 0 replaces anything brighter", 1001, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(static_cast<std::size_t>(w * h), 1000);
        f[3 * w + 3] = c.value;
        CorrectBadPixels(w, h, f.data(), c.threshold);
        EXPECT_EQ(f[3 * w + 3], c.expected);
        EXPECT_EQ(f[2 * w + 2], 1000);
    }
}

TEST(PixelOpsBadPixels, MarginsCopyTheNearestTestedPixel)
{
    const int w = 6, h = 5;
    Frame f(static_cast<std::size_t>(w * h));
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<std::uint16_t>(100 + i);  // a ramp has no outlier
    const Frame in = f;
    CorrectBadPixels(w, h, f.data(), 200);
    // Tested region: rows 2..2, columns 2..3.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int sx = x < 2 ? 2 : (x > 3 ? 3 : x);
            EXPECT_EQ(f[static_cast<std::size_t>(y * w + x)], in[static_cast<std::size_t>(2 * w + sx)])
                << x << "," << y;
        }
    }
    // Too small for any tested pixel: kept as it is rather than zeroed.
    Frame small(16, 4321);
    CorrectBadPixels(4, 4, small.data(), 200);
    EXPECT_EQ(small, Frame(16, 4321));
}

TEST(PixelOpsBinarize, BlocksReachTheLastRowsAndCleanUpSinglePixels)
{
    // 250 rows: the last block row starts at 244 and is clipped to 244..249,
    // so no row is left at the initial white.
    Frame dark(12 * 250, 0);
    BinarizeFrame(12, 250, dark.data());
    EXPECT_EQ(dark, Frame(12 * 250, 0));

    constexpr int w = 12, h = 12;
    auto at = [](int x, int y) { return static_cast<std::size_t>(y * w + x); };
    // A lone bright pixel is binarised white, then cleaned away.
    Frame dot(static_cast<std::size_t>(w * h), 0);
    dot[at(5, 5)] = 10000;
    BinarizeFrame(w, h, dot.data());
    EXPECT_EQ(dot, Frame(static_cast<std::size_t>(w * h), 0));

    // A bright square with a dark pixel in it: the hole is filled, the
    // square stays.
    Frame ring(static_cast<std::size_t>(w * h), 0);
    Frame filled(static_cast<std::size_t>(w * h), 0);
    for (int y = 3; y <= 7; ++y)
        for (int x = 3; x <= 7; ++x) {
            ring[at(x, y)] = 10000;
            filled[at(x, y)] = 65535;
        }
    ring[at(5, 5)] = 0;
    BinarizeFrame(w, h, ring.data());
    EXPECT_EQ(ring, filled);
}

TEST(PixelOpsBinarize, EqualToMeanPlus100KeepsTheEarlierDecision)
{
    // 8 x 8 frame, one block (origin 0, 0 only).
    Frame g(64, 100);
    g[0] = 0;
    g[1] = 200;  // sum 6400 - 100 + 100: mean 100, limit 200, g[1] == limit
    BinarizeFrame(8, 8, g.data());
    EXPECT_EQ(g[1], 65535);  // left at the initial white
    EXPECT_EQ(g[27], 0);
}

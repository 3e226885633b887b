// Histograms of 8-bit rasters and what is taken from them.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "image/kv_histogram.h"

namespace {

using Histogram = std::array<uint32_t, KV_HISTOGRAM_BINS>;

// Runs kv_raster_histogram over the pixels as one row of pixels.size() columns, so an empty vector
// becomes a 1 x 0 raster; the returned array holds KV_HISTOGRAM_BINS counts.
Histogram histogram_of(const std::vector<uint8_t>& pixels)
{
    Histogram h;
    h.fill(0xDEAD);  // the function must clear it
    kv_raster_histogram(pixels.data(), 1, uint32_t(pixels.size()), h.data());
    return h;
}

// Five pixels give bin 3 a count of 3 and bins 0 and 255 a count of 1, and an unused bin such as 1
// must read 0; an empty raster must zero every bin instead of leaving the 0xDEAD fill.
TEST(Histogram, CountsEveryPixel)
{
    const Histogram h = histogram_of({3, 3, 0, 255, 3});
    EXPECT_EQ(h[3], 3u);
    EXPECT_EQ(h[0], 1u);
    EXPECT_EQ(h[255], 1u);
    EXPECT_EQ(h[1], 0u);

    const Histogram empty = histogram_of({});
    for (uint32_t c : empty)
        EXPECT_EQ(c, 0u);
}

TEST(Histogram, TopBitsCounts)
{
    const uint8_t pixels[] = {0, 63, 64, 255, 128};
    uint32_t counts[256];
    std::fill_n(counts, 256, 7u);
    // With the top 2 bits each pixel lands in pixel >> 6: 0 and 63 in bin 0, 64 in bin 1, 128 in
    // bin 2 and 255 in bin 3.
    kv_raster_histogram_bits(pixels, 1, 5, 2, counts);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(counts[1], 1u);
    EXPECT_EQ(counts[2], 1u);
    EXPECT_EQ(counts[3], 1u);
    EXPECT_EQ(counts[4], 7u);  // only 2^k counts are touched

    // Zero bits means 2^0 = 1 bin, so all five pixels fall in counts[0], while counts[1] keeps the
    // 1 from the call above: a call resets only its own bins.
    kv_raster_histogram_bits(pixels, 1, 5, 0, counts);
    EXPECT_EQ(counts[0], 5u);
    EXPECT_EQ(counts[1], 1u);
}

// Each case feeds one histogram to three functions: the floored mean, the spread (floored mean
// square distance from the given centre m) and the deviation, which every case works out as
// floor(sqrt(16 x spread)) >> 2.
TEST(Histogram, MeanSpreadDeviation)
{
    struct Case {
        std::vector<uint8_t> pixels;
        uint32_t m;  // centre of the spread
        uint32_t mean, spread, deviation;
    };
    const Case cases[] = {
        {{0, 4}, 2, 2, 4, 2},        // sqrt(64) / 4
        {{0, 0, 0, 3}, 0, 0, 2, 1},  // 9 / 4 = 2, floor(sqrt(32)) = 5, >> 2
        {{10, 10, 10}, 10, 10, 0, 0},
        {{1, 2}, 1, 1, 0, 0},              // (0 + 1) / 2 floors to 0
        {{255, 255}, 0, 255, 65025, 255},  // far beyond the quarter-step range: sqrt(16 * 65025) = 1020
    };
    for (const Case& c : cases) {
        const Histogram h = histogram_of(c.pixels);
        const uint32_t n = uint32_t(c.pixels.size());
        EXPECT_EQ(kv_histogram_mean(h.data(), n), c.mean);
        EXPECT_EQ(kv_histogram_spread(h.data(), c.m, n), c.spread);
        EXPECT_EQ(kv_histogram_deviation(h.data(), c.m, n), c.deviation);
    }
}

TEST(Histogram, ContrastLimitsStayApart)
{
    struct Case {
        std::vector<uint8_t> pixels;
        uint32_t p;
        int low, high;
    };
    const std::vector<uint8_t> all100(50, 100);
    const std::vector<uint8_t> all0(50, 0);
    const std::vector<uint8_t> all255(50, 255);
    // 0..99 once each: 10 percent is a threshold of 10 pixels, exceeded by the
    // eleventh from either end.
    std::vector<uint8_t> ramp;
    for (int i = 0; i < 100; ++i)
        ramp.push_back(uint8_t(i));
    // A raster of one value yields a pair one apart at that value: 99 and 100 for 100, 0 and 1 at
    // the bottom, 254 and 255 at the top, and an empty raster gives 0 and 1 like an all-zero one;
    // on the ramp, p of 0 yields its lowest and highest values.
    const Case cases[] = {
        {all100, 0, 99, 100}, {all100, 50, 99, 100}, {all100, 99, 99, 100},
        {all0, 0, 0, 1},      {all0, 99, 0, 1},      {all255, 10, 254, 255},
        {{}, 10, 0, 1},       {ramp, 10, 10, 89},    {ramp, 0, 0, 99},
    };
    for (const Case& c : cases) {
        // Both outputs start at 77, so a call that leaves them unwritten fails every expected
        // pair.
        uint8_t low = 77, high = 77;
        const Histogram h = histogram_of(c.pixels);
        kv_histogram_contrast_limits(h.data(), c.p, &low, &high);
        EXPECT_EQ(low, c.low) << "p " << c.p;
        EXPECT_EQ(high, c.high) << "p " << c.p;
        low = high = 77;
        // kv_histogram_percentiles builds its own histogram from the raw pixels and must give the
        // same pair as kv_histogram_contrast_limits for each case.
        kv_histogram_percentiles(c.pixels.data(), 1, uint32_t(c.pixels.size()), c.p, &low, &high);
        EXPECT_EQ(low, c.low) << "p " << c.p;
        EXPECT_EQ(high, c.high) << "p " << c.p;
    }
}

// Both functions get p over 99 (100 and 250) and must return without writing either output, so the
// preset 5 and 6 survive.
TEST(Histogram, ContrastLimitsAbove99LeaveOutputs)
{
    const std::vector<uint8_t> pixels(10, 100);
    const Histogram h = histogram_of(pixels);
    uint8_t low = 5, high = 6;
    kv_histogram_contrast_limits(h.data(), 100, &low, &high);
    kv_histogram_percentiles(pixels.data(), 1, 10, 250, &low, &high);
    EXPECT_EQ(low, 5);
    EXPECT_EQ(high, 6);
}

TEST(Histogram, IterativeThreshold)
{
    struct Case {
        std::vector<uint8_t> pixels;
        uint8_t start, expected;
    };
    // Twenty pixels at 40 and twenty at 200, so any threshold between them keeps the same two
    // class means.
    std::vector<uint8_t> halves(20, 40);
    halves.insert(halves.end(), 20, 200);
    const Case cases[] = {
        // (200 + 4 * 40) / 5 = 72 and stays there.
        {halves, 128, 72},
        // Nothing at or above 128: the bright class falls back to t, so
        // (128 + 4 * 32) / 5 = 51, then (100 + 4 * 10) / 5 = 28 twice.
        {{10, 10, 10, 100}, 128, 28},
        // Moves by less than 3 at once: returned after one step.
        {std::vector<uint8_t>(8, 60), 60, 60},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv_histogram_iterative_threshold(c.pixels.data(), 1, uint32_t(c.pixels.size()), c.start),
                  c.expected);
}

TEST(Histogram, Equalise)
{
    std::vector<uint8_t> flat(300, 10);
    // Each pixel becomes floor(255 x pixels at or below its value / count); with a single value
    // that count equals the total, so all 300 become 255.
    kv_histogram_equalise(flat.data(), 300);
    EXPECT_EQ(flat, std::vector<uint8_t>(300, 255));

    std::vector<uint8_t> mixed = {0, 0, 1, 3};
    // Value 0 has 2 of 4 pixels at or below it: 510 / 4 = 127; value 1 has 3: 765 / 4 = 191; value
    // 3 has all 4: 255.
    kv_histogram_equalise(mixed.data(), 4);
    EXPECT_EQ(mixed, (std::vector<uint8_t>{127, 127, 191, 255}));

    std::vector<uint8_t> untouched = {4, 5};
    // Counts of 0 and -1 must leave the buffer as it was.
    kv_histogram_equalise(untouched.data(), 0);
    kv_histogram_equalise(untouched.data(), -1);
    EXPECT_EQ(untouched, (std::vector<uint8_t>{4, 5}));
}

}  // namespace

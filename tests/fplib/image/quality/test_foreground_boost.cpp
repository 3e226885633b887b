#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "image/quality/kv_foreground_boost.h"

namespace {
using Bytes = std::vector<uint8_t>;

// A 48 x 48 image (16 blocks of 12) whose columns repeat the greys of the
// pattern, so every block holds the same mixture.
Bytes columns_of(std::initializer_list<uint8_t> pattern)
{
    const std::vector<uint8_t> p(pattern);
    Bytes b(48 * 48);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = p[(i % 48) % p.size()];
    return b;
}

// A normalised histogram with spikes of the given heights at the given bins.
std::vector<uint32_t> spikes(std::initializer_list<std::pair<int, uint32_t>> at)
{
    std::vector<uint32_t> h(64, 0);
    for (const auto& [bin, height] : at)
        h[std::size_t(bin)] = height;
    return h;
}

// Smoothed form of a histogram, as the boost computes it.
std::vector<int32_t> smooth(const std::vector<uint32_t>& h)
{
    std::vector<int32_t> s(64);
    s[0] = int32_t((h[0] + h[1]) >> 1);
    for (int i = 1; i < 63; ++i)
        s[std::size_t(i)] = int32_t((h[std::size_t(i - 1)] + h[std::size_t(i)] + h[std::size_t(i + 1)]) / 3);
    s[63] = int32_t((h[62] + h[63]) >> 1);
    return s;
}
}  // namespace

TEST(ForegroundBoost, Limit)
{
    struct Case {
        Bytes pixels;
        uint32_t limit;
    };
    const Case cases[] = {
        {{10, 255, 30}, 247},  // a white pixel: 247 whatever the rest
        {{10, 200, 30}, 192},
        {{9, 5, 3}, 1},
        {{8, 0, 3}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv_boost_limit(c.pixels.data(), 1, uint32_t(c.pixels.size())), c.limit);
}

TEST(ForegroundBoost, ModesOfSmoothedHistograms)
{
    // Three spikes: maxima where each smoothed plateau ends, valleys where
    // the next one starts.
    kv_histogram_modes m;
    kv_histogram_find_modes(smooth(spikes({{10, 341}, {30, 341}, {50, 341}})).data(), &m);
    ASSERT_EQ(m.count, 3);
    EXPECT_EQ(m.peak[0], 11);
    EXPECT_EQ(m.peak[1], 31);
    EXPECT_EQ(m.peak[2], 51);
    EXPECT_EQ(m.valley[0], 28);
    EXPECT_EQ(m.valley[1], 48);

    // Ten maxima: only the first eight are collected.
    std::vector<uint32_t> ten(64, 0);
    for (int k = 0; k < 10; ++k)
        ten[std::size_t(3 + 6 * k)] = 100;
    const std::vector<int32_t> s = smooth(ten);
    kv_histogram_find_modes(s.data(), &m);
    ASSERT_EQ(m.count, 8);
    EXPECT_EQ(m.peak[7], 3 + 6 * 7 + 1);
    // Merging keeps three of them.
    kv_histogram_merge_modes(s.data(), &m);
    EXPECT_EQ(m.count, 3);
    for (int k = 0; k + 1 < m.count; ++k) {
        EXPECT_LT(m.peak[k], m.valley[k]);
        EXPECT_LT(m.valley[k], m.peak[k + 1]);
    }

    // A wiggle of at most 7 between two extrema is pruned away.
    std::vector<int32_t> wiggle(64, 0);
    for (int i = 10; i < 30; ++i)
        wiggle[std::size_t(i)] = 100;
    wiggle[15] = 104;  // a small bump on the plateau
    kv_histogram_find_modes(wiggle.data(), &m);
    EXPECT_EQ(m.count, 1);
}

TEST(ForegroundBoost, ThresholdFromModes)
{
    struct Case {
        const char* what;
        std::vector<uint32_t> histogram;
        int answer;
        uint8_t threshold;
    };
    const Case cases[] = {
        {"two modes", spikes({{10, 512}, {50, 512}}), 0, 0},
        {"three modes", spikes({{10, 341}, {30, 341}, {50, 341}}), 1, (11 * 255) >> 6},
        // The dark mode holds 14 percent of the first two: no boost.
        {"weak dark mode", spikes({{10, 85}, {30, 512}, {50, 427}}), 0, 0},
        // The middle mode too close to the dark one (P1 = 21 is not above 22).
        {"middle too dark", spikes({{10, 341}, {20, 341}, {50, 341}}), 0, 0},
        // Four modes: the least massive of the first three (the second) goes,
        // its valley taking the later of two equal minima (38). Walking down
        // from there, the dropped mode's 20 already exceeds A / 20 = 18 at 26.
        {"four modes", spikes({{10, 300}, {25, 60}, {40, 300}, {55, 300}}), 1, (26 * 255) >> 6},
    };
    for (const Case& c : cases) {
        uint8_t t = 77;
        EXPECT_EQ(kv_histogram_boost_threshold(c.histogram.data(), &t), c.answer) << c.what;
        EXPECT_EQ(t, c.threshold) << c.what;
    }
}

TEST(ForegroundBoost, Images)
{
    // Three greys, a third each: the light two are boosted, the ridges stay.
    const Bytes three = columns_of({40, 40, 40, 40, 120, 120, 120, 120, 200, 200, 200, 200});
    Bytes out(three.size(), 9);
    ASSERT_EQ(kv_raster_normalise_blocks12(three.data(), 48, 48, out.data()), 1);
    EXPECT_EQ(out[0], 40);                               // border ridge pixel: not above the threshold
    EXPECT_EQ(out[5 * 48 + 5], 120 + ((8 * 135) >> 3));  // all eight neighbours bright
    EXPECT_EQ(out[5 * 48 + 4], 120 + ((5 * 135) >> 3));  // three ridge neighbours
    EXPECT_EQ(out[47], 255);                             // bright border pixels become white
    // In place gives the same.
    Bytes in_place = three;
    ASSERT_EQ(kv_raster_normalise_blocks12(in_place.data(), 48, 48, in_place.data()), 1);
    EXPECT_EQ(in_place, out);

    // Two greys: unchanged copy, answer 0.
    const Bytes two = columns_of({40, 40, 40, 40, 40, 40, 200, 200, 200, 200, 200, 200});
    ASSERT_EQ(kv_raster_normalise_blocks12(two.data(), 48, 48, out.data()), 0);
    EXPECT_EQ(out, two);
    // Smaller than one block: no histogram.
    ASSERT_EQ(kv_raster_normalise_blocks(three.data(), 11, 48, out.data(), 12), 0);
    // Blocks at or above the limit do not count: with a bright pixel of 255
    // in every block the limit is 247 and all blocks count as before.
    Bytes white = three;
    for (std::size_t i = 0; i < white.size(); i += 12 * 48 + 12)
        white[i] = 255;
    EXPECT_EQ(kv_raster_normalise_blocks12(white.data(), 48, 48, out.data()), 1);
}

/*
 * Checks the grey-level stretches. The mean/deviation stretch scales each pixel's distance from
 * the image mean by a gain taken from the squared target deviation over the image variance, then
 * centres the result halfway between the target mean and the image mean. The other cases cover
 * explicit parameters, the 127 normalisation, limits from values or percentiles, the clipped
 * stretch and lightening or darkening by percent.
 */
#include <gtest/gtest.h>

#include <vector>

#include "image/contrast/kv_stretch.h"

namespace {

using Pixels = std::vector<uint8_t>;

// The result is about twice the root of q but falls short just below a power of four: 65535 gives
// 511 and 1048575 gives 2044, against 512 and 2048 at the boundaries.
TEST(StretchGain, TwiceTheRootOfQInEveryRange)
{
    const uint32_t cases[][2] = {
        {0, 0},       {100, 20},    {256, 32},       {20480, 286},
        {65535, 511}, {65536, 512}, {1048575, 2044}, {1048576, 2048},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv_stretch_gain(c[0]), c[1]) << c[0];
}

TEST(StretchMeanDev, Examples)
{
    struct Case {
        Pixels in;
        uint8_t mean;
        uint32_t dev;
        Pixels out;
    };
    const Case cases[] = {
        // m 127, spread 16256, centre 127, q 100, gain 20
        {{0, 0, 255, 255}, 127, 80, {48, 48, 207, 207}},
        // spread 0, gain 0: everything on the centre (127 + 100) >> 1
        {{100, 100, 100, 100}, 127, 80, {113, 113, 113, 113}},
        // m 25, spread 125, centre 87, gain 286; the first clamps at 0
        {{10, 20, 30, 40}, 150, 100, {0, 43, 131, 221}},
    };
    for (const Case& c : cases) {
        Pixels out(c.in.size(), 1);
        kv_raster_stretch_mean_dev(c.in.data(), 2, 2, c.mean, c.dev, out.data());
        EXPECT_EQ(out, c.out);
        Pixels in_place = c.in;
        // A 1 x 4 shape gives the same result as 2 x 2, and in place gives the same as separate
        // buffers.
        kv_raster_stretch_mean_dev(in_place.data(), 1, 4, c.mean, c.dev, in_place.data());
        EXPECT_EQ(in_place, c.out);
    }
}

TEST(StretchExplicit, PivotsOnTheGivenMean)
{
    const Pixels in = {90, 100, 110, 250};
    Pixels out(4);
    // q = (400 << 8) / 100 = 1024, gain 64: differences doubled about 150.
    kv_raster_stretch_explicit(in.data(), 1, 4, 100, 150, 100, 400, out.data());
    EXPECT_EQ(out, (Pixels{130, 150, 170, 255}));
    kv_raster_stretch_explicit(in.data(), 1, 4, 100, 150, 0, 400, out.data());
    // A spread of 0 gives gain 0, so every pixel lands on the target 150.
    EXPECT_EQ(out, (Pixels{150, 150, 150, 150}));
}

TEST(Normalise127, NeverWrites255)
{
    // Fifteen pixels of 100 and one of 255: m 109, spread 1408, gain 68; the
    // bright pixel saturates.
    Pixels in(16, 100);
    in[15] = 255;
    Pixels plain(16);
    Pixels out(16);
    kv_raster_stretch_mean_dev(in.data(), 4, 4, 127, 80, plain.data());
    // Apart from the 255 that becomes 254, the output matches a mean/deviation stretch to 127 and
    // 80.
    kv_raster_normalise127(in.data(), 4, 4, 0, 0, out.data());
    EXPECT_EQ(plain[15], 255);
    EXPECT_EQ(out[15], 254);
    EXPECT_EQ(out[0], plain[0]);
}

TEST(StretchLimits, MapsBetweenLowAndHigh)
{
    const Pixels in = {10, 20, 25, 30, 40, 250, 255};
    Pixels out(in.size());

    ASSERT_EQ(kv_raster_stretch_range(in.data(), 1, 7, 20, 30, out.data()), KV_OK);
    // Low 20 maps to 0 and high 30 to 255, 25 lands on 127, and values outside the limits clamp.
    EXPECT_EQ(out, (Pixels{0, 0, 127, 255, 255, 255, 255}));

    // Below value 4 for pixels at or under low; everything capped at 200.
    ASSERT_EQ(kv_raster_stretch_range_scaled(in.data(), 1, 7, 20, 30, 4, 0x1C8, out.data()), KV_OK);
    EXPECT_EQ(out, (Pixels{80, 80, 100, 200, 200, 200, 200}));

    // Limits at 0 percent: the darkest and brightest grey.
    const Pixels ramp = {10, 20, 30, 40};
    Pixels r(4);
    ASSERT_EQ(kv_raster_stretch_percentile(ramp.data(), 2, 2, 0, r.data()), KV_OK);
    // At 0 percent the limits are 10 and 40, so the steps are 255 / 3, about 85.
    EXPECT_EQ(r, (Pixels{0, 85, 170, 255}));
}

TEST(StretchLimits, RefusesWhatHasNoLimits)
{
    const Pixels in = {10, 20, 30, 40};
    Pixels out(4, 7);
    EXPECT_EQ(kv_raster_stretch_percentile(in.data(), 2, 2, 100, out.data()), KV_ERR_RANGE);
    EXPECT_EQ(kv_raster_stretch_range(in.data(), 2, 2, 30, 30, out.data()), KV_ERR_RANGE);
    EXPECT_EQ(kv_raster_stretch_range(in.data(), 2, 2, 30, 20, out.data()), KV_ERR_RANGE);
    EXPECT_EQ(kv_raster_stretch_range_scaled(in.data(), 2, 2, 30, 30, 0, 255, out.data()), KV_ERR_RANGE);
    // Each refusal leaves the destination's 7s untouched. The cases are 100 percent, equal limits
    // and low above high.
    EXPECT_EQ(out, Pixels(4, 7));
}

TEST(StretchClipped, IgnoresNearWhite)
{
    struct Case {
        Pixels in;
        uint32_t p;
        Pixels out;
    };
    const Case cases[] = {
        // 250 and 255 do not count: limits 10 and 40
        {{10, 20, 30, 40, 250, 255}, 1, {0, 85, 170, 255, 255, 255}},
        // equal limits: low 99, range 1
        {{100, 100, 99, 101, 255, 255}, 60, {255, 255, 0, 255, 255, 255}},
        // nothing below the cut: low 0, range 1
        {{0, 250, 251, 252, 253, 255}, 1, {0, 255, 255, 255, 255, 255}},
        // above 99 percent: the full range, pixels unchanged
        {{0, 1, 128, 250, 254, 255}, 100, {0, 1, 128, 250, 254, 255}},
    };
    for (const Case& c : cases) {
        Pixels out(6);
        // The cut is 250, and the percent p picks the limits from the pixels below it.
        kv_raster_stretch_clipped(c.in.data(), 2, 3, c.p, 250, out.data());
        EXPECT_EQ(out, c.out) << c.p;
    }
}

TEST(LightenDarken, ByPercentCappedAt100)
{
    const Pixels in = {0, 100, 101, 255};
    struct Case {
        bool lighten;
        uint32_t p;
        Pixels out;
    };
    const Case cases[] = {
        {true, 100, {255, 255, 255, 255}}, {true, 250, {255, 255, 255, 255}},
        {true, 50, {127, 177, 178, 255}},  {false, 100, {0, 0, 0, 0}},
        {false, 50, {0, 50, 51, 128}},     {true, 0, {0, 100, 101, 255}},
    };
    // Lightening adds (255 - v) * p / 100, rounded down: 100 at 50 percent gives 100 + 77.
    // Darkening subtracts v * p / 100, rounded down: 255 gives 255 - 127 = 128. Percents above 100
    // act as 100.
    for (const Case& c : cases) {
        Pixels out(4);
        if (c.lighten)
            kv_raster_lighten(in.data(), 2, 2, c.p, out.data());
        else
            kv_raster_darken(in.data(), 2, 2, c.p, out.data());
        EXPECT_EQ(out, c.out) << c.lighten << " " << c.p;
    }
}

}  // namespace

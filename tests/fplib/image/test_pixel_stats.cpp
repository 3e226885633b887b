// Means and variances of whole rasters per pixel type.
#include <gtest/gtest.h>

#include <vector>

#include "image/kv_pixel_stats.h"

namespace {

// Narrows a vector's size to the uint32_t dimensions that the raster functions take.
template <typename T>
uint32_t count(const std::vector<T>& v)
{
    return uint32_t(v.size());
}

TEST(PixelStats, MeansRoundByTheirSignedness)
{
    // Unsigned sums floor: 5 / 3 = 1 for u8, and 131069 / 2 = 65534 for the two u16 pixels, given
    // as 2 rows of 1 column since only the rows x cols product counts.
    const std::vector<uint8_t> u8 = {1, 2, 2};
    const std::vector<int8_t> i8 = {-7, 0};
    const std::vector<int16_t> i16 = {-7, 0};
    const std::vector<uint16_t> u16 = {65535, 65534};
    EXPECT_EQ(kv_raster_mean_u8(u8.data(), 1, count(u8)), 1u);
    EXPECT_EQ(kv_raster_mean_i8(i8.data(), 1, count(i8)), -3);  // toward zero, not -4
    EXPECT_EQ(kv_raster_mean_i16(i16.data(), 1, count(i16)), -3);
    EXPECT_EQ(kv_raster_mean_u16(u16.data(), 2, 1), 65534u);

    // Beyond 65,536 elements the sums need 64 bits.
    const std::vector<uint16_t> bright(70000, 65535);
    // 700 x 100 = 70000 pixels; a flat raster's mean must come back as its own value, 65535 here
    // and -32768 below, without wrapping.
    EXPECT_EQ(kv_raster_mean_u16(bright.data(), 700, 100), 65535u);
    const std::vector<int16_t> dark(70000, -32768);
    EXPECT_EQ(kv_raster_mean_i16(dark.data(), 100, 700), -32768);
}

TEST(PixelStats, MeanAbsSaturatesToAllBits)
{
    struct Case {
        int8_t value;
        uint32_t expected;
    };
    // For these 16 pixels the result is 16 x |value|: 160 for -10 and 240 for 15, while 16 and -20
    // saturate to all ones.
    const Case cases[] = {{-20, 0xFFFFFFFFu}, {-10, 160u}, {15, 240u}, {16, 0xFFFFFFFFu}, {0, 0u}};
    for (const Case& c : cases) {
        const std::vector<int8_t> bytes(16, c.value);
        EXPECT_EQ(kv_raster_mean_abs_i8(bytes.data(), 4, 4), c.expected) << int{c.value};
    }
    // A 0 x 5 raster with no data gives 0.
    EXPECT_EQ(kv_raster_mean_abs_i8(nullptr, 0, 5), 0u);
}

TEST(PixelStats, Variances)
{
    const std::vector<int8_t> i8 = {-3, -1};
    EXPECT_EQ(kv_raster_variance_i8(i8.data(), 1, 2), 1);  // (10 - (-4)(-2)) / 2
    const std::vector<uint8_t> u8 = {1, 2, 6};
    EXPECT_EQ(kv_raster_variance_u8(u8.data(), 3, 1), 4u);  // (41 - 9 * 3) / 3
    // Sum 0 and sum of squares 1.8e9, halved to 900000000; for u16 the squares sum to 3.6e9 with
    // mean 30000, and (3.6e9 - 60000 x 30000) / 2 is the same value.
    const std::vector<int16_t> i16 = {-30000, 30000};
    EXPECT_EQ(kv_raster_variance_i16(i16.data(), 1, 2), 900000000);
    const std::vector<uint16_t> u16 = {0, 60000};
    EXPECT_EQ(kv_raster_variance_u16(u16.data(), 1, 2), 900000000u);
}

TEST(PixelStats, FlatRastersHaveNoVarianceAtAnySize)
{
    // Both sides of the switch from 32-bit to 64-bit sums at 65,536 elements.
    for (uint32_t n : {1u, 65536u, 70000u}) {
        // Each type is filled with its extreme value, so the sums of squares are at their largest
        // for each size.
        const std::vector<uint8_t> u8(n, 255);
        const std::vector<int8_t> i8(n, -128);
        const std::vector<uint16_t> u16(n, 65535);
        const std::vector<int16_t> i16(n, -32768);
        EXPECT_EQ(kv_raster_variance_u8(u8.data(), 1, n), 0u) << n;
        EXPECT_EQ(kv_raster_variance_i8(i8.data(), 1, n), 0) << n;
        EXPECT_EQ(kv_raster_variance_u16(u16.data(), n, 1), 0u) << n;
        EXPECT_EQ(kv_raster_variance_i16(i16.data(), n, 1), 0) << n;
    }
}

TEST(PixelStats, LargeAlternatingRasters)
{
    // 0, 255 alternating: mean 127, (n/2 * 65025 - n/2 * 255 * 127) / n = 16320
    // whatever n. At 300,000 pixels that numerator no longer fits 32 bits.
    // Signed -128, 127: mean trunc(-0.5) = 0, n/2 * 32513 / n = 16256.
    for (uint32_t n : {70000u, 300000u}) {
        std::vector<uint8_t> u8(n);
        std::vector<int8_t> i8(n);
        for (size_t i = 0; i < n; ++i) {
            u8[i] = i % 2 ? 255 : 0;
            i8[i] = i % 2 ? 127 : -128;
        }
        // Both sizes are multiples of 100, so n / 100 x 100 covers every pixel; u8 and i8 take
        // rows and columns the other way round.
        EXPECT_EQ(kv_raster_variance_u8(u8.data(), n / 100, 100), 16320u) << n;
        EXPECT_EQ(kv_raster_variance_i8(i8.data(), 100, n / 100), 16256) << n;
    }
}

TEST(PixelStats, HistogramVarianceAndDeviation)
{
    // Mean (0 + 0 + 4 + 8) / 4 = 3; spread (9 + 9 + 1 + 25) / 4 = 11;
    // floor(sqrt(176)) = 13, >> 2 = 3.
    const std::vector<uint8_t> pixels = {0, 0, 4, 8};
    // Preset to 99 so the test can see the mean being written.
    uint8_t mean = 99;
    EXPECT_EQ(kv_raster_variance_u8_hist(pixels.data(), 2, 2, &mean), 11u);
    EXPECT_EQ(mean, 3);
    // A null mean pointer is accepted and the variance is unchanged.
    EXPECT_EQ(kv_raster_variance_u8_hist(pixels.data(), 2, 2, nullptr), 11u);
    mean = 99;
    EXPECT_EQ(kv_raster_deviation_u8(pixels.data(), 2, 2, &mean), 3u);
    EXPECT_EQ(mean, 3);
}

TEST(PixelStats, RowAndColumnMeans)
{
    const uint8_t raster[] = {
        1,  2,  4,   //
        10, 20, 41,  //
    };
    uint8_t rows[2] = {}, cols[3] = {};
    // A return of 0 is success; row means divide by the 3 columns and column means by the 2 rows,
    // both flooring.
    ASSERT_EQ(kv_raster_row_col_means(raster, 2, 3, rows, cols), 0);
    EXPECT_EQ(rows[0], 2);   // 7 / 3
    EXPECT_EQ(rows[1], 23);  // 71 / 3
    EXPECT_EQ(cols[0], 5);   // 11 / 2
    EXPECT_EQ(cols[1], 11);
    EXPECT_EQ(cols[2], 22);  // 45 / 2
}

}  // namespace

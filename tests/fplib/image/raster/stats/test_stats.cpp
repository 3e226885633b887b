#include <gtest/gtest.h>

#include <vector>

#include "fplib/image/filter_test_util.h"
#include "image/raster/stats/kv_local_extrema.h"
#include "image/raster/stats/kv_local_variance.h"
#include "image/raster/stats/kv_offsets.h"

using namespace filter_test;

namespace {
using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;

Words variance(const Bytes& src, uint32_t rows, uint32_t cols, uint32_t r)
{
    Words out(src.size(), 0xBEEF);
    EXPECT_EQ(kv_raster_integral(src.data(), rows, cols, r, out.data()), KV_OK);
    return out;
}

// The clipped-window variance with the mean taken to 1/16, by direct sums.
Words variance_by_sums(const Bytes& src, int rows, int cols, int r)
{
    Words out(src.size());
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            uint64_t s1 = 0, s2 = 0, n = 0;
            for (int yy = std::max(y - r, 0); yy <= std::min(y + r, rows - 1); ++yy)
                for (int xx = std::max(x - r, 0); xx <= std::min(x + r, cols - 1); ++xx) {
                    const uint64_t p = src[std::size_t(yy * cols + xx)];
                    s1 += p;
                    s2 += p * p;
                    ++n;
                }
            out[std::size_t(y * cols + x)] = uint16_t((16 * s2 - s1 * (16 * s1 / n)) / n / 16);
        }
    return out;
}
}  // namespace

TEST(LocalVariance, AlternatingColumns)
{
    // Columns alternate 0 and 30: every inner 3x3 window has variance 200.
    Bytes src(6 * 7);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = (i % 7) % 2 ? 30 : 0;
    const Words out = variance(src, 6, 7, 1);
    for (uint32_t y = 1; y < 5; ++y)
        for (uint32_t x = 1; x < 6; ++x)
            EXPECT_EQ(out[y * 7 + x], 200) << y << "," << x;
}

TEST(LocalVariance, MatchesDirectSumsForEveryRadius)
{
    // Radii up to and beyond the raster, the largest windows with the
    // largest sums (alternating 0 and 255) included.
    Bytes extreme(40 * 36);
    for (std::size_t i = 0; i < extreme.size(); ++i)
        extreme[i] = (i / 36 + i % 36) % 2 ? 255 : 0;
    for (uint32_t r : {0u, 1u, 2u, 5u, 17u, 31u, 40u}) {
        const auto src = random_raster<uint8_t>(9, 11, r);
        EXPECT_EQ(variance(src, 9, 11, r), variance_by_sums(src, 9, 11, int(r))) << r;
        EXPECT_EQ(variance(extreme, 40, 36, r), variance_by_sums(extreme, 40, 36, int(r))) << r;
    }
    // A 63 x 63 window of 0/255 (the largest radius with 32-bit sums).
    Bytes big(70 * 70);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = (i / 70 + i % 70) % 2 ? 255 : 0;
    const Words out = variance(big, 70, 70, 31);
    EXPECT_EQ(out, variance_by_sums(big, 70, 70, 31));
    EXPECT_GT(out[35 * 70 + 35], 16000);
}

TEST(LocalVariance, FailedIntegralImages)
{
    Words out(9, 7);
    for (int which : {1, 2}) {
        fail_allocation(which);
        EXPECT_EQ(kv_raster_integral(Bytes(9, 1).data(), 3, 3, 1, out.data(), failing_alloc),
                  KV_ERR_NO_MEMORY);
    }
    EXPECT_EQ(out, Words(9, 7));
}

TEST(AdaptiveSmooth, FlatDetailAndNoise)
{
    // Flat source with noise 0: w = 0 everywhere, the source comes back.
    Bytes out(30, 0);
    ASSERT_EQ(kv_raster_adaptive_smooth(Bytes(30, 90).data(), 5, 6, 0, 2, out.data()), KV_OK);
    EXPECT_EQ(out, Bytes(30, 90));
    const auto src = random_raster<uint8_t>(8, 8, 4);
    // A huge noise level takes the smoothed image; noise 0 keeps the source.
    Bytes smooth(64), keep(64);
    ASSERT_EQ(kv_raster_adaptive_smooth(src.data(), 8, 8, 1 << 20, 1, smooth.data()), KV_OK);
    ASSERT_EQ(kv_raster_adaptive_smooth(src.data(), 8, 8, 0, 1, keep.data()), KV_OK);
    EXPECT_EQ(keep, src);
    EXPECT_NE(smooth, src);
    // An estimated noise level lies between; in place gives the same.
    Bytes estimated(64);
    ASSERT_EQ(kv_raster_adaptive_smooth(src.data(), 8, 8, -1, 1, estimated.data()), KV_OK);
    Bytes in_place = src;
    ASSERT_EQ(kv_raster_adaptive_smooth(in_place.data(), 8, 8, -1, 1, in_place.data()), KV_OK);
    EXPECT_EQ(in_place, estimated);
    for (int which : {1, 2, 3}) {
        Bytes untouched(64, 7);
        fail_allocation(which);
        EXPECT_EQ(kv_raster_adaptive_smooth(src.data(), 8, 8, -1, 1, untouched.data(), failing_alloc),
                  KV_ERR_NO_MEMORY);
        EXPECT_EQ(untouched, Bytes(64, 7));
    }
}

TEST(LocalRange, Disc)
{
    // One bright pixel: the range is 200 inside the disc around it and 0
    // beyond. With r = 1 the disc holds the 3x3 square (dy^2 + dx^2 <= 2);
    // with r = 2 (<= 6) the 5x5 square without its corners.
    Bytes src(49, 0);
    src[24] = 200;
    for (uint32_t r : {1u, 2u}) {
        Bytes out(49, 7);
        ASSERT_EQ(kv_raster_local_range(src.data(), 7, 7, r, out.data()), KV_OK);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 7; ++x) {
                const int d2 = (y - 3) * (y - 3) + (x - 3) * (x - 3);
                EXPECT_EQ(out[std::size_t(y * 7 + x)], d2 <= int(r * (r + 1)) ? 200 : 0)
                    << r << ":" << y << "," << x;
            }
        Bytes in_place = src;
        ASSERT_EQ(kv_raster_local_range(in_place.data(), 7, 7, r, in_place.data()), KV_OK);
        EXPECT_EQ(in_place, out);
    }
    Bytes out(49, 7);
    ASSERT_EQ(kv_raster_local_range(src.data(), 7, 7, 0, out.data()), KV_OK);
    EXPECT_EQ(out, Bytes(49, 0));
}

TEST(LocalMaxima, PlateauKeepsItsLowestRightmostPixel)
{
    Bytes src(36, 0);
    for (int i : {14, 15, 20, 21})
        src[std::size_t(i)] = 9;
    Bytes out(36, 0);
    uint32_t count = 99;
    ASSERT_EQ(kv_raster_local_maxima(src.data(), 6, 6, 1, out.data(), &count), KV_OK);
    Bytes expected(36, 0);
    expected[21] = 9;
    EXPECT_EQ(out, expected);
    EXPECT_EQ(count, 1u);
    // In place, under the other name.
    Bytes in_place = src;
    ASSERT_EQ(kv_raster_stack_pairs(in_place.data(), 6, 6, 0, in_place.data(), &count), KV_OK);
    EXPECT_EQ(in_place, expected);
    EXPECT_EQ(count, 1u);
}

TEST(LocalMaxima, PeaksBandAndFailure)
{
    // Three peaks (9, 4, 7); the 2 and the 3 lie beside larger values.
    const Bytes src = {0, 0, 0, 0, 0, 0, 0,  //
                       0, 9, 0, 0, 0, 2, 0,  //
                       0, 0, 0, 0, 0, 4, 0,  //
                       0, 0, 0, 7, 3, 0, 0,  //
                       0, 0, 0, 0, 0, 0, 0};
    Bytes out = src;
    uint32_t count = 0;
    ASSERT_EQ(kv_raster_local_maxima(src.data(), 5, 7, 1, out.data(), &count), KV_OK);
    Bytes expected(35, 0);
    expected[1 * 7 + 1] = 9;
    expected[2 * 7 + 5] = 4;
    expected[3 * 7 + 3] = 7;
    EXPECT_EQ(out, expected);
    EXPECT_EQ(count, 3u);
    // Outside the band the destination is not written but is read: non-zero
    // pixels there to the right of or below a peak clear it.
    Bytes framed(35, 1);
    ASSERT_EQ(kv_raster_local_maxima(src.data(), 5, 7, 1, framed.data(), &count), KV_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(framed[0], 1);
    // Border 2 leaves only row 2.
    ASSERT_EQ(kv_raster_local_maxima(src.data(), 5, 7, 2, out.data(), &count), KV_OK);
    EXPECT_EQ(count, 0u);
    // An empty band counts 0.
    ASSERT_EQ(kv_raster_local_maxima(src.data(), 5, 7, 3, out.data(), &count), KV_OK);
    EXPECT_EQ(count, 0u);
    for (int which : {1, 2}) {
        Bytes untouched(35, 7);
        fail_allocation(which);
        EXPECT_EQ(kv_raster_local_maxima(src.data(), 5, 7, 1, untouched.data(), &count, failing_alloc),
                  KV_ERR_NO_MEMORY);
        EXPECT_EQ(untouched, Bytes(35, 7));
    }
}

TEST(Offsets, FlattenRowsConverges)
{
    // Rows 100, 120, 100 of 4 pixels: 115/105/115, 108/112/108, 111/109/111,
    // then 110 everywhere.
    Bytes r(12);
    for (int i = 0; i < 12; ++i)
        r[std::size_t(i)] = i / 4 == 1 ? 120 : 100;
    ASSERT_EQ(kv_raster_flatten_rows(r.data(), 3, 4), KV_OK);
    EXPECT_EQ(r, Bytes(12, 110));
    // The same stripes across columns.
    Bytes c(12);
    for (int i = 0; i < 12; ++i)
        c[std::size_t(i)] = i % 3 == 1 ? 120 : 100;
    ASSERT_EQ(kv_raster_flatten_columns(c.data(), 4, 3), KV_OK);
    EXPECT_EQ(c, Bytes(12, 110));
}

TEST(Offsets, BlocksAlongRowsAndColumns)
{
    // Two blocks of 4 in one row: the brighter block is pulled down, the
    // darker one up, until they meet.
    Bytes row = {100, 100, 100, 100, 140, 140, 140, 140};
    Bytes out(8);
    ASSERT_EQ(kv_raster_flatten_row_blocks(row.data(), 1, 8, 4, out.data()), KV_OK);
    EXPECT_LT(out[4] - out[0], 10);
    EXPECT_EQ(out[0], out[3]);
    Bytes col(8);
    ASSERT_EQ(kv_raster_flatten_column_blocks(row.data(), 8, 1, 4, col.data()), KV_OK);
    EXPECT_EQ(col, out);
    // Pixels beyond the last whole block stay.
    Bytes tail = {100, 100, 140, 140, 33};
    ASSERT_EQ(kv_raster_flatten_row_blocks(tail.data(), 1, 5, 2, out.data()), KV_OK);
    EXPECT_EQ(out[4], 33);
}

TEST(Offsets, Refusals)
{
    Bytes r(12, 100), untouched(12, 7);
    EXPECT_EQ(kv_raster_flatten_row_blocks(r.data(), 3, 4, 5, untouched.data()), KV_ERR_RANGE);
    EXPECT_EQ(kv_raster_flatten_row_blocks(r.data(), 3, 4, 0, untouched.data()), KV_ERR_RANGE);
    EXPECT_EQ(kv_raster_flatten_column_blocks(r.data(), 3, 4, 4, untouched.data()), KV_ERR_RANGE);
    EXPECT_EQ(untouched, Bytes(12, 7));
    // One row is one block: nothing to compare it with, refused instead of
    // dividing by zero.
    EXPECT_EQ(kv_raster_flatten_rows(r.data(), 1, 12), KV_ERR_RANGE);
    EXPECT_EQ(kv_raster_flatten_columns(r.data(), 12, 1), KV_ERR_RANGE);
    EXPECT_EQ(kv_raster_remove_offsets(r.data(), 1, 12, 12, untouched.data()), KV_ERR_RANGE);
    EXPECT_EQ(kv_raster_flatten_rows(r.data(), 3, 0), KV_ERR_RANGE);
    EXPECT_EQ(r, Bytes(12, 100));
    fail_allocation(1);
    EXPECT_EQ(kv_raster_flatten_columns(r.data(), 3, 4, failing_alloc), KV_ERR_NO_MEMORY);
    fail_allocation(1);
    EXPECT_EQ(kv_raster_flatten_rows(r.data(), 3, 4, failing_alloc), KV_ERR_NO_MEMORY);
    EXPECT_EQ(r, Bytes(12, 100));
}

TEST(Offsets, Blockiness)
{
    // 8-pixel blocks of constant value with steps of 1 between them.
    Bytes blocks(2 * 32), ramp(2 * 32);
    for (int i = 0; i < 64; ++i) {
        blocks[std::size_t(i)] = uint8_t((i % 32) / 8);
        ramp[std::size_t(i)] = uint8_t(i % 32);
    }
    uint8_t flag = 9;
    ASSERT_EQ(kv_raster_blockiness_rows(blocks.data(), 2, 32, 8, 1, &flag), KV_OK);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(kv_raster_blockiness_rows(ramp.data(), 2, 32, 8, 1, &flag), KV_OK);
    EXPECT_EQ(flag, 0);
    // Along the columns of the same data laid out transposed.
    Bytes tblocks(64);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 2; ++x)
            tblocks[std::size_t(y * 2 + x)] = blocks[std::size_t(x * 32 + y)];
    ASSERT_EQ(kv_raster_blockiness(tblocks.data(), 32, 2, 8, 1, &flag), KV_OK);
    EXPECT_EQ(flag, 1);

    struct Bad {
        uint32_t rows, cols, B, mode;
    };
    for (auto [rows, cols, B, mode] : {Bad{2, 32, 8, 2}, {2, 32, 1, 1}, {2, 7, 8, 1}, {0, 32, 8, 1}}) {
        flag = 9;
        EXPECT_EQ(kv_raster_blockiness_rows(blocks.data(), rows, cols, B, mode, &flag), KV_ERR_RANGE);
        EXPECT_EQ(flag, 0);
    }
    EXPECT_EQ(kv_raster_blockiness_rows(blocks.data(), 2, 32, 8, 1, nullptr), KV_ERR_RANGE);
    EXPECT_EQ(kv_raster_blockiness(tblocks.data(), 7, 2, 8, 1, &flag), KV_ERR_RANGE);
    fail_allocation(1);
    EXPECT_EQ(kv_raster_blockiness(tblocks.data(), 32, 2, 8, 1, &flag, failing_alloc), KV_ERR_NO_MEMORY);
    EXPECT_EQ(flag, 0);
}

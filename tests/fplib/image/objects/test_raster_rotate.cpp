#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fplib/image/filter_test_util.h"
#include "image/objects/kv_raster_rotate.h"

using namespace filter_test;

namespace {
using Bytes = std::vector<uint8_t>;

struct Rotated {
    Bytes pixels;
    int32_t rows = -1, cols = -1, row_offset = -1, column_offset = -1;
};

Rotated rotate(const Bytes& src, uint32_t rows, uint32_t cols, int32_t angle)
{
    Rotated r;
    uint8_t* dst = nullptr;
    kv_raster_rotate(src.data(), rows, cols, angle, &dst, &r.rows, &r.cols, &r.row_offset, &r.column_offset);
    EXPECT_NE(dst, nullptr);
    if (dst)
        r.pixels.assign(dst, dst + std::size_t(r.rows) * r.cols);
    std::free(dst);
    return r;
}

Rotated rotate_nearest(const Bytes& src, uint32_t rows, uint32_t cols, int32_t angle, bool exact,
                       uint8_t fill)
{
    Rotated r;
    uint8_t* dst = nullptr;
    const kv_status st = (exact ? kv_raster_rotate_nearest_exact : kv_raster_rotate_nearest)(
        src.data(), rows, cols, angle, fill, &dst, &r.rows, &r.cols, &r.row_offset, &r.column_offset,
        nullptr);
    EXPECT_EQ(st, KV_OK);
    if (dst)
        r.pixels.assign(dst, dst + std::size_t(r.rows) * r.cols);
    std::free(dst);
    return r;
}
}  // namespace

TEST(RasterRotate, QuarterTurnsAreExact)
{
    const Bytes src = {1, 2, 3, 4, 5, 6};  // 2 x 3
    struct Case {
        int32_t angle;
        int32_t rows, cols, row_offset, column_offset;
        Bytes pixels;
    };
    const Case cases[] = {
        {0, 2, 3, 0, 0, {1, 2, 3, 4, 5, 6}},        {64, 3, 2, 0, 1, {4, 1, 5, 2, 6, 3}},
        {128, 2, 3, 1, 2, {6, 5, 4, 3, 2, 1}},      {192, 3, 2, 2, 0, {3, 6, 2, 5, 1, 4}},
        {256 + 64, 3, 2, 0, 1, {4, 1, 5, 2, 6, 3}},  // only the low 8 bits count
    };
    for (const Case& c : cases) {
        for (const bool bilinear : {true, false}) {
            const Rotated r = bilinear ? rotate(src, 2, 3, c.angle)
                                       : rotate_nearest(src, 2, 3, c.angle, true, 9);
            EXPECT_EQ(r.rows, c.rows) << c.angle;
            EXPECT_EQ(r.cols, c.cols) << c.angle;
            EXPECT_EQ(r.row_offset, c.row_offset) << c.angle;
            EXPECT_EQ(r.column_offset, c.column_offset) << c.angle;
            EXPECT_EQ(r.pixels, c.pixels) << c.angle;
            // The source's first pixel is where the offsets say.
            EXPECT_EQ(r.pixels[std::size_t(r.row_offset * r.cols + r.column_offset)], 1) << c.angle;
        }
    }
}

TEST(RasterRotate, BoundingBox)
{
    // 100 rows, 60 columns by 32 (c = s = 11585): columns from 0, 42, -28,
    // -70 and rows from 0, 42, 113, 70.
    kv_rotation g = kv_rotation_bounds(100, 60, 32);
    EXPECT_EQ(g.rows, 114);
    EXPECT_EQ(g.cols, 113);
    EXPECT_EQ(g.row_offset, 0);
    EXPECT_EQ(g.column_offset, 70);
    const Rotated r = rotate(Bytes(6000, 50), 100, 60, 32);
    EXPECT_EQ(r.rows, 114);
    EXPECT_EQ(r.cols, 113);
    EXPECT_EQ(r.column_offset, 70);
    // The box's top left corner samples left of the source: background.
    EXPECT_EQ(r.pixels[0], 255);
    // Angle 0 without the exact path is one pixel larger each way.
    g = kv_rotation_bounds(2, 3, 0);
    EXPECT_EQ(g.rows, 3);
    EXPECT_EQ(g.cols, 4);
}

TEST(RasterRotate, SamplingRules)
{
    // Nearest, angle 0, no exact path: the 3 x 4 box holds the source, the
    // extra row and column keep the fill value.
    const Bytes src = {10, 20, 30, 40, 50, 60};
    const Rotated n = rotate_nearest(src, 2, 3, 0, false, 7);
    EXPECT_EQ(n.pixels, (Bytes{10, 20, 30, 7, 40, 50, 60, 7, 7, 7, 7, 7}));
    // Bilinear signed bytes, angle 0: a sample on a source pixel is that
    // pixel when its right and lower neighbours exist; the last row and
    // column are only second neighbours and stay 0.
    const std::vector<int8_t> s = {-10, 20, 30, -40, 50, 60, 1, 2, 3};
    int32_t rows, cols, ro, co;
    int8_t* out = kv_raster_rotate_i8(s.data(), 3, 3, 0, &rows, &cols, &ro, &co);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(rows, 4);
    ASSERT_EQ(cols, 4);
    const std::vector<int8_t> got(out, out + 16);
    std::free(out);
    EXPECT_EQ(got, (std::vector<int8_t>{-10, 20, 0, 0, -40, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Off-grid samples weigh four neighbours: a 45-degree turn of a flat
    // field keeps the field wherever it samples, and the turned picture's
    // centre samples inside.
    const Rotated r = rotate(Bytes(400, 80), 20, 20, 32);
    int inside = 0;
    for (const uint8_t p : r.pixels) {
        EXPECT_TRUE(p == 80 || p == 79 || p == 255) << int(p);  // weights lose at most one step
        inside += p != 255;
    }
    EXPECT_GT(inside, 300);
    EXPECT_EQ(r.pixels[std::size_t((r.rows / 2) * r.cols + r.cols / 2)] != 255, true);
}

TEST(RasterRotate, OutOfMemory)
{
    const Bytes src(12, 1);
    uint8_t* dst = reinterpret_cast<uint8_t*>(&dst);
    int32_t rows = 5, cols = 5, ro = 5, co = 5;
    for (const int32_t angle : {64, 10}) {
        fail_allocation(1);
        kv_raster_rotate(src.data(), 3, 4, angle, &dst, &rows, &cols, &ro, &co, failing_alloc);
        EXPECT_EQ(dst, nullptr);
        EXPECT_EQ(rows, 0);
        fail_allocation(1);
        EXPECT_EQ(kv_raster_rotate_nearest_exact(src.data(), 3, 4, angle, 0, &dst, &rows, &cols, &ro, &co,
                                                 failing_alloc),
                  KV_ERR_NO_MEMORY);
        EXPECT_EQ(dst, nullptr);
    }
    fail_allocation(1);
    EXPECT_EQ(kv_raster_rotate_i8(reinterpret_cast<const int8_t*>(src.data()), 3, 4, 3, &rows, &cols, &ro,
                                  &co, failing_alloc),
              nullptr);
}

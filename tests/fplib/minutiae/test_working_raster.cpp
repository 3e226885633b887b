#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "kv_orient_field.h"
#include "kv_working_raster.h"

namespace {
using Bytes = std::vector<uint8_t>;

TEST(ScaleTo500dpi, SizesAndBilinearSamples)
{
    // 1000 dpi: step of two input pixels; 250 dpi: half a pixel.
    Bytes ramp(10 * 10);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c)
            ramp[r * 10 + c] = uint8_t(10 * c + r);
    struct Case {
        uint32_t dpi;
        uint32_t size;
        uint8_t at_1_1;
    };
    // 1000: (10 << 9) / 1024 = 5, last sample 2 * 4 = 8 < 9 keeps 5.
    // 500: 10, reduced to 9 (sample 9 would need a line after the last).
    // 250: 20, reduced to 18 (sample 17 lies at 8.5).
    for (const Case& k : {Case{1000, 5, 22}, Case{500, 9, 11}, Case{250, 18, 5}}) {
        uint8_t* out = nullptr;
        uint32_t rows = 0, cols = 0;
        ASSERT_EQ(kv_scale_to_500dpi(ramp.data(), 10, 10, k.dpi, &out, &rows, &cols), KV_OK);
        EXPECT_EQ(rows, k.size) << k.dpi;
        EXPECT_EQ(cols, k.size) << k.dpi;
        EXPECT_EQ(out[1 * cols + 1], k.at_1_1) << k.dpi;
        std::free(out);
    }
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    uint32_t rows = 1, cols = 1;
    EXPECT_EQ(kv_scale_to_500dpi(ramp.data(), 10, 10, 0, &out, &rows, &cols), KV_ERR_RANGE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(kv_scale_to_500dpi(ramp.data(), 1, 10, 500, &out, &rows, &cols), KV_ERR_RANGE);
    const kv_alloc_fn fail = [](std::size_t) -> void* { return nullptr; };
    EXPECT_EQ(kv_scale_to_500dpi(ramp.data(), 10, 10, 500, &out, &rows, &cols, fail), KV_ERR_NO_MEMORY);
}

TEST(OrientSmoothRow, StraightensLoneOutliers)
{
    // 3 x 5 map of 40 with an outlier of 80 in the middle row; a pixel on
    // the top edge uses its left and right neighbours only.
    Bytes o(3 * 6, 40);
    o[1 * 6 + 2] = 80;   // left 40, right 40: mean 40, 40 apart -> 40
    o[0 * 6 + 3] = 63;   // 23 from its neighbours' mean -> 40
    o[2 * 6 + 1] = 60;   // 20: stays
    o[1 * 6 + 5] = 99;   // stride padding, never read or written
    ASSERT_EQ(kv_orient_smooth_row(o.data(), 3, 5, 6), KV_OK);
    EXPECT_EQ(o[1 * 6 + 2], 40);
    EXPECT_EQ(o[0 * 6 + 3], 40);
    EXPECT_EQ(o[2 * 6 + 1], 60);
    EXPECT_EQ(o[1 * 6 + 5], 99);

    // Neighbours that disagree (17 apart) leave the pixel; across the wrap
    // 120 and 4 agree (12 apart) and their mean is 126.
    Bytes w = {0, 0, 0, 120, 60, 4, 0, 0, 0};
    ASSERT_EQ(kv_orient_smooth_row(w.data(), 3, 3, 3), KV_OK);
    EXPECT_EQ(w[4], 126);
    Bytes d = {0, 0, 0, 20, 90, 37, 0, 0, 0};
    d[1] = 0;
    d[7] = 34;   // vertical pair 0 and 34 disagree as well
    ASSERT_EQ(kv_orient_smooth_row(d.data(), 3, 3, 3), KV_OK);
    EXPECT_EQ(d[4], 90);
}

TEST(RegionFill, GrowsFromWeightedNeighbours)
{
    // One known cell in the middle of a 3 x 3 grid fills every other cell
    // with its weight, orientation and value in one pass.
    Bytes o(9, 0), w(9, 0), v(9, 0);
    o[4] = 32;
    w[4] = 8;
    v[4] = 200;
    ASSERT_EQ(kv_region_fill(o.data(), w.data(), v.data(), 3, 3), KV_OK);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(w[i], 8) << i;
        EXPECT_EQ(o[i], 32) << i;
        EXPECT_EQ(v[i], 200) << i;
    }

    // A 1 x 5 row: two passes reach the far end; values average by weight
    // (side factor 2 each) and orientations by their doubled-angle vectors.
    Bytes o2 = {0, 0, 0, 0, 10}, w2 = {4, 0, 0, 0, 4}, v2 = {100, 0, 0, 0, 200};
    o2[0] = 20;
    ASSERT_EQ(kv_region_fill(o2.data(), w2.data(), v2.data(), 1, 5), KV_OK);
    EXPECT_EQ(v2[1], 100);
    EXPECT_EQ(v2[3], 200);
    EXPECT_EQ(v2[2], 150);
    EXPECT_EQ(w2[2], 4);
    EXPECT_EQ(o2[2], 15);

    // Nothing known: nothing to fill from, nothing changes.
    Bytes z(4, 0);
    ASSERT_EQ(kv_region_fill(z.data(), z.data(), z.data(), 2, 2), KV_OK);
}

}  // namespace

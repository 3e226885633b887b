/*
 * Tests binary, grey and cross dilation and erosion, their openings and closings, the majority
 * vote and isolated-pixel removal on uint8_t rasters. run applies a filter apart and in place and
 * requires both results to be equal. The 5x5 builders make a lone centre pixel, the 3x3 block
 * around the centre or the plus shape, which serve as inputs and expected results. The failure
 * test drives the generic one-step and two-step entry points through the allocation seam.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fplib/image/filter_test_util.h"
#include "image/filters/kv_morphology.h"

using namespace filter_test;

namespace {

using Raster = std::vector<uint8_t>;

// Only filters with this exact signature can be passed.
Raster run(kv_status (*fn)(const uint8_t*, uint32_t, uint32_t, uint8_t*), const Raster& src, uint32_t rows,
           uint32_t cols)
{
    // 99 marks pixels the filter never writes.
    Raster out(src.size(), 99);
    EXPECT_EQ(fn(src.data(), rows, cols, out.data()), KV_OK);
    Raster in_place = src;
    EXPECT_EQ(fn(in_place.data(), rows, cols, in_place.data()), KV_OK);
    EXPECT_EQ(in_place, out) << "in place differs";
    return out;
}

Raster single_pixel_5x5(uint8_t background, uint8_t value)
{
    Raster r(25, background);
    r[12] = value;
    return r;
}

// Rows and columns 1 to 3 make up the 3x3 square, which is what a square dilation of the centre
// pixel covers.
Raster block_5x5(uint8_t background, uint8_t value)
{
    Raster r(25, background);
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 3; ++x)
            r[std::size_t(y * 5 + x)] = value;
    return r;
}

Raster plus_5x5(uint8_t background, uint8_t value)
{
    Raster r(25, background);
    // The centre, index 12, and its four direct neighbours form the cross shape.
    for (int i : {7, 11, 12, 13, 17})
        r[std::size_t(i)] = value;
    return r;
}

}  // namespace

TEST(Morphology, BinaryDilationErosionOpening)
{
    EXPECT_EQ(run(kv_filter_dilate_bin, single_pixel_5x5(0, 1), 5, 5), block_5x5(0, 1));
    EXPECT_EQ(run(kv_filter_erode_bin, block_5x5(0, 1), 5, 5), single_pixel_5x5(0, 1));
    // Opening removes a lone pixel entirely, while closing leaves it as it was.
    EXPECT_EQ(run(kv_filter_open_bin, single_pixel_5x5(0, 1), 5, 5), Raster(25, 0));
    EXPECT_EQ(run(kv_filter_close_bin, single_pixel_5x5(0, 1), 5, 5), single_pixel_5x5(0, 1));
    // Foreground keeps its value; new foreground is 1.
    Raster dilated = block_5x5(0, 1);
    // The original foreground keeps its 255, while the pixels added by the dilation are 1.
    dilated[12] = 255;
    EXPECT_EQ(run(kv_filter_dilate_bin, single_pixel_5x5(0, 255), 5, 5), dilated);
    // The outside is not background: an all-foreground raster keeps its border.
    EXPECT_EQ(run(kv_filter_erode_bin, Raster(12, 1), 3, 4), Raster(12, 1));
    // In 2x2 every pixel is on the border, and none is eroded.
    EXPECT_EQ(run(kv_filter_erode_bin, Raster(4, 7), 2, 2), Raster(4, 7));
}

TEST(Morphology, GreySquareAndCross)
{
    // Grey dilation takes the window maximum, so the 200 spreads over the 3x3 block.
    EXPECT_EQ(run(kv_filter_dilate_grey, single_pixel_5x5(10, 200), 5, 5), block_5x5(10, 200));
    EXPECT_EQ(run(kv_filter_dilate_cross, single_pixel_5x5(10, 200), 5, 5), plus_5x5(10, 200));
    EXPECT_EQ(run(kv_filter_erode_grey, single_pixel_5x5(200, 10), 5, 5), block_5x5(200, 10));
    EXPECT_EQ(run(kv_filter_erode_cross, single_pixel_5x5(200, 10), 5, 5), plus_5x5(200, 10));
    EXPECT_EQ(run(kv_filter_open_grey, single_pixel_5x5(10, 200), 5, 5), Raster(25, 10));
    EXPECT_EQ(run(kv_filter_close_grey, single_pixel_5x5(200, 10), 5, 5), Raster(25, 200));
    // A 2 x 3 raster: every square window spans both rows.
    EXPECT_EQ(run(kv_filter_dilate_grey, Raster{1, 2, 3, 4, 5, 6}, 2, 3), (Raster{5, 6, 6, 5, 6, 6}));
    // Erosion takes the cross minimum; for example, index 4 has the taps 5, 4, 6 and 2 (above),
    // which gives 2.
    EXPECT_EQ(run(kv_filter_erode_cross, Raster{1, 2, 3, 4, 5, 6}, 2, 3), (Raster{1, 1, 2, 1, 2, 3}));
}

TEST(Morphology, MajorityVote)
{
    // Inner pixel: 5 of 9 set gives 1, 4 of 9 gives 0.
    EXPECT_EQ(run(kv_filter_majority3x3_bin, Raster{1, 1, 0, 1, 1, 0, 0, 0, 1}, 3, 3)[4], 1);
    EXPECT_EQ(run(kv_filter_majority3x3_bin, Raster{1, 1, 0, 1, 0, 0, 0, 0, 1}, 3, 3)[4], 0);
    // Corner: three of its four pixels give 0, all four give 1.
    EXPECT_EQ(run(kv_filter_majority3x3_bin, Raster{1, 1, 0, 1, 0, 0, 0, 0, 0}, 3, 3)[0], 0);
    EXPECT_EQ(run(kv_filter_majority3x3_bin, Raster{1, 1, 0, 1, 1, 0, 0, 0, 0}, 3, 3)[0], 1);
    // Edge pixel: 5 of its 6 pixels.
    EXPECT_EQ(run(kv_filter_majority3x3_bin, Raster{1, 1, 1, 1, 1, 0, 0, 0, 0}, 3, 3)[1], 1);
    // Four of six set gives 0 here, so the edge threshold is not a plain majority of the clipped
    // window.
    EXPECT_EQ(run(kv_filter_majority3x3_bin, Raster{1, 1, 1, 1, 0, 0, 0, 0, 0}, 3, 3)[1], 0);
    // A full mask stays full, corners included.
    EXPECT_EQ(run(kv_filter_majority3x3_bin, Raster(20, 1), 4, 5), Raster(20, 1));
}

TEST(Morphology, IsolatedPixels)
{
    // Unlike run, this lambda does not check a return value.
    const auto run_isolated = [](const Raster& src, uint32_t rows, uint32_t cols) {
        Raster out(src.size(), 99);
        kv_filter_isolated_bin(src.data(), rows, cols, out.data());
        Raster in_place = src;
        kv_filter_isolated_bin(in_place.data(), rows, cols, in_place.data());
        EXPECT_EQ(in_place, out);
        return out;
    };
    EXPECT_EQ(run_isolated(Raster{0, 0, 0, 0, 1, 0, 0, 0, 0}, 3, 3), Raster(9, 0));
    EXPECT_EQ(run_isolated(Raster{1, 1, 1, 1, 0, 1, 1, 1, 1}, 3, 3), Raster(9, 1));
    // A 2 surrounded by 1s becomes 1, yet a lone 2 among zeros keeps its value.
    EXPECT_EQ(run_isolated(Raster{1, 1, 1, 1, 2, 1, 1, 1, 1}, 3, 3), Raster(9, 1));
    EXPECT_EQ(run_isolated(Raster{0, 0, 0, 0, 2, 0, 0, 0, 0}, 3, 3)[4], 2);
    // Border pixels never change; fewer than 3 rows is a copy.
    EXPECT_EQ(run_isolated(Raster{1, 0, 0, 0, 0, 0, 0, 0, 0}, 3, 3)[0], 1);
    const Raster two_rows = {0, 1, 0, 0, 0, 0, 0, 0};
    // With two rows every pixel is on the border.
    EXPECT_EQ(run_isolated(two_rows, 2, 4), two_rows);
    // Random 0/1 rasters: in place and apart agree (checked in run_isolated).
    for (uint32_t seed = 0; seed < 20; ++seed)
        run_isolated(random_raster<uint8_t>(6, 7, seed, 0, 1), 6, 7);
}

TEST(Morphology, InPlaceEqualsApartOnRandomRasters)
{
    for (auto fn : {kv_filter_dilate_bin, kv_filter_erode_bin, kv_filter_dilate_grey, kv_filter_erode_grey,
                    kv_filter_dilate_cross, kv_filter_erode_cross, kv_filter_open_bin, kv_filter_close_bin,
                    kv_filter_open_grey, kv_filter_close_grey})
        for (uint32_t seed = 0; seed < 4; ++seed)
            run(fn, random_raster<uint8_t>(5, 6, seed, 0, seed % 2 ? 1 : 255), 5, 6);
}

TEST(Morphology, FailedWorkRow)
{
    const Raster src = single_pixel_5x5(0, 1);
    for (int which : {1, 2}) {
        Raster dst(25, 77);
        fail_allocation(which);
        EXPECT_EQ(kv_filter_morph(src.data(), 5, 5, dst.data(), kv_morph_op::dilate_bin, failing_alloc),
                  KV_ERR_NO_MEMORY);
        EXPECT_EQ(dst, Raster(25, 77));
        // The seam is re-armed before each call because its counter keeps counting across calls.
        fail_allocation(which);
        EXPECT_EQ(kv_filter_morph2(src.data(), 5, 5, dst.data(), kv_morph_op::dilate_bin,
                                   kv_morph_op::erode_bin, failing_alloc),
                  KV_ERR_NO_MEMORY);
        EXPECT_EQ(dst, Raster(25, 77));
    }
    // A failure in the second step leaves the first step's result.
    Raster dst(25, 77);
    // The third allocation belongs to the second step, which runs after the dilation of the centre
    // pixel has already written the 3x3 block into dst.
    fail_allocation(3);
    EXPECT_EQ(kv_filter_morph2(src.data(), 5, 5, dst.data(), kv_morph_op::dilate_bin, kv_morph_op::erode_bin,
                               failing_alloc),
              KV_ERR_NO_MEMORY);
    EXPECT_EQ(dst, block_5x5(0, 1));
}

#include <gtest/gtest.h>

#include <vector>

#include "fplib/image/contrast/contrast_test_util.h"
#include "image/segment/kv_block_mask.h"
#include "image/segment/kv_block_segment.h"

using contrast_test::to_picture;

namespace {

TEST(BlockStatistics, MeansAndSampledVariances)
{
    // Two 4 x 4 blocks side by side: a flat one and one whose sampled pixels
    // (even offsets) are 10, 30, 10, 30 and the others 255.
    const uint32_t cols = 8;
    std::vector<uint8_t> image(4 * cols, 100);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 4; x < 8; ++x)
            image[y * cols + x] = (y % 2 == 0 && x % 2 == 0) ? ((x == 4) ? 10 : 30) : 255;
    uint8_t means[2];
    kv_raster_block_mean(image.data(), 4, cols, 4, 1, 2, means);
    EXPECT_EQ(means[0], 100);
    EXPECT_EQ(means[1], (2 * 10 + 2 * 30 + 12 * 255) / 16);  // 196

    const uint8_t about[2] = {100, 20};
    uint16_t variances[2];
    kv_raster_block_variance(image.data(), 4, cols, about, 4, 1, 2, variances);
    EXPECT_EQ(variances[0], 0);
    EXPECT_EQ(variances[1], 100);  // four samples 10 away from 20
}

TEST(BlockSegmentation, OddBlocksSpreadTheLeftOverRows)
{
    // B = 7 and 5 block rows: the halved image has 17 rows, b = 3, r = 2.
    const uint32_t starts[5] = {0, 3, 7, 10, 14};
    const uint32_t lengths[5] = {3, 4, 3, 4, 3};
    for (uint32_t k = 0; k < 5; ++k) {
        const kv_block_span span = kv_block_span_of(k, 5, 3, 2);
        EXPECT_EQ(span.start, starts[k]) << k;
        EXPECT_EQ(span.length, lengths[k]) << k;
    }
    // Without a remainder every block is b long.
    EXPECT_EQ(kv_block_span_of(7, 8, 6, 0).start, 42u);
    EXPECT_EQ(kv_block_span_of(7, 8, 6, 0).length, 6u);
}

TEST(BlockSegmentation, RefusesImagesThatAreNotTheGrid)
{
    struct Case {
        uint32_t rows, cols, brows, bcols, B;
    };
    const Case cases[] = {
        {95, 96, 8, 8, 12}, {96, 95, 8, 8, 12}, {96, 96, 8, 8, 0}, {0, 0, 0, 0, 12}, {256, 4, 256, 4, 1}};
    std::vector<uint8_t> image(256 * 96, 100);
    for (const Case& c : cases) {
        std::vector<uint8_t> mask(300 * 8, 7);
        EXPECT_EQ(kv_raster_segment_blocks(image.data(), c.rows, c.cols, c.brows, c.bcols, c.B, mask.data()),
                  KV_ERR_RANGE)
            << c.rows << " x " << c.cols;
        EXPECT_EQ(mask, std::vector<uint8_t>(300 * 8, 7));
    }
}

// 96 x 96 pixels: ridges of period 8 on the left half, flat white on the
// right.
std::vector<uint8_t> half_finger()
{
    std::vector<uint8_t> image(96 * 96, 200);
    for (uint32_t y = 0; y < 96; ++y)
        for (uint32_t x = 0; x < 48; ++x)
            image[y * 96 + x] = (x / 4) % 2 ? 150 : 30;
    return image;
}

TEST(BlockSegmentation, FindsTheRidgesHalvedAndAtFullSize)
{
    const std::vector<uint8_t> image = half_finger();
    // 8 x 8 blocks of 12: 6 x 6 blocks on the halved 48 x 48 image, 12 x 12
    // at full size.
    for (int32_t halve : {1, 0}) {
        std::vector<uint8_t> mask(64, 7);
        ASSERT_EQ(kv_raster_segment_blocks_ex(image.data(), 96, 96, 8, 8, 12, mask.data(), halve), KV_OK);
        const auto picture = to_picture(mask, 8);
        for (uint32_t r = 1; r < 7; ++r)
            EXPECT_EQ(picture[r].substr(0, 3), "###") << "halve " << halve << " row " << r;
        for (uint32_t r = 0; r < 8; ++r)
            EXPECT_EQ(picture[r].substr(6), "..") << "halve " << halve << " row " << r;
    }
    std::vector<uint8_t> halved(64);
    std::vector<uint8_t> plain(64);
    ASSERT_EQ(kv_raster_segment_blocks(image.data(), 96, 96, 8, 8, 12, plain.data()), KV_OK);
    ASSERT_EQ(kv_raster_segment_blocks_ex(image.data(), 96, 96, 8, 8, 12, halved.data(), 1), KV_OK);
    EXPECT_EQ(plain, halved);
}

TEST(BlockSegmentation, FlatImageHasNoForeground)
{
    // Every block mean is 100 after the stretch and no block has texture:
    // the mean threshold ends at 100, the gradient threshold at 0.
    for (uint32_t B : {12u, 7u}) {
        std::vector<uint8_t> image(5 * B * 6 * B, 100);
        std::vector<uint8_t> mask(30, 7);
        ASSERT_EQ(kv_raster_segment_blocks(image.data(), 5 * B, 6 * B, 5, 6, B, mask.data()), KV_OK);
        EXPECT_EQ(mask, std::vector<uint8_t>(30, 0)) << B;
    }
}

TEST(BlockSegmentation, ReportsMemory)
{
    const std::vector<uint8_t> image = half_finger();
    for (int which = 1; which <= 6; ++which) {
        std::vector<uint8_t> mask(64, 7);
        contrast_test::fail_allocation(which);
        EXPECT_EQ(kv_raster_segment_blocks_ex(image.data(), 96, 96, 8, 8, 12, mask.data(), 1,
                                              contrast_test::failing_alloc),
                  KV_ERR_NO_MEMORY)
            << which;
        if (which <= 5) {  // the work buffers come before the mask is written
            EXPECT_EQ(mask, std::vector<uint8_t>(64, 7)) << which;
        }
    }
}

TEST(BlockMask, MarksAndTestsBoundaryCells)
{
    std::vector<uint8_t> mask = contrast_test::from_picture({
        "##...",
        "####.",
        "####.",
        ".###.",
    });
    // Cell tests on the unmarked mask: (row, col, flags, answer).
    const uint32_t cases[][4] = {
        {0, 0, 2, 1}, {1, 1, 2, 0}, {2, 1, 2, 0}, {2, 3, 2, 1}, {1, 3, 2, 1},
        {0, 2, 4, 1}, {0, 4, 4, 0}, {3, 4, 4, 1}, {3, 0, 2, 0}, {1, 1, 4, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv_mask_cell_is_boundary(mask.data(), 4, 5, c[0], c[1], c[2]), int(c[3]))
            << c[0] << "," << c[1] << " flags " << c[2];

    kv_mask_mark_boundary(mask.data(), 4, 5);
    const std::vector<uint8_t> marked = {
        3, 3, 0, 0, 0, 3, 1, 3, 3, 0, 3, 1, 1, 3, 0, 0, 3, 3, 3, 0,
    };
    EXPECT_EQ(mask, marked);
}

TEST(BlockMask, CentroidAndWindowInside)
{
    uint32_t row = 0, col = 0;
    const std::vector<uint8_t> none(12, 0);
    kv_raster_centroid(none.data(), 3, 4, 8, 25, 33, &row, &col);
    EXPECT_EQ(row, 12u);
    EXPECT_EQ(col, 16u);

    // Cells (0, 1) and (2, 2): rows (0 + 2) 8 / 2 + 4, columns 8 (1 + 2) / 2 + 4.
    std::vector<uint8_t> two(12, 0);
    two[1] = 1;
    two[2 * 4 + 2] = 1;
    kv_raster_centroid(two.data(), 3, 4, 8, 24, 32, &row, &col);
    EXPECT_EQ(row, 12u);
    EXPECT_EQ(col, 16u);

    // A 40 x 40 image of 8 x 8 blocks, all foreground but cell (0, 4);
    // size 6 and scale 2 give h = 5.
    std::vector<uint8_t> mask(25, 1);
    mask[4] = 0;
    struct Case {
        uint32_t row, col;
        int inside;
    };
    const Case cases[] = {
        {5, 20, 0},                             // row at h: the bounds are strict
        {6, 20, 1},  {33, 33, 1}, {34, 20, 0},  // rows - 1 - h is outside
        {20, 5, 0},  {20, 6, 1},  {6, 30, 0},   // the point above lies in the background cell
        {12, 36, 0},                            // beyond the right bound
    };
    for (const Case& c : cases) {
        const uint32_t point[2] = {c.row, c.col};
        EXPECT_EQ(kv_block_window_inside(point, mask.data(), 8, 6, 40, 40, 2), c.inside)
            << c.row << "," << c.col;
    }
    const uint32_t centre[2] = {20, 20};
    EXPECT_EQ(kv_block_window_inside(centre, mask.data(), 8, 6, 40, 40, 0), 0);
}

TEST(BlockMask, CopiesForegroundBlocksAndWhitensTheRest)
{
    // 2 x 2 blocks of 2 in an image of stride 5 (its last column untouched).
    std::vector<uint8_t> source(4 * 5);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i);
    std::vector<uint8_t> dst(4 * 5, 9);
    const uint8_t mask[4] = {1, 0, 0, 1};
    kv_raster_copy_masked_blocks(mask, 2, 2, 2, source.data(), 0, 5, dst.data());
    const std::vector<uint8_t> expected = {
        0, 1, 255, 255, 9, 5, 6, 255, 255, 9, 255, 255, 12, 13, 9, 255, 255, 17, 18, 9,
    };
    EXPECT_EQ(dst, expected);
}

}  // namespace

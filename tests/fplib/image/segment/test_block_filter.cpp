/*
 * Tests a block-wise contrast stretch and the block filters built on it, on rasters cut into
 * square blocks of B pixels with one mask byte per block, where 0 marks background.
 * kv_raster_block_stretch_apply is checked against hand-worked values. It is also checked against
 * kv_raster_block_stretch_apply_plain on seeded random inputs, both into a separate buffer and in
 * place. kv_raster_block_filter and kv_raster_block_filter_ex run on a shared fixture with one
 * background block column, and the _ex form is also checked for how it rewrites the mask.
 * Allocation failures are injected through contrast_test::fail_allocation and failing_alloc; each
 * must return KV_ERR_NO_MEMORY and leave the destination as it was.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fplib/image/contrast/contrast_test_util.h"
#include "image/segment/kv_block_filter.h"
#include "image/segment/kv_block_mask.h"

namespace {

TEST(BlockStretch, FlatBlocksTakeTheTargetMeanAndBackgroundTurnsWhite)
{
    // Three 2 x 2 blocks: flat (variance 0, gain 0), textured (variance 100
    // with deviation 10: q = 256, gain 32, differences kept), background.
    const std::vector<uint8_t> image = {
        90, 90, 100, 120, 7, 7, 90, 90, 80, 60, 7, 7,
    };
    const std::vector<uint8_t> mean_image = {
        50, 50, 100, 100, 7, 7, 50, 50, 100, 100, 7, 7,
    };
    // The third block's mask is 0, so it is background and comes out 255 whatever its pixels hold.
    const uint8_t mask[3] = {1, 1, 0};
    const uint16_t variances[3] = {0, 100, 0};
    std::vector<uint8_t> dst(12, 1);
    kv_raster_block_stretch_apply(image.data(), 2, 6, mask, 2, 1, 3, 150, 10, mean_image.data(), variances,
                                  dst.data());
    // The textured block's mean image is 100 everywhere, so each output is 150 plus the pixel's
    // difference from 100: 120 gives 170 and 60 gives 110.
    const std::vector<uint8_t> expected = {
        150, 150, 150, 170, 255, 255, 150, 150, 130, 110, 255, 255,
    };
    EXPECT_EQ(dst, expected);

    // Clamps: a deviation of 255 about variance 1 is the largest gain.
    const uint16_t tight[3] = {1, 1, 1};
    // With deviation 255 over variance 1, pixel 0 (90 against mean 50) overshoots and clamps at
    // 255, and pixel 8 (80 against mean 100) undershoots and clamps at 0.
    kv_raster_block_stretch_apply(image.data(), 2, 6, mask, 2, 1, 3, 150, 255, mean_image.data(), tight,
                                  dst.data());
    EXPECT_EQ(dst[0], 255);
    EXPECT_EQ(dst[8], 0);
}

// The stretch run by run across a block row must write what the cell-by-cell
// form writes: seeded random images, means, variances (0, small, large),
// masks, deviations and block sizes, grids narrower than the image (columns
// and rows past the grid untouched), runs longer than one stack run, and
// the image stretched in place.
TEST(BlockStretch, RunsAcrossCellsMatchThePlainForm)
{
    std::uint64_t state = 0xB10C5u;
    // A 64-bit linear congruential step whose top 31 bits serve as the draw, so every run sees the
    // same 300 rounds of inputs.
    const auto next = [&] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return uint32_t(state >> 33);
    };
    for (int round = 0; round < 300; ++round) {
        const uint32_t B = 1 + next() % 17;
        // Every tenth round allows grids up to 40 blocks wide, giving long runs along a block row.
        // Rows and columns then gain up to 2 and 4 pixels that lie past the grid.
        const uint32_t brows = 1 + next() % 6, bcols = 1 + next() % (round % 10 == 0 ? 40 : 9);
        const uint32_t rows = brows * B + next() % 3, cols = bcols * B + next() % 5;
        const size_t n = size_t(rows) * cols, cells = size_t(brows) * bcols;
        std::vector<uint8_t> image(n), means(n), mask(cells);
        std::vector<uint16_t> variances(cells);
        for (size_t i = 0; i < n; ++i) {
            image[i] = uint8_t(next());
            // A quarter of the means equal their own pixel, which makes the difference from the
            // mean zero.
            means[i] = uint8_t(next() % 4 == 0 ? image[i] : next());
        }
        for (size_t c = 0; c < cells; ++c) {
            // About a quarter of the cells are background (0); the rest carry any non-zero mask
            // byte, not only 1.
            mask[c] = uint8_t(next() % 4 ? 1 + next() % 255 : 0);
            const uint32_t kind = next() % 4;
            // Variances are split between 0, small values 1 to 8 where the gain is largest, and
            // any 16-bit value.
            variances[c] = uint16_t(kind == 0 ? 0 : kind == 1 ? 1 + next() % 8 : next());
        }
        const uint8_t target_mean = uint8_t(next());
        const uint32_t target_dev = next() % 300;
        // Both destinations start at 7, so any write past the grid by either form shows up as a
        // mismatch.
        std::vector<uint8_t> want(n, 7), got(n, 7);
        kv_raster_block_stretch_apply_plain(image.data(), rows, cols, mask.data(), B, brows, bcols, target_mean,
                                            target_dev, means.data(), variances.data(), want.data());
        kv_raster_block_stretch_apply(image.data(), rows, cols, mask.data(), B, brows, bcols, target_mean,
                                      target_dev, means.data(), variances.data(), got.data());
        ASSERT_EQ(got, want) << "round " << round;
        // In place: the untouched pixels keep the image's values.
        std::vector<uint8_t> in_place = image, want_in_place = image;
        kv_raster_block_stretch_apply_plain(want_in_place.data(), rows, cols, mask.data(), B, brows, bcols,
                                            target_mean, target_dev, means.data(), variances.data(),
                                            want_in_place.data());
        kv_raster_block_stretch_apply(in_place.data(), rows, cols, mask.data(), B, brows, bcols, target_mean,
                                      target_dev, means.data(), variances.data(), in_place.data());
        ASSERT_EQ(in_place, want_in_place) << "round " << round;
    }
}

// 32 x 32 pixels of blocks of 8; the right column of blocks is background.
struct FilterFixture {
    // Every pixel is 90 and every mask cell is 1, except the four cells of block column 3, which
    // are set to 0.
    std::vector<uint8_t> image = std::vector<uint8_t>(32 * 32, 90);
    std::vector<uint8_t> mask = std::vector<uint8_t>(16, 1);
    FilterFixture()
    {
        for (uint32_t i = 0; i < 4; ++i)
            mask[i * 4 + 3] = 0;
    }
    // 150 on the foreground, 255 in the background column.
    void expect_flat_result(const std::vector<uint8_t>& out) const
    {
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 32; ++x)
                ASSERT_EQ(out[y * 32 + x], x < 24 ? 150 : 255) << y << "," << x;
    }
};

TEST(BlockFilter, FlatForegroundComesOutAtTheTargetMean)
{
    FilterFixture f;
    std::vector<uint8_t> out(32 * 32, 0);
    // Blocks of 8 on a 4 x 4 grid cover the whole 32 x 32 image, with target mean 150 and
    // deviation 120.
    ASSERT_EQ(kv_raster_block_filter(f.image.data(), 32, 32, f.mask.data(), 8, 4, 4, 150, 120, out.data()),
              KV_OK);
    f.expect_flat_result(out);
    // In place.
    ASSERT_EQ(
        kv_raster_block_filter(f.image.data(), 32, 32, f.mask.data(), 8, 4, 4, 150, 120, f.image.data()),
        KV_OK);
    EXPECT_EQ(f.image, out);
}

TEST(BlockFilter, StretchesTextureAroundTheTargetMean)
{
    // Ridges of period 4 (40 / 120) everywhere: the foreground keeps its
    // stripes, centred near 150, with more contrast.
    std::vector<uint8_t> image(32 * 32);
    // Each row repeats two pixels of 40 then two of 120, a period of 4 across the columns.
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            image[y * 32 + x] = (x / 2) % 2 ? 120 : 40;
    const std::vector<uint8_t> mask(16, 1);
    std::vector<uint8_t> out(32 * 32);
    ASSERT_EQ(kv_raster_block_filter(image.data(), 32, 32, mask.data(), 8, 4, 4, 150, 120, out.data()),
              KV_OK);
    uint64_t sum = 0;
    // Only the inner 16 x 16 pixels are checked. Dark stripes must fall below 100, bright stripes
    // must rise above 200, and their average must lie within 40 of 150.
    for (uint32_t y = 8; y < 24; ++y)
        for (uint32_t x = 8; x < 24; ++x) {
            sum += out[y * 32 + x];
            if (image[y * 32 + x] == 40)
                EXPECT_LT(out[y * 32 + x], 100) << y << "," << x;
            else
                EXPECT_GT(out[y * 32 + x], 200) << y << "," << x;
        }
    EXPECT_NEAR(double(sum) / 256, 150, 40);
}

TEST(BlockFilterEx, MarksTheMaskAndNormalisesFlatForeground)
{
    FilterFixture f;
    std::vector<uint8_t> out(32 * 32, 0);
    ASSERT_EQ(kv_raster_block_filter_ex(f.image.data(), 32, 32, f.mask.data(), 8, 4, 4, 150, 120, out.data()),
              KV_OK);
    f.expect_flat_result(out);
    // Background cells stay 0. In this grid, the cells set to 1 (5 and 9) are exactly the
    // foreground cells with all eight neighbours foreground. Every other foreground cell becomes
    // 3.
    const std::vector<uint8_t> marked = {
        3, 3, 3, 0, 3, 1, 3, 0, 3, 1, 3, 0, 3, 3, 3, 0,
    };
    EXPECT_EQ(f.mask, marked);
}

TEST(BlockFilters, ReportFailuresWithTheDestinationUntouched)
{
    struct Case {
        bool ex;
        int fail_at;  // allocation that fails
    };
    // 1..3 work buffers; then the smoothing steps' own work memory.
    const Case cases[] = {{false, 1}, {false, 3}, {false, 4}, {false, 5}, {false, 6},
                          {true, 1},  {true, 3},  {true, 4},  {true, 6}};
    for (const Case& c : cases) {
        FilterFixture f;
        std::vector<uint8_t> out(32 * 32, 1);
        contrast_test::fail_allocation(c.fail_at);
        const kv_status status = c.ex ? kv_raster_block_filter_ex(f.image.data(), 32, 32, f.mask.data(), 8, 4,
                                                                  4, 150, 120, out.data(),
                                                                  contrast_test::failing_alloc)
                                      : kv_raster_block_filter(f.image.data(), 32, 32, f.mask.data(), 8, 4, 4,
                                                               150, 120, out.data(),
                                                               contrast_test::failing_alloc);
        EXPECT_EQ(status, KV_ERR_NO_MEMORY) << c.ex << " " << c.fail_at;
        EXPECT_EQ(out, std::vector<uint8_t>(32 * 32, 1)) << c.ex << " " << c.fail_at;
    }

    // A grid larger than the image is refused.
    FilterFixture f;
    std::vector<uint8_t> out(32 * 32, 1);
    // The grid needs 4 x 8 = 32 rows and columns, so 31 of either is refused with KV_ERR_RANGE.
    EXPECT_EQ(kv_raster_block_filter(f.image.data(), 31, 32, f.mask.data(), 8, 4, 4, 150, 120, out.data()),
              KV_ERR_RANGE);
    EXPECT_EQ(kv_raster_block_filter_ex(f.image.data(), 32, 31, f.mask.data(), 8, 4, 4, 150, 120, out.data()),
              KV_ERR_RANGE);
}

}  // namespace

// Block minimum/maximum maps, masked and adaptive normalisation, the
// finger-presence picture and the background fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fplib/image/filter_test_util.h"
#include "image/contrast/kv_stretch.h"
#include "image/normalise/kv_block_normalise.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool all_equal(const Bytes& b, uint8_t v)
{
    return std::all_of(b.begin(), b.end(), [v](uint8_t x) { return x == v; });
}

// Finger-like ridges: a period of 9 pixels at about 30 degrees, with a
// darker finger in the middle and light background around it.
Bytes finger(uint32_t rows, uint32_t cols)
{
    Bytes b(size_t(rows) * cols);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x) {
            const double dy = (double(y) - rows / 2.0) / (rows * 0.4),
                         dx = (double(x) - cols / 2.0) / (cols * 0.4);
            const bool inside = dx * dx + dy * dy < 1;
            b[size_t(y) * cols + x] = inside ? uint8_t(std::lround(
                                                   120 + 80 * std::sin(2 * M_PI * (0.87 * x + 0.5 * y) / 9)))
                                             : 230;
        }
    return b;
}

TEST(BlockMinMax, FillsTheGivenMapsAndRefusesBadGrids)
{
    // 4 x 6 pixels in blocks of 2: block (r, c) holds r*10 + c .. r*10 + c + 3.
    Bytes r(24);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 6; ++x)
            r[y * 6 + x] = uint8_t((y / 2) * 10 + (x / 2) + (y % 2) * 2 + (x % 2));
    Bytes lo(6, 9), hi(6, 9);
    ASSERT_EQ(kv_raster_block_minmax(r.data(), 4, 6, 2, 2, 3, lo.data(), hi.data()), KV_OK);
    EXPECT_EQ(lo, (Bytes{0, 1, 2, 10, 11, 12}));
    EXPECT_EQ(hi, (Bytes{3, 4, 5, 13, 14, 15}));
    Bytes only_max(6, 9);
    ASSERT_EQ(kv_raster_block_minmax(r.data(), 4, 6, 2, 2, 3, nullptr, only_max.data()), KV_OK);
    EXPECT_EQ(only_max, hi);

    Bytes untouched(6, 9);
    EXPECT_EQ(kv_raster_block_minmax(r.data(), 4, 6, 2, 2, 3, nullptr, nullptr), KV_ERR_RANGE);
    EXPECT_EQ(kv_raster_block_minmax(nullptr, 4, 6, 2, 2, 3, untouched.data(), nullptr), KV_ERR_RANGE);
    // One block row more than the raster holds (3 * 2 = rows + 2; 5 rows + 1).
    EXPECT_EQ(kv_raster_block_minmax(r.data(), 5, 6, 2, 3, 3, untouched.data(), nullptr), KV_ERR_RANGE);
    EXPECT_EQ(kv_raster_block_minmax(r.data(), 4, 5, 2, 2, 3, untouched.data(), nullptr), KV_ERR_RANGE);
    EXPECT_TRUE(all_equal(untouched, 9));
}

TEST(NormaliseMasked, EmptyForegroundGivesHalfTheTargetMean)
{
    const Bytes src = finger(48, 48);
    const Bytes fg(16, 0);
    Bytes out(src.size());
    ASSERT_EQ(kv_raster_normalise_masked(src.data(), 48, 48, fg.data(), 12, 4, 4, 151, 80, out.data()),
              KV_OK);
    EXPECT_TRUE(all_equal(out, 75));
}

TEST(NormaliseMasked, NearFlatForegroundTakesTheLargestGain)
{
    // A deviation of 256 over a block variance of 1 makes q exactly 2^24,
    // beyond what the gain's square root takes: the gain is the largest one,
    // not a wrapped small one.
    EXPECT_EQ(kv_normalise_gain(256u * 256u, 1), kv_stretch_gain((1u << 24) - 1));
    EXPECT_EQ(kv_normalise_gain(300u * 300u, 1), kv_stretch_gain((1u << 24) - 1));
    EXPECT_EQ(kv_normalise_gain(80u * 80u, 0), 0u);

    // Block 0 (foreground): 100 with one sampled pixel at 102: mean 100,
    // variance 1. Block 1 (background) holds 101 and 99.
    Bytes src(4 * 8, 100);
    src[0] = 102;
    src[4] = 101;
    src[5] = 99;
    const Bytes fg{1, 0};
    Bytes out(src.size());
    ASSERT_EQ(kv_raster_normalise_masked(src.data(), 4, 8, fg.data(), 4, 1, 2, 150, 256, out.data()), KV_OK);
    EXPECT_EQ(out[1], 125);  // the pivot maps to (150 + 100) >> 1
    EXPECT_EQ(out[4], 255);
    EXPECT_EQ(out[5], 0);
}

TEST(NormaliseMasked, RefusesAndReportsMemory)
{
    const Bytes src = finger(24, 24);
    const Bytes fg(4, 1);
    Bytes out(src.size(), 7);
    EXPECT_EQ(kv_raster_normalise_masked(src.data(), 24, 24, fg.data(), 12, 3, 2, 150, 80, out.data()),
              KV_ERR_RANGE);
    for (int which = 1; which <= 2; ++which) {
        filter_test::fail_allocation(which);
        EXPECT_EQ(kv_raster_normalise_masked(src.data(), 24, 24, fg.data(), 12, 2, 2, 150, 80, out.data(),
                                             filter_test::failing_alloc),
                  KV_ERR_NO_MEMORY);
    }
    EXPECT_TRUE(all_equal(out, 7));
}

TEST(NormaliseAdaptive, FlatKeepsItsValuesAndTextureTakesTheHighDeviation)
{
    Bytes flat(40 * 40, 90);
    Bytes out(flat.size());
    kv_raster_normalise_adaptive(flat.data(), 40, 40, 128, 22, 60, out.data());
    EXPECT_EQ(out, flat);

    // A checkerboard of 50 and 200: every block textured, pivot 125, variance
    // 5625 (above 2500: the high deviation 60), q = 163, gain 25, centre 126.
    Bytes board(16 * 24);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 24; ++x)
            board[y * 24 + x] = ((x + y) & 1) ? 200 : 50;
    kv_raster_normalise_adaptive(board.data(), 16, 24, 128, 22, 60, board.data());
    for (uint32_t i = 0; i < board.size(); ++i)
        ASSERT_EQ(board[i], ((i / 24 + i % 24) & 1) ? 184 : 68) << i;
}

TEST(PresencePicture, FlatRasterGivesWhite)
{
    const Bytes flat(120 * 96, 140);
    Bytes out(50 * 40, 3);
    ASSERT_EQ(kv_quality_evaluate_presence(flat.data(), 120, 96, 50, 40, out.data()), KV_OK);
    EXPECT_TRUE(all_equal(out, 255));
}

TEST(PresencePicture, FingerGivesANormalisedPicture)
{
    const Bytes src = finger(130, 110);  // cropped to 120 x 108
    Bytes out(60 * 54, 3);
    ASSERT_EQ(kv_quality_evaluate_presence(src.data(), 130, 110, 60, 54, out.data()), KV_OK);
    EXPECT_FALSE(all_equal(out, 255));
    EXPECT_LT(*std::min_element(out.begin(), out.end()), 60);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 255);

    Bytes untouched(60 * 54, 3);
    EXPECT_EQ(kv_quality_evaluate_presence(src.data(), 11, 110, 60, 54, untouched.data()), KV_ERR_RANGE);
    // A failing allocation of the crop, the segmentation or the filters is
    // reported with the picture untouched; one inside the presence test
    // means the test cannot run, which gives the white picture.
    int refused = 0;
    for (int which = 1; which <= 12; ++which) {
        std::fill(untouched.begin(), untouched.end(), 3);
        filter_test::fail_allocation(which);
        const kv_status st = kv_quality_evaluate_presence(src.data(), 130, 110, 60, 54, untouched.data(),
                                                          filter_test::failing_alloc);
        if (st != KV_OK) {
            EXPECT_EQ(st, KV_ERR_NO_MEMORY) << which;
            EXPECT_TRUE(all_equal(untouched, 3)) << which;
            ++refused;
        }
    }
    EXPECT_GE(refused, 3);
}

TEST(BackgroundFill, MaskDecidesWhatIsFilled)
{
    const uint16_t rows = 40, cols = 48;
    const Bytes src = finger(rows, cols);
    Bytes out(src.size());
    const Bytes full(src.size(), 1);
    ASSERT_EQ(kv_quality_block_maps8(src.data(), rows, cols, full.data(), out.data()), KV_OK);
    EXPECT_EQ(out, src);
    const Bytes empty(src.size(), 0);
    ASSERT_EQ(kv_quality_block_maps8(src.data(), rows, cols, empty.data(), out.data()), KV_OK);
    EXPECT_TRUE(all_equal(out, 0));

    // A foreground square of grey 200 in the middle: the background far from
    // it takes 200, the foreground keeps its pixels; in place.
    Bytes img(src.size(), 0), mask(src.size(), 0);
    for (uint32_t y = 16; y < 24; ++y)
        for (uint32_t x = 16; x < 32; ++x) {
            img[y * cols + x] = 200;
            mask[y * cols + x] = 1;
        }
    const Bytes before = img;
    ASSERT_EQ(kv_quality_block_maps8(img.data(), rows, cols, mask.data(), img.data()), KV_OK);
    EXPECT_EQ(img[0], 200);
    EXPECT_EQ(img[size_t(rows) * cols - 1], 200);
    for (size_t i = 0; i < img.size(); ++i)
        if (mask[i]) {
            ASSERT_EQ(img[i], before[i]);
        }
}

TEST(BackgroundFill, RefusesLargeGridsAndReportsMemory)
{
    Bytes one(1);
    EXPECT_EQ(kv_quality_block_maps8(one.data(), 2041, 8, one.data(), one.data()), KV_ERR_RANGE);
    EXPECT_EQ(kv_quality_block_maps8(one.data(), 8, 2041, one.data(), one.data()), KV_ERR_RANGE);
    EXPECT_EQ(kv_quality_block_maps8(nullptr, 8, 8, one.data(), one.data()), KV_ERR_RANGE);

    const Bytes src = finger(32, 32);
    Bytes mask(src.size(), 0);
    std::fill(mask.begin() + 32 * 10, mask.begin() + 32 * 20, 1);
    Bytes out(src.size(), 7);
    for (int which = 1; which <= 8; ++which) {
        filter_test::fail_allocation(which);
        EXPECT_EQ(
            kv_quality_block_maps8(src.data(), 32, 32, mask.data(), out.data(), filter_test::failing_alloc),
            KV_ERR_NO_MEMORY)
            << which;
        EXPECT_TRUE(all_equal(out, 7)) << which;
    }
}

}  // namespace

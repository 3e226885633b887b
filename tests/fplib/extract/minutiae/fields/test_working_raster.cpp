#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "extract/minutiae/fields/kv_orient_field.h"
#include "extract/minutiae/fields/kv_working_raster.h"

namespace {
using Bytes = std::vector<uint8_t>;

struct Prepared {
    uint8_t* pixels = nullptr;
    uint32_t rows = 0, cols = 0;
    int32_t row_offset = 0, col_offset = 0;
    kv_status status;  // last: the call fills the members above
    Prepared(const Bytes& image, uint32_t rows_in, uint32_t cols_in, uint32_t block, uint32_t mode,
             kv_alloc_fn alloc = nullptr)
        : status(kv_raster_process_blocks(image.data(), rows_in, cols_in, block, mode, &pixels, &rows, &cols,
                                          &row_offset, &col_offset, alloc))
    {}
    ~Prepared() { std::free(pixels); }
    uint8_t at(int32_t r, int32_t c) const { return pixels[std::size_t(r) * cols + std::size_t(c)]; }
};

// Pixel value r * 256 + c truncated to a byte, so positions can be read back.
Bytes numbered(uint32_t rows, uint32_t cols)
{
    Bytes b(std::size_t(rows) * cols);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            b[r * cols + c] = uint8_t(r * 7 + c * 3);
    return b;
}

TEST(ProcessBlocks, CutsSmallRemaindersAndPadsLargerOnes)
{
    struct Case {
        uint32_t rows, cols;
        uint32_t out_rows, out_cols;
        int32_t row_offset, col_offset;
    };
    // B = 12: remainder 4 is above 12/4 = 3, so 100 pads to 108 (offset -4);
    // 99 (remainder 3) cuts to 96 from line 1; 96 stays.
    const Case cases[] = {{100, 99, 108, 96, -4, 1},
                          {99, 96, 96, 96, 1, 0},
                          {96, 100, 96, 108, 0, -4},
                          {37, 47, 36, 48, 0, 0},
                          {41, 36, 48, 36, -3, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.rows << " x " << k.cols);
        const Bytes image = numbered(k.rows, k.cols);
        for (uint32_t mode : {0u, 1u}) {
            const Prepared p(image, k.rows, k.cols, 12, mode);
            ASSERT_EQ(p.status, KV_OK);
            EXPECT_EQ(p.rows, k.out_rows);
            EXPECT_EQ(p.cols, k.out_cols);
            EXPECT_EQ(p.row_offset, k.row_offset);
            EXPECT_EQ(p.col_offset, k.col_offset);
            // Every output pixel that lies on the input shows the input.
            const int32_t mid_r = int32_t(p.rows) / 2, mid_c = int32_t(p.cols) / 2;
            EXPECT_EQ(p.at(mid_r, mid_c),
                      image[std::size_t(mid_r + p.row_offset) * k.cols + mid_c + p.col_offset]);
        }
    }
}

TEST(ProcessBlocks, MarginsContinueTheImage)
{
    // A uniform image stays uniform under ring growth; mode 1 repeats the
    // border maxima, which for a uniform image is the same grey.
    const Bytes grey(40 * 40, 77);
    for (uint32_t mode : {0u, 1u}) {
        const Prepared p(grey, 40, 40, 12, mode);
        ASSERT_EQ(p.status, KV_OK);
        ASSERT_EQ(p.rows, 48u);
        for (uint32_t i = 0; i < p.rows * p.cols; ++i)
            ASSERT_EQ(p.pixels[i], 77) << mode << " " << i;
    }
}

TEST(ProcessBlocks, RefusesSmallRastersAndOtherModes)
{
    const Bytes image(35 * 40, 1);
    const Prepared small(image, 35, 40, 12, 0);  // fewer than three blocks of rows
    EXPECT_EQ(small.status, KV_ERR_RANGE);
    EXPECT_EQ(small.pixels, nullptr);
    EXPECT_EQ(small.rows, 0u);
    EXPECT_EQ(Prepared(image, 40, 35, 12, 0).status, KV_ERR_RANGE);
    EXPECT_EQ(Prepared(image, 36, 36, 12, 2).status, KV_ERR_RANGE);
    EXPECT_EQ(Prepared(image, 36, 36, 0, 0).status, KV_ERR_RANGE);
    const kv_alloc_fn fail = [](std::size_t) -> void* { return nullptr; };
    EXPECT_EQ(Prepared(image, 37, 37, 12, 0, fail).status, KV_ERR_NO_MEMORY);
}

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
    o[1 * 6 + 2] = 80;  // left 40, right 40: mean 40, 40 apart -> 40
    o[0 * 6 + 3] = 63;  // 23 from its neighbours' mean -> 40
    o[2 * 6 + 1] = 60;  // 20: stays
    o[1 * 6 + 5] = 99;  // stride padding, never read or written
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
    d[7] = 34;  // vertical pair 0 and 34 disagree as well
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

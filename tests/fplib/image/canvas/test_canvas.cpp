// Canvas operations: crop and pad to blocks, the two margin rules, centred
// copies, pasting, blending, whitening, flipping, block padding size and the
// dark-region bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fplib/image/filter_test_util.h"
#include "image/canvas/kv_canvas.h"

namespace {

using Bytes = std::vector<uint8_t>;
using filter_test::fail_allocation;
using filter_test::failing_alloc;

// Fills a rows x cols raster with (7y + 3x) mod 256, so that neighbouring windows differ and a
// misplaced copy shows; for example pixel (1, 2) is 13.
Bytes ramp(uint32_t rows, uint32_t cols)
{
    // The size_t cast keeps rows * cols from being computed in 32 bits.
    Bytes b(size_t(rows) * cols);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x)
            b[size_t(y) * cols + x] = uint8_t((y * 7 + x * 3) & 0xFF);
    return b;
}

// The rows x cols window of a raster of `cols_of` columns at (y0, x0).
Bytes window(const uint8_t* p, uint32_t cols_of, uint32_t y0, uint32_t x0, uint32_t rows, uint32_t cols)
{
    // Copies row by row with no bounds checks: the caller keeps the window inside the raster, and
    // cols_of is the stride of every source row.
    Bytes w;
    for (uint32_t y = 0; y < rows; ++y)
        w.insert(w.end(), p + size_t(y0 + y) * cols_of + x0, p + size_t(y0 + y) * cols_of + x0 + cols);
    return w;
}

// Frees the library's malloc'ed output when a case ends, also when an ASSERT leaves early; p stays
// null when a call hands nothing back, and free of null does nothing.
struct Owned {
    uint8_t* p = nullptr;
    ~Owned() { std::free(p); }
};

// The output sides are the largest multiples of the block, and the offsets are half of what is cut
// off, floored: 100 x 98 with block 12 keeps 96 x 96 and cuts 4 rows and 2 columns, so oy = 2 and
// ox = 1; 31 x 47 with block 16 keeps 16 x 32 and cuts 15 from each side, so both offsets are 7.
TEST(CanvasBlocks, CropToBlocksCentresTheWholeBlocks)
{
    struct Case {
        uint32_t rows, cols, block;
        uint32_t out_rows, out_cols;
        int32_t oy, ox;
    };
    const Case cases[] = {
        {100, 98, 12, 96, 96, 2, 1},
        {96, 96, 12, 96, 96, 0, 0},
        {31, 47, 16, 16, 32, 7, 7},
    };
    for (const Case& c : cases) {
        const Bytes src = ramp(c.rows, c.cols);
        Owned out;
        uint32_t r = 0, k = 0;
        int32_t oy = 0, ox = 0;
        ASSERT_EQ(kv_raster_crop_to_blocks(src.data(), c.rows, c.cols, c.block, &out.p, &r, &k, &oy, &ox),
                  KV_OK);
        EXPECT_EQ(r, c.out_rows);
        EXPECT_EQ(k, c.out_cols);
        EXPECT_EQ(oy, c.oy);
        EXPECT_EQ(ox, c.ox);
        // The cropped raster must be exactly the source window at (oy, ox), so the offsets say
        // where it was taken from.
        EXPECT_EQ(Bytes(out.p, out.p + size_t(r) * k),
                  window(src.data(), c.cols, uint32_t(oy), uint32_t(ox), r, k));
    }
}

// The output sides are rounded up to the block and the source lies at (-oy, -ox) inside it: 100 x
// 98 with block 12 grows to 108 x 108, 8 rows and 10 columns more, so oy = -4 and ox = -5; 36 x 50
// grows only in width, to 60, and an exact 36 x 48 comes back unchanged with zero offsets.
TEST(CanvasBlocks, PadToBlocksPlacesTheSourceAfterTheSmallerMargin)
{
    struct Case {
        uint32_t rows, cols, block, mode;
        uint32_t out_rows, out_cols;
        int32_t oy, ox;
    };
    const Case cases[] = {
        {100, 98, 12, 0, 108, 108, -4, -5},
        {100, 98, 12, 1, 108, 108, -4, -5},
        {36, 48, 12, 0, 36, 48, 0, 0},
        {36, 50, 12, 0, 36, 60, 0, -5},
    };
    for (const Case& c : cases) {
        const Bytes src = ramp(c.rows, c.cols);
        Owned out;
        uint32_t r = 0, k = 0;
        int32_t oy = 0, ox = 0;
        ASSERT_EQ(
            kv_raster_pad_to_blocks(src.data(), c.rows, c.cols, c.block, c.mode, &out.p, &r, &k, &oy, &ox),
            KV_OK);
        EXPECT_EQ(r, c.out_rows);
        EXPECT_EQ(k, c.out_cols);
        EXPECT_EQ(oy, c.oy);
        EXPECT_EQ(ox, c.ox);
        // Ring growth keeps the whole source; the maximum profiles keep all
        // but its 2-pixel rim.
        const uint32_t rim = c.mode == 1 ? 2 : 0;
        EXPECT_EQ(
            window(out.p, k, uint32_t(-oy) + rim, uint32_t(-ox) + rim, c.rows - 2 * rim, c.cols - 2 * rim),
            window(src.data(), c.cols, rim, rim, c.rows - 2 * rim, c.cols - 2 * rim))
            << c.rows << "x" << c.cols << " mode " << c.mode;
        // For ring growth the whole output, margins included, must equal what kv_raster_pad_rings
        // writes for the same canvas and placement, so the two functions are checked against each
        // other.
        if (c.mode == 0) {
            Bytes rings(size_t(r) * k);
            kv_raster_pad_rings(src.data(), c.rows, c.cols, r, k, uint32_t(-oy), uint32_t(-ox), rings.data());
            EXPECT_EQ(Bytes(out.p, out.p + rings.size()), rings);
        }
    }
}

// Each refused call, by range or by a failed allocation, must leave out null and both sizes and
// both offsets 0, whatever they held before. Crop refuses 11 rows with block 12, where no whole
// block fits, and both functions refuse block 0; fail_at counts the calls of failing_alloc, so 1
// fails the first allocation.
TEST(CanvasBlocks, RefusalsClearTheOutputsAndFreeEverything)
{
    const Bytes src = ramp(100, 98);
    struct Case {
        uint32_t rows, cols, block;
        bool pad;
        int fail_at;  // 0: no allocation failure
        kv_status expected;
    };
    const Case cases[] = {
        {30, 40, 12, true, 0, KV_ERR_RANGE},
        {40, 30, 12, true, 0, KV_ERR_RANGE},
        {100, 98, 0, true, 0, KV_ERR_RANGE},
        {11, 98, 12, false, 0, KV_ERR_RANGE},
        {100, 98, 0, false, 0, KV_ERR_RANGE},
        {100, 98, 12, false, 1, KV_ERR_NO_MEMORY},
        {100, 98, 12, true, 1, KV_ERR_NO_MEMORY},
        // Mode 1: the raster, the four profiles, then each smoothing pass.
        {100, 98, 12, true, 3, KV_ERR_NO_MEMORY},
        {100, 98, 12, true, 8, KV_ERR_NO_MEMORY},
    };
    for (const Case& c : cases) {
        // out starts as a non-null address, its own, so a refusal that did not clear it is caught.
        uint8_t* out = reinterpret_cast<uint8_t*>(&out);
        uint32_t r = 7, k = 7;
        int32_t oy = 7, ox = 7;
        // Cases without an allocation failure pass -1 instead of their 0.
        fail_allocation(c.fail_at ? c.fail_at : -1);
        const kv_status st = c.pad ? kv_raster_pad_to_blocks(src.data(), c.rows, c.cols, c.block, 1, &out, &r,
                                                             &k, &oy, &ox, failing_alloc)
                                   : kv_raster_crop_to_blocks(src.data(), c.rows, c.cols, c.block, &out, &r,
                                                              &k, &oy, &ox, failing_alloc);
        EXPECT_EQ(st, c.expected) << c.rows << "x" << c.cols << " B " << c.block << " fail " << c.fail_at;
        EXPECT_EQ(out, nullptr);
        // The sum of the sizes and the bitwise OR of the offsets read 0 when all four were cleared
        // from their starting 7.
        EXPECT_EQ(r + k, 0u);
        EXPECT_EQ(oy | ox, 0);
    }
}

// A block of 0 or a scale of 0 gives no extra pixels.
TEST(CanvasBlocks, BlockPadExtra)
{
    struct Case {
        uint32_t rows, cols, block, scale, extra;
    };
    const Case cases[] = {
        {100, 100, 16, 1, 0}, {100, 100, 12, 1, 1664}, {100, 100, 12, 2, 0},
        {30, 50, 16, 1, 36},  {100, 100, 0, 1, 0},     {100, 100, 12, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv_raster_block_pad_extra(c.rows, c.cols, c.block, c.scale), c.extra)
            << c.rows << "x" << c.cols << " B " << c.block << " scale " << c.scale;
}

// The 2 x 3 source sits at (1, 1) of a 4 x 5 canvas first filled with 99, and every canvas pixel
// is overwritten. Each new side pixel is the floored mean of the source pixel beside it and that
// pixel's neighbours along the side: above 10 comes (10 + 20) / 2 = 15, above 20 comes (10 + 20 +
// 30) / 3 = 20, left of 10 comes (10 + 40) / 2 = 25; each corner copies the source corner
// diagonally inside it (10, 30, 40, 60).
TEST(CanvasRings, GrowFromTheImageOneRingAtATime)
{
    const Bytes src = {10, 20, 30, 40, 50, 60};
    Bytes canvas(20, 99);
    kv_raster_pad_rings(src.data(), 2, 3, 4, 5, 1, 1, canvas.data());
    EXPECT_EQ(canvas,
              (Bytes{10, 15, 20, 25, 30, 25, 10, 20, 30, 45, 25, 40, 50, 60, 45, 40, 45, 50, 55, 60}));
    // The other name is the same operation.
    Bytes again(20, 0);
    kv_raster_pad_extend(src.data(), 2, 3, 4, 5, 1, 1, again.data());
    EXPECT_EQ(again, canvas);
}

// A uniform source of 77 must fill every canvas with 77, whether it sits in the middle, spans the
// whole height, is a single pixel at the bottom-right corner (5, 3) of a 6 x 4 canvas, or is a 1 x
// 9 row on the bottom line.
TEST(CanvasRings, UniformImagesStayUniformAndMisfitsAreRefused)
{
    struct Case {
        uint32_t rows, cols, canvas_rows, canvas_cols, top, left;
    };
    const Case cases[] = {{5, 7, 20, 23, 6, 9},
                          {5, 7, 5, 30, 0, 0},
                          {1, 1, 6, 4, 5, 3},
                          {1, 9, 9, 9, 8, 0},
                          {100, 100, 108, 108, 4, 4}};
    for (const Case& c : cases) {
        const Bytes src(size_t(c.rows) * c.cols, 77);
        Bytes canvas(size_t(c.canvas_rows) * c.canvas_cols, 0);
        kv_raster_pad_rings(src.data(), c.rows, c.cols, c.canvas_rows, c.canvas_cols, c.top, c.left,
                            canvas.data());
        EXPECT_EQ(canvas, Bytes(canvas.size(), 77))
            << c.rows << "x" << c.cols << " in " << c.canvas_rows << "x" << c.canvas_cols;
    }
    // A source that does not lie inside the canvas leaves it untouched.
    const Bytes src(12, 5);
    // Refused: 3 rows from top 2 reach row 5 of a 4-row canvas, 4 columns from left 1 reach column
    // 5 of 4, and a source of 0 rows.
    for (const Case& c : {Case{3, 4, 4, 4, 2, 0}, Case{3, 4, 4, 4, 0, 1}, Case{0, 4, 4, 4, 0, 0}}) {
        Bytes canvas(16, 9);
        kv_raster_pad_rings(src.data(), c.rows, c.cols, c.canvas_rows, c.canvas_cols, c.top, c.left,
                            canvas.data());
        EXPECT_EQ(canvas, Bytes(16, 9));
    }
}

// The answer is n capped at half the shorter side, floored, and pixels are written only when n is
// below that half: n = 9 on 6 x 7 answers 3 and writes nothing, and n = 1 on a 5 x 1 raster
// answers 0 because half of 1 is 0.
TEST(CanvasRings, InwardReplacesTheOuterRingsFromTheInterior)
{
    constexpr uint8_t J = 255;  // pixels of the rings to be replaced
    // A 2 x 3 interior of 10, 21, 32 / 47, 50, 61, and a 5 x 5 ramp.
    const Bytes four_by_five = {J, J, J, J, J, J, 10, 21, 32, J, J, 47, 50, 61, J, J, J, J, J, J};
    const Bytes six_by_seven = {J, J, J,  J,  J,  J, J, J, J, J, J, J, J, J, J, J, 10, 21, 32, J, J,
                                J, J, 47, 50, 61, J, J, J, J, J, J, J, J, J, J, J, J,  J,  J,  J, J};
    const Bytes ramp5 = ramp(5, 5);
    const Bytes wide = ramp(6, 9);
    struct Case {
        const char* what;
        const Bytes* raster;
        uint32_t rows, cols, n;
        uint32_t answer;
        Bytes expected;  // empty: nothing written
    };
    // The other sides follow the same rule: in the 4 x 5 case the left pixel of row 1 is (10 + 47)
    // / 2 = 28 and the right one (32 + 61) / 2 = 46, both floored.
    const Case cases[] = {
        // Corners copy the inner corner diagonally inside them (10); the ends
        // of a side average two pixels ((21 + 32) / 2 = 26, floored), the
        // rest three ((47 + 50 + 61) / 3 = 52, floored).
        {"n = 1", &four_by_five, 4, 5, 1, 1, {10, 15, 21, 26, 32, 28, 10, 21, 32, 46,
                                              28, 47, 50, 61, 46, 47, 48, 52, 55, 61}},
        // Ring 1 is grown first, exactly as in the 4 x 5 case; ring 0 then
        // continues ring 1.
        {"n = 2", &six_by_seven, 6, 7, 2, 2, {10, 12, 15, 20, 26, 29, 32, 19, 10, 15, 21, 26, 32, 39,
                                              22, 28, 10, 21, 32, 46, 41, 34, 28, 47, 50, 61, 46, 51,
                                              37, 47, 48, 52, 55, 61, 53, 47, 47, 49, 51, 56, 58, 61}},
        {"odd side, n = 1", &ramp5, 5, 5, 1, 1, {10, 11, 13, 14, 16, 13, 10, 13, 16, 19, 17, 17, 20,
                                                 23, 23, 20, 24, 27, 30, 26, 24, 25, 27, 28, 30}},
        {"n = 0 copies", &ramp5, 5, 5, 0, 0, ramp5},
        // Half a side is floored: 5 / 2 = 2, although a 1 x 1 interior fits.
        {"odd side at its half", &ramp5, 5, 5, 2, 2, {}},
        {"at half of both sides", &six_by_seven, 6, 7, 3, 3, {}},
        {"above half", &six_by_seven, 6, 7, 9, 3, {}},
        // At or above half of the shorter side only: half of that side.
        {"at half of the rows", &wide, 6, 9, 3, 3, {}},
        {"between the halves", &wide, 6, 9, 4, 3, {}},
        {"1 pixel high, n = 0", &ramp5, 1, 5, 0, 0, {}},
        {"1 pixel wide, n = 1", &ramp5, 5, 1, 1, 0, {}},
    };
    for (const Case& c : cases) {
        // Takes only the first rows * cols pixels, so the 1 x 5 and 5 x 1 cases reuse the start of
        // ramp5.
        const Bytes input(c.raster->begin(), c.raster->begin() + ptrdiff_t(c.rows * c.cols));
        // 0xA5 marks pixels the call must not write.
        const Bytes untouched(input.size(), 0xA5);
        Bytes out = untouched;
        EXPECT_EQ(kv_raster_rings_inward(input.data(), c.rows, c.cols, c.n, out.data()), c.answer) << c.what;
        EXPECT_EQ(out, c.expected.empty() ? untouched : c.expected) << c.what;
        // In place gives the same pixels, and a refusal leaves the raster.
        Bytes same = input;
        EXPECT_EQ(kv_raster_rings_inward(same.data(), c.rows, c.cols, c.n, same.data()), c.answer) << c.what;
        EXPECT_EQ(same, c.expected.empty() ? input : c.expected) << c.what;
    }
}

TEST(CanvasMaxProfiles, MarginsRepeatPooledMaximaAndCornersAverageThem)
{
    // Image 20 x 24 with pixel 10 + y + x, margins of 8 on every side.
    const uint32_t rows = 20, cols = 24, R = 36, C = 40, m = 8;
    Bytes src(size_t(rows) * cols);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x)
            src[size_t(y) * cols + x] = uint8_t(10 + y + x);
    Bytes canvas(size_t(R) * C, 0);
    // The image lies at (8, 8) of a 36 x 40 canvas, which leaves exactly 8 rows and columns on
    // every side: 20 + 2 * 8 = 36 and 24 + 2 * 8 = 40.
    ASSERT_EQ(kv_raster_pad_replicate_max(src.data(), rows, cols, R, C, m, m, canvas.data()), KV_OK);
    auto at = [&](uint32_t y, uint32_t x) { return canvas[size_t(y) * C + x]; };
    // Points at least two pixels from any change of the unsmoothed canvas
    // keep its value through the two smoothing passes:
    // top profile 17 + x pooled by 8 columns: 24, 32, 40; bottom 29 + x: 36,
    // 44, 52; left 17 + y pooled by 8 rows: 24, 32, 36; right 33 + y: 40, 48,
    // 52; corners (24 + 24) / 2, (40 + 40) / 2, (36 + 36) / 2, (52 + 52) / 2.
    struct Point {
        uint32_t y, x;
        uint8_t value;
    };
    const Point points[] = {
        {2, m + 3, 24},      {2, m + 11, 32}, {2, m + 19, 40}, {R - 3, m + 3, 36}, {R - 3, m + 11, 44},
        {R - 3, m + 19, 52}, {m + 3, 2, 24},  {m + 11, 2, 32}, {m + 3, C - 3, 40}, {m + 11, C - 3, 48},
        {2, 2, 24},          {2, C - 3, 40},  {R - 3, 2, 36},  {R - 3, C - 3, 52},
    };
    for (const Point& p : points)
        EXPECT_EQ(at(p.y, p.x), p.value) << "(" << p.y << ", " << p.x << ")";
    // All but the image's 2-pixel rim is the image itself.
    EXPECT_EQ(window(canvas.data(), C, m + 2, m + 2, rows - 4, cols - 4),
              window(src.data(), cols, 2, 2, rows - 4, cols - 4));
    // A source outside the canvas is refused.
    EXPECT_EQ(kv_raster_pad_replicate_max(src.data(), rows, cols, R, C, m + 9, m, canvas.data()),
              KV_ERR_RANGE);
}

// On each axis separately the larger side is cropped and the smaller placed at half the
// difference, floored: 7 x 6 into 4 x 3 starts the copy at source row 1 and column 1, 3 x 4 into 6
// x 9 places it at destination row 1 and column 2, and 5 x 8 into 8 x 4 enlarges the rows but
// crops the columns from source column 2.
TEST(CanvasCopy, CentredCopyCropsOrEnlargesCentreOnCentre)
{
    struct Case {
        uint32_t rows, cols, dst_rows, dst_cols;
        uint32_t src_y, src_x, dst_y, dst_x, copy_rows, copy_cols;  // the part copied
    };
    const Case cases[] = {
        {6, 6, 4, 4, 1, 1, 0, 0, 4, 4},
        {7, 6, 4, 3, 1, 1, 0, 0, 4, 3},
        {3, 3, 6, 6, 0, 0, 1, 1, 3, 3},
        {3, 4, 6, 9, 0, 0, 1, 2, 3, 4},
        {5, 8, 8, 4, 0, 2, 1, 0, 5, 4},
        {100, 100, 108, 108, 0, 0, 4, 4, 100, 100},
        {108, 108, 100, 100, 4, 4, 0, 0, 100, 100},
    };
    for (const Case& c : cases) {
        const Bytes src = ramp(c.rows, c.cols);
        // Destination pixels outside the copied part must keep their fill of 1.
        Bytes dst(size_t(c.dst_rows) * c.dst_cols, 1);
        kv_raster_copy_centred(src.data(), c.rows, c.cols, c.dst_rows, c.dst_cols, dst.data());
        Bytes expected(dst.size(), 1);
        for (uint32_t y = 0; y < c.copy_rows; ++y)
            for (uint32_t x = 0; x < c.copy_cols; ++x)
                expected[size_t(c.dst_y + y) * c.dst_cols + c.dst_x + x] =
                    src[size_t(c.src_y + y) * c.cols + c.src_x + x];
        EXPECT_EQ(dst, expected) << c.rows << "x" << c.cols << " -> " << c.dst_rows << "x" << c.dst_cols;
    }
}

// The last argument is the value every canvas pixel outside the patch gets: after pasting the 10 x
// 10 ramp at row 90, column 40, pixels at the origin, just above the patch and right of it in its
// own rows all read 200.
TEST(CanvasCopy, PasteIntoAFilledCanvas)
{
    const Bytes patch = ramp(10, 10);
    Bytes dst(100 * 100, 3);
    // Row 95 plus 10 rows, or column 91 plus 10 columns, would pass the 100-pixel edge, so both
    // are refused.
    EXPECT_EQ(kv_raster_paste_into(patch.data(), 10, 10, dst.data(), 100, 100, 95, 0, 200), KV_ERR_RANGE);
    EXPECT_EQ(kv_raster_paste_into(patch.data(), 10, 10, dst.data(), 100, 100, 0, 91, 200), KV_ERR_RANGE);
    EXPECT_EQ(dst, Bytes(100 * 100, 3)) << "a refused paste writes nothing";
    ASSERT_EQ(kv_raster_paste_into(patch.data(), 10, 10, dst.data(), 100, 100, 90, 40, 200), KV_OK);
    EXPECT_EQ(window(dst.data(), 100, 90, 40, 10, 10), patch);
    EXPECT_EQ(dst[0], 200);
    EXPECT_EQ(dst[size_t(89) * 100 + 45], 200);
    EXPECT_EQ(dst[size_t(99) * 100 + 50], 200);
}

// Each covered pixel becomes the floored mean of destination and patch, (50 + 100) / 2 = 75 and
// (50 + 7) / 2 = 28; a key of 256 lies outside the 8-bit range, so nothing is skipped. At column
// -1, row -1 only the patch's second row from its second column lands, at (0, 0) and (0, 1); at
// column 1, row 2 only the first row lands, clipped to columns 1 and 2, and its 100 is skipped as
// the key; at column 3 nothing lands.
TEST(CanvasCopy, BlendPatchClipsAndSkipsTheTransparentValue)
{
    const Bytes patch = {100, 7, 100, 7, 100, 7};  // 2 x 3
    struct Case {
        int32_t col, row;
        uint16_t transparent;
        Bytes expected;  // 3 x 3 destination of 50
    };
    const Case cases[] = {
        {0, 0, 256, {75, 28, 75, 28, 75, 28, 50, 50, 50}},
        {0, 0, 7, {75, 50, 75, 50, 75, 50, 50, 50, 50}},
        {-1, -1, 256, {75, 28, 50, 50, 50, 50, 50, 50, 50}},
        {1, 2, 100, {50, 50, 50, 50, 50, 50, 50, 50, 28}},
        {3, 0, 256, {50, 50, 50, 50, 50, 50, 50, 50, 50}},
    };
    for (const Case& c : cases) {
        Bytes dst(9, 50);
        kv_raster_blend_patch(dst.data(), 3, 3, patch.data(), 2, 3, c.col, c.row, c.transparent);
        EXPECT_EQ(dst, c.expected) << c.col << ", " << c.row << " key " << c.transparent;
    }
}

// Reverses the order of the rows in place, each row kept whole, so the middle row of an odd count
// stays: 3 rows of 2 turn 1 2 / 3 4 / 5 6 into 5 6 / 3 4 / 1 2.
TEST(CanvasCopy, MirrorRows)
{
    Bytes odd = {1, 2, 3, 4, 5, 6};
    kv_raster_mirror_rows(odd.data(), 3, 2);
    EXPECT_EQ(odd, (Bytes{5, 6, 3, 4, 1, 2}));
    Bytes even = {1, 2, 3, 4};
    kv_raster_mirror_rows(even.data(), 4, 1);
    EXPECT_EQ(even, (Bytes{4, 3, 2, 1}));
}

// The input is all black, so every non-zero output comes from the whitening; row 4 and row 95 hold
// the outer value 191, which puts the kept area on rows 5 to 94.
TEST(CanvasWhiten, KeepsTheCentredRectangleWithASoftBorder)
{
    // p = 19 on 100 x 100: s = 144, w = h = 90, left = top = 5.
    const Bytes black(100 * 100, 0);
    Bytes out(black.size(), 1);
    ASSERT_EQ(kv_raster_whiten_outside(black.data(), 100, 100, 19, out.data()), KV_OK);
    auto at = [&](int y, int x) { return out[size_t(y) * 100 + size_t(x)]; };
    // The four outermost lines on each side must be fully white along the whole length of the
    // raster.
    for (int i = 0; i < 100; ++i) {
        for (const int j : {0, 3, 96, 99}) {
            ASSERT_EQ(at(i, j), 255) << i << ", " << j;
            ASSERT_EQ(at(j, i), 255) << j << ", " << i;
        }
    }
    // Outer ring 191, inner ring 63, inside 0, then the 3x3 median on the
    // kept area's two-pixel border.
    struct Point {
        int y, x;
        uint8_t value;
    };
    const Point points[] = {
        {4, 50, 191},  {5, 50, 63},  {6, 50, 0},  {50, 4, 191}, {50, 5, 63}, {50, 6, 0},
        {95, 50, 191}, {94, 50, 63}, {93, 50, 0}, {6, 5, 63},   {6, 4, 191}, {50, 50, 0},
    };
    for (const Point& p : points)
        EXPECT_EQ(at(p.y, p.x), p.value) << "(" << p.y << ", " << p.x << ")";
}

TEST(CanvasWhiten, EdgeValuesInPlaceAndRefusals)
{
    const Bytes src = ramp(40, 30);
    Bytes out(src.size(), 1);
    ASSERT_EQ(kv_raster_whiten_outside(src.data(), 40, 30, 0, out.data()), KV_OK);
    EXPECT_EQ(out, src) << "p = 0 copies";
    // p = 101 is refused and the output keeps its fill of 1.
    Bytes untouched(src.size(), 1);
    EXPECT_EQ(kv_raster_whiten_outside(src.data(), 40, 30, 101, untouched.data()), KV_ERR_RANGE);
    EXPECT_EQ(untouched, Bytes(src.size(), 1));
    for (const int fail_at : {1, 2}) {  // the median's work raster, its work rows
        fail_allocation(fail_at);
        Bytes failed(src.size(), 1);
        EXPECT_EQ(kv_raster_whiten_outside(src.data(), 40, 30, 30, failed.data(), failing_alloc),
                  KV_ERR_NO_MEMORY);
        // Only a failure of the first allocation is checked for an untouched output; after the
        // second fails only the status is checked.
        if (fail_at == 1) {
            EXPECT_EQ(failed, Bytes(src.size(), 1)) << "nothing written";
        }
    }
    // Writing into a separate buffer and writing over the source itself must give the same pixels.
    Bytes separate(src.size());
    ASSERT_EQ(kv_raster_whiten_outside(src.data(), 40, 30, 30, separate.data()), KV_OK);
    Bytes in_place = src;
    ASSERT_EQ(kv_raster_whiten_outside(in_place.data(), 40, 30, 30, in_place.data()), KV_OK);
    EXPECT_EQ(in_place, separate);
}

// The bounds count rows and columns inclusively: height 74 = 86 - 13 + 1 and width 84 = 106 - 23 +
// 1. With no light line or no work memory the whole 100 x 120 raster is reported.
TEST(CanvasBounds, DarkRegionWithAMarginOf16)
{
    // White 100 x 120 with a dark rectangle over rows 30..69, columns 40..89.
    Bytes img(100 * 120, 255);
    for (int y = 30; y < 70; ++y)
        for (int x = 40; x < 90; ++x)
            img[size_t(y) * 120 + size_t(x)] = 0;
    struct Case {
        const uint8_t* pixels;
        int fail_at;
        int32_t height, width, top, left;
    };
    const Bytes dark(100 * 120, 0);
    const Case cases[] = {
        {img.data(), 0, 74, 84, 13, 23},   // rows 13..86, columns 23..106
        {dark.data(), 0, 100, 120, 0, 0},  // no light line: the whole raster
        {img.data(), 1, 100, 120, 0, 0},   // no work memory: the whole raster
    };
    for (const Case& c : cases) {
        fail_allocation(c.fail_at ? c.fail_at : -1);
        // All four outputs start at -1, so each case shows that every one of them is written.
        int32_t h = -1, w = -1, t = -1, l = -1;
        kv_raster_region_bounds(c.pixels, 100, 120, &h, &w, &t, &l, failing_alloc);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(t, c.top);
        EXPECT_EQ(l, c.left);
    }
}

}  // namespace

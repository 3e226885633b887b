/*
 * Tests of image objects: resampling and resizing, rotation with origin offsets, percent cropping,
 * the side-by-side merge picture, masked percentile stretching and the enhanced copy. Images and
 * masks are held in unique_ptrs whose deleters call the library release functions, so early ASSERT
 * exits still free them. A helper builds uniform images. A lazy source counts its decode calls,
 * which shows that pixels are decoded once, on first use, and then kept on the image. One test
 * follows the impression type, classifier score, quality result and mask into every derived image,
 * checking that quality and mask become separate objects resized or turned with the pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/kv_image_window.h"
#include "core/kv_mask.h"
#include "core/kv_results.h"
#include "core/kv_transform.h"
#include "image/objects/kv_image_ops.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Lets unique_ptr release an image through kv_image_release at scope exit; MaskDeleter does the
// same for masks.
struct ImageDeleter {
    void operator()(kv_image* image) const { kv_image_release(image); }
};
using Image = std::unique_ptr<kv_image, ImageDeleter>;

struct MaskDeleter {
    void operator()(kv_mask* mask) const { kv_mask_release(mask); }
};
using Mask = std::unique_ptr<kv_mask, MaskDeleter>;

Image make(uint16_t rows, uint16_t cols, uint16_t dpi, uint8_t value = 100)
{
    const Bytes px(std::size_t(rows) * cols, value);
    return Image(kv_image_create(rows, cols, dpi, dpi, px.data(), 7));
}

// A lazy 3 x 4 source (pixel 10 r + c), counting its decodes.
int g_decodes = 0;
// Reports a 3x4 image at 500 dpi with impression type 2 and no context, and returns 0 as its
// status.
kv_status lazy_open(void*, void*, void*, void*, void** ctx, uint16_t* rows, uint16_t* cols, uint16_t* vres,
                    uint16_t* hres, uint32_t* impression)
{
    *ctx = nullptr;
    *rows = 3;
    *cols = 4;
    *vres = *hres = 500;
    *impression = 2;
    return 0;
}
void lazy_release(void*)
{}
// Fills the requested rectangle starting at (r0, c0) with 10 * row + column, stepping stride bytes
// per row, so source (2, 3) holds 23; every call bumps g_decodes.
void lazy_decode(void*, int32_t r0, int32_t c0, int32_t rows, int32_t cols, int32_t stride, uint8_t* dst)
{
    ++g_decodes;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
            dst[r * stride + c] = uint8_t(10 * (r0 + r) + (c0 + c));
}
// The callback table in order: open, release and decode.
const kv_image_source kLazy = {lazy_open, lazy_release, lazy_decode};
}  // namespace

TEST(ImageOps, ResampleAndResizeSizesAndResolutions)
{
    // From 500 to 250 dpi both sizes halve, 300x400 to 150x200, and the uniform 100 pixels stay
    // 100.
    Image src = make(300, 400, 500);
    Image half(kv_image_resample_to_resolution(src.get(), 250, 250));
    ASSERT_TRUE(half);
    EXPECT_EQ(half->rows, 150);
    EXPECT_EQ(half->columns, 200);
    EXPECT_EQ(half->vertical_resolution, 250);
    EXPECT_EQ(half->horizontal_resolution, 250);
    EXPECT_EQ(half->pixels[0], 100);

    // Changing only the height scales only the vertical resolution.
    Image taller(kv_image_resize(src.get(), 301, 400));
    ASSERT_TRUE(taller);
    EXPECT_EQ(taller->vertical_resolution, 501);  // 500 * 301 / 300, truncated
    EXPECT_EQ(taller->horizontal_resolution, 500);

    // resize_ex sets the stated resolutions rather than deriving them from the size change.
    Image ex(kv_image_resize_ex(src.get(), 30, 20, 111, 222));
    ASSERT_TRUE(ex);
    EXPECT_EQ(ex->rows, 30);
    EXPECT_EQ(ex->columns, 20);
    EXPECT_EQ(ex->vertical_resolution, 111);
    EXPECT_EQ(ex->horizontal_resolution, 222);

    EXPECT_EQ(kv_image_resample_to_resolution(nullptr, 250, 250), nullptr);
    EXPECT_EQ(kv_image_resize(nullptr, 1, 1), nullptr);
    EXPECT_EQ(kv_image_resize_ex(nullptr, 1, 1, 1, 1), nullptr);
    // Outside the design, refused rather than divided by zero or wrapped.
    Image no_dpi = make(10, 10, 0);
    // A source resolution of 0 is refused.
    EXPECT_EQ(kv_image_resample_to_resolution(no_dpi.get(), 500, 500), nullptr);
    Image coarse = make(1000, 10, 10);
    // 1000 rows at 10 dpi taken to 1000 dpi would need 1000 * 1000 / 10 = 100000 rows, more than a
    // uint16_t row count holds.
    EXPECT_EQ(kv_image_resample_to_resolution(coarse.get(), 1000, 10), nullptr);  // 100000 rows
}

TEST(ImageOps, AttributesTravelWithTheNewImage)
{
    Image src = make(4, 6, 500);
    kv_image_set_classifier_score(src.get(), 321);
    kv_quality* q = kv_quality_create(55, 12, 3);
    kv_image_set_quality_result(src.get(), q);
    kv_quality_release(q);
    Mask mask(kv_mask_create(4, 6));
    mask->bytes[0] = 0;    // (0, 0) invalid
    mask->bytes[5] = 192;  // (0, 5) flagged
    ASSERT_EQ(kv_image_set_mask(src.get(), mask.get()), KV_OK);

    // Doubling 4x6 to 8x12 turns each mask cell into a 2x2 block.
    Image resized(kv_image_resize(src.get(), 8, 12));
    Image turned(kv_image_rotate(src.get(), 64, nullptr, nullptr));
    Image cropped(kv_image_crop_percent(src.get(), 0));
    for (const Image* image : {&resized, &turned, &cropped}) {
        ASSERT_TRUE(*image);
        kv_image* out = image->get();
        EXPECT_EQ(out->impression_type, 7u);
        EXPECT_EQ(out->classifier_score, 321);
        ASSERT_NE(out->quality, nullptr);
        EXPECT_NE(out->quality, src->quality);  // a copy, not shared
        EXPECT_EQ(out->quality->quality, 55);
        ASSERT_NE(out->mask, nullptr);
        EXPECT_NE(out->mask, src->mask);
        EXPECT_EQ(out->mask->rows, out->rows);
        EXPECT_EQ(out->mask->columns, out->columns);
        EXPECT_EQ(out->pixels_external, 0);
    }
    // Nearest-neighbour mask resize: (0, 0) spreads over the 2 x 2 cells.
    EXPECT_EQ(resized->mask->bytes[0], 0);
    // Index 13 in the 12-column result is (1, 1), still inside the 2x2 block copied from the
    // invalid (0, 0).
    EXPECT_EQ(resized->mask->bytes[13], 0);
    // Index 11 is (0, 11), copied from the flagged source cell (0, 5).
    EXPECT_EQ(resized->mask->bytes[11], 192);
    // Cells the test never set read 128, the value the created mask holds.
    EXPECT_EQ(resized->mask->bytes[2], 128);
    // A quarter turn: (0, 0) goes to (0, rows - 1), (0, 5) to (5, rows - 1).
    EXPECT_EQ(turned->mask->bytes[3], 0);
    // In the 6x4 turned mask, (5, 3) is index 5 * 4 + 3.
    EXPECT_EQ(turned->mask->bytes[5 * 4 + 3], 192);
    EXPECT_EQ(turned->mask->bytes[0], 128);
    // Cells turned in from outside the source are invalid.
    Mask oblique(kv_mask_rotate(mask.get(), 20));
    ASSERT_TRUE(oblique);
    // At angle 20 the corner cell comes from outside the source, so it is marked 0.
    EXPECT_EQ(oblique->bytes[0], 0);
    EXPECT_EQ(kv_mask_rotate(nullptr, 3), nullptr);
    EXPECT_EQ(kv_mask_resize(nullptr, 3, 3), nullptr);
}

TEST(ImageOps, RotateSizesAndOffsets)
{
    Image src = make(300, 400, 500);
    int32_t co = -1, ro = -1;
    // The offsets report where source pixel (0, 0) lands: after a quarter turn of 300x400 it is
    // column 299, row 0.
    Image quarter(kv_image_rotate(src.get(), 64, &co, &ro));
    ASSERT_TRUE(quarter);
    EXPECT_EQ(quarter->rows, 400);
    EXPECT_EQ(quarter->columns, 300);
    EXPECT_EQ(quarter->vertical_resolution, 500);
    EXPECT_EQ(co, 299);
    EXPECT_EQ(ro, 0);
    Image half(kv_image_rotate(src.get(), 128, &co, &ro));
    ASSERT_TRUE(half);
    // After a half turn, (0, 0) lands in the opposite corner: column 399, row 299.
    EXPECT_EQ(co, 399);
    EXPECT_EQ(ro, 299);
    Image oblique(kv_image_rotate(src.get(), 32, nullptr, nullptr));
    ASSERT_TRUE(oblique);
    // An oblique turn leaves the bounding box's corners outside the picture, and they are filled
    // with 255.
    EXPECT_EQ(oblique->pixels[0], 255);  // outside the turned picture: white
    EXPECT_EQ(kv_image_rotate(nullptr, 0, nullptr, nullptr), nullptr);
}

TEST(ImageOps, CropPercent)
{
    Bytes px(20 * 30);
    for (std::size_t i = 0; i < px.size(); ++i)
        px[i] = uint8_t(i % 200);
    Image src(kv_image_create(20, 30, 500, 500, px.data(), 7));
    Image same(kv_image_crop_percent(src.get(), 0));
    ASSERT_TRUE(same);
    EXPECT_EQ(Bytes(same->pixels, same->pixels + px.size()), px);
    EXPECT_EQ(same->mask, nullptr);  // a source without a mask gives none
    // A 50 percent crop whitens the outer pixel (0, 0) but keeps the centre (10, 15).
    Image cut(kv_image_crop_percent(src.get(), 50));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->pixels[0], 255);
    EXPECT_EQ(cut->pixels[10 * 30 + 15], px[10 * 30 + 15]);
    // Percentages above 100 are refused.
    EXPECT_EQ(kv_image_crop_percent(src.get(), 101), nullptr);
    EXPECT_EQ(kv_image_crop_percent(nullptr, 0), nullptr);
}

TEST(ImageOps, LazySourceIsDecodedOnceAndKeepsItsPixels)
{
    g_decodes = 0;
    Image lazy(kv_image_create_lazy(&kLazy, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(lazy);
    // A lazy image has no pixels until an operation needs them.
    EXPECT_EQ(lazy->pixels, nullptr);
    Image turned(kv_image_rotate(lazy.get(), 128, nullptr, nullptr));
    ASSERT_TRUE(turned);
    // The rotation triggered exactly one decode, covering the whole image, and the pixels then
    // stay attached to the source.
    EXPECT_EQ(g_decodes, 1);
    ASSERT_NE(lazy->pixels, nullptr);
    // A half turn puts source (2, 3), value 10 * 2 + 3 = 23, first.
    EXPECT_EQ(turned->pixels[0], 23);  // the last source pixel comes first
    Image resized(kv_image_resize(lazy.get(), 3, 4));
    ASSERT_TRUE(resized);
    // The second operation reuses the decoded pixels, so the counter stays at 1; index 5 of the
    // 4-column result is (1, 1), value 11.
    EXPECT_EQ(g_decodes, 1);
    EXPECT_EQ(resized->pixels[5], 11);
}

TEST(ImageOps, MergePicture)
{
    // a all 200, b all 100, both 20 x 20. The picture: a over b (50 rows,
    // centred in 60) beside the 60 x 60 canvas, 2 columns apart; the canvas
    // holds a from (20, 20) and b averaged onto it where it lands. Framing
    // blackens the images' outer rings too.
    Image a = make(20, 20, 500, 200), b = make(20, 20, 500, 100);
    // Canvas coordinates start 22 columns in, past a's 20 columns and the 2-column gap; the
    // picture is 20 + 2 + 60 = 82 columns wide.
    const auto canvas_px = [](const kv_image* m, int r, int c) { return m->pixels[r * m->columns + 22 + c]; };

    kv_transform* identity = kv_transform_create(0, 0, 0);
    Image same(kv_image_merge(a.get(), b.get(), identity));
    kv_transform_release(identity);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->rows, 60);
    EXPECT_EQ(same->columns, 82);
    // Where b lands on a, the two are averaged: (200 + 100) / 2 = 150.
    EXPECT_EQ(canvas_px(same.get(), 21, 21), 150);  // b's pixels on a's
    EXPECT_EQ(canvas_px(same.get(), 38, 38), 150);
    EXPECT_EQ(canvas_px(same.get(), 19, 19), 0);  // the frames coincide
    EXPECT_EQ(canvas_px(same.get(), 20, 20), 0);
    EXPECT_EQ(canvas_px(same.get(), 41, 41), 254);  // white margin, pasted as 254
    // The angle 0 at (5, 5) in white on black: glyph cell 1 white, cell 0 black.
    EXPECT_EQ(same->pixels[5 * 82 + 6], 255);
    EXPECT_EQ(same->pixels[5 * 82 + 5], 0);

    // dx 7, dy -2: b lands where the inverse moves it, 7 left and 2 down.
    kv_transform* shift = kv_transform_create(7, -2, 0);
    Image moved(kv_image_merge(a.get(), b.get(), shift));
    kv_transform_release(shift);
    ASSERT_TRUE(moved);
    // Column 14 lies left of a's column 20 but inside b.
    EXPECT_EQ(canvas_px(moved.get(), 23, 14), 100);  // b alone on the margin
    EXPECT_EQ(canvas_px(moved.get(), 23, 21), 150);
    // Column 36 lies right of b's last column, 32, so only a contributes.
    EXPECT_EQ(canvas_px(moved.get(), 25, 36), 200);  // right of b: a alone
    EXPECT_EQ(moved->pixels[15 * 82 + 5], 255);      // "7": cell 0 set
    EXPECT_EQ(moved->pixels[28 * 82 + 6], 255);      // the minus of "-2"
    EXPECT_EQ(moved->pixels[28 * 82 + 5], 0);

    kv_transform* t = kv_transform_create(0, 0, 0);
    // A null first image, second image or transform each give no picture.
    EXPECT_EQ(kv_image_merge(nullptr, b.get(), t), nullptr);
    EXPECT_EQ(kv_image_merge(a.get(), nullptr, t), nullptr);
    EXPECT_EQ(kv_image_merge(a.get(), b.get(), nullptr), nullptr);
    kv_transform_release(t);
}

TEST(ImageOps, StretchPercentileMasked)
{
    // 4 x 4 in blocks of 2; only block (0, 0) = {10, 20 / 30, 40} counts.
    const Bytes src = {10, 20, 0, 255, 30, 40, 25, 100, 9, 11, 50, 60, 41, 200, 70, 80};
    const Bytes map = {1, 0, 0, 0};
    Bytes out(16);
    // p = 0: limits 10 and 40, range 30.
    kv_raster_stretch_percentile_masked(src.data(), 4, 4, 0, map.data(), 2, 2, 2, out.data());
    // Output is (v - 10) * 255 / 30, truncated and clamped to 0..255: 20 gives 85, 25 gives 127,
    // 11 gives 8, and 0 clamps to 0.
    EXPECT_EQ(out, (Bytes{0, 85, 0, 255, 170, 255, 127, 255, 0, 8, 255, 255, 255, 255, 255, 255}));
    // p above 99: the full range, a copy.
    kv_raster_stretch_percentile_masked(src.data(), 4, 4, 100, map.data(), 2, 2, 2, out.data());
    EXPECT_EQ(out, src);
    // Equal limits: low - 1 and range 1; both 0: low 0 and range 1.
    const Bytes flat = {50, 50, 49, 51, 50, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The counted block {50, 50, 49, 51} at 10 percent has equal limits, so with low 49 and range
    // 1 the 49 maps to 0 and both 50 and 51 saturate at 255.
    kv_raster_stretch_percentile_masked(flat.data(), 4, 4, 10, map.data(), 2, 2, 2, out.data());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{255, 255, 0, 255}));
    const Bytes zeros = {0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Limits of 0 give low 0 and range 1, so 0 stays 0 while 3 and 1 saturate at 255.
    kv_raster_stretch_percentile_masked(zeros.data(), 4, 4, 10, map.data(), 2, 2, 2, out.data());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0, 0, 255, 255}));
    // In place.
    Bytes inplace = src;
    // In place, the stretch gives the same 85 for the 20 at index 1.
    kv_raster_stretch_percentile_masked(inplace.data(), 4, 4, 0, map.data(), 2, 2, 2, inplace.data());
    EXPECT_EQ(inplace[1], 85);
}

TEST(ImageOps, EnhancedCopy)
{
    // Without a finger: all 254, same size, attributes as documented.
    Image blank = make(40, 48, 500, 130);
    kv_image_set_classifier_score(blank.get(), 5);
    kv_quality* q = kv_quality_create(50, 1, 1);
    kv_image_set_quality_result(blank.get(), q);
    kv_quality_release(q);
    Mask mask(kv_mask_create(40, 48));
    ASSERT_EQ(kv_image_set_mask(blank.get(), mask.get()), KV_OK);
    // Without ridges the copy is all 254; the classifier score is reset to none and the quality
    // result is dropped, but the mask is copied.
    Image flat(kv_image_enhance_copy(blank.get()));
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->rows, 40);
    EXPECT_EQ(flat->columns, 48);
    EXPECT_EQ(Bytes(flat->pixels, flat->pixels + 40 * 48), Bytes(40 * 48, 254));
    EXPECT_EQ(flat->classifier_score, KV_CLASSIFIER_SCORE_NONE);
    EXPECT_EQ(flat->quality, nullptr);
    ASSERT_NE(flat->mask, nullptr);
    EXPECT_NE(flat->mask, blank->mask);

    // Ridges: enhanced, never white.
    Bytes px(64 * 72);
    for (std::size_t i = 0; i < px.size(); ++i)
        px[i] = (i % 72) / 3 % 2 ? 170 : 80;
    Image ridges(kv_image_create(64, 72, 500, 500, px.data(), 7));
    Image enhanced(kv_image_enhance_copy(ridges.get()));
    ASSERT_TRUE(enhanced);
    const Bytes e(enhanced->pixels, enhanced->pixels + px.size());
    // The enhanced ridges never reach 255; the light ones stop at 254.
    EXPECT_EQ(std::count(e.begin(), e.end(), 255), 0);
    EXPECT_GT(std::count(e.begin(), e.end(), 254), 0);  // the stretch saturates the light ridges
    EXPECT_GT(std::count(e.begin(), e.end(), 0), 0);
    EXPECT_EQ(enhanced->impression_type, 7u);
    EXPECT_EQ(kv_image_enhance_copy(nullptr), nullptr);
}

// Windows, tiles, re-orientation, inversion, filter steps, paste and
// concatenation of images, and the raster utilities under them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/kv_image.h"
#include "core/kv_image_raster.h"
#include "core/kv_image_window.h"
#include "core/kv_mask.h"
#include "core/kv_results.h"

namespace {

// An image whose pixel (r, c) is (r * 7 + c) modulo 251 (never 255).
kv_image* pattern_image(uint16_t rows, uint16_t columns)
{
    // size_t{rows} widens before multiplying, so the buffer size is computed as a size_t.
    std::vector<uint8_t> px(size_t{rows} * columns);
    for (uint16_t r = 0; r < rows; ++r)
        for (uint16_t c = 0; c < columns; ++c)
            px[size_t{r} * columns + c] = static_cast<uint8_t>((r * 7 + c) % 251);
    // The pixels are copied, so px may go out of scope. Impression type 3 lets the crop tests see
    // it carried over.
    return kv_image_create(rows, columns, 500, 500, px.data(), 3);
}

// Expected value at (r, c) of pattern_image, used to check the pixels of derived images.
uint8_t pattern(int r, int c)
{
    return static_cast<uint8_t>((r * 7 + c) % 251);
}

uint8_t at(const kv_image* img, int r, int c)
{
    // Reads row-major pixel (r, c) using the image's own column count, so it works for any derived
    // image.
    return img->pixels[size_t(r) * img->columns + c];
}

std::string text(const uint8_t* p, size_t n)
{
    return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

TEST(ImageWindow, CropCentredCutsAndPads)
{
    kv_image* img = pattern_image(101, 100);
    // One surplus row cannot be split in half, so window (99, 99) still matches source (99, 99).
    kv_image* cut = kv_image_crop_centred(img, 100, 100);  // first row 0: the last row goes
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->rows, 100);
    EXPECT_EQ(at(cut, 0, 0), pattern(0, 0));
    EXPECT_EQ(at(cut, 99, 99), pattern(99, 99));

    // Growing 101 rows to 102 keeps source rows 0 to 100 at the same indices, and row 101 is
    // white.
    kv_image* padded = kv_image_crop_centred(img, 102, 100);  // a white row at the bottom only
    ASSERT_NE(padded, nullptr);
    EXPECT_EQ(at(padded, 0, 5), pattern(0, 5));
    EXPECT_EQ(at(padded, 100, 5), pattern(100, 5));
    EXPECT_EQ(at(padded, 101, 5), 255);

    // Asking for the current size returns the same object with its count raised, so it is released
    // once more in the loop below.
    kv_image* same = kv_image_crop_centred(img, 101, 100);
    EXPECT_EQ(same, img);  // the image itself, one more reference
    EXPECT_EQ(img->refcount, 2u);

    for (kv_image* i : {img, cut, padded, same})
        kv_image_release(i);
}

TEST(ImageWindow, CropKeepsAttributesAndCutsTheMask)
{
    kv_image* img = pattern_image(10, 10);
    kv_image_set_classifier_score(img, 12);
    kv_quality* q = kv_quality_create(50, 10, 1);
    kv_image_set_quality_result(img, q);
    kv_quality_release(q);
    kv_image_get_mask(img)->bytes[0] = 0;

    // Offset (-1, -1) puts source (0, 0) at window (1, 1), and window row 0 and column 0 fall
    // outside and are white. Resolution and impression type carry over, but the score resets to -1
    // and no quality result is kept.
    kv_image* win = kv_image_crop(img, 4, 4, -1, -1);
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->vertical_resolution, 500);
    EXPECT_EQ(win->impression_type, 3u);
    EXPECT_EQ(win->classifier_score, -1);
    EXPECT_EQ(win->quality, nullptr);
    EXPECT_EQ(at(win, 0, 0), 255);
    EXPECT_EQ(at(win, 1, 1), pattern(0, 0));
    // The mask is cut the same way. Window byte 5 is (1, 1) in a 4-wide window, so it holds the
    // source's zeroed byte, and bytes outside the source read 128.
    ASSERT_NE(win->mask, nullptr);
    EXPECT_EQ(win->mask->bytes[0], 128);  // outside: valid
    EXPECT_EQ(win->mask->bytes[5], 0);    // the source's (0, 0)

    kv_image* outside = kv_image_crop(img, 3, 5, 50, -40);  // nowhere near the image
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(outside->rows, 3);
    EXPECT_EQ(outside->columns, 5);
    // All 3 x 5 = 15 pixels must be white.
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(outside->pixels[i], 255);

    EXPECT_EQ(kv_image_crop(nullptr, 0, 0, 0, 0), nullptr);
    for (kv_image* i : {img, win, outside})
        kv_image_release(i);
}

TEST(ImageWindow, FullWidthCropOfScratchImageSharesRowsAndKeepsItAlive)
{
    std::vector<uint8_t> px(20 * 8);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>(i);
    // flag 1 and copy 1: the image owns a copy of px but is marked as scratch, which lets
    // full-width windows point into its rows.
    kv_image* scratch = kv_image_create_ex(20, 8, 500, 500, px.data(), 29, /*flag=*/1, nullptr, nullptr, 1);
    ASSERT_NE(scratch, nullptr);
    kv_image* win = kv_image_crop(scratch, 5, 8, 10, 0);
    ASSERT_NE(win, nullptr);
    // A full-width window at row 10 starts 10 * 8 = 80 bytes into the source. It counts as
    // external pixels, is itself unflagged, and holds a reference on the source, raising its count
    // to 2.
    EXPECT_EQ(win->pixels, scratch->pixels + 10 * 8);
    EXPECT_EQ(win->pixels_external, 1);
    EXPECT_EQ(win->flag, 0u);
    EXPECT_EQ(scratch->refcount, 2u);

    // Releasing the source first: its pixels live on until the window goes
    // (the sanitizer would report a use after free or a leak otherwise).
    kv_image_release(scratch);
    // Window (4, 7) is source row 14, column 7, whose value is 14 * 8 + 7 = 119.
    EXPECT_EQ(at(win, 4, 7), 14 * 8 + 7);
    kv_image_release(win);

    // An unflagged image never shares.
    kv_image* kept = kv_image_create(20, 8, 500, 500, px.data(), 29);
    kv_image* copy = kv_image_crop(kept, 5, 8, 10, 0);
    // A copied window: it does not point into the source, and the source gains no reference.
    EXPECT_NE(copy->pixels, kept->pixels + 10 * 8);
    EXPECT_EQ(kept->refcount, 1u);
    kv_image_release(copy);
    kv_image_release(kept);
}

namespace {

// Counts decodes and records the size of the last window, so a crop can be shown to decode only
// its overlap.
struct WindowSource {
    int decodes = 0;
    int32_t last_rows = 0, last_columns = 0;
};

// Always succeeds with a 10 x 10 picture at 500 on both axes, and the context is the WindowSource.
kv_status window_open(void* arg1, void*, void*, void*, void** ctx, uint16_t* rows, uint16_t* cols,
                      uint16_t* vres, uint16_t* hres, uint32_t* impression)
{
    *ctx = arg1;
    *rows = 10;
    *cols = 10;
    *vres = *hres = 500;
    *impression = 29;
    return 0;
}

// Nothing to free, because the WindowSource lives in the test.
void window_release(void*)
{}

// Fills the requested window with pattern values for its absolute source coordinates and records
// its size.
void window_decode(void* ctx, int32_t r0, int32_t c0, int32_t rows, int32_t cols, int32_t stride,
                   uint8_t* dst)
{
    auto* src = static_cast<WindowSource*>(ctx);
    ++src->decodes;
    src->last_rows = rows;
    src->last_columns = cols;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
            dst[r * stride + c] = pattern(r0 + r, c0 + c);
}

const kv_image_source kWindowSource = {window_open, window_release, window_decode};

}  // namespace

TEST(ImageWindow, CropOfLazyImageDecodesOnlyTheOverlap)
{
    WindowSource src;
    kv_image* lazy = kv_image_create_lazy(&kWindowSource, &src, nullptr, nullptr, nullptr);
    // A 4 x 4 window at (8, -2) overlaps source rows 8 to 9 and columns 0 to 1, so only a 2 x 2
    // decode is requested. Window column 2 is source column 0, and window row 2 is source row 10,
    // past the image, so it is white.
    kv_image* win = kv_image_crop(lazy, 4, 4, 8, -2);
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(src.decodes, 1);
    EXPECT_EQ(src.last_rows, 2);
    EXPECT_EQ(src.last_columns, 2);
    EXPECT_EQ(lazy->pixels, nullptr);  // the image itself stays undecoded
    EXPECT_EQ(at(win, 0, 1), 255);
    EXPECT_EQ(at(win, 0, 2), pattern(8, 0));
    EXPECT_EQ(at(win, 1, 3), pattern(9, 1));
    EXPECT_EQ(at(win, 2, 2), 255);
    kv_image_release(win);
    kv_image_release(lazy);
}

TEST(ImageWindow, SplitOverlapsTilesToCoverTheRegion)
{
    kv_image* img = pattern_image(180, 200);
    // A 2 by 2 grid of 100 x 100 tiles plus a centre tile gives 5 tiles. The centre starts at
    // ((180 - 100) / 2, (200 - 100) / 2) = (40, 50), and 3 by 2 plus centre gives 7.
    const kv_tiling tiling = {2, 2, 100, 100, 1};
    EXPECT_EQ(kv_tiling_count(&tiling), 5u);
    kv_image* tiles[5];
    ASSERT_EQ(kv_image_split(img, &tiling, tiles), KV_OK);
    // The centre tile first, then row by row; tile rows start at 0 and 80
    // (overlap 20), tile columns at 0 and 100.
    const int origin[5][2] = {{40, 50}, {0, 0}, {0, 100}, {80, 0}, {80, 100}};
    for (int t = 0; t < 5; ++t) {
        SCOPED_TRACE(t);
        ASSERT_NE(tiles[t], nullptr);
        EXPECT_EQ(tiles[t]->rows, 100);
        EXPECT_EQ(tiles[t]->columns, 100);
        EXPECT_EQ(at(tiles[t], 0, 0), pattern(origin[t][0], origin[t][1]));
        EXPECT_EQ(at(tiles[t], 99, 99), pattern(origin[t][0] + 99, origin[t][1] + 99));
        kv_image_release(tiles[t]);
    }
    EXPECT_EQ(img->refcount, 1u);  // no tile holds the image any more
    kv_image_release(img);

    const kv_tiling three_by_two = {3, 2, 10, 10, 1};
    EXPECT_EQ(kv_tiling_count(&three_by_two), 7u);
}

TEST(ImageWindow, SplitRefusesImpossibleTilings)
{
    kv_image* img = pattern_image(50, 50);
    kv_image* tiles[4] = {img, img, img, img};
    // A tile side of 60 cannot fit a 50 x 50 image. The first output slot, preloaded with img,
    // comes back null.
    const kv_tiling too_big = {2, 2, 60, 10, 0};
    EXPECT_EQ(kv_image_split(img, &too_big, tiles), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(tiles[0], nullptr);  // outputs cleared
    // A zero in the grid count is refused too, as are a null tiling and a null image.
    const kv_tiling empty = {0, 2, 10, 10, 0};
    EXPECT_EQ(kv_image_split(img, &empty, tiles), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_image_split(img, nullptr, tiles), KV_ERR_BAD_ARGUMENT);
    const kv_tiling fine = {2, 2, 10, 10, 0};
    EXPECT_EQ(kv_image_split(nullptr, &fine, tiles), KV_ERR_BAD_ARGUMENT);
    kv_image_release(img);
}

TEST(ImageWindow, SplitOfScratchImageSharesFullWidthTiles)
{
    // A 40 x 10 scratch image is split into four full-width strips of 10 rows. Strip 2 points 2 *
    // 10 * 10 = 200 bytes into the image, and each strip holds a reference, so the count reaches
    // 5.
    kv_image* img = kv_image_create_ex(40, 10, 500, 500, nullptr, 29, 1, nullptr, nullptr, 1);
    const kv_tiling strips = {4, 1, 10, 10, 0};
    kv_image* tiles[4];
    ASSERT_EQ(kv_image_split(img, &strips, tiles), KV_OK);
    EXPECT_EQ(tiles[2]->pixels, img->pixels + 200);
    EXPECT_EQ(img->refcount, 5u);
    kv_image_release(img);  // the strips keep it alive
    for (kv_image* t : tiles)
        kv_image_release(t);
}

TEST(ImageWindow, ReorientModes)
{
    const uint8_t px[6] = {'a', 'b', 'c', 'd', 'e', 'f'};  // rows "abc", "def"
    struct Case {
        int mode;
        uint16_t rows, columns;
        const char* expected;
    } cases[] = {
        {1, 2, 3, "cbafed"}, {2, 2, 3, "defabc"}, {3, 2, 3, "fedcba"},
        {4, 3, 2, "daebfc"}, {5, 3, 2, "cfbead"}, {0, 2, 3, "abcdef"},
    };
    // The resolutions differ (500 and 254), so the side-swapping modes 4 and 5 can be seen
    // swapping them too, and the zeroed mask byte under 'a' is followed through every mode.
    kv_image* img = kv_image_create(2, 3, 500, 254, px, 29);
    kv_image_get_mask(img)->bytes[0] = 0;  // at 'a'
    kv_quality* q = kv_quality_create(70, 5, 0);
    kv_image_set_quality_result(img, q);
    kv_image_set_classifier_score(img, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        uint8_t raster[6];
        // The raster routine and the image method must agree for each mode; mode 0 keeps the order
        // unchanged.
        kv_raster_reorient(px, 2, 3, c.mode, raster);
        EXPECT_EQ(text(raster, 6), c.expected);

        kv_image* r = kv_image_reorient(img, c.mode);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->rows, c.rows);
        EXPECT_EQ(r->columns, c.columns);
        EXPECT_EQ(text(r->pixels, 6), c.expected);
        EXPECT_EQ(r->vertical_resolution, c.rows == 2 ? 500 : 254);
        // The mask follows the pixels.
        const size_t a = std::string(c.expected).find('a');
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(r->mask->bytes[i], i == a ? 0 : 128);
        // The result points at the same quality object, not a copy, and keeps the score.
        EXPECT_EQ(r->quality, q);
        EXPECT_EQ(r->classifier_score, 9);
        kv_image_release(r);
    }
    kv_quality_release(q);
    kv_image_release(img);
}

TEST(ImageWindow, InvertComplementsAndCopiesMaskAndQuality)
{
    const uint8_t px[4] = {0, 1, 254, 255};
    kv_image* img = kv_image_create(2, 2, 500, 500, px, 29);
    kv_image_get_mask(img);
    kv_quality* q = kv_quality_create(70, 5, 0);
    kv_image_set_quality_result(img, q);
    kv_quality_release(q);
    // Each pixel becomes 255 minus itself. Unlike reorient, invert gives the result its own mask
    // and quality objects with equal values.
    kv_image* inv = kv_image_invert(img);
    ASSERT_NE(inv, nullptr);
    const uint8_t expected[4] = {255, 254, 1, 0};
    EXPECT_EQ(std::memcmp(inv->pixels, expected, 4), 0);
    EXPECT_NE(inv->mask, img->mask);
    EXPECT_NE(inv->quality, img->quality);
    EXPECT_EQ(kv_image_get_quality(inv), 70);
    kv_image_release(inv);
    kv_image_release(img);
    EXPECT_EQ(kv_image_invert(nullptr), nullptr);

    // An image without pixels has nothing to invert.
    kv_image* empty = kv_image_wrap(2, 2, 500, 500, nullptr, 29);
    EXPECT_EQ(kv_image_invert(empty), nullptr);
    // Reorient refuses an image without pixels in the same way.
    EXPECT_EQ(kv_image_reorient(empty, 4), nullptr);
    kv_image_release(empty);
}

namespace {

// A filter step that adds one to every pixel, checks the usable map and hands
// back a map that excludes the first column.
kv_status add_one_step(void* ctx, const uint8_t* src, const uint8_t* map, uint16_t rows, uint16_t cols,
                       uint16_t resolution, uint8_t* dst, uint8_t** map_out)
{
    // ctx collects the resolution passed in and the first byte of the input map, or -1 when no map
    // is given.
    auto* seen = static_cast<std::vector<int>*>(ctx);
    seen->push_back(resolution);
    seen->push_back(map ? map[0] : -1);
    for (int i = 0; i < rows * cols; ++i)
        dst[i] = static_cast<uint8_t>(src[i] + 1);
    // The output map comes from malloc and is never freed by the test. 0 marks column 0 as
    // unusable and 1 marks the rest.
    auto* out = static_cast<uint8_t*>(std::malloc(size_t(rows) * cols));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            out[r * cols + c] = c == 0 ? 0 : 1;
    *map_out = out;
    return KV_OK;
}

kv_status failing_step(void*, const uint8_t*, const uint8_t*, uint16_t rows, uint16_t cols, uint16_t,
                       uint8_t*, uint8_t** map_out)
{
    // A failing step may still have made an output map; it must not leak.
    *map_out = static_cast<uint8_t*>(std::malloc(size_t(rows) * cols));
    // This nonzero status makes kv_image_filter return null.
    return 4;
}

}  // namespace

TEST(ImageWindow, FilterStepNarrowsTheMask)
{
    const uint8_t px[4] = {10, 20, 30, 40};
    kv_image* img = kv_image_create(2, 2, 508, 500, px, 29);
    kv_image_set_classifier_score(img, 3);
    std::vector<int> seen;

    // The step receives 508, the vertical resolution. With no mask it sees no map (-1), and the
    // result gets a mask built from the step's map: 0 at column 0 and 128 at column 1.
    kv_image* plain = kv_image_filter(img, &seen, add_one_step);  // no mask: one is made
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(seen, (std::vector<int>{508, -1}));
    EXPECT_EQ(plain->pixels[3], 41);
    EXPECT_EQ(plain->classifier_score, 3);
    ASSERT_NE(plain->mask, nullptr);
    EXPECT_EQ(plain->mask->bytes[0], 0);
    EXPECT_EQ(plain->mask->bytes[1], 128);
    EXPECT_EQ(img->mask, nullptr);  // the input is unchanged

    // The input mask now reads 128, 0, 192, 128, and the step sees 255 for the first byte. Where
    // the step's map is 0 (indices 0 and 2) the 128 bit is cleared and 64 survives. Index 1 stays
    // 0 from the input, and index 3 keeps 128.
    kv_image_get_mask(img)->bytes[1] = 0;
    kv_image_get_mask(img)->bytes[2] = 128 | 64;
    seen.clear();
    kv_image* masked = kv_image_filter(img, &seen, add_one_step);
    ASSERT_NE(masked, nullptr);
    EXPECT_EQ(seen, (std::vector<int>{508, 255}));
    const uint8_t expected[4] = {0, 0, 64, 128};
    EXPECT_EQ(std::memcmp(masked->mask->bytes, expected, 4), 0);

    // A failing step gives null, and so does a null image.
    EXPECT_EQ(kv_image_filter(img, nullptr, failing_step), nullptr);
    EXPECT_EQ(kv_image_filter(nullptr, nullptr, add_one_step), nullptr);
    for (kv_image* i : {img, plain, masked})
        kv_image_release(i);
}

TEST(ImageWindow, PasteBlendsAndSharesTheMask)
{
    const uint8_t a_px[4] = {100, 255, 100, 100};
    const uint8_t b_px[4] = {50, 60, 255, 71};
    kv_image* a = kv_image_create(2, 2, 500, 500, a_px, 29);
    kv_image_get_mask(a);
    kv_image* b = kv_image_create(2, 2, 500, 500, b_px, 29);
    // Each pixel is (a >> 1) + (b >> 1) unless one side is 255, in which case the other side's
    // value is taken. 50 + 25 = 75, 255 against 60 gives 60, 100 against 255 gives 100, and 50 +
    // 35 = 85. The result shares a's mask object.
    kv_image* p = kv_image_paste(a, b, 0, 0);
    ASSERT_NE(p, nullptr);
    const uint8_t expected[4] = {75, 60, 100, 85};  // (a >> 1) + (b >> 1); white yields
    EXPECT_EQ(std::memcmp(p->pixels, expected, 4), 0);
    EXPECT_EQ(p->mask, a->mask);
    // a's 255 takes b's 71, b's 255 leaves a's 100, and a's second row has nothing over it.
    kv_image* shifted = kv_image_paste(a, b, 0, -1);  // b's second row lands on a's first
    const uint8_t expected_shift[4] = {100, 71, 100, 100};
    EXPECT_EQ(std::memcmp(shifted->pixels, expected_shift, 4), 0);
    for (kv_image* i : {a, b, p, shifted})
        kv_image_release(i);
}

TEST(ImageWindow, PastePatchAndPasteAt)
{
    kv_image* base = pattern_image(4, 4);
    kv_image_get_mask(base);
    const uint8_t patch_px[4] = {1, 255, 3, 4};
    kv_image* patch = kv_image_create(2, 2, 500, 500, patch_px, 29);
    kv_image_get_mask(patch)->bytes[0] = 0;

    // Only patch (0, 0), with value 1, fits at (3, 3). Its zero mask byte reaches the result's
    // byte 15 while base's mask is untouched, so the result has its own mask.
    kv_image* over = kv_image_paste_patch(base, patch, 3, 3);  // clipped to (3, 3)
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(at(over, 3, 3), 1);
    EXPECT_EQ(over->mask->bytes[15], 0);
    EXPECT_EQ(base->mask->bytes[15], 128);

    // paste_patch leaves the base value under a 255 patch pixel, whereas paste_at writes 254
    // there.
    kv_image* skip = kv_image_paste_patch(base, patch, 0, 0);
    EXPECT_EQ(at(skip, 0, 1), pattern(0, 1));  // white patch pixel skipped
    kv_image* every = kv_image_paste_at(base, patch, 0, 0);
    EXPECT_EQ(at(every, 0, 1), 254);  // pasted as 254
    EXPECT_EQ(at(every, 1, 1), 4);
    EXPECT_EQ(patch->pixels[1], 255);  // the patch is unchanged
    // A null patch yields null.
    EXPECT_EQ(kv_image_paste_at(base, nullptr, 0, 0), nullptr);

    for (kv_image* i : {base, patch, over, skip, every})
        kv_image_release(i);
}

TEST(ImageWindow, ConcatenateSideBySideAndAbove)
{
    kv_image* a = pattern_image(4, 3);
    kv_image* b = pattern_image(2, 5);
    // The third argument is the gap: 3 + 2 + 5 = 10 columns at the taller height of 4. The shorter
    // b is centred (4 - 2) / 2 = 1 row down, and the valid coverage reads 100.
    kv_image* side = kv_image_concatenate(a, b, 2, 0);
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(side->rows, 4);
    EXPECT_EQ(side->columns, 3 + 2 + 5);
    EXPECT_EQ(at(side, 3, 2), pattern(3, 2));
    EXPECT_EQ(at(side, 0, 3), 255);  // the gap
    EXPECT_EQ(at(side, 0, 5), 254);  // b padded above (centred) with white, pasted as 254
    EXPECT_EQ(at(side, 1, 5), pattern(0, 0));
    ASSERT_NE(side->mask, nullptr);
    EXPECT_EQ(kv_mask_get_valid_coverage(side->mask), 100u);

    // Fourth argument 1 stacks a over b with a 1-row gap, giving 4 + 1 + 2 = 7 rows at b's width
    // of 5. a is centred (5 - 3) / 2 = 1 column in, and b starts at row 5.
    kv_image* above = kv_image_concatenate(a, b, 1, 1);
    ASSERT_NE(above, nullptr);
    EXPECT_EQ(above->rows, 4 + 1 + 2);
    EXPECT_EQ(above->columns, 5);
    EXPECT_EQ(at(above, 0, 1), pattern(0, 0));  // a centred in width 5
    EXPECT_EQ(at(above, 5, 4), pattern(0, 4));
    EXPECT_EQ(kv_image_concatenate(a, nullptr, 0, 0), nullptr);
    for (kv_image* i : {a, b, side, above})
        kv_image_release(i);
}

TEST(ImageWindow, AddBorderFramesInBlack)
{
    kv_image* img = pattern_image(4, 5);
    // The size grows from 4 x 5 to 6 x 7 with the source shifted by one. The check expects 0 on
    // rows 0, 1, 4, 5 and columns 0, 1, 5, 6, so only source rows 1 to 2 and columns 1 to 3
    // appear, at (r - 1, c - 1).
    kv_image* framed = kv_image_add_border(img);
    ASSERT_NE(framed, nullptr);
    EXPECT_EQ(framed->rows, 6);
    EXPECT_EQ(framed->columns, 7);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 7; ++c) {
            const bool ring = r < 2 || r > 3 || c < 2 || c > 4;
            EXPECT_EQ(at(framed, r, c), ring ? 0 : pattern(r - 1, c - 1)) << r << "," << c;
        }
    kv_image_release(framed);
    kv_image_release(img);
}

TEST(ImageWindow, RasterUtilities)
{
    // Paste with a transparent value skips it; 256 copies every pixel.
    uint8_t dst[4] = {1, 2, 3, 4};
    const uint8_t patch[4] = {255, 9, 255, 8};
    // 255 skips patch bytes 0 and 2, so dst becomes 1, 9, 3, 8. No byte equals 256, so the second
    // paste copies all four.
    kv_raster_paste(dst, 2, 2, patch, 2, 2, 0, 0, 255);
    EXPECT_EQ(text(dst, 4), text((const uint8_t*)"\x01\x09\x03\x08", 4));
    kv_raster_paste(dst, 2, 2, patch, 2, 2, 0, 0, 256);
    EXPECT_EQ(text(dst, 4), text(patch, 4));

    // Copy of a window that hangs off the source leaves the rest alone.
    const uint8_t src[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    uint8_t win[4] = {'.', '.', '.', '.'};
    // A 2 x 2 window at (1, 2) of the 2 x 3 source covers only source (1, 2), which is 'f'.
    kv_raster_copy_rect(src, 2, 3, 2, 2, 1, 2, win);
    EXPECT_EQ(text(win, 4), "f...");

    uint8_t canvas[5 * 5];
    std::memset(canvas, '.', sizeof canvas);
    // The expected canvas fits an outline at column 3, row -1, width 4, height 3. The bottom edge
    // on row 1 shows at columns 3 to 4, the left edge shows on rows 0 to 1, and the interior (0,
    // 4) stays '.'.
    kv_raster_draw_rect(canvas, 5, 5, 3, -1, 4, 3, '#');  // clipped at the right and top
    EXPECT_EQ(text(canvas, 25), "...#."
                                "...##"
                                "....."
                                "....."
                                ".....");

    uint8_t inv[3];
    const uint8_t grey[3] = {0, 100, 255};
    kv_raster_invert(grey, 1, 3, inv);
    // 255 - 100 = 155.
    EXPECT_EQ(inv[1], 155);
}

// The image object: constructors and where their pixels live, the lazy source,
// accessors, the pixel state and the rules for dropping pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "core/kv_image.h"
#include "core/kv_mask.h"
#include "core/kv_results.h"

namespace {

// Counts the calls of a free function through its context.
void count_call(void* ctx)
{
    // The context must point to an int; each call adds one, so a test can read back how many times
    // an image invoked the free function it was given.
    ++*static_cast<int*>(ctx);
}

// A lazy source over a fixed 3 x 4 picture whose pixel (r, c) is 10 r + c.
struct FakeSource {
    // The three callbacks below bump these counters, so tests can assert how often the image
    // opened, released and decoded its source.
    int opens = 0;
    int releases = 0;
    int decodes = 0;
    // When set, fake_open counts the attempt and then reports failure.
    bool fail_open = false;
};

// The open counter rises before fail_open is checked, so a refused open still counts. Returning 1
// makes kv_image_create_lazy yield null, as the failing case expects. On success the context is
// the FakeSource itself, and the reported sizes, resolutions and impression type are what the lazy
// test reads back without decoding.
kv_status fake_open(void* arg1, void*, void*, void*, void** ctx, uint16_t* rows, uint16_t* cols,
                    uint16_t* vres, uint16_t* hres, uint32_t* impression)
{
    auto* src = static_cast<FakeSource*>(arg1);
    ++src->opens;
    if (src->fail_open)
        return 1;
    *ctx = src;
    *rows = 3;
    *cols = 4;
    *vres = 500;
    *hres = 508;
    *impression = 2;
    return 0;
}

// Each successfully opened source is expected to reach this exactly once, whether or not its
// pixels were ever decoded.
void fake_release(void* ctx)
{
    ++static_cast<FakeSource*>(ctx)->releases;
}

// Writes the window that starts at (r0, c0) into dst with a row pitch of stride bytes. For a full
// 3 x 4 decode with stride 4, index 1 * 4 + 3 receives 10 * 1 + 3 = 13.
void fake_decode(void* ctx, int32_t r0, int32_t c0, int32_t rows, int32_t cols, int32_t stride, uint8_t* dst)
{
    ++static_cast<FakeSource*>(ctx)->decodes;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
            dst[r * stride + c] = static_cast<uint8_t>(10 * (r0 + r) + (c0 + c));
}

// The callbacks are listed in the order open, release, decode, matching the three functions above.
const kv_image_source kFakeSource = {fake_open, fake_release, fake_decode};

// Gives bytes 0, 1, 2 and so on, so in the small images below each pixel's index equals its value.
std::vector<uint8_t> ramp(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i);
    return v;
}

}  // namespace

// A given buffer is copied and a null buffer yields white. A new image starts with one reference,
// flag 0, private pixels and classifier score -1.
TEST(ImageObject, CreateCopiesPixelsOrFillsWhite)
{
    std::vector<uint8_t> px = ramp(6);
    kv_image* img = kv_image_create(2, 3, 500, 500, px.data(), 7);
    ASSERT_NE(img, nullptr);
    px[0] = 99;  // the image holds its own copy
    EXPECT_EQ(kv_image_get_pixels(img)[0], 0);
    EXPECT_EQ(kv_image_get_pixels(img)[5], 5);
    EXPECT_EQ(img->refcount, 1u);
    EXPECT_EQ(img->flag, 0u);
    EXPECT_EQ(img->pixels_external, 0);
    EXPECT_EQ(kv_image_get_classifier_score(img), -1);
    EXPECT_EQ(kv_image_get_impression_type(img), 7u);
    kv_image_release(img);

    // With a null pixel pointer, all 3 x 3 = 9 pixels are expected to be 255.
    kv_image* white = kv_image_create(3, 3, 500, 500, nullptr, 29);
    ASSERT_NE(white, nullptr);
    for (uint32_t i = 0; i < kv_image_get_pixel_count(white); ++i)
        EXPECT_EQ(kv_image_get_pixels(white)[i], 255);
    kv_image_release(white);
}

TEST(ImageObject, WrappedPixelsAreNeverFreedAndTheFreeFunctionRunsOnce)
{
    uint8_t buffer[12] = {};  // on the stack: freeing it would be caught
    int calls = 0;
    // copy=0 makes the image point at buffer itself. The free function runs exactly once, at the
    // last release, with &calls as its context.
    kv_image* img = kv_image_create_ex(3, 4, 500, 500, buffer, 29, 0, count_call, &calls, /*copy=*/0);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(kv_image_get_pixels(img), buffer);
    EXPECT_EQ(img->pixels_external, 1);
    kv_image_release(img);
    EXPECT_EQ(calls, 1);

    // Wrap takes no free function and, unlike create_ex with flag 0, sets the flag to 1, which
    // kv_image_is_unflagged reports as 0.
    kv_image* wrapped = kv_image_wrap(3, 4, 500, 500, buffer, 29);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->flag, 1u);  // the caller's pixels are scratch
    EXPECT_EQ(kv_image_is_unflagged(wrapped), 0);
    kv_image_release(wrapped);
}

// The size must cover rows x columns = 12 bytes. A larger size is stored in pixel_bytes as given,
// and preserve set to 1 leaves the flag at 0 instead of 1.
TEST(ImageObject, WrapExChecksTheBufferSize)
{
    uint8_t buffer[20] = {};
    struct Case {
        uint32_t size;
        int preserve;
        bool made;
        uint32_t bytes;
        uint32_t flag;
    } cases[] = {
        {0, 0, true, 12, 1},   // 0 means rows x columns
        {20, 1, true, 20, 0},  // a larger buffer is recorded as given; preserve clears the flag
        {12, 0, true, 12, 1},
        {11, 0, false, 0, 0},  // one byte short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Every case wraps the same 20-byte buffer as a 3 x 4 image, so only size and preserve
        // vary. A refused size returns null and leaves nothing to release.
        kv_image* img = kv_image_wrap_ex(3, 4, 500, 500, buffer, 29, c.size, c.preserve, nullptr, nullptr);
        ASSERT_EQ(img != nullptr, c.made);
        if (!img)
            continue;
        EXPECT_EQ(img->pixel_bytes, c.bytes);
        EXPECT_EQ(img->flag, c.flag);
        kv_image_release(img);
    }
}

TEST(ImageObject, LazySourceDecodesOnceAndIsReleasedOnce)
{
    FakeSource src;
    // Opening happens here: size, resolutions and impression type are readable at once, while
    // decoding waits for the first pixel request.
    kv_image* img = kv_image_create_lazy(&kFakeSource, &src, nullptr, nullptr, nullptr);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(kv_image_get_rows(img), 3);
    EXPECT_EQ(kv_image_get_columns(img), 4);
    EXPECT_EQ(kv_image_get_horizontal_resolution(img), 508);
    EXPECT_EQ(kv_image_get_impression_type(img), 2u);
    EXPECT_EQ(src.decodes, 0);

    // The first access decodes the whole picture once. Pixel (1, 3) is 10 * 1 + 3 = 13, and a
    // second call returns the same pointer without decoding again. The source is released right
    // after decoding, so the final image release must not release it a second time.
    const uint8_t* px = kv_image_get_pixels(img);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[1 * 4 + 3], 13);
    EXPECT_EQ(kv_image_get_pixels(img), px);
    EXPECT_EQ(src.decodes, 1);
    EXPECT_EQ(src.releases, 1);
    kv_image_release(img);
    EXPECT_EQ(src.releases, 1);

    FakeSource failing;
    failing.fail_open = true;
    // A failed open yields no image, even though the open was attempted once.
    EXPECT_EQ(kv_image_create_lazy(&kFakeSource, &failing, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(failing.opens, 1);

    // A lazy image that is never decoded still ends its source.
    FakeSource unused;
    kv_image_release(kv_image_create_lazy(&kFakeSource, &unused, nullptr, nullptr, nullptr));
    EXPECT_EQ(unused.releases, 1);
    EXPECT_EQ(unused.decodes, 0);
}

// Copy makes new pixel, mask and quality objects with equal content, keeps the classifier score,
// and maps null to null.
TEST(ImageObject, CopyDuplicatesMaskAndQualityAndKeepsTheScore)
{
    std::vector<uint8_t> px = ramp(6);
    kv_image* img = kv_image_create(2, 3, 500, 500, px.data(), 1);
    // One mask byte is zeroed so that kv_mask_equal compares real content rather than two default
    // masks.
    kv_image_get_mask(img)->bytes[2] = 0;
    kv_quality* q = kv_quality_create(80, 1234, 3);
    // The image takes its own reference, so releasing q on the next line leaves the result alive
    // inside img.
    kv_image_set_quality_result(img, q);
    kv_quality_release(q);
    kv_image_set_classifier_score(img, 42);

    kv_image* copy = kv_image_copy(img);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->pixels, img->pixels);
    EXPECT_EQ(std::memcmp(copy->pixels, img->pixels, 6), 0);
    ASSERT_NE(copy->mask, nullptr);
    EXPECT_NE(copy->mask, img->mask);
    EXPECT_EQ(kv_mask_equal(copy->mask, img->mask), 1);
    ASSERT_NE(copy->quality, nullptr);
    EXPECT_NE(copy->quality, img->quality);
    EXPECT_EQ(kv_image_get_quality(copy), 80);
    EXPECT_EQ(kv_image_get_area(copy), 1234);
    EXPECT_EQ(kv_image_get_condition(copy), 3);
    EXPECT_EQ(kv_image_get_classifier_score(copy), 42);
    kv_image_release(copy);
    kv_image_release(img);
    EXPECT_EQ(kv_image_copy(nullptr), nullptr);
}

TEST(ImageObject, AccessorsAndNeutralValues)
{
    // Getters on null return neutral values, and release and retain accept null.
    EXPECT_EQ(kv_image_get_rows(nullptr), 0);
    EXPECT_EQ(kv_image_get_columns(nullptr), 0);
    EXPECT_EQ(kv_image_get_pixel_count(nullptr), 0u);
    EXPECT_EQ(kv_image_get_impression_type(nullptr), 29u);
    EXPECT_EQ(kv_image_get_pixels(nullptr), nullptr);
    kv_image_release(nullptr);
    EXPECT_EQ(kv_image_retain(nullptr), nullptr);

    // Vertical 500 and horizontal 508 differ, so the combined resolution getter reports 0 while
    // the per-axis getters still answer.
    kv_image* img = kv_image_create(4, 5, 500, 508, nullptr, 29);
    EXPECT_EQ(kv_image_get_resolution(img), 0);  // resolutions differ
    EXPECT_EQ(kv_image_get_vertical_resolution(img), 500);
    EXPECT_EQ(kv_image_get_quality(img), 0);  // no quality result
    EXPECT_EQ(kv_image_get_quality_result(img), nullptr);
    // The call returns its image. An argument of 0 sets flag to 1 and a nonzero argument such as 5
    // clears it, so the flag is the logical inverse of the argument.
    EXPECT_EQ(kv_image_set_unflagged(img, 0), img);
    EXPECT_EQ(img->flag, 1u);
    kv_image_set_unflagged(img, 5);
    EXPECT_EQ(img->flag, 0u);
    // Retain returns the same pointer and raises the count to 2, so two releases are needed.
    EXPECT_EQ(kv_image_retain(img), img);
    EXPECT_EQ(kv_image_get_refcount(img), 2u);
    kv_image_release(img);
    kv_image_release(img);

    // When both resolutions are equal, the combined getter reports that common value.
    kv_image* square = kv_image_create(4, 5, 254, 254, nullptr, 29);
    EXPECT_EQ(kv_image_get_resolution(square), 254);
    kv_image_release(square);
}

TEST(ImageObject, PixelStateMoves)
{
    // The state only moves forward. finish_pixel_use advances only from DROP_ALLOWED,
    // allow_pixel_drop acts only from NEW, and mark_pixels_used sets USED directly from NEW.
    kv_image* img = kv_image_create(2, 2, 500, 500, nullptr, 29);
    kv_image_finish_pixel_use(img);  // not allowed yet: stays new
    EXPECT_EQ(img->pixel_state, KV_PIXELS_NEW);
    kv_image_allow_pixel_drop(img);
    EXPECT_EQ(img->pixel_state, KV_PIXELS_DROP_ALLOWED);
    kv_image_finish_pixel_use(img);
    EXPECT_EQ(kv_image_pixels_used(img), 1);
    kv_image_allow_pixel_drop(img);  // does not step back
    EXPECT_EQ(img->pixel_state, KV_PIXELS_USED);
    kv_image_release(img);

    kv_image* other = kv_image_create(2, 2, 500, 500, nullptr, 29);
    kv_image_mark_pixels_used(other);
    EXPECT_EQ(kv_image_pixels_used(other), 1);
    kv_image_release(other);
}

namespace {

// One image to drop pixels from, with what the drop must do.
struct DropCase {
    const char* name;
    // Builds the image and receives the per-case counter vector, so a free function's context can
    // point at calls[0].
    std::function<kv_image*(std::vector<int>& calls)> make;
    // This function is handed to kv_image_drop_pixels. The cases show which pairs of this function
    // and pixel ownership let the drop succeed.
    kv_image_free_fn fn;
    // The expected return value: 1 when the pixels are dropped and 0 when the drop is refused.
    int expected;
    bool pixels_gone;
    bool caller_frees;  // the caller took a heap buffer over
};

// Brings an image into the state the drop needs, with pixels marked used. A mask is made so each
// case can check that the drop removes it.
kv_image* used(kv_image* img)
{
    kv_image_get_mask(img);  // every case carries a mask
    kv_image_mark_pixels_used(img);
    return img;
}

// A static buffer for the external cases; it outlives every image that points at it.
uint8_t g_buffer[4];

}  // namespace

TEST(ImageObject, DropPixelsRules)
{
    const DropCase cases[] = {
        {"private, no function",
         [](std::vector<int>&) { return used(kv_image_create(2, 2, 500, 500, nullptr, 29)); }, nullptr, 1,
         true, false},
        {"private, handed to the heap's free",
         [](std::vector<int>&) { return used(kv_image_create(2, 2, 500, 500, nullptr, 29)); }, std::free, 1,
         true, true},
        {"private, some other function",
         [](std::vector<int>&) { return used(kv_image_create(2, 2, 500, 500, nullptr, 29)); }, count_call, 0,
         false, false},
        {"external with a free function",
         [](std::vector<int>& calls) {
             // With &calls[0] as context, a drop without a function may call count_call once, and
             // the loop's final check allows at most that one call.
             return used(kv_image_create_ex(2, 2, 500, 500, g_buffer, 29, 0, count_call, &calls[0], 0));
         },
         nullptr, 1, true, false},
        {"external without a free function",
         [](std::vector<int>&) { return used(kv_image_wrap(2, 2, 500, 500, g_buffer, 29)); }, nullptr, 0,
         false, false},
        {"external, handed over to its own function and context",
         [](std::vector<int>&) {
             // The context is the pixel buffer itself and the same function is passed to the drop,
             // so the drop is accepted. Any call through this context bumps g_buffer[0] and leaves
             // calls[0] alone.
             return used(kv_image_create_ex(2, 2, 500, 500, g_buffer, 29, 0, count_call, g_buffer, 0));
         },
         count_call, 1, true, false},
        {"external, the context is not the buffer",
         [](std::vector<int>& calls) {
             // Same function, but its context is not the buffer, so the drop is refused and the
             // pixels stay.
             return used(kv_image_create_ex(2, 2, 500, 500, g_buffer, 29, 0, count_call, &calls[0], 0));
         },
         count_call, 0, false, false},
        {"lazy source not yet decoded",
         [](std::vector<int>&) {
             // The source is static so it outlives the lambda. The drop succeeds with nothing
             // decoded, and the source is still cleared.
             static FakeSource src;
             return used(kv_image_create_lazy(&kFakeSource, &src, nullptr, nullptr, nullptr));
         },
         nullptr, 1, true, false},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> calls(1, 0);
        kv_image* img = c.make(calls);
        ASSERT_NE(img, nullptr);
        // The pointer is saved before the drop because img->pixels is null afterwards, and the
        // std::free case must free the buffer it was handed.
        uint8_t* before = img->pixels;
        const uint16_t rows = img->rows;
        EXPECT_EQ(kv_image_drop_pixels(img, c.fn), c.expected);
        EXPECT_EQ(img->mask, nullptr);  // the mask goes whatever the result
        EXPECT_EQ(img->pixels == nullptr, c.pixels_gone);
        EXPECT_EQ(img->source, nullptr);
        EXPECT_EQ(img->rows, rows);  // the size stays
        if (c.caller_frees)
            std::free(before);
        kv_image_release(img);
        // A free function that was called by the drop is not called again.
        EXPECT_LE(calls[0], 1);
    }
}

TEST(ImageObject, DropPixelsRefusesSharedOrUnfinishedImages)
{
    // The drop is refused both in the NEW state and when more than one reference exists, and
    // either refusal leaves mask and pixels in place.
    kv_image* img = kv_image_create(2, 2, 500, 500, nullptr, 29);
    kv_image_get_mask(img);
    EXPECT_EQ(kv_image_drop_pixels(img, nullptr), 0);  // state 0
    EXPECT_NE(img->mask, nullptr);

    kv_image_mark_pixels_used(img);
    kv_image_retain(img);
    EXPECT_EQ(kv_image_drop_pixels(img, nullptr), 0);  // two references
    EXPECT_NE(img->mask, nullptr);
    EXPECT_NE(img->pixels, nullptr);
    kv_image_release(img);

    // Back at one reference with pixels used, the drop succeeds and the getter then reports no
    // pixels.
    EXPECT_EQ(kv_image_drop_pixels(img, nullptr), 1);
    EXPECT_EQ(kv_image_get_pixels(img), nullptr);
    EXPECT_EQ(kv_image_drop_pixels(img, nullptr), 0);  // nothing left to drop
    kv_image_release(img);
    EXPECT_EQ(kv_image_drop_pixels(nullptr, nullptr), 0);
}

TEST(ImageObject, QualityResultIsHeldByReference)
{
    kv_image* img = kv_image_create(2, 2, 500, 500, nullptr, 29);
    kv_quality* q = kv_quality_create(55, 100, 1);
    kv_image_set_quality_result(img, q);
    // The count is 1 from create plus 1 held by the image.
    EXPECT_EQ(q->refcount, 2u);
    kv_image_set_quality_result(img, q);  // the same result again keeps one reference
    EXPECT_EQ(q->refcount, 2u);
    EXPECT_EQ(kv_image_get_quality_result(img), q);
    // Setting null gives back the image's reference.
    kv_image_set_quality_result(img, nullptr);
    EXPECT_EQ(q->refcount, 1u);
    kv_quality_release(q);
    kv_image_release(img);
}

TEST(ImageObject, CreateReorientedExchangesSidesForQuarterTurns)
{
    const uint8_t px[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    // Mode 4 swaps the sides, so 2 x 3 becomes 3 x 2 and the resolutions trade places (500 and 250
    // become 250 and 500). Rows "abc" and "def" come out as "da", "eb", "fc".
    kv_image* img = kv_image_create_reoriented(2, 3, 500, 250, px, 29, 4);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->rows, 3);
    EXPECT_EQ(img->columns, 2);
    EXPECT_EQ(img->vertical_resolution, 250);
    EXPECT_EQ(img->horizontal_resolution, 500);
    EXPECT_EQ(std::memcmp(img->pixels, "daebfc", 6), 0);
    kv_image_release(img);

    // With null pixels the reoriented result is white, so index 4 is 255.
    kv_image* white = kv_image_create_reoriented(2, 3, 500, 500, nullptr, 29, 1);
    EXPECT_EQ(white->pixels[4], 255);
    kv_image_release(white);
}

TEST(ImageObject, CreateWithMaskRetainsAMaskOfItsSize)
{
    kv_mask* mask = kv_mask_create(2, 3);
    kv_image* img = kv_image_create_with_mask(2, 3, 500, 500, nullptr, 29, mask);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(kv_image_peek_mask(img), mask);
    // The image takes its own reference on the mask, raising the count to 2, and gives it back
    // when the image is released.
    EXPECT_EQ(mask->refcount, 2u);
    kv_image_release(img);
    EXPECT_EQ(mask->refcount, 1u);
    // A mask of another size would let mask readers run past its bytes.
    EXPECT_EQ(kv_image_create_with_mask(3, 2, 500, 500, nullptr, 29, mask), nullptr);
    kv_mask_release(mask);
}

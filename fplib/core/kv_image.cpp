/*
 * Creates, queries and destroys counted finger images. Every constructor goes through new_image,
 * which sets the fixed fields with no pixels; new_private_image then copies the pixels into a heap
 * buffer, or the caller's buffer is recorded with pixels_external set. A lazy image instead keeps
 * its source until kv_image_get_pixels decodes it and ends the source. kv_image_destroy frees the
 * pixel buffer only when the image owns it. The pixel_state field moves from new to drop-allowed
 * to used through the three setters, and kv_image_drop_pixels gives up memory only in the used
 * state while the image has a single reference.
 */
#include "core/kv_image.h"

#include <cstdlib>
#include <cstring>

#include "core/kv_image_raster.h"
#include "core/kv_kept.h"
#include "core/kv_mask.h"
#include "core/kv_results.h"

namespace {

size_t pixel_count(uint16_t rows, uint16_t columns)
{
    // Widened to size_t before multiplying, because two uint16_t operands would otherwise be
    // multiplied as int, where 65535 x 65535 overflows; 400 rows by 300 columns give 120000.
    return static_cast<size_t>(rows) * columns;
}

// malloc of at least one byte, so that an empty image still owns a buffer
// (and a null result always means out of memory). Pixel buffers come from the
// heap because kv_image_drop_pixels may hand them to a caller who frees them.
uint8_t* alloc_pixels(size_t n)
{
    return static_cast<uint8_t*>(kv_malloc(n ? n : 1));
}

// The object with its fixed fields set and no pixels.
kv_image* new_image(uint16_t rows, uint16_t columns, uint16_t vertical_resolution,
                    uint16_t horizontal_resolution, uint32_t impression_type, uint32_t flag)
{
    // kv_calloc zeroes the object, so pixels, mask, quality, source, free_fn and pixels_external
    // start null or 0, and only the fields set below differ.
    auto* image = static_cast<kv_image*>(kv_calloc(1, sizeof(kv_image)));
    if (!image)
        return nullptr;
    image->rows = rows;
    image->columns = columns;
    image->vertical_resolution = vertical_resolution;
    image->horizontal_resolution = horizontal_resolution;
    image->impression_type = impression_type;
    // Marks the score as not yet computed instead of leaving calloc's 0.
    image->classifier_score = KV_CLASSIFIER_SCORE_NONE;
    // Even the largest size fits in 32 bits: 65535 x 65535 = 4294836225.
    image->pixel_bytes = static_cast<uint32_t>(pixel_count(rows, columns));
    image->flag = flag;
    image->pixel_state = KV_PIXELS_NEW;
    return kv_object_init(image, kv_image_destroy);
}

// A new image over a private copy of the pixels (all 255 when none are given).
kv_image* new_private_image(uint16_t rows, uint16_t columns, uint16_t vertical_resolution,
                            uint16_t horizontal_resolution, const uint8_t* pixels,
                            uint32_t impression_type, uint32_t flag)
{
    kv_image* image = new_image(rows, columns, vertical_resolution, horizontal_resolution,
                                impression_type, flag);
    const size_t n = pixel_count(rows, columns);
    uint8_t* buffer = alloc_pixels(n);
    // image may already be null here when new_image ran out of memory; both allocations are passed
    // to kv_check_allocs with a count of 2, and a nonzero result makes the constructor return
    // null.
    if (kv_check_allocs(image, buffer, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != 0)
        return nullptr;
    // With no source pixels every byte is set to 255, the top grey level.
    if (pixels)
        std::memcpy(buffer, pixels, n);
    else
        std::memset(buffer, 255, n);
    image->pixels = buffer;
    return image;
}

}  // namespace

kv_image* kv_image_alloc_blank(uint16_t rows, uint16_t columns, uint16_t vertical_resolution,
                               uint16_t horizontal_resolution, uint32_t impression_type)
{
    // A blank image gets no source pixels, so every byte is 255, and flag 0.
    return new_private_image(rows, columns, vertical_resolution, horizontal_resolution, nullptr,
                             impression_type, 0);
}

kv_image* kv_image_create_ex(uint16_t rows, uint16_t columns, uint16_t vertical_resolution,
                             uint16_t horizontal_resolution, uint8_t* pixels,
                             uint32_t impression_type, uint32_t flag, kv_image_free_fn free_fn,
                             void* free_ctx, int copy)
{
    kv_image* image;
    // With copy set, the image owns a private duplicate and the caller keeps its buffer. Otherwise
    // the caller's buffer is used in place, and pixels_external keeps kv_image_destroy from
    // freeing it.
    if (copy) {
        image = new_private_image(rows, columns, vertical_resolution, horizontal_resolution,
                                  pixels, impression_type, flag);
    } else {
        image = new_image(rows, columns, vertical_resolution, horizontal_resolution,
                          impression_type, flag);
        if (image) {
            image->pixels = pixels;
            image->pixels_external = 1;
        }
    }
    // free_fn is stored in both branches, so a copying image also calls it with free_ctx when
    // destroyed, although that image does not use the caller's buffer.
    if (image) {
        image->free_fn = free_fn;
        image->free_ctx = free_ctx;
    }
    return image;
}

kv_image* kv_image_create(uint16_t rows, uint16_t columns, uint16_t vertical_resolution,
                          uint16_t horizontal_resolution, const uint8_t* pixels,
                          uint32_t impression_type)
{
    return new_private_image(rows, columns, vertical_resolution, horizontal_resolution, pixels,
                             impression_type, 0);
}

kv_image* kv_image_create_with_mask(uint16_t rows, uint16_t columns, uint16_t vertical_resolution,
                                    uint16_t horizontal_resolution, const uint8_t* pixels,
                                    uint32_t impression_type, kv_mask* mask)
{
    // A null mask is accepted and leaves the image without one; a mask of another size fails the
    // call before anything is allocated.
    if (mask && (mask->rows != rows || mask->columns != columns))
        return nullptr;
    kv_image* image = new_private_image(rows, columns, vertical_resolution,
                                        horizontal_resolution, pixels, impression_type, 0);
    if (image)
        image->mask = kv_mask_retain(mask);
    return image;
}

kv_image* kv_image_wrap(uint16_t rows, uint16_t columns, uint16_t vertical_resolution,
                        uint16_t horizontal_resolution, uint8_t* pixels,
                        uint32_t impression_type)
{
    // Wraps in place with flag 1, no free function and no copy, so the buffer stays the caller's
    // to free, and the flag marks the pixels as scratch a consumer may overwrite.
    return kv_image_create_ex(rows, columns, vertical_resolution, horizontal_resolution, pixels,
                              impression_type, 1, nullptr, nullptr, 0);
}

kv_image* kv_image_wrap_ex(uint16_t rows, uint16_t columns, uint16_t vertical_resolution,
                           uint16_t horizontal_resolution, uint8_t* pixels,
                           uint32_t impression_type, uint32_t buffer_size, int preserve,
                           kv_image_free_fn free_fn, void* free_ctx)
{
    const size_t n = pixel_count(rows, columns);
    // A buffer_size of 0 means exactly rows x columns bytes. A smaller nonzero size fails, for
    // example 100 bytes for 10 x 11 pixels, while a larger one, such as 200 for 10 x 10, is kept
    // in pixel_bytes.
    if (buffer_size == 0)
        buffer_size = static_cast<uint32_t>(n);
    if (buffer_size < n)
        return nullptr;
    kv_image* image =
        kv_image_create_ex(rows, columns, vertical_resolution, horizontal_resolution, pixels,
                           impression_type, preserve ? 0 : 1, free_fn, free_ctx, 0);
    if (image)
        image->pixel_bytes = buffer_size;
    return image;
}

kv_image* kv_image_create_lazy(const kv_image_source* source, void* arg1, void* arg2, void* arg3,
                               void* arg4)
{
    if (!source || !source->open)
        return nullptr;
    kv_image* image = new_image(0, 0, 0, 0, KV_IMPRESSION_UNKNOWN, 0);
    if (!image)
        return nullptr;
    // open writes the size, resolutions, impression type and source context straight into the
    // image. On failure only the object is freed with kv_free, since no pixels or source are
    // attached yet.
    if (source->open(arg1, arg2, arg3, arg4, &image->source_ctx, &image->rows, &image->columns,
                     &image->vertical_resolution, &image->horizontal_resolution,
                     &image->impression_type) != 0) {
        kv_free(image);
        return nullptr;
    }
    image->source = source;
    // The size comes from open; pixels stay null until kv_image_get_pixels decodes them.
    image->pixel_bytes = static_cast<uint32_t>(pixel_count(image->rows, image->columns));
    return image;
}

kv_image* kv_image_copy(kv_image* image)
{
    if (!image)
        return nullptr;
    // kv_image_get_pixels decodes a lazy original first, so copying a lazy image fills in the
    // original's pixels too. The copy is private, has flag 0 and gets no free function.
    kv_image* copy = kv_image_create(image->rows, image->columns, image->vertical_resolution,
                                     image->horizontal_resolution, kv_image_get_pixels(image),
                                     image->impression_type);
    if (!copy)
        return nullptr;
    copy->classifier_score = image->classifier_score;
    // A copy of the mask or the quality that cannot be made is left out.
    if (image->mask)
        copy->mask = kv_mask_copy(image->mask);
    if (image->quality)
        copy->quality = kv_quality_copy(image->quality);
    return copy;
}

kv_image* kv_image_create_reoriented(uint16_t rows, uint16_t columns,
                                     uint16_t vertical_resolution,
                                     uint16_t horizontal_resolution, const uint8_t* pixels,
                                     uint32_t impression_type, int mode)
{
    const bool quarter = kv_reorient_is_quarter_turn(mode);
    // A quarter turn swaps the resolutions along with the size, because each resolution goes with
    // its axis: 300 rows x 400 columns at 500 x 250 dpi turned clockwise gives 400 x 300 at 250 x
    // 500.
    kv_image* image =
        quarter ? kv_image_alloc_blank(columns, rows, horizontal_resolution, vertical_resolution,
                                       impression_type)
                : kv_image_alloc_blank(rows, columns, vertical_resolution, horizontal_resolution,
                                       impression_type);
    // With null pixels the result stays blank at 255.
    if (image && pixels)
        kv_raster_reorient(pixels, rows, columns, mode, image->pixels);
    return image;
}

void kv_image_destroy(kv_image* image)
{
    if (!image)
        return;
    // The free function is called whether or not the pixels are external, and before the image
    // frees its own buffer and releases the source, quality and mask.
    if (image->free_fn)
        image->free_fn(image->free_ctx);
    if (!image->pixels_external)
        kv_free(image->pixels);
    // A lazy image that was never decoded still has its source, which is ended here.
    if (image->source && image->source->release)
        image->source->release(image->source_ctx);
    kv_quality_release(image->quality);
    kv_mask_release(image->mask);
    kv_free(image);
}

kv_image* kv_image_retain(kv_image* image) { return kv_object_retain(image); }
void kv_image_release(kv_image* image) { kv_object_release(image); }

namespace {

// Ends the lazy source of an image and forgets it.
void end_source(kv_image* image)
{
    if (image->source && image->source->release)
        image->source->release(image->source_ctx);
    image->source = nullptr;
    image->source_ctx = nullptr;
}

}  // namespace

uint8_t* kv_image_get_pixels(kv_image* image)
{
    if (!image)
        return nullptr;
    // Decoding happens at most once: afterwards the source is forgotten, so later calls return the
    // stored buffer directly.
    if (!image->pixels && image->source) {
        const size_t n = pixel_count(image->rows, image->columns);
        uint8_t* buffer = alloc_pixels(n);
        if (buffer) {
            // Prefilled with 255, so any part that decode leaves unwritten reads as 255, and so
            // does the whole image when the source has no decode.
            std::memset(buffer, 255, n);
            // The whole image is requested as one window from (0, 0), with the stride equal to the
            // column count, so rows are packed back to back.
            if (image->source->decode)
                image->source->decode(image->source_ctx, 0, 0, image->rows, image->columns,
                                      image->columns, buffer);
            image->pixels = buffer;
            image->pixels_external = 0;
            image->pixel_bytes = static_cast<uint32_t>(n);
        }
        end_source(image);
    }
    return image->pixels;
}

uint32_t kv_image_get_pixel_count(const kv_image* image)
{
    return image ? static_cast<uint32_t>(pixel_count(image->rows, image->columns)) : 0;
}

uint16_t kv_image_get_rows(const kv_image* image) { return image ? image->rows : 0; }
uint16_t kv_image_get_columns(const kv_image* image) { return image ? image->columns : 0; }

uint16_t kv_image_get_vertical_resolution(const kv_image* image)
{
    return image ? image->vertical_resolution : 0;
}

uint16_t kv_image_get_horizontal_resolution(const kv_image* image)
{
    return image ? image->horizontal_resolution : 0;
}

uint16_t kv_image_get_resolution(const kv_image* image)
{
    // One resolution is reported only when both axes agree: 500 and 500 give 500, while 500 and
    // 1000 give 0.
    if (!image || image->vertical_resolution != image->horizontal_resolution)
        return 0;
    return image->vertical_resolution;
}

uint32_t kv_image_get_impression_type(const kv_image* image)
{
    return image ? image->impression_type : KV_IMPRESSION_UNKNOWN;
}

int16_t kv_image_get_classifier_score(const kv_image* image)
{
    return image ? image->classifier_score : 0;
}

uint32_t kv_image_get_refcount(const kv_image* image) { return image ? image->refcount : 0; }

kv_quality* kv_image_get_quality_result(const kv_image* image)
{
    return image ? image->quality : nullptr;
}

uint8_t kv_image_get_quality(const kv_image* image)
{
    return image && image->quality ? kv_quality_get_quality(image->quality) : 0;
}

uint16_t kv_image_get_area(const kv_image* image)
{
    return image && image->quality ? kv_quality_get_area(image->quality) : 0;
}

uint8_t kv_image_get_condition(const kv_image* image)
{
    return image && image->quality ? kv_quality_get_condition(image->quality) : 0;
}

int kv_image_is_unflagged(const kv_image* image)
{
    return image && image->flag == 0 ? 1 : 0;
}

int kv_image_pixels_used(const kv_image* image)
{
    return image && image->pixel_state == KV_PIXELS_USED ? 1 : 0;
}

void kv_image_set_classifier_score(kv_image* image, int16_t score)
{
    if (image)
        image->classifier_score = score;
}

void kv_image_set_quality_result(kv_image* image, kv_quality* quality)
{
    if (!image)
        return;
    // Retaining before releasing keeps the quality alive when the same object is set again.
    kv_quality_retain(quality);
    kv_quality_release(image->quality);
    image->quality = quality;
}

kv_image* kv_image_set_unflagged(kv_image* image, int value)
{
    // The flag stores the opposite of value: a nonzero value stores 0, so kv_image_is_unflagged
    // then returns 1, and a value of 0 stores 1.
    if (image)
        image->flag = value == 0 ? 1 : 0;
    return image;
}

void kv_image_allow_pixel_drop(kv_image* image)
{
    // Only a new image moves to drop-allowed, so an image already marked used stays used.
    if (image && image->pixel_state == KV_PIXELS_NEW)
        image->pixel_state = KV_PIXELS_DROP_ALLOWED;
}

void kv_image_finish_pixel_use(kv_image* image)
{
    // Only drop-allowed moves to used. If the owner never allowed the drop, the state stays as it
    // is, and kv_image_drop_pixels refuses the image.
    if (image && image->pixel_state == KV_PIXELS_DROP_ALLOWED)
        image->pixel_state = KV_PIXELS_USED;
}

void kv_image_mark_pixels_used(kv_image* image)
{
    // Unlike the two calls above, this forces the used state from any state.
    if (image)
        image->pixel_state = KV_PIXELS_USED;
}

int kv_image_drop_pixels(kv_image* image, kv_image_free_fn free_fn)
{
    // A second holder, or pixels not yet marked used, refuses the drop with nothing changed, the
    // mask included.
    if (!image || image->refcount != 1 || image->pixel_state != KV_PIXELS_USED)
        return 0;

    // The mask goes whatever the outcome.
    kv_mask_release(image->mask);
    image->mask = nullptr;

    // Without a free function the image gives up the pixels itself. A lazy image ends its source,
    // and a private buffer goes to kv_free. An external buffer is given up only through the
    // image's own free function, which is then cleared so kv_image_destroy does not call it a
    // second time.
    if (!free_fn) {
        if (image->source) {
            end_source(image);
            image->pixels = nullptr;
            return 1;
        }
        if (!image->pixels)
            return 0;
        if (!image->pixels_external) {
            kv_free(image->pixels);
            image->pixels = nullptr;
            return 1;
        }
        if (image->free_fn) {
            image->free_fn(image->free_ctx);
            image->free_fn = nullptr;
            image->pixels = nullptr;
            return 1;
        }
        return 0;
    }

    // The caller takes the buffer over: only when it can free it the way it was
    // obtained.
    if (!image->pixels || image->source)
        return 0;
    if (!image->pixels_external) {
        // A private buffer is a heap block: the C library's free and the
        // library's kv_free both release it.
        const bool heap_free = free_fn == static_cast<kv_image_free_fn>(std::free) ||
                               free_fn == static_cast<kv_image_free_fn>(kv_free);
        if (!heap_free)
            return 0;
    } else {
        // An external buffer is handed over only when the caller names the image's own free
        // function and that function's context is the buffer itself. Clearing free_fn keeps
        // kv_image_destroy from calling it again.
        if (free_fn != image->free_fn || image->pixels != image->free_ctx)
            return 0;
        image->free_fn = nullptr;
    }
    // After a drop, pixels is null and no source remains, so kv_image_get_pixels returns null from
    // then on.
    image->pixels = nullptr;
    return 1;
}

// The kit's finger image: 8-bit grey pixels row by row, the two resolutions in
// dots per inch, an optional mask, the impression type, an optional quality
// result and the finger-image classifier's cached score. A counted object.
//
// The pixels come from one of four places, and the image records which so that
// destroying it frees exactly what it owns:
//  - a private copy made by a constructor (freed with the image);
//  - the caller's buffer used in place (never freed by the image; an optional
//    free function is called when the image goes);
//  - a lazy pixel source that decodes the pixels on first use;
//  - the rows of another image (a window), which the window keeps alive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/kv_kit.h"

struct kv_mask;
struct kv_quality;

// Impression type of an image whose impression is not known.
constexpr uint32_t KV_IMPRESSION_UNKNOWN = 29;
// Classifier score of an image the classifier has not seen yet (65535 as 16 bits).
constexpr int16_t KV_CLASSIFIER_SCORE_NONE = -1;

// Function an image calls with its free context when it is destroyed.
typedef void (*kv_image_free_fn)(void* ctx);

// Operations of a lazy pixel source, supplied by whoever creates a lazy image.
struct kv_image_source {
    // Prepares the source from the four caller arguments; reports the source's
    // context, the size, resolutions and impression type. 0 on success.
    kv_status (*open)(void* arg1, void* arg2, void* arg3, void* arg4, void** ctx,
                      uint16_t* rows, uint16_t* columns, uint16_t* vertical_resolution,
                      uint16_t* horizontal_resolution, uint32_t* impression_type);
    // Ends the source.
    void (*release)(void* ctx);
    // Writes the window (first row, first column, rows, columns) of the image into
    // the destination, row by row, `stride` bytes apart.
    void (*decode)(void* ctx, int32_t first_row, int32_t first_column, int32_t rows,
                   int32_t columns, int32_t stride, uint8_t* destination);
};

// What a holder may do with the pixels once their consumer is done.
enum kv_pixel_state : uint32_t {
    KV_PIXELS_NEW = 0,          // nothing decided yet
    KV_PIXELS_DROP_ALLOWED = 1, // the owner lets the consumer's end drop them
    KV_PIXELS_USED = 2,         // the consumer is done: a sole holder may drop them
};

struct kv_image {
    uint32_t refcount;
    uint8_t* pixels;                 // rows x columns bytes; null while lazy or after a drop
    uint16_t rows;
    uint16_t columns;
    uint16_t vertical_resolution;    // dpi along the rows (goes with `rows`)
    uint16_t horizontal_resolution;  // dpi along a row (goes with `columns`)
    kv_mask* mask;                   // held
    uint32_t impression_type;
    const kv_image_source* source;   // lazy pixel source, or null
    void* source_ctx;
    kv_quality* quality;             // held
    int16_t classifier_score;
    uint8_t pixels_external;         // 1: the pixel buffer belongs to somebody else
    uint32_t pixel_bytes;            // size of the pixel buffer
    uint32_t flag;                   // 1: scratch pixels a consumer may overwrite and drop
    uint32_t pixel_state;            // kv_pixel_state
    kv_image_free_fn free_fn;
    void* free_ctx;
    void (*destroy_fn)(kv_image*);
};
KV_ASSERT_COUNTED(kv_image);

// Constructors: a new image with one reference, or null when out of memory.
kv_image* kv_image_create_ex(uint16_t rows, uint16_t columns, uint16_t vertical_resolution,
                             uint16_t horizontal_resolution, uint8_t* pixels,
                             uint32_t impression_type, uint32_t flag, kv_image_free_fn free_fn,
                             void* free_ctx, int copy);
kv_image* kv_image_create(uint16_t rows, uint16_t columns, uint16_t vertical_resolution,
                          uint16_t horizontal_resolution, const uint8_t* pixels,
                          uint32_t impression_type);
// The mask must have the image's size (null otherwise).
kv_image* kv_image_create_with_mask(uint16_t rows, uint16_t columns, uint16_t vertical_resolution,
                                    uint16_t horizontal_resolution, const uint8_t* pixels,
                                    uint32_t impression_type, kv_mask* mask);
kv_image* kv_image_wrap(uint16_t rows, uint16_t columns, uint16_t vertical_resolution,
                        uint16_t horizontal_resolution, uint8_t* pixels,
                        uint32_t impression_type);
kv_image* kv_image_wrap_ex(uint16_t rows, uint16_t columns, uint16_t vertical_resolution,
                           uint16_t horizontal_resolution, uint8_t* pixels,
                           uint32_t impression_type, uint32_t buffer_size, int preserve,
                           kv_image_free_fn free_fn, void* free_ctx);
kv_image* kv_image_create_lazy(const kv_image_source* source, void* arg1, void* arg2, void* arg3,
                               void* arg4);
kv_image* kv_image_copy(kv_image* image);
kv_image* kv_image_create_reoriented(uint16_t rows, uint16_t columns,
                                     uint16_t vertical_resolution,
                                     uint16_t horizontal_resolution, const uint8_t* pixels,
                                     uint32_t impression_type, int mode);

void kv_image_destroy(kv_image* image);
kv_image* kv_image_retain(kv_image* image);
void kv_image_release(kv_image* image);
// Owner of one reference.
using kv_image_ptr = std::unique_ptr<kv_image, kv_release_deleter<kv_image_release>>;

// Pixels (decoded from a lazy source on first use).
uint8_t* kv_image_get_pixels(kv_image* image);
uint32_t kv_image_get_pixel_count(const kv_image* image);

uint16_t kv_image_get_rows(const kv_image* image);
uint16_t kv_image_get_columns(const kv_image* image);
uint16_t kv_image_get_vertical_resolution(const kv_image* image);
uint16_t kv_image_get_horizontal_resolution(const kv_image* image);
uint16_t kv_image_get_resolution(const kv_image* image);
uint32_t kv_image_get_impression_type(const kv_image* image);
int16_t kv_image_get_classifier_score(const kv_image* image);
uint32_t kv_image_get_refcount(const kv_image* image);
kv_quality* kv_image_get_quality_result(const kv_image* image);
uint8_t kv_image_get_quality(const kv_image* image);
uint16_t kv_image_get_area(const kv_image* image);
uint8_t kv_image_get_condition(const kv_image* image);
int kv_image_is_unflagged(const kv_image* image);
int kv_image_pixels_used(const kv_image* image);

void kv_image_set_classifier_score(kv_image* image, int16_t score);
void kv_image_set_quality_result(kv_image* image, kv_quality* quality);
kv_image* kv_image_set_unflagged(kv_image* image, int value);

void kv_image_allow_pixel_drop(kv_image* image);
void kv_image_finish_pixel_use(kv_image* image);
void kv_image_mark_pixels_used(kv_image* image);
// Gives up the pixel memory of an image that nobody else holds and whose
// pixels have served their purpose. With a free function the caller takes the
// buffer over and will free it with that function (the heap's `free` or
// kv_free for a private buffer, the image's own free function for an
// external one).
// 1 when the pixels were dropped, else 0.
int kv_image_drop_pixels(kv_image* image, kv_image_free_fn free_fn);

// Internal helpers of the image layer.
// A new image of the given size and attributes over a private buffer filled
// with 255; classifier score unset, no mask, no quality.
kv_image* kv_image_alloc_blank(uint16_t rows, uint16_t columns, uint16_t vertical_resolution,
                               uint16_t horizontal_resolution, uint32_t impression_type);

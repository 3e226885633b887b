// Per-pixel mask of an image and the sensor size class.
//
// One byte a pixel: bit 7 (128) the pixel is valid, bit 6 (64) the pixel is
// flagged; a pixel is usable when it is valid and not flagged. Operations that
// take a bit selector read a non-zero selector as the bits themselves and the
// selector 0 as "invalid" (bit 7 clear). A byte map is a caller's rows x columns
// array of bytes in which non-zero means yes.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"

struct kv_image;

constexpr uint8_t KV_MASK_VALID = 128;
constexpr uint8_t KV_MASK_FLAGGED = 64;

struct kv_mask {
    uint32_t refcount;
    uint16_t rows;
    uint16_t columns;
    uint8_t* bytes;
    void (*destroy_fn)(kv_mask*);  // null for a static mask, which is never counted
};
KV_ASSERT_COUNTED(kv_mask);

kv_mask* kv_mask_create(uint16_t rows, uint16_t columns);
kv_mask* kv_mask_copy(const kv_mask* mask);
kv_mask* kv_mask_crop(const kv_mask* mask, uint16_t rows, uint16_t columns, int32_t first_row,
                      int32_t first_column);
kv_mask* kv_mask_paste(const kv_mask* mask, const kv_mask* patch, int32_t column_offset,
                       int32_t row_offset);
kv_mask* kv_mask_reorient(const kv_mask* mask, int mode);
void kv_mask_destroy(kv_mask* mask);
kv_mask* kv_mask_retain(kv_mask* mask);
void kv_mask_release(kv_mask* mask);

uint16_t kv_mask_get_rows(const kv_mask* mask);
uint16_t kv_mask_get_columns(const kv_mask* mask);
void kv_mask_copy_to_buffer(const kv_mask* mask, uint8_t* buffer);
int kv_mask_equal(const kv_mask* a, const kv_mask* b);

// One pixel, index = row x columns + column; an index outside the mask reads as
// an invalid pixel and is never written.
int kv_mask_is_set(const kv_mask* mask, uint32_t index);
int kv_mask_is_clear(const kv_mask* mask, uint32_t index);
int kv_mask_test(const kv_mask* mask, uint8_t selector, uint32_t index);
void kv_mask_set_bits_at(kv_mask* mask, uint8_t selector, uint32_t index);

void kv_mask_set_from_bytes(kv_mask* mask, const uint8_t* map);
void kv_mask_set_from_zero_bytes(kv_mask* mask, const uint8_t* map);
void kv_mask_set_bits_from_bytes(kv_mask* mask, uint8_t selector, const uint8_t* map);
void kv_mask_intersect_bytes(kv_mask* mask, const uint8_t* map);

kv_status kv_mask_to_bytes(const kv_mask* mask, uint8_t* map);
void kv_mask_export(const kv_mask* mask, uint8_t selector, uint8_t* map);

// Percentages, truncated; 0 for a mask without pixels.
uint32_t kv_mask_get_coverage(const kv_mask* mask, uint8_t selector);
uint32_t kv_mask_get_valid_coverage(const kv_mask* mask);

void kv_mask_clear_outside_ellipse(uint8_t* map, int32_t rows, int32_t columns,
                                   uint32_t vertical_half_axis, uint32_t horizontal_half_axis);

// Mask operations on an image.
kv_mask* kv_image_peek_mask(const kv_image* image);
kv_mask* kv_image_get_mask(kv_image* image);
// The image takes a reference to the mask and gives up the old one. A mask of
// another size than the image is refused with 14 (the image keeps its mask).
kv_status kv_image_set_mask(kv_image* image, kv_mask* mask);
kv_status kv_image_intersect_mask(kv_image* image, const uint8_t* map);
kv_status kv_image_set_mask_from_bytes(kv_image* image, const uint8_t* map);
kv_status kv_image_get_mask_bytes(const kv_image* image, uint8_t** map_out);
uint32_t kv_image_get_mask_coverage(const kv_image* image);
uint32_t kv_image_get_flagged_coverage(const kv_image* image);
uint32_t kv_image_get_valid_coverage(const kv_image* image);

// Sensor size class (0..9) of an image of that size and resolution.
int kv_size_class(uint16_t rows, uint16_t columns, uint16_t vertical_resolution,
                  uint16_t horizontal_resolution);
int kv_image_get_size_class(const kv_image* image);

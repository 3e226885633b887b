// The packed image blob: a whole image (size, resolutions, impression type and
// 8-bit pixels) as one byte string, so that an image can travel wherever
// templates travel. Mask, quality result and classifier score are not stored.
//
// Layout, multi-byte fields big-endian:
//   0  4  "KVIT"
//   4  1  0
//   5  1  version 1
//   6  2  rows
//   8  2  columns
//  10  2  vertical resolution (along the rows)
//  12  2  horizontal resolution (along a row)
//  14  1  impression type (low byte)
//  15     rows x columns pixels, row-major; the blob ends there exactly
#pragma once

#include <cstdint>

#include "core/kv_kit.h"

struct kv_image;
struct kv_template;

constexpr uint32_t KV_IMAGE_BLOB_HEADER = 15;
constexpr uint8_t KV_IMAGE_BLOB_VERSION = 1;

// Packs the pixels into a new blob (malloc'ed; the caller frees it). Both
// outputs are cleared first. 0, 2 for a missing output or pixels, 9 when out
// of memory.
kv_status kv_image_blob_write(const uint8_t* pixels, uint16_t rows, uint16_t columns,
                              uint16_t horizontal_resolution, uint16_t vertical_resolution,
                              uint32_t impression_type, uint8_t** blob_out, uint32_t* size_out);

// Checks and unpacks a blob of `size` bytes without copying: pixels_out points
// into the blob. The pixels, rows and columns outputs are cleared first; the
// last three outputs may be null. 0, or 5 when the blob is not exactly one
// well-formed blob of that size (2 for a missing buffer or required output).
kv_status kv_image_blob_read(const uint8_t* blob, uint32_t size, const uint8_t** pixels_out,
                             uint16_t* rows_out, uint16_t* columns_out,
                             uint16_t* horizontal_resolution_out,
                             uint16_t* vertical_resolution_out, uint32_t* impression_type_out);

// Packs the image (decoded first when lazy) into a new template of type 71.
// 0; 3 for a null image or one without pixels; 9 when out of memory (the
// template out is then null).
kv_status kv_image_to_template(kv_image* image, kv_template** template_out);
// A new image from a type-71 template: a private copy of the pixels, the stored
// size, resolutions and impression type, no mask. The image out is cleared
// first. 0; 1 for another template type; 3 for a malformed blob; 9 when out of
// memory.
kv_status kv_image_from_template(const kv_template* tpl, kv_image** image_out);

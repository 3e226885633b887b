// New images made from existing ones: resampled to a resolution or a size,
// rotated, whitened outside a centred rectangle, enhanced, and the picture of
// two images aligned by a rigid transform; and the matching mask operations.
//
// Every operation leaves its source unchanged (a lazy source is decoded, as
// kv_image_get_pixels does) and returns a new image with one reference, or
// null for a null source, a size that does not fit an image, or when memory
// runs out (after releasing what it made). Unless an operation says
// otherwise, the new image has private pixels, the source's impression type
// and classifier score, a copy of its quality result, and its own mask made
// from the source's (left out when it cannot be made).
#ifndef KV_IMAGE_OPS_H
#define KV_IMAGE_OPS_H

#include <cstdint>

#include "core/kv_image.h"
#include "core/kv_mask.h"
#include "core/kv_work_mem.h"

struct kv_transform;

// rows' = vertical resolution * rows / source vertical resolution, columns'
// likewise (truncated), at the given resolutions. Null for a source without
// resolutions.
kv_image* kv_image_resample_to_resolution(kv_image* image, uint16_t vertical_resolution,
                                          uint16_t horizontal_resolution);
// rows x columns, the resolutions scaled alike (source resolution * new size
// / old size, truncated). Null for an empty source.
kv_image* kv_image_resize(kv_image* image, uint16_t rows, uint16_t columns);
// rows x columns at the given resolutions.
kv_image* kv_image_resize_ex(kv_image* image, uint16_t rows, uint16_t columns, uint16_t vertical_resolution,
                             uint16_t horizontal_resolution);
// A new mask of that size with the source's bytes resampled to the nearest
// neighbour (a source without bytes leaves every byte 128, valid).
kv_mask* kv_mask_resize(const kv_mask* mask, uint16_t rows, uint16_t columns);

// Rotated by the byte angle (kv_raster_rotate: bilinear on white, quarter
// turns exact) to a size that holds the whole turned picture; the resolutions
// stay, also for quarter turns. The outs that are given receive where the
// source's first pixel lies.
kv_image* kv_image_rotate(kv_image* image, int32_t angle, int32_t* column_offset, int32_t* row_offset);
// The mask turned by nearest neighbour (quarter turns exact); cells from
// outside the source are 0, invalid.
kv_mask* kv_mask_rotate(const kv_mask* mask, int32_t angle);

// The source with the given percentage of its area, outside a centred
// rectangle, whitened (kv_raster_whiten_outside); same size, resolutions and
// a copy of the mask. Null for a percentage above 100.
kv_image* kv_image_crop_percent(kv_image* image, uint8_t percentage);

// A smoothed, contrast-normalised copy: block-normalised to mean 150 and
// deviation 120 over a block segmentation (blocks of 8), then eight rounds of
// the 3x3 mean and a 33 percent stretch over the foreground blocks; 255
// becomes 254, so no pixel is white. Without a finger in the source the copy
// is all 254. The copy has no quality result and no classifier score.
kv_image* kv_image_enhance_copy(kv_image* image);

// Contrast stretch between the p-percent limits of the histogram of the
// pixels in the B x B blocks whose map cell is non-zero (p above 99: the
// full range): every pixel becomes 0 at or below the low limit, else
// min(255, (pixel - low) * 255 / range). The destination may be the source.
void kv_raster_stretch_percentile_masked(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t p,
                                         const uint8_t* block_map, uint32_t map_rows, uint32_t map_cols,
                                         uint32_t block, uint8_t* dst);

// A picture of a and b one above the other, beside a with b mapped into its
// frame by the transform's inverse (both framed in black), with the
// transform's byte angle, dx and dy written in white at its top left.
kv_image* kv_image_merge(kv_image* a, kv_image* b, const kv_transform* transform);

// Shared by the operations above: a new image of that size and those
// resolutions carrying the source's impression type, classifier score and a
// copy of its quality result, over a private buffer of 255s, or over the
// given malloc'ed buffer, which it then owns (left to the caller on
// failure). Null when the size does not fit an image or memory runs out.
kv_image* kv_image_derive(const kv_image* source, uint32_t rows, uint32_t columns, uint16_t vertical_resolution,
                          uint16_t horizontal_resolution, uint8_t* adopt = nullptr);

#endif

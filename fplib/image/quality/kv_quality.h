// Finger image quality: a quality from 1 to 100 (0 when no finger texture is
// found), the foreground area in square millimetres and a condition figure
// from 0 to 100, rated on blocks of about 0.6 mm; and the test whether two
// images are nearly the same picture.
//
// The operations come in two rows, one for sensors rated at 250 dpi (blocks
// of 6, scale 2) and one for 500 dpi (blocks of 12, scale 1).
#ifndef KV_QUALITY_H
#define KV_QUALITY_H

#include <cstdint>

#include "core/kv_work_mem.h"

struct kv_context;
struct kv_image;
struct kv_quality;

// The quality of an image, as a new kv_quality (the caller releases it) that
// is also attached to the image. The image is rated at a working resolution
// near 500 dpi (250 for the _alt row): its own when within 8 (4) of it,
// else half or double its own when that is within, else 500 (250), to which
// it is resampled first. The context is not used. 0; 1 when the image's
// resolutions are not set or differ; 2 for a null argument; 9 when memory
// runs out; the measurement's failure through kv_status_map.
kv_status compute_quality(kv_context* context, kv_image* image, kv_quality** out);
kv_status kv_compute_quality_alt(kv_context* context, kv_image* image, kv_quality** out);

// Working resolution of an image of resolution d for a row of that base
// (500 or 250) and tolerance (8 or 4).
uint32_t kv_quality_working_resolution(uint32_t d, uint32_t base, uint32_t tolerance);

// Square millimetres of an area of pixels rated at w dpi, in 32-bit unsigned
// steps with 25.4^2 mm^2 to the square inch as 250000 / (4 * 97):
// floor(floor(floor(floor(250000 / w) * pixels / 4) / 97) / w) at scale 1,
// the same with 4 * floor(62500 / w) at scale 2; the low 16 bits.
uint16_t kv_quality_area_mm2(uint32_t pixels, uint32_t w, uint32_t scale);

// Raw measurement at the scale (1 or 2): the image cropped to whole blocks
// around its centre, tested for texture, segmented into foreground blocks,
// block-normalised and rated; the area is in pixels of the measured image.
// All three are 0 for an image smaller than one block or without texture.
// 0; the failing step's status.
kv_status kv_quality_measure(const uint8_t* pixels, uint32_t rows, uint32_t cols, uint8_t* quality,
                             uint32_t* area, uint8_t* condition, uint32_t scale, kv_alloc_fn alloc = nullptr);
// The measurement at scale 1.
kv_status kv_quality_evaluate_blocks(const uint8_t* pixels, uint32_t rows, uint32_t cols, uint8_t* quality,
                                     uint32_t* area, uint8_t* condition);

// same = 1 when two images of one size differ (after both are stretched to
// mean 150 and deviation 100, kv_raster_compare_scaled) in at most a tenth
// of b's pixels. The plain test compares at half size; the _alt test at full
// size when b's vertical resolution lies in 241..259 dpi. 0; 2 (same 0) for
// images of different sizes or a null argument; the comparison's failure.
kv_status kv_image_same_check(kv_context* context, kv_image* a, kv_image* b, int32_t* same);
kv_status kv_image_same_check_alt(kv_context* context, kv_image* a, kv_image* b, int32_t* same);

// The two rows of quality operations: 250 dpi first, then 500 dpi.
struct kv_quality_row {
    kv_status (*quality)(kv_context* context, kv_image* image, kv_quality** out);
    kv_status (*same_check)(kv_context* context, kv_image* a, kv_image* b, int32_t* same);
};
extern const kv_quality_row kv_quality_ops[2];

#endif

// The extractor of the cell-grid ('M') link: a type-77 template from an
// image brought to the extractor's working resolution.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"
#include "extract/kv_extractor.h"

struct kv_context;
struct kv_id_ref;
struct kv_image;
struct kv_template;

extern const kv_extractor kv_extractor_minutiae_link;

// Requested type 77 only (1 otherwise, also for an image without both
// resolutions); 2 without an image or output; 9 when resampling or the
// template fails; the mask map's status as it is; the body's status through
// kv_status_map. *out is written only on success.
kv_status kv_minutiae_link_extract(kv_context* context, kv_image* image, kv_id_ref* finger, uint32_t template_type,
                                   kv_template** out);

// Working size and resolution for an image of the given ones: the target
// "kv.extractor.dpi" (default 500), the smaller side rounded up to whole
// 12-pixel blocks and the other side in proportion, within a tolerance of 8
// dots per inch. Inputs within the tolerance of the target, or whose new
// resolutions would be, come back unchanged, and so do inputs with a zero
// resolution, row or column count.
void kv_minutiae_link_resolution(kv_context* context, uint16_t vertical_dpi, uint16_t horizontal_dpi,
                                 uint16_t rows, uint16_t columns, uint16_t* out_vertical_dpi,
                                 uint16_t* out_horizontal_dpi, uint16_t* out_rows, uint16_t* out_columns);

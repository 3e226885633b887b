// The front of the minutiae extractor: the extractor descriptors that
// algorithm links name, the body they share, and their resolution
// operations.
//
// An entry takes the algorithm's context, an image, the finger's identifier
// and the template type its link asks for. It brings the image to the
// working resolution ("kv.extractor.dpi", default 500, halved at half
// scale) with the smaller side a whole number of blocks, hands the pixels
// and the mask to the pipeline with a flag word and output kind chosen from
// the template type, and wraps the bytes that come back in a template.
//
// Settings (context, then process-wide list, then the default):
//   "kv.extractor.dpi"            working resolution, 500
//   "kv.minutiae_order"           order of the minutiae, 0 (quality first)
//   "kv.max_minutiae"             maximum count (low byte), 64
//   "kv.algorithm.sensor_size"    with 4 to 9, "kv.algorithm.360" set and
//   "kv.ehm.no_ridge_curvature"   0, the ridge tracers run as well
//
// Pixels: an image whose flag is clear keeps its pixels. A flagged image
// hands its pixel buffer to the pipeline when it can give it up, and its
// pixels are dropped once the extraction is over. A resampled copy always
// hands its buffer over.
#ifndef KV_MINUTIAE_FRONT_H
#define KV_MINUTIAE_FRONT_H

#include <cstdint>

#include "core/kv_kit.h"
#include "core/kv_settings.h"
#include "extract/kv_extractor.h"
#include "extract/pipeline/kv_minutiae_pipeline.h"

struct kv_context;
struct kv_id_ref;
struct kv_image;
struct kv_template;

// The descriptors. The flag word of each (0, 0x0800 reduced enhancement,
// 0x1000 half scale, and the same with 0x4000 for the curvature variants)
// goes to the body; the first three hand on the lite ridge tracer, the
// curvature variants the full tracer for both skeletons.
extern const kv_extractor kv_extractor_minutiae;
extern const kv_extractor kv_extractor_minutiae_2048;
extern const kv_extractor kv_extractor_minutiae_4096;
extern const kv_extractor kv_extractor_minutiae_16384;
extern const kv_extractor kv_extractor_minutiae_18432;
extern const kv_extractor kv_extractor_minutiae_20480;

kv_status kv_minutiae_extractor_run(kv_context* context, kv_image* image, kv_id_ref* finger,
                                    uint32_t template_type, kv_template** out);
kv_status kv_minutiae_extractor_run2048(kv_context* context, kv_image* image, kv_id_ref* finger,
                                        uint32_t template_type, kv_template** out);
kv_status kv_minutiae_extractor_run4096(kv_context* context, kv_image* image, kv_id_ref* finger,
                                        uint32_t template_type, kv_template** out);
kv_status kv_minutiae_extractor_run16384(kv_context* context, kv_image* image, kv_id_ref* finger,
                                         uint32_t template_type, kv_template** out);
kv_status kv_minutiae_extractor_run18432(kv_context* context, kv_image* image, kv_id_ref* finger,
                                         uint32_t template_type, kv_template** out);
kv_status kv_minutiae_extractor_run20480(kv_context* context, kv_image* image, kv_id_ref* finger,
                                         uint32_t template_type, kv_template** out);

// The pipeline entry the body calls (kv_minutiae_extract unless a test
// puts another in its place).
using kv_minutiae_extract_fn = decltype(&kv_minutiae_extract);

// The shared body. Statuses: 2 without an image or an output; 1 for a
// requested type without a row in the type table, or an image with no rows,
// no columns or no vertical resolution; 9 when resampling or the template
// fails, or the image's pixels cannot be had; a failing mask map's status
// as it is; the pipeline's status through kv_status_map; 17 when the
// pipeline succeeds without bytes. *out is written only on success.
kv_status kv_minutiae_extractor_body(kv_context* context, kv_image* image, kv_id_ref* finger,
                                     uint32_t template_type, kv_template** out, uint16_t flags,
                                     kv_ridge_tracer tracer, kv_ridge_tracer second_tracer,
                                     kv_minutiae_extract_fn pipeline = nullptr);

// What a requested template type asks of the pipeline: the type stored,
// the output kind and the bits added to the flag word. False for a type
// without a row.
struct kv_minutiae_output_plan {
    uint32_t stored_type;
    uint32_t kind;
    uint16_t flags;
};
bool kv_minutiae_output_plan_for(uint32_t template_type, kv_minutiae_output_plan* plan);

// The pipeline's order code for a "kv.minutiae_order" value: 0 gives 21;
// else the value's bits 2 to 4 select 1 to 4 (for 4, 8, 12, 16), with 16
// added when its two lowest bits are 2; any other masked value gives 21.
uint8_t kv_minutiae_order_code(int32_t setting);

// What the extractor entries read of the minutiae they hand back: the order
// code of "kv.minutiae_order" and the maximum count, the low byte of
// "kv.max_minutiae".
struct kv_minutiae_selection {
    uint8_t order;
    uint8_t maximum;
};
kv_minutiae_selection kv_minutiae_read_selection(const kv_context* context);

// Resolution operations. kv_minutiae_resolution works towards
// "kv.extractor.dpi" with blocks of 12 and a tolerance of 8 dpi,
// kv_minutiae_resolution_half towards half of it with blocks of 6 and a
// tolerance of 4. The rows follow the vertical resolution and the columns
// the horizontal one; the smaller side becomes a whole number of blocks and
// the other keeps the aspect ratio. Inputs within the tolerance of the
// target, or whose new resolutions would be, come back unchanged, and so do
// inputs with a zero resolution, row or column count.
void kv_minutiae_resolution(kv_context* context, uint16_t vertical_dpi, uint16_t horizontal_dpi, uint16_t rows,
                            uint16_t columns, uint16_t* out_vertical_dpi, uint16_t* out_horizontal_dpi,
                            uint16_t* out_rows, uint16_t* out_columns);
void kv_minutiae_resolution_half(kv_context* context, uint16_t vertical_dpi, uint16_t horizontal_dpi,
                                 uint16_t rows, uint16_t columns, uint16_t* out_vertical_dpi,
                                 uint16_t* out_horizontal_dpi, uint16_t* out_rows, uint16_t* out_columns);

#endif

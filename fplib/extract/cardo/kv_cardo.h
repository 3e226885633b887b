// The cardo keypoint extraction: an image in, a type-79 keypoint template
// out. The image is brought to the working resolution, stretched to a fixed
// mean and deviation, searched by the detectors of one detector set up to a
// cap on the number of keypoints, and the keypoints get the descriptors of
// the chosen types before the set is serialised into the template.
//
// Settings (context, then process-wide list, then the default):
//   "kv.cardo.detectors"              detector set, 4
//   "kv.cardo.verify.descriptors"     descriptor types mask, 2
//   "kv.cardo.extract.preferred_dpi"  working resolution, 500
//   "kv.cardo.max_keypoints"          cap (low 16 bits), 0 = from the area
// and those of the detectors (kv_detector.h).
#ifndef KV_CARDO_H
#define KV_CARDO_H

#include <cstdint>

#include "core/kv_settings.h"
#include "extract/detect/kv_detector.h"
#include "extract/keypoints/kv_keypoint.h"
#include "extract/kv_extractor.h"

struct kv_context;
struct kv_id_ref;
struct kv_image;
struct kv_mask;
struct kv_template;

// Status of an extraction that found no keypoint.
inline constexpr kv_status KV_ERR_NO_KEYPOINT = 21;

// The extractor descriptors of the keypoint links.
extern const kv_extractor kv_extractor_cardo;
extern const kv_extractor kv_extractor_cardo_simple;

// Extracts a type-79 template into *out (cleared first when given; a new
// template with one reference on success, nothing on failure). Statuses:
// 1 a requested type other than 79, an image of resolution 0 or a working
// image beyond 255 rows or columns; 2 no output or no image; 9 out of
// memory; 21 no detector in the set or no keypoint found; a detector's,
// the set creation's or a descriptor's failure mapped by kv_status_map.
// The identifier is not used. The image's own pixels are stretched in place
// when its flag word is set, otherwise they are left alone.
kv_status kv_cardo_extract(kv_context* context, kv_image* image, kv_id_ref* finger, uint32_t template_type,
                           kv_template** out);
// The same with the FAST-response detector alone and type-16 descriptors,
// reading neither the detector set nor the descriptor types.
kv_status kv_cardo_extract_simple(kv_context* context, kv_image* image, kv_id_ref* finger,
                                  uint32_t template_type, kv_template** out);

// The working resolution and size of an image: with p the preferred dpi,
// when either resolution is more than 8 dpi from p, both become p and rows
// and columns scale each with its own resolution, rounded; otherwise the
// input is returned unchanged, as it is for a resolution of 0. Sizes beyond
// 65535 are given as 65535. Null outputs are skipped.
void kv_cardo_resolution(kv_context* context, uint16_t vertical_dpi, uint16_t horizontal_dpi, uint16_t rows,
                         uint16_t columns, uint16_t* out_vertical_dpi, uint16_t* out_horizontal_dpi,
                         uint16_t* out_rows, uint16_t* out_columns);

// Serialises the set (reordering it by class, then attribute) into a new
// type-79 template that owns the bytes. The serialiser's status, or 9 when
// the template cannot be made (the bytes are freed then).
kv_status kv_cardo_pack_template(kv_keypoint_set* set, kv_template** out);

// Drops the candidates on mask pixels that are not valid (bit 7 clear) or
// flagged (bit 6): each is replaced by the last one and the same index is
// examined again. A kept candidate's flag becomes its mask byte AND 0x20.
// No mask changes nothing. Always 0.
kv_status kv_keypoints_filter_by_mask(const kv_mask* mask, kv_keypoint_candidate* candidates, uint32_t* count);

// Cap on keypoints derived from an area in pixels: area / 25 below 8775,
// else 350.
uint32_t kv_cardo_area_cap(uint32_t area);

// One detector of a detector set: kind 0 fills up to the cap, kind 1 up to
// a limit from the image's valid mask area; a percentage or scale of -1 is
// not used.
struct kv_cardo_detector {
    kv_detector_entry entry;
    int32_t kind;
    int32_t percentage;
    int32_t scale;
};

// The detectors of a detector set value, in order; null (count 0) for a
// value without detectors.
const kv_cardo_detector* kv_cardo_detector_set(int32_t value, uint32_t* count);

// What an extraction runs: its detectors, the descriptor types of the set,
// and whether the descriptors see the mask.
struct kv_cardo_plan {
    const kv_cardo_detector* detectors;
    uint32_t detector_count;
    uint32_t types_mask;
    bool mask_bytes;
};

// The extraction with a given plan, after the plan-independent checks of
// kv_cardo_extract.
kv_status kv_cardo_extract_plan(kv_context* context, kv_image* image, uint32_t template_type,
                                const kv_cardo_plan* plan, kv_template** out);

#endif

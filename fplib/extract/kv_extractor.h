// The interface through which a feature extractor joins an algorithm's link
// chain.
//
// What plugs in: each extractor provides one constant kv_extractor; a link
// names it with the template part type (the link's input kind) that it is to
// produce and that the link's verifier reads. The link runner hands extract a
// private, already filtered copy of the image.
//
// Ownership: the context, image and identifier are borrowed. extract writes
// *out only on success, with a new template (one reference) that the caller
// owns; on failure *out is left alone. Extractors see no score vectors and
// no transforms.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"

struct kv_context;
struct kv_id_ref;
struct kv_image;
struct kv_template;

// Builds a template (or template part) of the given type from the image.
typedef kv_status (*kv_extract_fn)(kv_context* context, kv_image* image, kv_id_ref* finger,
                                   uint32_t template_type, kv_template** out);
// Tells which resolution (dpi, vertical then horizontal) and size (rows, then
// columns) extract works at for an image of the given ones. Writes all four
// outputs; touches no image.
typedef void (*kv_extract_resolution_fn)(kv_context* context, uint16_t vertical_dpi, uint16_t horizontal_dpi,
                                         uint16_t rows, uint16_t columns, uint16_t* out_vertical_dpi,
                                         uint16_t* out_horizontal_dpi, uint16_t* out_rows,
                                         uint16_t* out_columns);

struct kv_extractor {
    kv_extract_fn extract;
    kv_extract_resolution_fn resolution;
};

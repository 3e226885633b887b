// The minutiae extractor proper: entries that take an 8-bit finger image
// (rows top-down, 500 dots per inch, or 250 at half scale), the core that
// runs the extraction stages into a kv_minutiae_context, and the writers
// that turn the result into a finger minutiae record, a compact card
// template or the raw context.
//
// Buffers handed out are malloc'ed and belong to the caller (the context of
// output kind 8 is freed with kv_minutiae_context_free).
#pragma once

#include <cstdint>

#include "core/kv_work_mem.h"
#include "extract/minutiae/kv_minutiae_context.h"
#include "extract/minutiae/kv_minutiae_flags.h"
#include "extract/thin/kv_ridge_curvature.h"

// Output kinds.
inline constexpr uint32_t KV_MX_OUT_RECORD_B = 1;    // layout B record with its extended data
inline constexpr uint32_t KV_MX_OUT_CARD = 2;        // compact card template, rebuilt with grids when asked
inline constexpr uint32_t KV_MX_OUT_RECORD_A = 3;    // layout A record
inline constexpr uint32_t KV_MX_OUT_CARD_GROUP = 4;  // card template and both grids in one group
inline constexpr uint32_t KV_MX_OUT_CONTEXT = 8;     // the kv_minutiae_context itself

// Status when fewer minutiae than the minimum count were found.
inline constexpr kv_status KV_MX_TOO_FEW = 24;

// Card data objects of the ridge tracers.
inline constexpr uint16_t KV_MX_CURVATURE_GROUP = 201;
inline constexpr uint16_t KV_MX_CURVATURE_SUMMARY = 202;

// The record entry. Clears *out and *size (when given) first and again on
// every failure. 14 for a finger position of 11 or more, an impression type
// other than 0, 1, 2, 3, 8, 29 or an order code outside 1..5 and 17..21, or
// an image smaller than three blocks; 13 for the reduced mode at half
// scale; 9; 24 for fewer minutiae than the minimum; a stage's or a writer's
// status unchanged. With KV_MX_OWNS_PIXELS the pixel buffer (malloc'ed) is
// freed on every path. Any output kind but 1, 2, 3, 4, 8 succeeds without
// output.
kv_status kv_minutiae_extract(uint8_t* pixels, const uint8_t* mask, uint16_t rows, uint16_t columns,
                              uint8_t finger, uint8_t impression, uint32_t reserved, uint8_t minimum,
                              uint8_t maximum, uint8_t order, uint16_t flags, uint32_t kind, uint8_t** out,
                              uint32_t* size, kv_ridge_tracer tracer, kv_ridge_tracer second_tracer);

// The same without mask and tracers and without the curvature group.
kv_status kv_minutiae_extract_list(uint8_t* pixels, uint16_t rows, uint16_t columns, uint8_t finger,
                                   uint8_t impression, uint32_t reserved, uint8_t minimum, uint8_t maximum,
                                   uint8_t order, uint16_t flags, uint32_t kind, uint8_t** out, uint32_t* size);

// A card template (version 2.0 minutiae) of at most 64 minutiae with the
// per-minutia quality object, from fixed settings. 2 without a size output.
kv_status kv_minutiae_extract_simple(uint8_t* pixels, uint16_t rows, uint16_t columns, uint8_t** out,
                                     uint32_t* size);

// Runs the stages into the context, whose flag word, maximum count, order
// code and request bits the caller has set. 0; 13, 14, 9 or a stage's
// status (the context keeps what was filled before). With
// KV_MX_OWNS_PIXELS in the context's flags the pixels are freed once
// normalised, or on the way out of a failure before that.
kv_status kv_minutiae_extract_core(uint8_t* pixels, const uint8_t* mask, uint16_t rows, uint16_t columns,
                                   kv_minutiae_context* context, kv_ridge_tracer tracer,
                                   kv_ridge_tracer second_tracer, kv_alloc_fn alloc = nullptr);

// Moves the minutiae, cores and deltas of a context from working-raster to
// input coordinates by the offsets (the working raster's first pixel in the
// input), each coordinate clamped at 0.
void kv_minutiae_move_by_offsets(kv_minutiae_context* context, int32_t row_offset, int32_t column_offset);

// The writers of the output kinds (for the entries; exposed for tests).
// The curvature group is added only with `curvature_group` set; it and
// every curvature entry's data are freed by the card writer.
struct kv_minutiae_output_args {
    uint32_t kind;
    const uint8_t* pixels;       // for a rebuilt card with the image, or null
    uint16_t rows, columns;      // of the input image
    bool curvature_group;
};
kv_status kv_minutiae_write_output(kv_minutiae_context* context, const kv_minutiae_output_args& args,
                                   uint8_t** out, uint32_t* size);

// The curvature group: a constructed 240 holding, for each curvature entry
// with data, a constructed 241 of the entry's index (192, one byte) and its
// data (193), encoded into a new buffer.
kv_status kv_minutiae_curvature_group(const kv_minutiae_context* context, uint8_t** out, uint32_t* size);

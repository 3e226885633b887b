// The verifier slots of the cell-grid link. Both compare the type-77 parts
// of two templates starting from the alignment that an earlier link found:
// kv_slot_minutiae_link searches around it, kv_slot_minutiae_link_variant
// scores it as it is. Their score operation is kv_minutiae_link_clear.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"
#include "match/cellgrid/kv_cell_match.h"
#include "match/scoring/kv_verifier_slot.h"

struct kv_context;
struct kv_template;
struct kv_transform;

extern const kv_verifier_slot kv_slot_minutiae_link;
extern const kv_verifier_slot kv_slot_minutiae_link_variant;

// Verify operations: *count := 0 and *scores := null first. 1 without an
// alignment transform; a part lookup's status as it is; the matcher's status
// through kv_status_map; 1 when the matcher does not report 27 scores; 9
// when memory is short (then *scores and *alignment are null). On success
// *scores is a new malloc'd array of 27 values, *count 27 and *alignment a
// new transform in place of the one given (which is released). The
// translation is read and written at "kv.extractor.dpi" (default 500).
kv_status kv_minutiae_verify(kv_context* context, kv_template* reference, kv_template* probe,
                             uint16_t** scores, uint8_t* count, kv_transform** alignment);
kv_status kv_minutiae_verify_variant(kv_context* context, kv_template* reference, kv_template* probe,
                                     uint16_t** scores, uint8_t* count, kv_transform** alignment);

// The same with the matcher's parameters and the maker of the returned
// transform given (kv_transform_create_at in the slots).
using kv_cell_transform_maker = kv_transform* (*)(int16_t dx, int16_t dy, int32_t byte_angle, int16_t dpi);
kv_status kv_minutiae_verify_with(kv_context* context, kv_template* reference, kv_template* probe,
                                  uint16_t** scores, uint8_t* count, kv_transform** alignment,
                                  const kv_cell_match_params* params, kv_cell_transform_maker make);

// Score operation of both slots: writes 0 and returns 1.
kv_status kv_minutiae_link_clear(kv_context* context, kv_template* reference, kv_template* probe,
                                 const uint16_t* scores, uint32_t count, const kv_verifier_model* model,
                                 uint16_t* score);

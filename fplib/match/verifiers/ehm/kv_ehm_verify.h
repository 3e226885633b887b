// The ehm verifier: compares two templates by their card minutiae (the
// compact matcher) and by their cell grids (the record matcher), and the
// record-only comparisons built on the same grids.
//
// The three ehm verify operations share one body. The compact match gives a
// first alignment; the record matcher then either evaluates an alignment
// (the caller's or the compact one) or searches around it. The 30 scores:
//   0      compact score           1..8   compact statistics (words 3..10)
//   9      cell-grid score normalised by image quality
//   10..25 record matcher statistics (words 3..18)
//   26, 27 distance and angle between the two alignments
//   28, 29 quality difference and quality headroom
//
// Ownership follows the verifier slots (kv_verifier_slot.h): score vectors
// are malloc'd here and belong to the caller; a given transform is consumed
// on entry and a new one is handed out on success.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"
#include "match/scoring/kv_verifier_slot.h"

struct kv_context;
struct kv_template;
struct kv_transform;
struct kv_verifier_model;

inline constexpr uint8_t KV_EHM_SCORES = 30;
inline constexpr uint8_t KV_EHM_RECORD_SCORES = 17;
inline constexpr uint8_t KV_EHM_COMPARE_SCORES = 3;

// Q[i] = the integer nearest to 25 sqrt(i), i = 0..100: the quality divisor
// of the cell-grid score.
extern const uint8_t kv_ehm_quality_root[101];

// The shared body. use_caller: evaluate the caller's alignment (a transform
// pointer is then required, else 2); coarse_only: ignore the fine grids.
// Statuses: 2 (sensor size 0, or use_caller without a transform pointer),
// the part lookup's, kv_status_map of the compact matcher's and of the record
// builder's, 17 (a record pair the matcher cannot take, or a statistics block
// left unfilled), 9, the record matcher's as it is, the image-information
// reader's (5 for a template without its element). On failure *scores is
// null; *count is 30 only when the vector itself could not be allocated.
kv_status kv_ehm_verify_body(kv_context* context, kv_template* reference, kv_template* probe,
                             uint16_t** scores, uint8_t* count, kv_transform** transform,
                             int use_caller, int coarse_only);

// Evaluates the caller's alignment on the coarse grids.
kv_status kv_ehm_verify_forced(kv_context* context, kv_template* reference, kv_template* probe,
                               uint16_t** scores, uint8_t* count, kv_transform** transform);
// Searches from the compact alignment, on the fine grids when both have them.
kv_status kv_ehm_verify(kv_context* context, kv_template* reference, kv_template* probe,
                        uint16_t** scores, uint8_t* count, kv_transform** transform);
// Searches from the compact alignment on the coarse grids.
kv_status kv_ehm_verify_fullsearch(kv_context* context, kv_template* reference,
                                   kv_template* probe, uint16_t** scores, uint8_t* count,
                                   kv_transform** transform);

// score := 0; 17 for a count other than 30; 0 without the model when scores 0
// and 9 are both 0; else the model's score.
kv_status kv_ehm_score_model30(kv_context* context, kv_template* reference, kv_template* probe,
                               const uint16_t* scores, uint32_t count,
                               const kv_verifier_model* model, uint16_t* score);

// Record matcher alone on the coarse grids, 17 scores: the score scaled by
// the records' flag bytes (the image qualities), then the sixteen
// statistics. A given transform is evaluated as it is (no search).
kv_status kv_ehm_record_verify(kv_context* context, kv_template* reference, kv_template* probe,
                               uint16_t** scores, uint8_t* count, kv_transform** transform);
// score := 0; 17 for a count other than 17; 0 when score 0 is 0; else the
// model's score.
kv_status kv_ehm_record_score(kv_context* context, kv_template* reference, kv_template* probe,
                              const uint16_t* scores, uint32_t count,
                              const kv_verifier_model* model, uint16_t* score);

// Histogram agreement of the two grids, 3 scores: orientation and frequency
// overlap, then a length agreement term. Never reports a transform.
kv_status kv_ehm_compare_records(kv_context* context, kv_template* reference, kv_template* probe,
                                 uint16_t** scores, uint8_t* count, kv_transform** transform);
// (s1 + s2) x 3 + s0 x 2 as a 16-bit value; 17 (score 0) for a count other
// than 3. The model is not used.
kv_status kv_ehm_combine3(kv_context* context, kv_template* reference, kv_template* probe,
                          const uint16_t* scores, uint32_t count, const kv_verifier_model* model,
                          uint16_t* score);

// Slots. The first three form one table in this order; the names are
// constant references into it, usable in other constant tables.
inline constexpr kv_verifier_slot kv_ehm_slot_table[3] = {
    {kv_ehm_verify_forced, kv_ehm_score_model30, nullptr},
    {kv_ehm_verify, kv_ehm_score_model30, nullptr},
    {kv_ehm_verify_fullsearch, kv_ehm_score_model30, nullptr},
};
inline constexpr const kv_verifier_slot& kv_slot_ehm_forced = kv_ehm_slot_table[0];
inline constexpr const kv_verifier_slot& kv_slot_ehm = kv_ehm_slot_table[1];
inline constexpr const kv_verifier_slot& kv_slot_ehm_fullsearch = kv_ehm_slot_table[2];
extern const kv_verifier_slot kv_slot_ehm_records;
extern const kv_verifier_slot kv_slot_ehm_record;

// Hybrid verifiers: two verifiers run one after the other on the same pair,
// the first one's alignment handed to the second as its start, their scores
// reported as one vector.
//
//   kv_hybrid_verify_ehm_minutiae   ehm search, then the minutiae verifier
//                                   of the cell-grid link: 30 + 27 scores
//   kv_hybrid_verify_cardo_minutiae keypoint verify, then the minutiae
//                                   verifier on its alignment: 2 scores
//   kv_cardo_verify_multiscore      the first hybrid, then a keypoint verify
//                                   seeded with its alignment: 58 scores
//
// A caller's transform is released on entry and never used as a start; the
// resulting transform is handed out on success. Score vectors are malloc'd
// here and belong to the caller; intermediates are freed on every path.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"
#include "match/scoring/kv_verifier_slot.h"
#include "match/verifiers/keypoint/kv_cardo_verify.h"

struct kv_context;
struct kv_template;
struct kv_transform;
struct kv_verifier_model;

inline constexpr uint8_t KV_HYBRID_EHM_MINUTIAE_SCORES = 57;
inline constexpr uint8_t KV_HYBRID_CARDO_MINUTIAE_SCORES = 2;
inline constexpr uint8_t KV_CARDO_MULTISCORE_SCORES = 58;

kv_status kv_hybrid_verify_ehm_minutiae(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*,
                                        kv_transform**);
kv_status kv_hybrid_verify_cardo_minutiae(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*,
                                          kv_transform**);
kv_status kv_cardo_verify_multiscore(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*,
                                     kv_transform**);

// The verifiers the hybrids run, replaceable for tests.
struct kv_hybrid_parts {
    kv_slot_verify_fn ehm_fullsearch;
    kv_slot_verify_fn minutiae;
    kv_slot_verify_fn cardo;
    kv_slot_verify_fn minutiae_variant;
    kv_status (*core)(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*, kv_transform**,
                      const kv_ransac_settings*);
};
extern const kv_hybrid_parts kv_hybrid_default_parts;
kv_status kv_hybrid_verify_ehm_minutiae_with(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*,
                                             kv_transform**, const kv_hybrid_parts* parts);
kv_status kv_hybrid_verify_cardo_minutiae_with(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*,
                                               kv_transform**, const kv_hybrid_parts* parts);
kv_status kv_cardo_verify_multiscore_with(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*,
                                          kv_transform**, const kv_hybrid_parts* parts);

// Score operations: score := 0 first. model2 and model57 need their count
// and a model (else 17); model58 its count (else 17); each then folds the
// scores through the model. first reports the first score (17 without any).
kv_status kv_hybrid_score_model2(kv_context*, kv_template*, kv_template*, const uint16_t*, uint32_t,
                                 const kv_verifier_model*, uint16_t*);
kv_status kv_hybrid_score_first(kv_context*, kv_template*, kv_template*, const uint16_t*, uint32_t,
                                const kv_verifier_model*, uint16_t*);
kv_status kv_hybrid_score_model57(kv_context*, kv_template*, kv_template*, const uint16_t*, uint32_t,
                                  const kv_verifier_model*, uint16_t*);
kv_status kv_cardo_score_model58(kv_context*, kv_template*, kv_template*, const uint16_t*, uint32_t,
                                 const kv_verifier_model*, uint16_t*);

// The three hybrid slots, one table in this order; the names are constant
// references into it.
inline constexpr kv_verifier_slot kv_hybrid_slot_table[3] = {
    {kv_hybrid_verify_cardo_minutiae, kv_hybrid_score_model2, nullptr},
    {kv_hybrid_verify_cardo_minutiae, kv_hybrid_score_first, nullptr},
    {kv_hybrid_verify_ehm_minutiae, kv_hybrid_score_model57, nullptr},
};
inline constexpr const kv_verifier_slot& kv_slot_hybrid_cardo_minutiae = kv_hybrid_slot_table[0];
inline constexpr const kv_verifier_slot& kv_slot_hybrid_cardo_minutiae_first = kv_hybrid_slot_table[1];
inline constexpr const kv_verifier_slot& kv_slot_hybrid_ehm_minutiae = kv_hybrid_slot_table[2];
// The multiscore slot of the keypoint verifier.
extern const kv_verifier_slot kv_slot_cardo_multiscore;

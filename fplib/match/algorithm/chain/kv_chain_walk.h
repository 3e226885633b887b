// The member walk of the adaptive chain, as the template update calls it.
//
// The adaptive chain provides kv_adaptive_chain_update_dynamic: it takes the
// member at `member` of a list of templates as the probe, orders the other
// members by their likeness to it through the links of `chain` and writes at
// most *count results, best first, setting *count to the number written. When
// a link's verifier can merge two matched templates it may swap array
// elements for merged ones (the old references released, the new ones held by
// the array). Each result hands the caller one reference to its transform.
//
// The walk lives with the adaptive chain (kv_adaptive_chain.h). Tests may
// pass their own walk through kv_multitemplate_dynamic_update_with.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"
#include "match/scoring/kv_score_model.h"

struct kv_context;
struct kv_template;
struct kv_transform;

// One result of a listing walk.
struct kv_match_entry {
    std::uint16_t score;      // calibrated score
    std::uint32_t matched;    // 1: above the level's threshold
    kv_transform* transform;  // the member's verification transform (the caller's reference)
    std::uint32_t index;      // the member's position in the list
};

using kv_chain_walk_fn = kv_status (*)(kv_template** templates, std::uint8_t n, const kv_list* chain,
                                       kv_context* context, std::uint32_t member, std::uint32_t level,
                                       std::uint8_t* count, kv_match_entry* out, kv_model_list models);

kv_status kv_adaptive_chain_update_dynamic(kv_template** templates, std::uint8_t n, const kv_list* chain,
                                           kv_context* context, std::uint32_t member, std::uint32_t level,
                                           std::uint8_t* count, kv_match_entry* out, kv_model_list models);

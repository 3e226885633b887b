// Verification of a probe against a multi-template through one verifier
// slot: every active sub-template is scored through the slot's model, the
// best scores are fused into one, and the best sub-template is verified once
// more for the alignment and the verifier's own data.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"
#include "core/kv_settings.h"
#include "match/multitemplate/kv_multitemplate.h"

struct kv_context;
struct kv_template;
struct kv_transform;
struct kv_verifier_slot;

// The outcome for one multi-template reference; the caller owns it and hands
// it in zero-filled or holding an earlier outcome, which is released.
struct kv_link_slot {
    std::uint16_t score;      // the fused score
    kv_transform* transform;  // probe to the multi-template's frame (one reference)
    std::uint32_t index;      // the best sub-template among the verifiable ones
    std::uint16_t variant;    // its model variant
    std::uint32_t reserved;   // not set here
    std::uint16_t* data;      // the verifier's raw scores for the best sub-template (owned)
    std::uint32_t data_size;  // their number
};

// Releases the transform, frees the data and zeroes the record; null passes.
void kv_link_slot_clear(kv_link_slot* slot);
// Clears `to`, then moves the record: `from` is zeroed without releasing
// anything.
void kv_link_slot_move(kv_link_slot* to, kv_link_slot* from);

// The best score s1 and the second-best s2 of n active sub-templates fused:
// s1 for one, else (w s2 + 10 s1) / (w + 10), the weight w growing with n
// (1 for 2..8, 2 for 9..17, 3 for 18..27, 4 for 28..35, 5 above).
std::uint16_t kv_mt_fuse_scores(std::uint32_t n, std::uint16_t s1, std::uint16_t s2);

// Reads the type-80 template (3 when it does not read) and verifies through
// kv_multitemplate_verify_model_variant.
kv_status kv_template_verify_via_multitemplate(const kv_template* tpl, const kv_verifier_slot* slot,
                                               kv_context* context, kv_template* probe, kv_link_slot* result);
// 1 no active entry (the result untouched); 2 a missing argument; 3 nothing
// could be scored; 9; the verifier's status. On every failure after the
// first the result is cleared.
kv_status kv_multitemplate_verify_model_variant(kv_multitemplate* mt, const kv_verifier_slot* slot,
                                                kv_context* context, kv_template* probe,
                                                kv_link_slot* result);

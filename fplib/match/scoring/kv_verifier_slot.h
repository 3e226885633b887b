// The interface through which a verifier joins an algorithm's link chain.
//
// What plugs in: each verifier provides one constant kv_verifier_slot (verify,
// score and, when it can merge templates, update). A link names a slot for
// its comparisons and a slot as its model key (usually the same one): the
// key's score operation folds the raw scores, and the key with a variant
// finds the link's kv_verifier_model in the algorithm's model list.
//
// Ownership:
//  - Score vectors: verify allocates the array of raw scores with malloc and
//    hands it out through *scores with its length in *count; the caller
//    frees it with free() on every path, failure included. score only reads
//    the scores it is given.
//  - Transforms: the transform argument of verify may be null (no alignment
//    wanted). When given it is in/out: a reference already in *transform
//    (an alignment found earlier) passes to the slot, which releases or
//    reuses it; on return *transform holds one reference that the caller
//    owns (the alignment found on success) or null. update borrows its
//    alignment.
//  - Templates are borrowed. update hands out new templates (one reference
//    each); the caller replaces both of its templates only when both come
//    back, and releases whatever it got otherwise.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"

struct kv_context;
struct kv_template;
struct kv_transform;
struct kv_verifier_model;

// Compares the probe with the reference into a new array of raw scores.
typedef kv_status (*kv_slot_verify_fn)(kv_context* context, kv_template* reference, kv_template* probe,
                                       uint16_t** scores, uint8_t* count, kv_transform** transform);
// Folds count raw scores into one score, as a rule through
// kv_verifier_model_score with the given model.
typedef kv_status (*kv_slot_score_fn)(kv_context* context, kv_template* reference, kv_template* probe,
                                      const uint16_t* scores, uint32_t count, const kv_verifier_model* model,
                                      uint16_t* score);
// Merges two templates aligned by `alignment` into updated copies of both.
typedef kv_status (*kv_slot_update_fn)(kv_context* context, kv_template* first, kv_template** first_out,
                                       kv_template* second, kv_template** second_out,
                                       kv_transform* alignment);

struct kv_verifier_slot {
    kv_slot_verify_fn verify;
    kv_slot_score_fn score;
    kv_slot_update_fn update;  // null when the verifier cannot update
};

// The two container-hybrid algorithms: a three-link chain whose first two
// links only extract (minutiae with cell grids, keypoints) and whose last
// link extracts the 'M' cell grid into a container template and verifies
// with the keypoint-then-minutiae hybrid, scored by a two-input linear
// model or by the minutiae score alone.
//
// The extractors and filter lists the chain uses, and the three allocating
// steps, are handed in (kv_hybrid_build), so that the catalogue names its
// own and tests can fail any step. On failure everything made so far is
// freed exactly once and null is returned; the caller's context is left as
// it was.
#pragma once

#include <cstdint>

#include "match/algorithm/kv_algorithm.h"
#include "match/scoring/kv_far_table.h"
#include "match/scoring/kv_score_model.h"

struct kv_hybrid_build {
    const kv_extractor* minutiae;       // link 1, kinds 67 -> 67
    const kv_extractor* cardo;          // link 2, kinds 79 -> 79
    const kv_extractor* minutiae_link;  // link 3, kinds 77 -> 84
    kv_filter_list stretch;             // before link 2
    kv_filter_list neo;                 // before link 3
    decltype(&kv_algorithm_link_create) link_create;
    decltype(&kv_list_create) list_create;
    decltype(&kv_algorithm_create_base) create_base;
};

// Model tables: the first constructor's two inputs (minutiae, keypoints),
// the second's (all zero) and the false-accept table both share.
extern const kv_score_model_input kv_hybrid_container_inputs[2];
extern const kv_score_model_input kv_hybrid_container_first_inputs[2];
extern const kv_far_threshold_table kv_hybrid_container_far_table;
extern const kv_verifier_model kv_hybrid_container_model;
extern const kv_verifier_model kv_hybrid_container_first_model;

// Template type 84, sensor type 1, size class 5, every option switched on
// (only "kv.ehm.spectral_fullsearch" of them), options 1 and 0 settable;
// params: capacity 72, 32 enrolment samples, tuning 25, 81, 20.
kv_algorithm* kv_algorithm_create_container_hybrid_with(kv_context* context, const kv_hybrid_build* build);
// The same with the last link scored by the minutiae score alone.
kv_algorithm* kv_algorithm_create_container_hybrid_first_with(kv_context* context,
                                                              const kv_hybrid_build* build);

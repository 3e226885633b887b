// Score-model tables of the primary keypoint algorithm ("cardo" links): the
// input records and false-accept tables its catalogue entry builds its two
// kv_verifier_models from.
#pragma once

#include "match/scoring/kv_far_table.h"
#include "match/scoring/kv_score_model.h"

inline constexpr int KV_PRIMARY_LIGHT_INPUTS = 1;
inline constexpr int KV_PRIMARY_LINK_INPUTS = 58;

// The light keypoint link: one all-zero input, linear model.
extern const kv_score_model_input kv_primary_light_inputs[KV_PRIMARY_LIGHT_INPUTS];
extern const kv_far_threshold_table kv_primary_light_far_table;

// The final keypoint link: 58 inputs, linear model.
extern const kv_score_model_input kv_primary_link_inputs[KV_PRIMARY_LINK_INPUTS];
extern const kv_far_threshold_table kv_primary_link_far_table;

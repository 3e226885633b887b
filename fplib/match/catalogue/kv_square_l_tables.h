// Score model of the second ("hybrid_square-l") algorithm: the 30 inputs of
// its ehm full-search model and its false-accept table.
#pragma once

#include "match/scoring/kv_far_table.h"
#include "match/scoring/kv_score_model.h"

inline constexpr int KV_SQUARE_L_INPUTS = 30;

extern const kv_score_model_input kv_square_l_inputs[KV_SQUARE_L_INPUTS];
extern const kv_far_threshold_table kv_square_l_far_table;

// Score models: how a link turns the handful of raw scores its verifier gives
// into one 16-bit score, and the false-accept table that decides that score.
//
// What plugs in: every verifier with a model provides constant
// kv_verifier_model records keyed by its kv_verifier_slot; an algorithm holds
// them as a null-terminated list (kv_model_list) and finds a link's model by
// the link's model key and a variant. A slot's score operation usually is
// kv_verifier_model_score.
//
// Ownership: kv_verify_through_model frees the score vector the slot's verify
// allocated on every path; the transform it hands out is the caller's
// reference, and on failure it is released and cleared here.
//
// The arithmetic is exact and integer: 32-bit clamping, 64-bit products and
// divisions that truncate toward zero, as the tables were calibrated on.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"
#include "match/scoring/kv_far_table.h"

struct kv_context;
struct kv_template;
struct kv_transform;
struct kv_verifier_slot;

// One raw score's place in a model (16 bytes).
struct kv_score_model_input {
    uint16_t low;  // the raw score is clamped to low..high
    uint16_t high;
    uint32_t mean;    // centre, raw score x 65536
    uint32_t scale;   // divisor of the deviation; 0 switches the input off
    int16_t weight;   // linear weight
    int16_t weight2;  // quadratic weight (kv_score_model_b only)
};
static_assert(sizeof(kv_score_model_input) == 16, "a model input record is 16 bytes");

// A model function: folds count values through their input records into one
// signed result (4096 is neutral). Always 0.
typedef kv_status (*kv_score_model_fn)(const uint32_t* values, uint8_t count,
                                       const kv_score_model_input* inputs, int32_t* result);

// The scoring part of a model.
struct kv_score_model {
    const kv_score_model_input* inputs;
    uint32_t inputs_size;  // bytes of the input records: 16 x input_count
    uint32_t input_count;  // raw scores the model takes
    kv_score_model_fn evaluate;
};

struct kv_verifier_model {
    const kv_verifier_slot* key;  // the slot whose scores the model folds
    uint16_t variant;
    kv_score_model model;
    const kv_far_threshold_table* far_table;
};

// A null-terminated list of models, constant and shared.
typedef const kv_verifier_model* const* kv_model_list;

// Sum over the inputs of the deviation from the mean, weighted and divided by
// the scale, normalised by one eighth of the weight sum: 4096 + 4096 x S / (W/8).
kv_status kv_score_model_linear(const uint32_t* values, uint8_t count, const kv_score_model_input* inputs,
                                int32_t* result);
// The linear model plus, per input, (d^2 / scale) x weight2 / scale; the weight
// sum counts both weights.
kv_status kv_score_model_b(const uint32_t* values, uint8_t count, const kv_score_model_input* inputs,
                           int32_t* result);

// Widens the scores to 32 bits, runs the model function and stores the result
// clamped to 0..65535. score := 0 first; 2 for a missing argument or function,
// 17 when there are more scores than input records.
kv_status kv_score_model_eval(const kv_score_model* model, const uint16_t* scores, uint8_t count,
                              uint16_t* score);
// Runs the model function on the values as they are: no widening, no clamping.
kv_status kv_score_model_run(const kv_score_model* model, const uint32_t* values, uint8_t count,
                             int32_t* result);

// The usual score operation of a slot: score := 0; 2 for a missing argument,
// 18 when the model has no function, 17 when count is not the model's input
// count; otherwise kv_score_model_eval.
kv_status kv_verifier_model_score(kv_context* context, const uint16_t* scores, uint8_t count,
                                  const kv_verifier_model* model, uint16_t* score);

// The first model of the list with that key and variant; null when none or
// without a list.
const kv_verifier_model* kv_model_entry_find(kv_model_list models, const kv_verifier_slot* key,
                                             uint16_t variant);

// Verifies the probe against the reference through the slot and folds the raw
// scores through the model with the slot's score operation. score := 0 and
// *transform := null (when asked for) first; on success *transform holds the
// alignment the slot found (the caller's reference). 18 model without
// function, 17 wrong number of scores, 2 missing argument, else the slot's
// status. On failure no transform is left behind.
kv_status kv_verify_through_model(kv_context* context, const kv_verifier_slot* slot,
                                  const kv_verifier_model* model, kv_template* reference, kv_template* probe,
                                  uint16_t* score, kv_transform** transform);

/*
 * Turns a verifier's raw scores into one model score and runs a verifier slot through its model.
 * One template, evaluate, serves both model functions: each input is clamped, shifted into the
 * mean's units and its weighted deviation summed, with a quadratic term added only in the second
 * function. kv_score_model_eval widens 16-bit scores and clamps the result to 16 bits, while
 * kv_score_model_run passes values and result through unchanged. kv_verify_through_model calls the
 * slot's verify, checks the model, calls the slot's score, and frees the score vector whatever the
 * outcome.
 */
#include "core/kv_kept.h"
#include "match/scoring/kv_score_model.h"

#include <algorithm>
#include <cstdlib>

#include "core/kv_transform.h"
#include "match/scoring/kv_verifier_slot.h"

namespace {

// 64-bit products wrap as the two's-complement machine arithmetic the models
// were calibrated on; only inputs far outside any model's range get there.
int64_t wrap_mul(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

int64_t wrap_add(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

template <bool Quadratic>
kv_status evaluate(const uint32_t* values, uint8_t count, const kv_score_model_input* inputs, int32_t* result)
{
    if (!result)
        return KV_ERR_BAD_ARGUMENT;
    // An empty or missing input gives 0, not the neutral 4096 that the formula gives for a zero
    // sum.
    if (count == 0 || !inputs || !values) {
        *result = 0;
        return KV_OK;
    }
    int64_t sum = 0;
    int64_t weights = 0;
    for (int i = 0; i < count; ++i) {
        const kv_score_model_input& in = inputs[i];
        // Inputs are read one per value, so the caller guarantees at least count records.
        const uint32_t x = std::min(std::max(values[i], uint32_t{in.low}), uint32_t{in.high});
        // high is 16 bits, so the shift cannot overflow 32 bits, and it puts x in the mean's units
        // (raw × 65536).
        const uint32_t centred = x << 16;
        const bool below = centred < in.mean;
        // d is the unsigned distance; the sign is put back on the linear term only, so the
        // quadratic term always carries weight2's own sign.
        const uint32_t d = below ? in.mean - centred : centred - in.mean;
        // With scale 0 no term is added, yet the input's weights still count towards the
        // normaliser.
        if (in.scale != 0) {
            // Dividing the magnitude before negating makes truncation symmetric about the mean.
            const int64_t term = static_cast<int64_t>(d) * in.weight / static_cast<int64_t>(in.scale);
            sum = wrap_add(sum, below ? -term : term);
            if constexpr (Quadratic) {
                const uint64_t squared = static_cast<uint64_t>(d) * d / in.scale;
                sum = wrap_add(sum, wrap_mul(static_cast<int64_t>(squared), in.weight2) /
                                        static_cast<int64_t>(in.scale));
            }
        }
        weights += std::abs(int32_t{in.weight});
        if constexpr (Quadratic)
            weights += std::abs(int32_t{in.weight2});
    }
    // Example: weights 16 gives eighth 2, and sum 3 gives 3 × 4096 / 2 + 4096 = 10240. When
    // weights are below 8, eighth is 0 and the result is 4096 × sum + 4096, with no division.
    const int64_t eighth = weights >> 3;
    const int64_t scaled = wrap_mul(sum, 4096);
    const int64_t value = eighth == 0 ? wrap_add(scaled, 4096) : scaled / eighth + 4096;
    *result = static_cast<int32_t>(value);
    return KV_OK;
}

}  // namespace

kv_status kv_score_model_linear(const uint32_t* values, uint8_t count, const kv_score_model_input* inputs,
                                int32_t* result)
{
    return evaluate<false>(values, count, inputs, result);
}

kv_status kv_score_model_b(const uint32_t* values, uint8_t count, const kv_score_model_input* inputs,
                           int32_t* result)
{
    return evaluate<true>(values, count, inputs, result);
}

kv_status kv_score_model_eval(const kv_score_model* model, const uint16_t* scores, uint8_t count,
                              uint16_t* score)
{
    if (!score)
        return KV_ERR_BAD_ARGUMENT;
    *score = 0;
    if (!model || (count != 0 && !scores))
        return KV_ERR_BAD_ARGUMENT;
    if (!model->evaluate)
        return 18;
    // The records are read one per score: never more scores than records.
    if (count > model->input_count)
        return KV_ERR_FAILURE;
    // count is 8-bit, so 255 entries hold every possible score.
    uint32_t wide[255];
    for (int i = 0; i < count; ++i)
        wide[i] = scores[i];
    int32_t value = 0;
    const kv_status status = model->evaluate(wide, count, model->inputs, &value);
    if (status != KV_OK)
        return status;
    *score = static_cast<uint16_t>(std::clamp<int32_t>(value, 0, 65535));
    return KV_OK;
}

kv_status kv_score_model_run(const kv_score_model* model, const uint32_t* values, uint8_t count,
                             int32_t* result)
{
    if (!result)
        return KV_ERR_BAD_ARGUMENT;
    *result = 0;
    if (!model)
        return KV_ERR_BAD_ARGUMENT;
    if (!model->evaluate)
        return 18;
    if (count > model->input_count)
        return KV_ERR_FAILURE;
    return model->evaluate(values, count, model->inputs, result);
}

kv_status kv_verifier_model_score(kv_context* /*context*/, const uint16_t* scores, uint8_t count,
                                  const kv_verifier_model* model, uint16_t* score)
{
    if (!score)
        return KV_ERR_BAD_ARGUMENT;
    *score = 0;
    if (!model)
        return KV_ERR_BAD_ARGUMENT;
    if (!model->model.evaluate)
        return 18;
    // An exact count is demanded here, whereas kv_score_model_eval accepts fewer scores than
    // records.
    if (count != model->model.input_count)
        return KV_ERR_FAILURE;
    return kv_score_model_eval(&model->model, scores, count, score);
}

const kv_verifier_model* kv_model_entry_find(kv_model_list models, const kv_verifier_slot* key,
                                             uint16_t variant)
{
    if (!models)
        return nullptr;
    // The walk stops at the first null entry and returns the first match, so a later duplicate key
    // and variant is never found.
    for (kv_model_list m = models; *m; ++m)
        if ((*m)->key == key && (*m)->variant == variant)
            return *m;
    return nullptr;
}

kv_status kv_verify_through_model(kv_context* context, const kv_verifier_slot* slot,
                                  const kv_verifier_model* model, kv_template* reference, kv_template* probe,
                                  uint16_t* score, kv_transform** transform)
{
    if (transform)
        *transform = nullptr;
    if (!score)
        return KV_ERR_BAD_ARGUMENT;
    *score = 0;
    if (!slot || !slot->verify || !slot->score || !model)
        return KV_ERR_BAD_ARGUMENT;

    uint16_t* scores = nullptr;
    uint8_t count = 0;
    // verify may leave an allocated vector even when it fails; it is freed below on every path.
    kv_status status = slot->verify(context, reference, probe, &scores, &count, transform);
    if (status == KV_OK) {
        if (!model->model.evaluate)
            status = 18;
        else if (count != model->model.input_count)
            status = KV_ERR_FAILURE;
        else
            status = slot->score(context, reference, probe, scores, count, model, score);
    }
    if (status != KV_OK) {
        *score = 0;
        // On failure the slot's transform is released, so the caller never owns a reference it did
        // not ask for.
        if (transform) {
            kv_transform_release(*transform);
            *transform = nullptr;
        }
    }
    kv_free(scores);
    return status;
}

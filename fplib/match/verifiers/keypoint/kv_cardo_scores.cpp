// The pre-alignment pair verify, the score operations of the keypoint slots
// and the keypoint slot table.
#include <cstdlib>
#include <memory>

#include "core/kv_kept.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "match/scoring/kv_score_model.h"
#include "match/verifiers/keypoint/kv_cardo_verify.h"

namespace {

// The pre-alignment yields exactly two scores, and the pair score operation requires both.
constexpr uint8_t kPairScores = 2;

}  // namespace

kv_status kv_cardo_verify_two_scores(kv_context*, kv_template* reference, kv_template* probe, uint16_t** scores,
                                     uint8_t* count, kv_transform** transform)
{
    *scores = nullptr;
    *count = 0;
    // This verify finds no alignment, so the caller's transform is released and null is left in
    // its place.
    if (transform) {
        kv_transform_release(*transform);
        *transform = nullptr;
    }
    // Both sides as the plain parse keeps them (every class, no limit): the
    // probe's set kept with it, the form the other keypoint verifies share;
    // the reference's kept set, or only the angles and strengths the
    // pre-alignment reads.
    kv_cardo_sets sets;
    // Sets parsed here and not kept with their template are owned by sets and freed on return.
    if (kv_status s = kv_cardo_pair_sets(reference, probe, &sets)) return s;
    uint16_t pair[kPairScores] = {};
    uint8_t n = 0;
    // When the reference keeps no set, only its brief form was read, so the pre-alignment runs on
    // that form instead.
    const kv_status aligned = sets.reference ? kv_keypoint_prealign(sets.reference, sets.probe, pair, &n)
                                             : kv_keypoint_prealign_brief(&sets.brief, sets.probe, pair, &n);
    if (aligned) return kv_status_map(static_cast<uint32_t>(aligned));
    if (n != kPairScores) return KV_ERR_FAILURE;
    // This allocation is 4 bytes, room for both scores; it belongs to the caller.
    auto* vector = static_cast<uint16_t*>(kv_malloc(sizeof pair));
    if (!vector) return KV_ERR_NO_MEMORY;
    vector[0] = pair[0];
    vector[1] = pair[1];
    *scores = vector;
    *count = kPairScores;
    return KV_OK;
}

// The scores are folded through the model only when all 58 are present; any other count gives
// failure with score 0.
kv_status kv_cardo_link_score(kv_context* context, kv_template*, kv_template*, const uint16_t* scores,
                              uint32_t count, const kv_verifier_model* model, uint16_t* score)
{
    *score = 0;
    if (count != KV_CARDO_LINK_SCORES) return KV_ERR_FAILURE;
    return kv_verifier_model_score(context, scores, KV_CARDO_LINK_SCORES, model, score);
}

kv_status kv_cardo_score_model1(kv_context* context, kv_template*, kv_template*, const uint16_t* scores,
                                uint32_t count, const kv_verifier_model* model, uint16_t* score)
{
    *score = 0;
    if (count != 1) return KV_ERR_FAILURE;
    return kv_verifier_model_score(context, scores, 1, model, score);
}

// The one score is passed through unchanged, and the model is ignored.
kv_status kv_score_first(kv_context*, kv_template*, kv_template*, const uint16_t* scores, uint32_t count,
                         const kv_verifier_model*, uint16_t* score)
{
    *score = 0;
    if (count != 1) return KV_ERR_FAILURE;
    *score = scores[0];
    return KV_OK;
}

kv_status kv_cardo_score_combine2(kv_context*, kv_template*, kv_template*, const uint16_t* scores,
                                  uint32_t count, const kv_verifier_model*, uint16_t* score)
{
    *score = 0;
    if (count != kPairScores) return KV_ERR_FAILURE;
    // The sum is computed in 32 bits because it can reach 7 × 65535 = 458745. For example, 100 and
    // 200 give 400 + 600 = 1000, while 10000 and 9000 give 67000, which is clamped to 65535.
    const uint32_t sum = 4 * uint32_t{scores[0]} + 3 * uint32_t{scores[1]};
    *score = static_cast<uint16_t>(sum > 65535 ? 65535 : sum);
    return KV_OK;
}

// Each slot holds a verify, a score operation and an update; only the main link slot has an
// update.
const kv_verifier_slot kv_slot_cardo = {kv_cardo_link_verify, kv_cardo_link_score, kv_cardo_link_update};
const kv_verifier_slot kv_slot_cardo_plain_alt = {kv_cardo_verify_alt, kv_cardo_score_model1, nullptr};
const kv_verifier_slot kv_slot_cardo_plain = {kv_cardo_verify, kv_cardo_score_model1, nullptr};
// The pair slot combines its two pre-alignment scores with fixed weights and needs no model.
const kv_verifier_slot kv_slot_cardo_pair = {kv_cardo_verify_two_scores, kv_cardo_score_combine2, nullptr};
// The zero, light and twin slots report their single engine score as it is.
const kv_verifier_slot kv_slot_cardo_zero_alt = {kv_cardo_zero_verify_alt, kv_score_first, nullptr};
const kv_verifier_slot kv_slot_cardo_zero = {kv_cardo_zero_verify, kv_score_first, nullptr};
const kv_verifier_slot kv_slot_cardo_light_alt = {kv_cardo_light_verify_alt, kv_score_first, nullptr};
const kv_verifier_slot kv_slot_cardo_light = {kv_cardo_light_verify, kv_score_first, nullptr};
const kv_verifier_slot kv_slot_cardo_twin_alt = {kv_cardo_verify_alt_twin, kv_score_first, nullptr};
const kv_verifier_slot kv_slot_cardo_twin = {kv_cardo_verify_twin, kv_score_first, nullptr};

// The pre-alignment pair verify, the score operations of the keypoint slots
// and the keypoint slot table.
#include <cstdlib>
#include <memory>

#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "match/scoring/kv_score_model.h"
#include "match/verifiers/keypoint/kv_cardo_verify.h"

namespace {

constexpr uint8_t kPairScores = 2;

// The probe's keypoints, parsed plainly (every class, no limit), are kept
// with the probe template: a search compares it with every stored template.
constexpr uint32_t kDecodedKeypoints = KV_DECODED_KEYPOINTS;

void free_set(void* set)
{
    kv_keypoints_free(static_cast<kv_keypoint_set*>(set));
}

}  // namespace

kv_status kv_cardo_verify_two_scores(kv_context*, kv_template* reference, kv_template* probe, uint16_t** scores,
                                     uint8_t* count, kv_transform** transform)
{
    *scores = nullptr;
    *count = 0;
    if (transform) {
        kv_transform_release(*transform);
        *transform = nullptr;
    }
    const uint8_t *body_r, *body_p = nullptr;
    uint32_t size_r, size_p = 0;
    // A probe parsed before read and parsed without fault then; the checks
    // keep their order for one met the first time.
    // The reference is kept likewise: a search compares a stored template
    // at every stage, an enrolment compares an accepted one many times.
    auto* set_r = static_cast<const kv_keypoint_set*>(kv_template_get_decoded(reference, kDecodedKeypoints));
    auto* set_p = static_cast<const kv_keypoint_set*>(kv_template_get_decoded(probe, kDecodedKeypoints));
    body_r = nullptr;
    size_r = 0;
    if (!set_r)
        if (kv_status s = kv_template_get_part(reference, KV_TEMPLATE_KEYPOINTS, &body_r, &size_r)) return s;
    if (!set_p)
        if (kv_status s = kv_template_get_part(probe, KV_TEMPLATE_KEYPOINTS, &body_p, &size_p)) return s;
    kv_keypoint_set* raw = nullptr;
    kv_keypoint_set_ptr unkept_r;  // the reference's set when the template cannot keep it
    if (!set_r) {
        if (kv_status s = kv_keypoints_parse(body_r, size_r, 0, 0, &raw))
            return kv_status_map(static_cast<uint32_t>(s));
        if (!kv_template_set_decoded(reference, kDecodedKeypoints, raw, free_set)) unkept_r.reset(raw);
        set_r = raw;
        // A template compared with itself now keeps the set the probe takes
        // (keeping a second one would free the first).
        if (!set_p) set_p = static_cast<const kv_keypoint_set*>(kv_template_get_decoded(probe, kDecodedKeypoints));
    }
    kv_keypoint_set_ptr unkept;  // the probe's set when the template cannot keep it
    if (!set_p) {
        if (kv_status s = kv_keypoints_parse(body_p, size_p, 0, 0, &raw)) return kv_status_map(static_cast<uint32_t>(s));
        if (!kv_template_set_decoded(probe, kDecodedKeypoints, raw, free_set)) unkept.reset(raw);
        set_p = raw;
    }

    uint16_t pair[kPairScores] = {};
    uint8_t n = 0;
    if (kv_status s = kv_keypoint_prealign(set_r, set_p, pair, &n)) return kv_status_map(static_cast<uint32_t>(s));
    if (n != kPairScores) return KV_ERR_FAILURE;
    auto* vector = static_cast<uint16_t*>(std::malloc(sizeof pair));
    if (!vector) return KV_ERR_NO_MEMORY;
    vector[0] = pair[0];
    vector[1] = pair[1];
    *scores = vector;
    *count = kPairScores;
    return KV_OK;
}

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
    const uint32_t sum = 4 * uint32_t{scores[0]} + 3 * uint32_t{scores[1]};
    *score = static_cast<uint16_t>(sum > 65535 ? 65535 : sum);
    return KV_OK;
}

const kv_verifier_slot kv_slot_cardo = {kv_cardo_link_verify, kv_cardo_link_score, kv_cardo_link_update};
const kv_verifier_slot kv_slot_cardo_plain_alt = {kv_cardo_verify_alt, kv_cardo_score_model1, nullptr};
const kv_verifier_slot kv_slot_cardo_plain = {kv_cardo_verify, kv_cardo_score_model1, nullptr};
const kv_verifier_slot kv_slot_cardo_pair = {kv_cardo_verify_two_scores, kv_cardo_score_combine2, nullptr};
const kv_verifier_slot kv_slot_cardo_zero_alt = {kv_cardo_zero_verify_alt, kv_score_first, nullptr};
const kv_verifier_slot kv_slot_cardo_zero = {kv_cardo_zero_verify, kv_score_first, nullptr};
const kv_verifier_slot kv_slot_cardo_light_alt = {kv_cardo_light_verify_alt, kv_score_first, nullptr};
const kv_verifier_slot kv_slot_cardo_light = {kv_cardo_light_verify, kv_score_first, nullptr};
const kv_verifier_slot kv_slot_cardo_twin_alt = {kv_cardo_verify_alt_twin, kv_score_first, nullptr};
const kv_verifier_slot kv_slot_cardo_twin = {kv_cardo_verify_twin, kv_score_first, nullptr};

// The hybrid verify operations, their score operations and slots.
#include "core/kv_kept.h"
#include "match/verifiers/hybrid/kv_hybrid_verify.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/kv_transform.h"
#include "match/scoring/kv_score_model.h"
#include "match/verifiers/cellgrid/kv_cell_verify.h"
#include "match/verifiers/ehm/kv_ehm_verify.h"

namespace {

using score_ptr = kv_malloc_ptr<uint16_t>;

// Every composite operation starts here, so the caller's transform is released and never passed on
// to the parts.
void begin(uint16_t** scores, uint8_t* count, kv_transform** transform)
{
    *scores = nullptr;
    *count = 0;
    if (transform) {
        kv_transform_release(*transform);
        *transform = nullptr;
    }
}

// Runs a verify with *t as its in/out transform.
kv_status run(kv_slot_verify_fn verify, kv_context* context, kv_template* reference, kv_template* probe,
              score_ptr* scores, uint8_t* count, kv_transform_ptr* t)
{
    // Lends *t to the part and takes back whatever transform it leaves, so ownership stays with t
    // whether the part succeeds or fails.
    uint16_t* raw = nullptr;
    kv_transform* in_out = t->release();
    const kv_status s = verify(context, reference, probe, &raw, count, &in_out);
    // The part's vector is owned by scores even when its status is an error.
    scores->reset(raw);
    t->reset(in_out);
    return s;
}

}  // namespace

// The fields are ehm_fullsearch, minutiae, cardo, minutiae_variant and core; the _with forms take
// any other table.
const kv_hybrid_parts kv_hybrid_default_parts = {
    kv_ehm_verify_fullsearch, kv_minutiae_verify, kv_cardo_verify, kv_minutiae_verify_variant,
    kv_cardo_verify_core,
};

kv_status kv_hybrid_verify_ehm_minutiae_with(kv_context* context, kv_template* reference, kv_template* probe,
                                             uint16_t** scores, uint8_t* count, kv_transform** transform,
                                             const kv_hybrid_parts* parts)
{
    begin(scores, count, transform);
    // Starts null, so the ehm full search gets no alignment; what it leaves becomes the minutiae
    // verify's input.
    kv_transform_ptr t;
    score_ptr ehm, minutiae;
    uint8_t ehm_count = 0, minutiae_count = 0;
    // A part's error is returned as it is, and its vector is freed by its owner.
    if (kv_status s = run(parts->ehm_fullsearch, context, reference, probe, &ehm, &ehm_count, &t)) return s;
    if (kv_status s = run(parts->minutiae, context, reference, probe, &minutiae, &minutiae_count, &t)) return s;
    // The two counts must add up to the fixed combined length.
    if (ehm_count + minutiae_count != KV_HYBRID_EHM_MINUTIAE_SCORES) return KV_ERR_FAILURE;
    // A non-zero count with a null vector means that part could not allocate its scores.
    if ((ehm_count && !ehm) || (minutiae_count && !minutiae)) return KV_ERR_NO_MEMORY;

    auto* vector = static_cast<uint16_t*>(kv_malloc(KV_HYBRID_EHM_MINUTIAE_SCORES * sizeof(uint16_t)));
    if (!vector) return KV_ERR_NO_MEMORY;
    // Layout: ehm scores first, minutiae scores after them.
    std::copy(ehm.get(), ehm.get() + ehm_count, vector);
    std::copy(minutiae.get(), minutiae.get() + minutiae_count, vector + ehm_count);
    *scores = vector;
    *count = KV_HYBRID_EHM_MINUTIAE_SCORES;
    // The reported transform is the one the minutiae verify left, since it ran last.
    if (transform) *transform = t.release();
    return KV_OK;
}

kv_status kv_hybrid_verify_cardo_minutiae_with(kv_context* context, kv_template* reference, kv_template* probe,
                                               uint16_t** scores, uint8_t* count, kv_transform** transform,
                                               const kv_hybrid_parts* parts)
{
    begin(scores, count, transform);
    kv_transform_ptr keypoint_alignment;
    score_ptr cardo, minutiae;
    uint8_t cardo_count = 0, minutiae_count = 0;
    // keypoint_alignment ends up holding whatever alignment the cardo verify produced.
    if (kv_status s = run(parts->cardo, context, reference, probe, &cardo, &cardo_count, &keypoint_alignment))
        return s;
    // Without a keypoint alignment the minutiae start from the identity.
    kv_transform_ptr t(kv_transform_copy(keypoint_alignment.get()));
    // Copying into a separate transform leaves keypoint_alignment untouched by the minutiae run.
    if (!t) return KV_ERR_NO_MEMORY;
    if (kv_status s = run(parts->minutiae_variant, context, reference, probe, &minutiae, &minutiae_count, &t))
        return s;
    // Both parts must have produced a vector with at least one score; only the first score of each
    // is used.
    if (!cardo || !minutiae || cardo_count == 0 || minutiae_count == 0) return KV_ERR_FAILURE;

    auto* vector = static_cast<uint16_t*>(kv_malloc(KV_HYBRID_CARDO_MINUTIAE_SCORES * sizeof(uint16_t)));
    if (!vector) return KV_ERR_NO_MEMORY;
    // Layout: minutiae first score, then cardo first score.
    vector[0] = minutiae.get()[0];
    vector[1] = cardo.get()[0];
    *scores = vector;
    *count = KV_HYBRID_CARDO_MINUTIAE_SCORES;
    // The minutiae result is reported; the keypoint alignment is dropped on return.
    if (transform) *transform = t.release();
    return KV_OK;
}

// Appends the cardo core scores to the ehm and minutiae hybrid vector; the core is seeded with a
// copy of the hybrid alignment.
kv_status kv_cardo_verify_multiscore_with(kv_context* context, kv_template* reference, kv_template* probe,
                                          uint16_t** scores, uint8_t* count, kv_transform** transform,
                                          const kv_hybrid_parts* parts)
{
    begin(scores, count, transform);
    kv_ransac_settings settings{};
    // These settings go only to the core verify below.
    kv_cardo_settings_read(context, KV_CARDO_COLUMN_LINK, &settings);

    uint16_t* raw = nullptr;
    uint8_t hybrid_count = 0;
    kv_transform* t = nullptr;
    // Runs the hybrid with the same parts table, so a custom table applies to both stages.
    kv_status s = kv_hybrid_verify_ehm_minutiae_with(context, reference, probe, &raw, &hybrid_count, &t, parts);
    // Ownership is taken before the status test, so both are freed on failure.
    const score_ptr hybrid(raw);
    const kv_transform_ptr hybrid_alignment(t);
    if (s != KV_OK) return s;

    // A copy, so the core may consume or replace its seed without touching hybrid_alignment.
    kv_transform* seed = kv_transform_copy(hybrid_alignment.get());
    if (!seed) return KV_ERR_NO_MEMORY;
    uint8_t cardo_count = 0;
    s = parts->core(context, reference, probe, &raw, &cardo_count, &seed, &settings);
    const score_ptr cardo(raw);
    // Releases whatever transform the core left in seed.
    kv_transform_release(seed);
    if (s != KV_OK) return s;
    // The two counts must add up to the fixed multiscore length.
    if (hybrid_count + cardo_count != KV_CARDO_MULTISCORE_SCORES) return KV_ERR_FAILURE;
    if (!hybrid || !cardo) return KV_ERR_NO_MEMORY;

    auto* vector = static_cast<uint16_t*>(kv_malloc(KV_CARDO_MULTISCORE_SCORES * sizeof(uint16_t)));
    if (!vector) return KV_ERR_NO_MEMORY;
    // Layout: hybrid scores first, cardo core scores after them.
    std::copy(hybrid.get(), hybrid.get() + hybrid_count, vector);
    std::copy(cardo.get(), cardo.get() + cardo_count, vector + hybrid_count);
    *scores = vector;
    *count = KV_CARDO_MULTISCORE_SCORES;
    // Reports the hybrid alignment, not the core's, as an extra reference; hybrid_alignment drops
    // its own on return.
    if (transform) *transform = kv_transform_retain(hybrid_alignment.get());
    return KV_OK;
}

kv_status kv_hybrid_verify_ehm_minutiae(kv_context* c, kv_template* r, kv_template* p, uint16_t** s, uint8_t* n,
                                        kv_transform** t)
{
    // Uses the default parts table.
    return kv_hybrid_verify_ehm_minutiae_with(c, r, p, s, n, t, &kv_hybrid_default_parts);
}

kv_status kv_hybrid_verify_cardo_minutiae(kv_context* c, kv_template* r, kv_template* p, uint16_t** s,
                                          uint8_t* n, kv_transform** t)
{
    // Uses the default parts table.
    return kv_hybrid_verify_cardo_minutiae_with(c, r, p, s, n, t, &kv_hybrid_default_parts);
}

kv_status kv_cardo_verify_multiscore(kv_context* c, kv_template* r, kv_template* p, uint16_t** s, uint8_t* n,
                                     kv_transform** t)
{
    // Uses the default parts table.
    return kv_cardo_verify_multiscore_with(c, r, p, s, n, t, &kv_hybrid_default_parts);
}

namespace {

// Shared by the model score operations: the count must equal the required length, and a null model
// fails only when model_required is set.
kv_status model_score(kv_context* context, const uint16_t* scores, uint32_t count, uint32_t required,
                      const kv_verifier_model* model, bool model_required, uint16_t* score)
{
    *score = 0;
    if (count != required || (model_required && !model)) return KV_ERR_FAILURE;
    return kv_verifier_model_score(context, scores, static_cast<uint8_t>(count), model, score);
}

}  // namespace

kv_status kv_hybrid_score_model2(kv_context* c, kv_template*, kv_template*, const uint16_t* scores, uint32_t count,
                                 const kv_verifier_model* model, uint16_t* score)
{
    // Two scores, model required.
    return model_score(c, scores, count, KV_HYBRID_CARDO_MINUTIAE_SCORES, model, true, score);
}

kv_status kv_hybrid_score_first(kv_context*, kv_template*, kv_template*, const uint16_t* scores, uint32_t count,
                                const kv_verifier_model*, uint16_t* score)
{
    *score = 0;
    // Accepts any non-zero count and returns the first score unchanged; the model is not used.
    if (count == 0 || !scores) return KV_ERR_FAILURE;
    *score = scores[0];
    return KV_OK;
}

kv_status kv_hybrid_score_model57(kv_context* c, kv_template*, kv_template*, const uint16_t* scores,
                                  uint32_t count, const kv_verifier_model* model, uint16_t* score)
{
    // Ehm and minutiae hybrid length, model required.
    return model_score(c, scores, count, KV_HYBRID_EHM_MINUTIAE_SCORES, model, true, score);
}

kv_status kv_cardo_score_model58(kv_context* c, kv_template*, kv_template*, const uint16_t* scores,
                                 uint32_t count, const kv_verifier_model* model, uint16_t* score)
{
    // Multiscore length; the model is passed as it is, even when null.
    return model_score(c, scores, count, KV_CARDO_MULTISCORE_SCORES, model, false, score);
}

// Pairs the multiscore verify with its model score; the third member is null.
const kv_verifier_slot kv_slot_cardo_multiscore = {kv_cardo_verify_multiscore, kv_cardo_score_model58, nullptr};

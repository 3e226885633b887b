// The main keypoint link: the keypoint alignment, the ehm verifier on it and
// the minutiae verifier of the cell-grid link, as one vector of 58 scores.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/kv_context.h"
#include "core/kv_kept.h"
#include "core/kv_settings.h"
#include "core/kv_transform.h"
#include "match/verifiers/cellgrid/kv_cell_verify.h"
#include "match/verifiers/ehm/kv_ehm_verify.h"
#include "match/verifiers/keypoint/kv_cardo_verify.h"

namespace {

// The vector is laid out as the ehm scores first, the 27 minutiae scores next and the single
// keypoint score last.
constexpr uint8_t kMinutiaeScores = 27;
constexpr int kMinutiaeAt = KV_EHM_SCORES;
constexpr int kCardoAt = KV_EHM_SCORES + kMinutiaeScores;
// Keeps that layout in step with KV_CARDO_LINK_SCORES: with 58 scores and 27 minutiae scores,
// KV_EHM_SCORES must be 30, so the minutiae start at 30 and the keypoint score sits at 57.
static_assert(kCardoAt + 1 == KV_CARDO_LINK_SCORES);

using score_ptr = kv_malloc_ptr<uint16_t>;

}  // namespace

// These are the verifiers the link runs by default; kv_cardo_link_verify_with accepts any other
// set of parts with the same signatures.
const kv_cardo_link_parts kv_cardo_link_default_parts = {
    kv_cardo_verify_core, kv_ehm_verify_forced, kv_ehm_verify_fullsearch, kv_minutiae_verify,
    kv_minutiae_verify_variant,
};

kv_status kv_cardo_link_verify_with(kv_context* context, kv_template* reference, kv_template* probe,
                                    uint16_t** scores, uint8_t* count, kv_transform** transform,
                                    const kv_cardo_link_parts* parts)
{
    *scores = nullptr;
    *count = 0;
    // The settings are read once from the link column and handed to the core, so the core never
    // reads the context's settings itself.
    kv_ransac_settings settings{};
    kv_cardo_settings_read(context, KV_CARDO_COLUMN_LINK, &settings);
    const bool use_ehm = kv_params_get_int(context, KV_KEY_CARDO_USE_EHM, 1) != 0;
    const bool full_search = kv_params_get_int(context, KV_KEY_CARDO_SPECTRAL_FULLSEARCH, 0) != 0;

    // The seed: a copy of the caller's transform (the identity for a pointer
    // to none); the caller's reference is consumed.
    kv_transform* seed = nullptr;
    // The caller's transform is released even when the copy fails, so the caller loses it on every
    // path.
    if (transform) {
        seed = kv_transform_copy(*transform);
        kv_transform_release(*transform);
        *transform = nullptr;
        if (!seed) return KV_ERR_NO_MEMORY;
    }

    uint16_t* raw = nullptr;
    uint8_t n = 0;
    // The core takes the seed by address, releases it and writes its own result there, or leaves
    // null on failure; the smart pointers below take both outputs before any check, so every
    // return frees them.
    kv_status s = parts->core(context, reference, probe, &raw, &n, &seed, &settings);
    score_ptr cardo(raw);
    const kv_transform_ptr keypoint_alignment(seed);
    if (s != KV_OK) return s;
    if (n != 1) return KV_ERR_FAILURE;
    if (!cardo) return KV_ERR_NO_MEMORY;

    // The ehm verifier replaces the transform it is given, so it works on a copy and the keypoint
    // alignment stays intact for the minutiae step and for the caller.
    kv_transform_ptr ehm_alignment(kv_transform_copy(keypoint_alignment.get()));
    if (!ehm_alignment) return KV_ERR_NO_MEMORY;
    score_ptr ehm;
    if (use_ehm) {
        // Ownership passes to the verifier with release; whatever it hands back, old or new, is
        // taken again by reset.
        kv_transform* t = ehm_alignment.release();
        s = (full_search ? parts->ehm_fullsearch : parts->ehm_forced)(context, reference, probe, &raw, &n, &t);
        ehm.reset(raw);
        ehm_alignment.reset(t);
        if (s != KV_OK) return s;
        if (!ehm) return KV_ERR_NO_MEMORY;
        if (n != KV_EHM_SCORES) return KV_ERR_FAILURE;
    }

    // The minutiae verifier starts from the ehm result under full search and from the keypoint
    // alignment otherwise; with ehm off, the ehm alignment is still an unchanged copy.
    kv_transform* t = kv_transform_copy(full_search ? ehm_alignment.get() : keypoint_alignment.get());
    if (!t) return KV_ERR_NO_MEMORY;
    s = (full_search ? parts->minutiae : parts->minutiae_variant)(context, reference, probe, &raw, &n, &t);
    const score_ptr minutiae(raw);
    // The transform the minutiae verifier hands back is dropped.
    kv_transform_release(t);
    if (s != KV_OK) return s;
    if (!minutiae) return KV_ERR_NO_MEMORY;
    if (n != kMinutiaeScores) return KV_ERR_FAILURE;

    // The vector is zero-filled, so when ehm is off its first 30 scores read 0.
    auto* vector = static_cast<uint16_t*>(kv_calloc(KV_CARDO_LINK_SCORES, sizeof(uint16_t)));
    if (!vector) return KV_ERR_NO_MEMORY;
    if (use_ehm) std::copy(ehm.get(), ehm.get() + KV_EHM_SCORES, vector);
    std::copy(minutiae.get(), minutiae.get() + kMinutiaeScores, vector + kMinutiaeAt);
    vector[kCardoAt] = cardo.get()[0];
    *scores = vector;
    *count = KV_CARDO_LINK_SCORES;
    // The caller receives the keypoint alignment with an added reference, not the ehm or minutiae
    // result.
    if (transform) *transform = kv_transform_retain(keypoint_alignment.get());
    return KV_OK;
}

kv_status kv_cardo_link_verify(kv_context* context, kv_template* reference, kv_template* probe,
                               uint16_t** scores, uint8_t* count, kv_transform** transform)
{
    return kv_cardo_link_verify_with(context, reference, probe, scores, count, transform,
                                     &kv_cardo_link_default_parts);
}

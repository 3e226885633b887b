// The keypoint verification core, its settings table and the one-score
// verify operations built on it.
#include <cstdlib>

#include "core/kv_context.h"
#include "core/kv_fixed.h"
#include "core/kv_kept.h"
#include "core/kv_settings.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "match/verifiers/keypoint/kv_cardo_verify.h"

namespace {


constexpr int32_t kDefaultDpi = 500;

int32_t kv_ransac_settings::* const kFields[KV_CARDO_SETTINGS] = {
    &kv_ransac_settings::ignore_valley,   &kv_ransac_settings::alignment_inliers,
    &kv_ransac_settings::keypoint_limit,  &kv_ransac_settings::iterations,
    &kv_ransac_settings::descriptor_mask, &kv_ransac_settings::descriptor_bits,
    &kv_ransac_settings::reduced_score,   &kv_ransac_settings::invert_invariant,
    &kv_ransac_settings::forced_distance, &kv_ransac_settings::weighted,
    &kv_ransac_settings::angle_spread,
};

// The translation of a keypoint alignment lives in pixels of the keypoint
// images; seeds are read and results written at that resolution.
int32_t keypoint_dpi(const kv_context* context)
{
    return kv_params_get_int(context, KV_KEY_CARDO_PREFERRED_DPI, kDefaultDpi);
}

}  // namespace

const kv_cardo_setting kv_cardo_settings_table[KV_CARDO_COLUMNS][KV_CARDO_SETTINGS] = {
    // main link, plain, alt, twins
    {{nullptr, 0}, {KV_KEY_CARDO_ALIGNMENT_INLIERS, 1}, {nullptr, 0}, {nullptr, 200}, {KV_KEY_CARDO_DESCRIPTORS, 2}, {nullptr, 0},
     {KV_KEY_CARDO_REDUCED_INLIERS, 0}, {KV_KEY_CARDO_INVERT_INVARIANT, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 256}},
    // light, light_alt
    {{KV_KEY_CARDO_LIGHT_IGNORE_VALLEY, 0}, {KV_KEY_CARDO_ALIGNMENT_INLIERS, 0}, {nullptr, 0},
     {KV_KEY_CARDO_LIGHT_RANSAC_ITERATIONS, 25}, {KV_KEY_CARDO_DESCRIPTORS, 2},
     {KV_KEY_CARDO_LIGHT_DESCRIPTOR_BITS, 64}, {KV_KEY_CARDO_REDUCED_INLIERS, 0}, {KV_KEY_CARDO_INVERT_INVARIANT, 0}, {KV_KEY_CARDO_FORCED_INLIER_DISTANCE, 0},
     {nullptr, 0}, {KV_KEY_CARDO_ANGLE_SPREAD, 256}},
    // zero, zero_alt
    {{nullptr, 1}, {KV_KEY_CARDO_ALIGNMENT_INLIERS, 0}, {nullptr, 75},
     {KV_KEY_CARDO_ZERO_RANSAC_ITERATIONS, 25}, {KV_KEY_CARDO_DESCRIPTORS, 2},
     {KV_KEY_CARDO_ZERO_DESCRIPTOR_BITS, 64}, {KV_KEY_CARDO_REDUCED_INLIERS, 0}, {KV_KEY_CARDO_INVERT_INVARIANT, 0}, {KV_KEY_CARDO_FORCED_INLIER_DISTANCE, 0},
     {nullptr, 1}, {KV_KEY_CARDO_ANGLE_SPREAD, 256}},
};

void kv_cardo_settings_read(const kv_context* context, kv_cardo_column column, kv_ransac_settings* out)
{
    for (int i = 0; i < KV_CARDO_SETTINGS; ++i) {
        const kv_cardo_setting& s = kv_cardo_settings_table[column][i];
        out->*kFields[i] = s.key ? kv_params_get_int(context, s.key, s.value) : s.value;
    }
}

void kv_rigid_q14_from_transform(kv_rigid_q14* out, const kv_transform* transform, int32_t resolution)
{
    if (!transform) {
        *out = KV_RIGID_Q14_IDENTITY;
        return;
    }
    int16_t dx = 0, dy = 0;
    uint8_t angle = 0;
    kv_transform_get_at(transform, &dx, &dy, &angle, resolution);
    *out = {dx, dy, kv_cos8(angle), kv_sin8(angle), angle};
}

kv_transform* kv_rigid_q14_to_transform(const kv_rigid_q14* rigid)
{
    return kv_transform_create_at(static_cast<int16_t>(rigid->dx), static_cast<int16_t>(rigid->dy),
                                  kv_atan2_8(rigid->sin, rigid->cos), kDefaultDpi);
}

namespace {

// The frame every verify shares: the seed taken from the given transform
// (and released), align(&working, &score, &n) for the engine's one score,
// then the score vector and the transform handed out.
template <typename Align>
kv_status core_frame(kv_context* context, uint16_t** scores, uint8_t* count, kv_transform** transform,
                     Align&& align)
{
    *scores = nullptr;
    *count = 0;
    const int32_t dpi = keypoint_dpi(context);
    kv_rigid_q14 working = KV_RIGID_Q14_IDENTITY;
    if (transform) {
        kv_rigid_q14_from_transform(&working, *transform, dpi);
        kv_transform_release(*transform);
        *transform = nullptr;
    }

    uint16_t score = 0;
    uint8_t n = 0;
    if (kv_status s = align(&working, &score, &n)) return s;
    if (n != 1) return KV_ERR_FAILURE;

    kv_transform* result = nullptr;
    if (transform) {
        result = kv_transform_create_at(static_cast<int16_t>(working.dx), static_cast<int16_t>(working.dy),
                                        kv_atan2_8(working.sin, working.cos), static_cast<int16_t>(dpi));
        if (!result) return KV_ERR_NO_MEMORY;
    }
    auto* vector = static_cast<uint16_t*>(kv_malloc(sizeof(uint16_t)));
    if (!vector) {
        kv_transform_release(result);
        return KV_ERR_NO_MEMORY;
    }
    vector[0] = score;
    *scores = vector;
    *count = 1;
    if (transform) *transform = result;
    return KV_OK;
}

// The probe's keypoints parsed with settings other than the plain ones,
// kept with the settings they were parsed with.
struct limited_keypoints {
    int32_t ignore_valley;
    int32_t keypoint_limit;
    kv_keypoint_set* set;
};

void free_limited(void* data)
{
    auto* form = static_cast<limited_keypoints*>(data);
    kv_keypoints_free(form->set);
    kv_free(form);
}

void free_set(void* set)
{
    kv_keypoints_free(static_cast<kv_keypoint_set*>(set));
}

bool plain_parse(const kv_ransac_settings* settings)
{
    return settings->ignore_valley == 0 && settings->keypoint_limit == 0;
}

// A template's keypoints (probe or reference) as these settings parse
// them, when the template keeps them: the plain parse is the form the pair
// verify keeps too; any other is taken only when parsed with the same
// settings.
const kv_keypoint_set* kept_probe_set(const kv_template* probe, const kv_ransac_settings* settings)
{
    if (plain_parse(settings))
        return static_cast<const kv_keypoint_set*>(kv_template_get_decoded(probe, KV_DECODED_KEYPOINTS));
    const auto* form =
        static_cast<const limited_keypoints*>(kv_template_get_decoded(probe, KV_DECODED_KEYPOINTS_LIMITED));
    if (form && form->ignore_valley == settings->ignore_valley && form->keypoint_limit == settings->keypoint_limit)
        return form->set;
    return nullptr;
}

// Keeps a fresh parse with the template; false when it cannot (then the
// caller still owns the set). A limited form of other settings stays.
bool keep_probe_set(kv_template* probe, const kv_ransac_settings* settings, kv_keypoint_set* set)
{
    if (plain_parse(settings))
        return kv_template_set_decoded(probe, KV_DECODED_KEYPOINTS, set, free_set) != 0;
    if (kv_template_get_decoded(probe, KV_DECODED_KEYPOINTS_LIMITED))
        return false;
    auto* form = static_cast<limited_keypoints*>(kv_malloc(sizeof(limited_keypoints)));
    if (!form) return false;
    *form = {settings->ignore_valley, settings->keypoint_limit, set};
    if (kv_template_set_decoded(probe, KV_DECODED_KEYPOINTS_LIMITED, form, free_limited)) return true;
    kv_free(form);
    return false;
}

using sets_engine_fn = kv_status (*)(const kv_keypoint_set*, const kv_keypoint_set*, const kv_ransac_settings*,
                                     uint16_t*, uint8_t*, kv_rigid_q14*, kv_alloc_fn, const kv_keypoint_grid*);

void free_grid(void* grid)
{
    kv_keypoint_grid_free(static_cast<kv_keypoint_grid*>(grid));
}

// The probe set's cell lists for the geometric inliers, built once and kept
// with the template beside the kept set they come from (a search runs the
// inlier search of its probe against every stored sample). Null when the
// settings do not search geometric inliers, the set is not kept, or memory
// is short: the engine then builds them per call, with the same result.
// The engine takes a kept grid only when built from this very set. A
// template's decoded forms are dropped all together (kv_template_drop_decoded
// after a stored sample's comparison, or with the template), so a kept grid
// never outlives the set it was built from and the pointer names it alone.
const kv_keypoint_grid* probe_grid(kv_template* probe, const kv_cardo_sets& sets, const kv_ransac_settings* settings)
{
    if (settings->alignment_inliers == 0 || sets.unkept_probe)
        return nullptr;
    if (const void* kept = kv_template_get_decoded(probe, KV_DECODED_KEYPOINT_GRID))
        return static_cast<const kv_keypoint_grid*>(kept);
    kv_keypoint_grid* made = kv_keypoint_grid_create(sets.probe);
    if (!made)
        return nullptr;
    if (kv_template_set_decoded(probe, KV_DECODED_KEYPOINT_GRID, made, free_grid))
        return made;
    kv_keypoint_grid_free(made);
    return nullptr;
}

// The verify on parsed sets: the probe parsed once and kept with it (a
// search compares it with every stored sample), the reference likewise (a
// search compares a stored sample at several stages, an enrolment compares
// each accepted sample with every later image).
// Statuses and their order as kv_cardo_verify_core_using gives them with
// the engine on the bodies: the part lookups as they are, the reference's
// parse before the probe's, both through kv_status_map. A kept set was
// parsed without fault from the same bytes, so its lookup and parse cannot
// fail now.
kv_status verify_parsed(kv_context* context, kv_template* reference, kv_template* probe, uint16_t** scores,
                        uint8_t* count, kv_transform** transform, const kv_ransac_settings* settings,
                        sets_engine_fn engine)
{
    if (!settings)  // the engine on the bodies refuses it after the lookups
        return kv_cardo_verify_core_using(context, reference, probe, scores, count, transform, settings,
                                          engine == kv_cardo_ransac_alt_sets ? kv_cardo_ransac_alt : kv_cardo_ransac);
    return core_frame(context, scores, count, transform, [&](kv_rigid_q14* working, uint16_t* score, uint8_t* n) {
        kv_cardo_sets sets;
        if (kv_status s = kv_cardo_keypoint_sets(reference, probe, settings, &sets)) return s;
        const kv_keypoint_set* set_r = sets.reference;
        const kv_keypoint_set* set_p = sets.probe;
        if (kv_status s = engine(set_r, set_p, settings, score, n, working, nullptr, probe_grid(probe, sets, settings)))
            return kv_status_map(static_cast<uint32_t>(s));
        return KV_OK;
    });
}

}  // namespace

namespace {

// kv_cardo_keypoint_sets, with the reference read in its brief form instead
// of parsed when it keeps no set and `brief` is asked for (plain settings
// only: the brief form is what the plain parse keeps).
kv_status read_sets(kv_template* reference, kv_template* probe, const kv_ransac_settings* settings, bool brief,
                    kv_cardo_sets* out)
{
    out->reference = kept_probe_set(reference, settings);
    out->probe = kept_probe_set(probe, settings);
    const uint8_t *body_r = nullptr, *body_p = nullptr;
    uint32_t size_r = 0, size_p = 0;
    if (!out->reference)
        if (kv_status s = kv_template_get_part(reference, KV_TEMPLATE_KEYPOINTS, &body_r, &size_r)) return s;
    if (!out->probe)
        if (kv_status s = kv_template_get_part(probe, KV_TEMPLATE_KEYPOINTS, &body_p, &size_p)) return s;
    kv_keypoint_set* raw = nullptr;
    if (!out->reference && brief) {
        if (kv_status s = kv_keypoints_parse_brief(body_r, size_r, &out->brief))
            return kv_status_map(static_cast<uint32_t>(s));
    } else if (!out->reference) {
        if (kv_status s = kv_keypoints_parse(body_r, size_r, settings->ignore_valley, settings->keypoint_limit, &raw))
            return kv_status_map(static_cast<uint32_t>(s));
        if (!keep_probe_set(reference, settings, raw)) out->unkept_reference.reset(raw);
        out->reference = raw;
        // A template compared with itself now keeps the set the probe takes
        // (keeping a second one would free the first).
        if (!out->probe) out->probe = kept_probe_set(probe, settings);
    }
    if (!out->probe) {
        if (kv_status s = kv_keypoints_parse(body_p, size_p, settings->ignore_valley, settings->keypoint_limit, &raw))
            return kv_status_map(static_cast<uint32_t>(s));
        if (!keep_probe_set(probe, settings, raw)) out->unkept_probe.reset(raw);
        out->probe = raw;
    }
    return KV_OK;
}

}  // namespace

kv_status kv_cardo_keypoint_sets(kv_template* reference, kv_template* probe, const kv_ransac_settings* settings,
                                 kv_cardo_sets* out)
{
    return read_sets(reference, probe, settings, false, out);
}

kv_status kv_cardo_pair_sets(kv_template* reference, kv_template* probe, kv_cardo_sets* out)
{
    const kv_ransac_settings plain{};
    return read_sets(reference, probe, &plain, true, out);
}

kv_status kv_cardo_verify_core_using(kv_context* context, kv_template* reference, kv_template* probe,
                                     uint16_t** scores, uint8_t* count, kv_transform** transform,
                                     const kv_ransac_settings* settings, kv_cardo_engine_fn engine)
{
    return core_frame(context, scores, count, transform, [&](kv_rigid_q14* working, uint16_t* score, uint8_t* n) {
        const uint8_t *body_r, *body_p;
        uint32_t size_r, size_p;
        if (kv_status s = kv_template_get_part(reference, KV_TEMPLATE_KEYPOINTS, &body_r, &size_r)) return s;
        if (kv_status s = kv_template_get_part(probe, KV_TEMPLATE_KEYPOINTS, &body_p, &size_p)) return s;
        if (kv_status s = engine(body_r, size_r, body_p, size_p, settings, score, n, working, nullptr))
            return kv_status_map(static_cast<uint32_t>(s));
        return KV_OK;
    });
}

kv_status kv_cardo_verify_core(kv_context* context, kv_template* reference, kv_template* probe,
                               uint16_t** scores, uint8_t* count, kv_transform** transform,
                               const kv_ransac_settings* settings)
{
    return verify_parsed(context, reference, probe, scores, count, transform, settings, kv_cardo_ransac_sets);
}

kv_status kv_cardo_verify_core_alt(kv_context* context, kv_template* reference, kv_template* probe,
                                   uint16_t** scores, uint8_t* count, kv_transform** transform,
                                   const kv_ransac_settings* settings)
{
    return verify_parsed(context, reference, probe, scores, count, transform, settings, kv_cardo_ransac_alt_sets);
}

namespace {

template <kv_cardo_column Column, sets_engine_fn Engine>
kv_status verify_column(kv_context* context, kv_template* reference, kv_template* probe, uint16_t** scores,
                        uint8_t* count, kv_transform** transform)
{
    kv_ransac_settings settings{};
    kv_cardo_settings_read(context, Column, &settings);
    return verify_parsed(context, reference, probe, scores, count, transform, &settings, Engine);
}

}  // namespace

kv_status kv_cardo_verify(kv_context* c, kv_template* r, kv_template* p, uint16_t** s, uint8_t* n,
                          kv_transform** t)
{
    return verify_column<KV_CARDO_COLUMN_LINK, kv_cardo_ransac_sets>(c, r, p, s, n, t);
}

kv_status kv_cardo_verify_alt(kv_context* c, kv_template* r, kv_template* p, uint16_t** s, uint8_t* n,
                              kv_transform** t)
{
    return verify_column<KV_CARDO_COLUMN_LINK, kv_cardo_ransac_alt_sets>(c, r, p, s, n, t);
}

// The twins are the same verifications, paired in their slots with another
// score operation.
kv_status kv_cardo_verify_twin(kv_context* c, kv_template* r, kv_template* p, uint16_t** s, uint8_t* n,
                               kv_transform** t)
{
    return kv_cardo_verify(c, r, p, s, n, t);
}

kv_status kv_cardo_verify_alt_twin(kv_context* c, kv_template* r, kv_template* p, uint16_t** s, uint8_t* n,
                                   kv_transform** t)
{
    return kv_cardo_verify_alt(c, r, p, s, n, t);
}

kv_status kv_cardo_light_verify(kv_context* c, kv_template* r, kv_template* p, uint16_t** s, uint8_t* n,
                                kv_transform** t)
{
    return verify_column<KV_CARDO_COLUMN_LIGHT, kv_cardo_ransac_sets>(c, r, p, s, n, t);
}

kv_status kv_cardo_light_verify_alt(kv_context* c, kv_template* r, kv_template* p, uint16_t** s, uint8_t* n,
                                    kv_transform** t)
{
    return verify_column<KV_CARDO_COLUMN_LIGHT, kv_cardo_ransac_alt_sets>(c, r, p, s, n, t);
}

kv_status kv_cardo_zero_verify(kv_context* c, kv_template* r, kv_template* p, uint16_t** s, uint8_t* n,
                               kv_transform** t)
{
    return verify_column<KV_CARDO_COLUMN_ZERO, kv_cardo_ransac_sets>(c, r, p, s, n, t);
}

kv_status kv_cardo_zero_verify_alt(kv_context* c, kv_template* r, kv_template* p, uint16_t** s, uint8_t* n,
                                   kv_transform** t)
{
    return verify_column<KV_CARDO_COLUMN_ZERO, kv_cardo_ransac_alt_sets>(c, r, p, s, n, t);
}

// The keypoint ("cardo") verifier slots: verify operations over the two
// alignment engines, the main link that adds the ehm and minutiae scores,
// the pre-alignment pair scores, the score operations, and the update that
// exchanges keypoint descriptors between two aligned templates.
//
// Every verify aligns the reference's keypoints onto the probe's; the
// transform handed out maps reference positions to probe positions, its
// translation written at "kv.cardo.extract.preferred_dpi" and a given seed
// read at the same resolution (the keypoints live in pixels of that
// resolution). Ownership as for every slot (kv_verifier_slot.h): score
// vectors are malloc'd here and belong to the caller; a given transform is
// consumed on entry; intermediates are freed on every path.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"
#include "core/kv_work_mem.h"
#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "extract/keypoints/kv_keypoint.h"
#include "match/keypoint/kv_keypoint_match.h"
#include "match/keypoint/kv_ransac.h"
#include "match/scoring/kv_verifier_slot.h"

struct kv_context;
struct kv_template;
struct kv_transform;
struct kv_verifier_model;

inline constexpr uint8_t KV_CARDO_LINK_SCORES = 58;

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

// One engine setting: read from the context under key with value as its
// default, or fixed to value when key is null.
struct kv_cardo_setting {
    const char* key;
    int32_t value;
};

// Columns of the settings table: which verify operations use them.
enum kv_cardo_column : int {
    KV_CARDO_COLUMN_LINK = 0,   // main link, plain, alt and their twins
    KV_CARDO_COLUMN_LIGHT = 1,  // light, light_alt
    KV_CARDO_COLUMN_ZERO = 2,   // zero, zero_alt
};
inline constexpr int KV_CARDO_COLUMNS = 3;
inline constexpr int KV_CARDO_SETTINGS = 11;

// Rows in the order of kv_ransac_settings' fields.
extern const kv_cardo_setting kv_cardo_settings_table[KV_CARDO_COLUMNS][KV_CARDO_SETTINGS];

// Fills the engine settings of a column from the context.
void kv_cardo_settings_read(const kv_context* context, kv_cardo_column column, kv_ransac_settings* out);

// ---------------------------------------------------------------------------
// Working transform
// ---------------------------------------------------------------------------

// The transform's translation in whole pixels at the resolution and its byte
// angle with kv_cos8/kv_sin8; the identity for a null transform.
void kv_rigid_q14_from_transform(kv_rigid_q14* out, const kv_transform* transform, int32_t resolution);
// kv_transform_create_at(dx, dy, kv_atan2_8(sin, cos), 500); null when out of
// memory.
kv_transform* kv_rigid_q14_to_transform(const kv_rigid_q14* rigid);

// ---------------------------------------------------------------------------
// Verification core
// ---------------------------------------------------------------------------

// An alignment engine (kv_cardo_ransac or kv_cardo_ransac_alt).
using kv_cardo_engine_fn = kv_status (*)(const uint8_t* ref_body, uint32_t ref_size, const uint8_t* probe_body,
                                         uint32_t probe_size, const kv_ransac_settings* settings,
                                         uint16_t* scores, uint8_t* count, kv_rigid_q14* t, kv_alloc_fn alloc);

// One engine score from the two keypoint bodies (type 79), starting from the
// given transform (identity when none). Statuses: the part lookup's as it
// is, the engine's through kv_status_map (13 becomes 1), 17 when the engine
// does not give exactly one score, 9 when memory runs out.
kv_status kv_cardo_verify_core_using(kv_context* context, kv_template* reference, kv_template* probe,
                                     uint16_t** scores, uint8_t* count, kv_transform** transform,
                                     const kv_ransac_settings* settings, kv_cardo_engine_fn engine);
// Both templates' keypoints as the settings' ignore_valley and keypoint_limit
// parse them, each taken from its template when kept there, else parsed and
// kept with it (a search compares its probe with every stored sample and a
// stored sample at several stages). Statuses in the order the engine on the
// bodies gives them: the part lookups as they are, then the reference's
// parse before the probe's through kv_status_map. A set its template cannot
// keep is held in `unkept_*` for the caller's use.
struct kv_cardo_sets {
    const kv_keypoint_set* reference = nullptr;
    const kv_keypoint_set* probe = nullptr;
    kv_keypoint_set_ptr unkept_reference;
    kv_keypoint_set_ptr unkept_probe;
    kv_keypoint_brief brief{};  // the reference's brief form (kv_cardo_pair_sets), owned

    kv_cardo_sets() = default;
    kv_cardo_sets(const kv_cardo_sets&) = delete;
    kv_cardo_sets& operator=(const kv_cardo_sets&) = delete;
    ~kv_cardo_sets() { kv_keypoint_brief_free(&brief); }
};
kv_status kv_cardo_keypoint_sets(kv_template* reference, kv_template* probe, const kv_ransac_settings* settings,
                                 kv_cardo_sets* out);
// The sides of the pre-alignment pair verify, both as the plain parse keeps
// them (every class, no limit) and with the same statuses in the same order
// as kv_cardo_keypoint_sets: the probe's set, kept with it, and the
// reference's kept set when it has one, else its brief form in `brief`
// (reference null), which is read several times faster and not kept: a
// search meets most stored samples at this stage only once.
kv_status kv_cardo_pair_sets(kv_template* reference, kv_template* probe, kv_cardo_sets* out);
kv_status kv_cardo_verify_core(kv_context* context, kv_template* reference, kv_template* probe,
                               uint16_t** scores, uint8_t* count, kv_transform** transform,
                               const kv_ransac_settings* settings);
kv_status kv_cardo_verify_core_alt(kv_context* context, kv_template* reference, kv_template* probe,
                                   uint16_t** scores, uint8_t* count, kv_transform** transform,
                                   const kv_ransac_settings* settings);

// ---------------------------------------------------------------------------
// Verify operations (slot signature)
// ---------------------------------------------------------------------------

// One score each; the _alt ones run the second engine.
kv_status kv_cardo_verify(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*, kv_transform**);
kv_status kv_cardo_verify_alt(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*, kv_transform**);
kv_status kv_cardo_verify_twin(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*, kv_transform**);
kv_status kv_cardo_verify_alt_twin(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*,
                                   kv_transform**);
kv_status kv_cardo_light_verify(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*, kv_transform**);
kv_status kv_cardo_light_verify_alt(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*,
                                    kv_transform**);
kv_status kv_cardo_zero_verify(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*, kv_transform**);
kv_status kv_cardo_zero_verify_alt(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*,
                                   kv_transform**);

// Two pre-alignment scores of the keypoint sets (orientation/attribute
// histograms, projection counts). Never reports a transform.
kv_status kv_cardo_verify_two_scores(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*,
                                     kv_transform**);

// The mean type-8 descriptor distance (x 256) of keypoint i of the reference
// and keypoint i of the probe, both templates' whole data read as keypoint
// bodies; 1 score, no transform. The parser's status; 13 when either lacks
// type 8, the counts differ or there are no keypoints; 9 out of memory.
kv_status kv_keypoint_agreement_verify(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*,
                                       kv_transform**);

// The main link: 58 scores (0..29 the ehm verifier's, zero when
// "kv.cardo.verify.use_ehm" is 0; 30..56 the minutiae verifier's; 57 the
// engine's). The ehm verify is forced onto the keypoint alignment unless
// "kv.cardo.verify.use_spectral_fullsearch" asks for its search, which then
// also seeds the minutiae verify. Hands out the keypoint alignment.
kv_status kv_cardo_link_verify(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*, kv_transform**);

// The verifiers the main link runs, replaceable for tests.
struct kv_cardo_link_parts {
    kv_status (*core)(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*, kv_transform**,
                      const kv_ransac_settings*);
    kv_slot_verify_fn ehm_forced;
    kv_slot_verify_fn ehm_fullsearch;
    kv_slot_verify_fn minutiae;
    kv_slot_verify_fn minutiae_variant;
};
extern const kv_cardo_link_parts kv_cardo_link_default_parts;
kv_status kv_cardo_link_verify_with(kv_context* context, kv_template* reference, kv_template* probe,
                                    uint16_t** scores, uint8_t* count, kv_transform** transform,
                                    const kv_cardo_link_parts* parts);

// ---------------------------------------------------------------------------
// Score operations: score := 0 first; 17 for a count other than the one named
// ---------------------------------------------------------------------------

kv_status kv_cardo_link_score(kv_context*, kv_template*, kv_template*, const uint16_t*, uint32_t,
                              const kv_verifier_model*, uint16_t*);  // 58, the model
kv_status kv_cardo_score_model1(kv_context*, kv_template*, kv_template*, const uint16_t*, uint32_t,
                                const kv_verifier_model*, uint16_t*);  // 1, the model
kv_status kv_score_first(kv_context*, kv_template*, kv_template*, const uint16_t*, uint32_t,
                         const kv_verifier_model*, uint16_t*);  // 1, the score itself
// 2: 4 x s0 + 3 x s1, saturating at 65535 so that a strong pair never wraps
// to a weak score.
kv_status kv_cardo_score_combine2(kv_context*, kv_template*, kv_template*, const uint16_t*, uint32_t,
                                  const kv_verifier_model*, uint16_t*);

// ---------------------------------------------------------------------------
// Update
// ---------------------------------------------------------------------------

// Aligns the first template's keypoints onto the second's with the
// transform and lets each geometric inlier pair share the descriptors of
// the keypoint that lies well inside its frame (9 pixels from every edge)
// with its partner near the edge; with
// "kv.cardo.update_templates.replace_position" the partner also takes the
// mapped position. Both outputs are new templates; with
// "kv.cardo.update_templates.disable" nothing is done (0, outputs
// untouched). The transform is only read.
kv_status kv_cardo_link_update(kv_context* context, kv_template* first, kv_template** first_out,
                               kv_template* second, kv_template** second_out, kv_transform* transform);

// ---------------------------------------------------------------------------
// Slots
// ---------------------------------------------------------------------------

extern const kv_verifier_slot kv_slot_cardo;
extern const kv_verifier_slot kv_slot_cardo_plain_alt;
extern const kv_verifier_slot kv_slot_cardo_plain;
extern const kv_verifier_slot kv_slot_cardo_pair;
extern const kv_verifier_slot kv_slot_cardo_zero_alt;
extern const kv_verifier_slot kv_slot_cardo_zero;
extern const kv_verifier_slot kv_slot_cardo_light_alt;
extern const kv_verifier_slot kv_slot_cardo_light;
extern const kv_verifier_slot kv_slot_cardo_twin_alt;
extern const kv_verifier_slot kv_slot_cardo_twin;

// Small counted result objects that travel between the kit's stages: the
// quality of one finger image, the outcome of one verification, and the
// identifiers that name an enrolled finger.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"

struct kv_transform;
struct kv_template;
struct kv_image;

// ---------------------------------------------------------------------------
// Quality result
// ---------------------------------------------------------------------------

struct kv_quality {
    uint32_t refcount;
    uint8_t quality;    // 1..100, 0 when not determined
    uint16_t area;      // foreground area
    uint8_t condition;  // condition value of the quality analysis
    void (*destroy_fn)(kv_quality*);
};
KV_ASSERT_COUNTED(kv_quality);

kv_quality* kv_quality_create(uint8_t quality, uint16_t area, uint8_t condition);
kv_quality* kv_quality_copy(const kv_quality* q);
void kv_quality_destroy(kv_quality* q);
kv_quality* kv_quality_retain(kv_quality* q);
void kv_quality_release(kv_quality* q);
using kv_quality_ptr = std::unique_ptr<kv_quality, kv_release_deleter<kv_quality_release>>;
uint8_t kv_quality_get_quality(const kv_quality* q);
uint16_t kv_quality_get_area(const kv_quality* q);
uint8_t kv_quality_get_condition(const kv_quality* q);

// ---------------------------------------------------------------------------
// Verification result
// ---------------------------------------------------------------------------

// Number of stage cells per compared template: a chain has at most six links.
constexpr int KV_VERIFY_STAGES = 6;
// Words that the verifiers keep after the matching index; the chain verifier
// clears the last twelve of them on every way out.
constexpr int KV_VERIFY_TAIL_WORDS = 13;

// One stage of one compared template.
struct kv_verify_stage_cell {
    uint32_t comparisons;  // comparisons made at that stage
    int32_t best_score;    // best adjusted score of that stage (16-bit value)
    int32_t mark;          // -1 until a verifier sets it
};

// The statistics of one compared template (72 bytes).
struct kv_verify_entry {
    kv_verify_stage_cell cells[KV_VERIFY_STAGES];
};
static_assert(sizeof(kv_verify_entry) == 72, "a verification entry is six cells of three words");

struct kv_verify_result {
    uint32_t refcount;
    uint32_t requested_level;    // the level the caller asked for
    uint32_t level;              // the false-accept level reached
    int16_t best_score;          // best (adjusted) score
    int16_t highest_raw_score;   // highest raw score seen
    int32_t decision;            // 1 accepted, 0 not
    kv_transform* transform;     // alignment of the probe with the accepted template (held)
    kv_transform* transform2;    // the verifier's own copy of its transform (held)
    kv_template* probe_template; // held
    kv_image* probe_image;       // held
    int32_t overlap_area;        // percent, -1 when not measured
    uint16_t area_width;
    uint16_t area_height;
    uint32_t decision_stage;     // stage of the chain that decided
    uint32_t entry_key;          // key of the matched entry of the stored multi-template
    uint32_t entry_index;        // sub-index of the matched entry
    int32_t matching_index;      // index of the matching template in the caller's list
    uint32_t tail[KV_VERIFY_TAIL_WORDS];
    kv_verify_entry* entries;    // one per compared template
    int32_t entry_count;         // templates the result describes
    int32_t entry_capacity;      // entries the array was allocated for
};
KV_ASSERT_COUNTED(kv_verify_result);

kv_verify_result* kv_verify_result_create(int32_t n);
kv_verify_result* kv_verify_result_retain(kv_verify_result* r);
kv_verify_result* kv_verify_result_retain_twin(kv_verify_result* r);
void kv_verify_result_release(kv_verify_result* r);
// Owner of one reference.
using kv_verify_result_ptr = std::unique_ptr<kv_verify_result, kv_release_deleter<kv_verify_result_release>>;
// Makes target a copy of source (counted members shared by reference). Refuses
// with 14, leaving the target as it was, when the target's entry array is too
// small for the source's entries; 2 for a null argument.
kv_status kv_verify_result_assign(const kv_verify_result* source, kv_verify_result* target);
int32_t kv_verify_result_get_decision(const kv_verify_result* r);
int kv_verify_result_reaches_level(const kv_verify_result* r, uint32_t level);
int32_t kv_verify_result_get_matching_index(const kv_verify_result* r);
kv_transform* kv_verify_result_get_transform(const kv_verify_result* r);
uint32_t kv_verify_result_get_word1(const kv_verify_result* r);
uint32_t kv_verify_result_get_word79(const kv_verify_result* r);

// ---------------------------------------------------------------------------
// Identifiers
// ---------------------------------------------------------------------------

struct kv_id_key {
    uint32_t refcount;
    uint32_t id;
    uint16_t sub;
    uint32_t extra;
    void (*destroy_fn)(kv_id_key*);  // null for a static key
};
KV_ASSERT_COUNTED(kv_id_key);

struct kv_id_ref {
    uint32_t refcount;
    uint32_t number;
    kv_id_key* key;  // held; null means the default key
    uint32_t value;
    void (*destroy_fn)(kv_id_ref*);  // null for a static reference
};
KV_ASSERT_COUNTED(kv_id_ref);

// The process-wide default key: every field 0, never counted, never freed.
extern kv_id_key kv_default_id_key;
// The process-wide default identifier reference (number 0 on the default key),
// passed as the identifier of builds, enrolment creation and updates.
extern kv_id_ref kv_default_template_options;

kv_id_key* kv_id_key_create(uint32_t id);
kv_id_key* kv_id_key_create_full(uint32_t id, uint16_t sub, uint32_t extra);
kv_id_key* kv_id_key_copy(const kv_id_key* key);
void kv_id_key_destroy(kv_id_key* key);
kv_id_key* kv_id_key_retain(kv_id_key* key);
void kv_id_key_release(kv_id_key* key);
uint32_t kv_id_key_get_id(const kv_id_key* key);
uint16_t kv_id_key_get_sub(const kv_id_key* key);
uint32_t kv_id_key_get_extra(const kv_id_key* key);
int kv_id_key_equal(const kv_id_key* a, const kv_id_key* b);

kv_id_ref* kv_id_ref_create(uint32_t number, kv_id_key* key);
kv_id_ref* kv_id_ref_create_with_value(uint32_t number, kv_id_key* key, uint32_t value);
kv_id_ref* kv_id_ref_copy(const kv_id_ref* ref);
void kv_id_ref_destroy(kv_id_ref* ref);
kv_id_ref* kv_id_ref_retain(kv_id_ref* ref);
void kv_id_ref_release(kv_id_ref* ref);
uint32_t kv_id_ref_get_number(const kv_id_ref* ref);
uint32_t kv_id_ref_get_value(const kv_id_ref* ref);
kv_id_key* kv_id_ref_get_key(const kv_id_ref* ref);
uint32_t kv_id_ref_get_key_id(const kv_id_ref* ref);
uint64_t kv_id_ref_get_full(const kv_id_ref* ref);
int kv_id_ref_equal(const kv_id_ref* a, const kv_id_ref* b);

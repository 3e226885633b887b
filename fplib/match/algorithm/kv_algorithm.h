// The algorithm object: one configured fingerprint algorithm. It holds a
// parameter context, a chain of links (kv_algorithm_link.h), its tuning
// parameters, the score models of its links and a table of replaceable
// operations.
//
// What plugs in, and how:
//  - The catalogue builds the chain from extractors (kv_extractor.h) and
//    verifier slots (kv_verifier_slot.h), creates the object with
//    kv_algorithm_create_base and attaches a constant model list
//    (kv_score_model.h) with kv_algorithm_set_descriptor.
//  - The verification engine installs its two operations as the defaults
//    (kv_algorithm_op_verify_many, kv_algorithm_op_verify); a creator may
//    replace the build, verify, prepare, convert and model-variant operations.
//  - Everything that holds the context finds the algorithm in it
//    (kv_context_get_algorithm): the algorithm is the context's item of kind
//    11 for as long as it lives.
//
// Ownership: the algorithm holds one reference to its context and owns its
// chain (from a successful creation on); extractors, slots, models and filter
// lists are constant and borrowed. Templates handed to operations are
// borrowed; an in/out template (`kv_template** tpl`) holds one reference that
// the operation may release and replace, and the caller releases what is
// there when the operation returns. Score vectors never leave the code that
// called a slot's verify: it frees them (kv_verifier_slot.h). Transforms a
// verification finds are kept, one reference each, in the kv_verify_result
// it fills; whoever takes one out of the result retains it.
#pragma once

#include <cstdint>

#include "core/kv_image_window.h"
#include "core/kv_kit.h"
#include "match/algorithm/kv_algorithm_link.h"
#include "match/scoring/kv_score_model.h"

struct kv_context;
struct kv_id_ref;
struct kv_image;
struct kv_template;
struct kv_verify_result;
struct kv_algorithm;

// An operation without arguments that a verification calls after each
// comparison; a non-zero result ends the verification with that status.
typedef kv_status (*kv_abort_hook_fn)(void);

// The tuning block, fifteen 32-bit words (60 bytes).
struct kv_algorithm_params {
    uint8_t mt_capacity;        // word 0: entries of every multi-template built (default 96)
    uint8_t mt_select_limit;    //         limit of their selection pass
    uint16_t word0_unused;
    uint32_t mt_select_part;    // word 1: part of that selection pass
    uint32_t mt_serialise_arg;  // word 2: argument of the multi-template serialisation
    uint32_t update_mode;       // word 3: non-zero enables the dynamic update; its mode
    uint32_t mt_header_value;   // word 4: header value of every multi-template built
    uint8_t enrol_samples;      // word 5: enrolment samples (default 32)
    uint8_t word5_unused[3];
    uint32_t session_value;     // word 6: read by the many-sample enrolment session
    uint32_t update_flag2;      // word 7: non-zero adds update flag 2 (default 1)
    uint32_t tuning[3];         // words 8..10: catalogue tuning, read by no operation
    uint32_t abort_hook;        // word 11: number of a registered abort hook, 0 none
    kv_tiling tiling;           // words 12..14: tiles across 0 means no tiling
};
static_assert(sizeof(kv_algorithm_params) == 60, "the algorithm's params are fifteen words");

// Fills the defaults: word 0 = 96, word 5 = 32, word 7 = 1, the rest 0.
void kv_algorithm_params_default(kv_algorithm_params* params);

// Abort hooks are kept in a small process-wide table so that the params stay
// fifteen 32-bit words: word 11 holds a hook's number. Registering gives the
// number (the same one again for a hook already there), 0 when the table is
// full or the hook null. Register before verifications run; the table is not
// locked.
uint32_t kv_abort_hook_register(kv_abort_hook_fn hook);
// The hook that word 11 names, or null.
kv_abort_hook_fn kv_algorithm_params_get_abort_hook(const kv_algorithm_params* params);

// The operations, in slot order.
typedef kv_status (*kv_algorithm_verify_many_fn)(kv_algorithm* algorithm, kv_template** templates,
                                                 uint8_t count, kv_template* probe,
                                                 kv_image* image, uint32_t level,
                                                 kv_verify_result* result);
typedef kv_status (*kv_algorithm_verify_fn)(kv_algorithm* algorithm, kv_template** templates,
                                            uint8_t count, kv_template* probe,
                                            kv_verify_result* result);
typedef kv_status (*kv_algorithm_build_fn)(kv_algorithm* algorithm, kv_image* image,
                                           kv_id_ref* finger, kv_template** tpl);
// A non-zero status aborts the build.
typedef kv_status (*kv_algorithm_prepare_fn)(kv_context* context, kv_image* image);
// Supplies an extra template part (type 86) made from the unfiltered image.
typedef kv_status (*kv_algorithm_convert_fn)(kv_context* context, kv_image* image,
                                             kv_template** part);
// Which variant of a link's score model applies to this pair of templates.
typedef kv_status (*kv_algorithm_model_variant_fn)(kv_context* context, kv_template* reference,
                                                   kv_template* probe, uint16_t* variant);

struct kv_algorithm_verify_ops {
    kv_algorithm_verify_many_fn verify_many;
    kv_algorithm_verify_fn verify;
};

inline constexpr int KV_ALGORITHM_OPTIONS = 3;
// Options and the settings that mirror them.
inline constexpr uint32_t KV_OPTION_360 = 0;                  // "kv.algorithm.360"
inline constexpr uint32_t KV_OPTION_SPECTRAL_FULLSEARCH = 1;  // "kv.ehm.spectral_fullsearch"
inline constexpr uint32_t KV_OPTION_SPECTRAL_HR_RANGE = 2;    // "kv.ehm.spectral_increase_hr_search_range"

// Type of the template part that the convert operation supplies.
inline constexpr uint32_t KV_TEMPLATE_CONVERTED_PART = 86;

struct kv_algorithm {
    uint32_t refcount;
    kv_context* context;    // held
    kv_list* chain;         // of kv_algorithm_link, owned
    uint32_t template_type;
    uint32_t sensor_type;
    uint32_t sensor_size;
    uint32_t option[KV_ALGORITHM_OPTIONS];
    uint32_t settable[KV_ALGORITHM_OPTIONS];
    kv_algorithm_params params;
    kv_model_list models;      // or null
    kv_filter_list prefilters; // or null
    kv_algorithm_verify_many_fn verify_many;
    kv_algorithm_verify_fn verify;
    kv_algorithm_build_fn build_template;
    kv_algorithm_prepare_fn prepare_image;        // or null
    kv_algorithm_convert_fn convert_template;     // or null
    kv_algorithm_model_variant_fn model_variant;  // or null
    void (*destroy_fn)(kv_algorithm*);
};
KV_ASSERT_COUNTED(kv_algorithm);

// ---------------------------------------------------------------------------
// Creation and lifetime
// ---------------------------------------------------------------------------

// A new algorithm (one reference) over the context, or a fresh context when
// it is null. The algorithm registers itself as the context's item of kind 11
// and writes its sensor type and size and its three options to the context.
// Options listed in on_options start at 1, those in settable_options may be
// changed later (indexes outside 0..2 are ignored). Null params mean the
// defaults. The chain passes to the algorithm on success and stays the
// caller's on failure. Null when the context already holds an algorithm or
// memory runs out; the context is then left without the item.
kv_algorithm* kv_algorithm_create_base(kv_context* context, kv_list* chain, uint32_t template_type,
                                       uint32_t sensor_type, uint32_t sensor_size,
                                       const uint32_t* on_options, int on_count,
                                       const uint32_t* settable_options, int settable_count,
                                       const kv_algorithm_params* params);
kv_algorithm* kv_algorithm_retain(kv_algorithm* algorithm);
// The last release destroys the chain, removes the algorithm's five settings
// and its item from the context and releases the context.
void kv_algorithm_release(kv_algorithm* algorithm);
// Owner of one reference.
using kv_algorithm_ptr = std::unique_ptr<kv_algorithm, kv_release_deleter<kv_algorithm_release>>;

// Default operations.
kv_status kv_algorithm_op_verify_many(kv_algorithm* algorithm, kv_template** templates,
                                      uint8_t count, kv_template* probe, kv_image* image,
                                      uint32_t level, kv_verify_result* result);
kv_status kv_algorithm_op_verify(kv_algorithm* algorithm, kv_template** templates, uint8_t count,
                                 kv_template* probe, kv_verify_result* result);
// Copies and prefilters the image, runs prepare_image and convert_template,
// then every link in order into *tpl, stopping at the first failure.
kv_status kv_algorithm_op_build_template(kv_algorithm* algorithm, kv_image* image,
                                         kv_id_ref* finger, kv_template** tpl);
// Only the first link's extractor, on the image as it is, when *tpl lacks
// its part; the extracted template replaces *tpl.
kv_status kv_algorithm_op_build_first_link(kv_algorithm* algorithm, kv_image* image,
                                           kv_id_ref* finger, kv_template** tpl);
void kv_algorithm_op_destroy(kv_algorithm* algorithm);

// ---------------------------------------------------------------------------
// Templates
// ---------------------------------------------------------------------------

// *tpl := null, then the build operation; a null finger means
// kv_default_template_options. 17 when the build succeeds without a template.
kv_status kv_algorithm_build_template(kv_algorithm* algorithm, kv_image* image,
                                      kv_id_ref* finger, kv_template** tpl);
// The same, adding the missing parts to the template the caller holds in *tpl.
kv_status kv_algorithm_create_template(kv_algorithm* algorithm, kv_image* image,
                                       kv_id_ref* finger, kv_template** tpl);
// When a convert operation is set and *tpl has no part of type 86: its part,
// made from the image, is combined into *tpl (the old template released).
// Its failure status, or 9 when combining fails (*tpl unchanged); 0 when
// there is nothing to do.
kv_status kv_algorithm_convert_template(kv_algorithm* algorithm, kv_image* image,
                                        kv_template** tpl);

// ---------------------------------------------------------------------------
// Accessors (null algorithms give 0 or null)
// ---------------------------------------------------------------------------

kv_context* kv_algorithm_get_context(const kv_algorithm* algorithm);
kv_list* kv_algorithm_get_chain(const kv_algorithm* algorithm);
uint32_t kv_algorithm_get_template_type(const kv_algorithm* algorithm);
uint32_t kv_algorithm_get_sensor_type(const kv_algorithm* algorithm);
uint32_t kv_algorithm_get_sensor_size(const kv_algorithm* algorithm);
// The algorithm's own params; callers may change them.
kv_algorithm_params* kv_algorithm_get_params(kv_algorithm* algorithm);

uint32_t kv_algorithm_get_option(const kv_algorithm* algorithm, uint32_t index);
uint32_t kv_algorithm_get_settable(const kv_algorithm* algorithm, uint32_t index);
// 1 when the option may not be changed; else stores the value and writes it
// to the option's setting, 0. 2 for a bad argument, 9 when the setting cannot
// be stored (nothing changes).
kv_status kv_algorithm_set_option(kv_algorithm* algorithm, uint32_t index, uint32_t value);

// The n-th link, null when n is outside 0..count-1.
kv_algorithm_link* kv_algorithm_get_link(const kv_algorithm* algorithm, int n);
uint32_t kv_algorithm_get_link_count(const kv_algorithm* algorithm);
// Model key of the last link, null for an empty chain.
const kv_verifier_slot* kv_algorithm_get_last_link_key(const kv_algorithm* algorithm);

kv_model_list kv_algorithm_get_descriptor(const kv_algorithm* algorithm);
void kv_algorithm_set_descriptor(kv_algorithm* algorithm, kv_model_list models);
// The model for (key, variant), else for (key, 0); null without a model list.
const kv_verifier_model* kv_algorithm_find_model(const kv_algorithm* algorithm,
                                                 const kv_verifier_slot* key, uint16_t variant);
// The variant the model-variant operation gives; 0 without one or when it fails.
uint16_t kv_algorithm_get_model_variant(const kv_algorithm* algorithm, kv_template* reference,
                                        kv_template* probe);

// "slice_rows" in the algorithm's context (default 96).
int32_t kv_algorithm_get_slice_rows(const kv_algorithm* algorithm);
kv_status kv_algorithm_set_slice_rows(kv_algorithm* algorithm, int32_t rows);

// build_template := *op, or the default when op or *op is null.
void kv_algorithm_set_build_op(kv_algorithm* algorithm, const kv_algorithm_build_fn* op);
void kv_algorithm_use_first_link_build(kv_algorithm* algorithm);
// Each of the pair, or its default when null; both defaults for a null pair.
void kv_algorithm_set_verify_ops(kv_algorithm* algorithm, const kv_algorithm_verify_ops* ops);
void kv_algorithm_set_prepare_op(kv_algorithm* algorithm, kv_algorithm_prepare_fn op);
void kv_algorithm_set_convert_op(kv_algorithm* algorithm, kv_algorithm_convert_fn op);
void kv_algorithm_set_model_variant_op(kv_algorithm* algorithm, kv_algorithm_model_variant_fn op);
// 2 for a null algorithm.
kv_status kv_algorithm_set_prefilters(kv_algorithm* algorithm, kv_filter_list filters);

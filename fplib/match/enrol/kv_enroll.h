// Enrolment sessions: collect the samples of one finger, decide for each
// whether it is accepted, and build the enrolled multi-template from the
// accepted ones. Two kinds sit behind one table of operations:
//  - MPU: every new sample is matched against the accepted ones through the
//    chain's listing walk; matches become scored, transformed links,
//    near-duplicates of earlier samples are rejected, and after each sample
//    the placements of all samples (and a coverage progress) are worked out.
//    Finalisation merges the samples by their links (the graph merge).
//  - MCU: every new sample is verified against the most recent accepted
//    samples; finalisation runs the dynamic update over the accepted ones.
//
// The caller hands the session its callback table (below); the session only
// borrows it. Sample identities (of links, poses and placement records) are
// the addresses of the samples' templates as pointer-sized values.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"

struct kv_algorithm;
struct kv_context;
struct kv_id_ref;
struct kv_image;
struct kv_mt_writer;
struct kv_template;
struct kv_enroll_session;
struct kv_enroll_placement_list;

// Events sent through slot 0 of the callback table.
inline constexpr std::uint32_t KV_ENROLL_EVENT_BUILT = 8203;       // data: the id_ref
inline constexpr std::uint32_t KV_ENROLL_EVENT_REPEAT = 4103;      // repeats the most recent sample; data: the id_ref
inline constexpr std::uint32_t KV_ENROLL_EVENT_DUPLICATE = 61441;  // rejected as a near-duplicate; data: null
inline constexpr std::uint32_t KV_ENROLL_EVENT_APART = 4104;       // overlaps no accepted sample; data: the id_ref

// Status of an add to a full session (for the MCU also: the accepted
// templates have reached the size limit).
inline constexpr kv_status KV_ENROLL_FULL = 19;

// The caller's callback table. `slots` says how many of the slots below the
// table carries; a slot at or beyond it, or a null slot, is absent and never
// called. Each slot receives the session's context first.
struct kv_enroll_callbacks {
    std::uint32_t slots;
    // 0: an event (codes above); the result is ignored.
    kv_status (*event)(kv_context* context, std::uint32_t code, void* data);
    // 1 (MPU): the placements of every tree after a sample. Returning 1 lets
    // the session free the list; any other value leaves it to the callee,
    // who frees it with kv_enroll_free_placements.
    kv_status (*placements)(kv_context* context, kv_enroll_placement_list* list, std::uint8_t tree_count);
    // 2 (MPU with a reference image): the coverage canvas (lent for the call).
    kv_status (*canvas)(kv_context* context, kv_image* canvas);
    // 3: never called.
    kv_status (*reserved)(kv_context* context);
    // 4: accepted count and the number of samples the session takes.
    kv_status (*progress)(kv_context* context, std::uint32_t accepted, std::uint32_t max_count);
    // 5 (MPU, when duplicates are asked about): in/out flag, 1 on entry. A
    // result of 0 with the flag still set rejects the near-duplicate.
    kv_status (*duplicate)(kv_context* context, std::uint32_t* flag);
};
inline constexpr std::uint32_t KV_ENROLL_CALLBACK_SLOTS = 6;

// An optional observer of the dispatchers; nothing in the library sets one.
struct kv_enroll_observer {
    void* data;
    void (*on_add)(kv_enroll_session* session, kv_image* image, kv_template* tpl, std::uint8_t* progress);
    void (*release)(void* data);
};

// The operations of a session, in slot order. The MCU fills the first five.
struct kv_enroll_ops {
    kv_status (*add_image)(kv_enroll_session* session, kv_image* image, kv_template* tpl, std::uint8_t* progress);
    std::uint32_t (*get_progress)(const kv_enroll_session* session);
    kv_status (*finalize_kind)(kv_enroll_session* session, std::uint8_t capacity, kv_template** out);
    kv_status (*finalize)(kv_algorithm* algorithm, kv_enroll_session* session, kv_template** out);
    void (*destroy)(kv_enroll_session* session);
    const kv_enroll_callbacks* (*get_callbacks)(const kv_enroll_session* session);
    kv_context* (*get_context)(const kv_enroll_session* session);
    void (*reset)(kv_enroll_session* session);
};

// The common head of every session.
struct kv_enroll_session {
    const kv_enroll_ops* ops;
    kv_enroll_observer observer;           // empty at creation
    kv_algorithm* algorithm;               // one reference
    kv_context* context;                   // the algorithm's, one reference
    kv_id_ref* id_ref;                     // one reference; passed to builds and events
    const kv_enroll_callbacks* callbacks;  // the caller's, borrowed; may be null
};

// Creators: null when the session's sample count is 0, on a bad argument or
// when memory runs out. Settings blocks are described with their creators.
//
// MPU from the algorithm's parameters: samples (low byte of word 5), final
// flag (word 2), main group only (word 3), size limit (word 4), ask about
// duplicates (word 6), lock new entries (word 7), one selection pass (word 1,
// byte 1). With a reference image the coverage canvas is made and handed to
// the canvas slot. The session becomes the context's item of kind 9.
kv_enroll_session* kv_enroll_create_mpu(kv_algorithm* algorithm, kv_id_ref* id_ref,
                                        const kv_enroll_callbacks* callbacks, kv_image* reference);

// The MPU settings block. The first five values are kept without being used
// (the library's own creator fills them with 20, 121, 64, 1 and 30000).
struct kv_enroll_mpu_settings {
    std::uint32_t kept[4];
    std::uint16_t kept_u16;
    std::uint16_t sample_count;
    std::uint32_t final_flag;
    std::uint32_t main_group_only;
    std::uint32_t max_size;
    std::uint32_t lock_new;
    kv_image* reference;
    std::uint32_t ask_duplicates;
    std::uint16_t distance_tolerance;  // whole pixels at 500 dpi
    std::uint8_t angle_tolerance;      // byte-angle units
    std::uint8_t pass_limit;
    std::uint32_t pass_part;
};
// The settings creator fills a block with the library's values.
void kv_enroll_mpu_settings_default(kv_enroll_mpu_settings* settings, const kv_algorithm* algorithm);
// From a settings block; `context` replaces the algorithm's when given. The
// word and the template type are stored without further use.
kv_enroll_session* kv_enroll_create_mpu_with_settings(kv_algorithm* algorithm, kv_context* context,
                                                      kv_id_ref* id_ref, std::uint32_t word,
                                                      const kv_enroll_callbacks* callbacks,
                                                      std::uint32_t template_type,
                                                      const kv_enroll_mpu_settings* settings);

// MCU. window: how many of the most recent accepted samples a new one is
// compared with (0: all); use_select_mode 0 or 1 (anything else refuses).
kv_enroll_session* kv_enroll_create_mcu(kv_algorithm* algorithm, kv_id_ref* id_ref,
                                        const kv_enroll_callbacks* callbacks, std::uint8_t window,
                                        std::uint8_t use_select_mode);
// The same serialising through a writer; a writer without context refuses.
kv_enroll_session* kv_enroll_create_mcu_with_writer(kv_algorithm* algorithm, kv_id_ref* id_ref,
                                                    const kv_enroll_callbacks* callbacks, std::uint8_t window,
                                                    std::uint8_t use_select_mode, const kv_mt_writer* writer,
                                                    void* writer_context);
struct kv_enroll_mcu_settings {
    std::uint16_t max_count;
    std::uint8_t window;
    std::uint32_t final_flag;
    std::uint32_t reject_unmatched;
    std::uint32_t lock_new;
    std::uint32_t max_size;
    std::uint8_t use_select_mode;
    const kv_mt_writer* writer;
    void* writer_context;
};
kv_enroll_session* kv_enroll_create_mcu_with_settings(kv_algorithm* algorithm, kv_context* context,
                                                      kv_id_ref* id_ref, std::uint32_t word,
                                                      const kv_enroll_callbacks* callbacks,
                                                      std::uint32_t template_type,
                                                      const kv_enroll_mcu_settings* settings);

// Dispatchers.
// Adds one sample: an image (its template is built) or a ready template (one
// reference taken). The progress byte, when given, is written. 2 for a null
// session; 19 when the session is full; a rejected sample returns 0 and only
// the events tell why.
kv_status kv_enroll_add_image(kv_enroll_session* session, kv_image* image, kv_template* tpl, std::uint8_t* progress);
// The accepted count; 0 for a null session.
std::uint32_t kv_enroll_get_progress(const kv_enroll_session* session);
// The multi-template built from the accepted samples, serialised; the session
// does not change. The output is cleared first.
kv_status kv_enroll_finalize_kind(kv_enroll_session* session, std::uint8_t capacity, kv_template** out);
// The same with byte 0 of the algorithm's parameters as capacity.
kv_status kv_enroll_finalize(kv_algorithm* algorithm, kv_enroll_session* session, kv_template** out);
// Releases the observer's data, then the session; null passes.
void kv_enroll_destroy(kv_enroll_session* session);
// The callback table of an MPU session; null for an MCU session.
const kv_enroll_callbacks* kv_enroll_get_callbacks(const kv_enroll_session* session);

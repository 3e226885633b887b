// The MPU enrolment session: its state, the operations beyond the common
// dispatchers and the seam through which tests give it a listing walk.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"
#include "match/algorithm/chain/kv_chain_walk.h"
#include "match/enrol/kv_enroll.h"

struct kv_mt_link;
struct kv_transform;

// The listing walk: orders the n templates by their likeness to the probe and
// writes at most *count of them, best first (each with one transform
// reference for the caller); *count becomes the number written.
using kv_chain_list_fn = kv_status (*)(kv_template** templates, std::uint8_t n, const kv_list* chain,
                                       kv_context* context, kv_template* probe, std::uint32_t level,
                                       std::uint8_t* count, kv_match_entry* out, kv_model_list models);

// Every sample given, accepted or rejected, in order.
struct kv_enroll_history_node {
    kv_list_node chain;
    kv_template* tpl;        // one reference
    std::uint32_t rejected;  // 1: not accepted
};

// Pass of the finalisation's selection.
struct kv_enroll_mpu {
    kv_enroll_session head;            // first: the session's common part
    kv_enroll_mpu_settings settings;   // as created; its reference is cleared (the session holds its own)
    std::int16_t sample_width;         // at 500 dpi
    std::int16_t sample_height;
    kv_image* reference;               // one reference, or null
    kv_image* canvas;                  // one reference, or null
    std::int32_t canvas_x;             // where placements are drawn
    std::int32_t canvas_y;
    std::uintptr_t canvas_root;        // first tree's root when the offset was last set
    kv_template** accepted;            // settings.sample_count slots, one reference each
    std::uint16_t accepted_count;
    kv_list history;                   // kv_enroll_history_node
    kv_mt_link** links;                // n x n (n = settings.sample_count); [i * n + j] from i to j
    kv_list* link_list;                // overlapping links, best first
    kv_list trees;                     // pose trees of the last placement stage
    std::uintptr_t first_root;         // root id of its first tree
    std::uint8_t last_progress;
    std::uint32_t word;                // kept from the settings creator
    std::uint32_t template_type;
    kv_chain_list_fn list_walk;        // null: the chain's own
};

// Slot 6: the session's context (lent).
kv_context* kv_enroll_mpu_get_context(const kv_enroll_session* session);
// Slot 7: forgets every sample (accepted, rejected, links, trees, progress);
// the settings, callbacks and canvas stay.
void kv_enroll_mpu_reset(kv_enroll_session* session);
// Tolerances of the near-duplicate test. 2 for a null or non-MPU session.
kv_status kv_enroll_mpu_set_duplicate_tolerance(kv_enroll_session* session, std::uint16_t distance,
                                                std::uint8_t angle);
// Replaces the listing walk (null: the chain's own). 2 for a null or non-MPU session.
kv_status kv_enroll_mpu_set_list_walk(kv_enroll_session* session, kv_chain_list_fn walk);
// The MPU session behind a session, or null.
kv_enroll_mpu* kv_enroll_as_mpu(kv_enroll_session* session);
const kv_enroll_mpu* kv_enroll_as_mpu(const kv_enroll_session* session);

// The placement stage after a sample (kv_enroll_placements.cpp): forest,
// placements and their callback, canvas, progress (written when given).
kv_status kv_enroll_place_samples(kv_enroll_mpu* session, std::uint8_t* progress);

// Selection records and the callbacks a multi-template carries for its
// template update: one record per entry or new sub-template while the update
// decides what stays, and the selectors that pick the next entry to drop.
#pragma once

#include <cstdint>

#include "match/multitemplate/kv_multitemplate.h"

struct kv_template;
struct kv_transform;

// Record kinds.
inline constexpr std::uint8_t KV_MT_KIND_NEW = 0;
inline constexpr std::uint8_t KV_MT_KIND_PLACED = 1;
inline constexpr std::uint8_t KV_MT_KIND_INACTIVE = 2;

// Record states.
inline constexpr std::uint8_t KV_MT_STATE_REMOVE = 0;
inline constexpr std::uint8_t KV_MT_STATE_KEEP_ACTIVE = 1;
inline constexpr std::uint8_t KV_MT_STATE_KEEP_INACTIVE = 2;
inline constexpr std::uint8_t KV_MT_STATE_SELECTED = 4;
inline constexpr std::uint8_t KV_MT_STATE_DROPPED = 5;
inline constexpr std::uint8_t KV_MT_STATE_WAITING = 6;

// Serialised bytes of one entry with its two attributes beyond its template.
inline constexpr std::uint32_t KV_MT_ENTRY_OVERHEAD = 23;

// A position in a group's frame, whole pixels at 500 dpi.
struct kv_mt_point {
    std::int16_t y;
    std::int16_t x;
};

struct kv_mt_entry {
    kv_template* tpl;                 // one reference
    std::uint32_t key;                // 0x80000000 for a new sub-template
    std::uint32_t locked;             // 1: never chosen for removal
    std::uint32_t mode_flag;          // non-zero: new, added under the update mode
    kv_transform* group_transform;    // record to its group's frame, or null
    kv_transform* placement;          // from attribute 1, or null
    std::uint8_t kind;
    std::uint8_t state;
    std::uint8_t group;               // 0xFF none
    std::uint8_t stored_group;        // attribute 2, 0xFF none
    kv_mt_point* points;              // malloc'ed, owned
    std::uint32_t point_count;
    std::uint32_t replaced;           // 1: the template was replaced during selection
    std::int32_t counter;             // removal priority of the counter selectors
};

// Kept entries per group during a selection pass.
struct kv_mt_group_count {
    std::uint8_t id;
    std::int32_t count;
};

// A record for tpl (retained): key 0x80000000, kind and state 0, no group,
// no transforms, no points; null when out of memory.
kv_mt_entry* kv_mt_entry_create(kv_template* tpl);
// Releases the template and both transforms and frees the points; null passes.
void kv_mt_entry_free(kv_mt_entry* record);

// Re-admit callbacks: the record waits again (state 6); the size variant also
// adds its serialised size to the running size.
void kv_mt_default_score_cb(kv_multitemplate* mt, kv_mt_entry* record);
void kv_mt_size_cb(kv_multitemplate* mt, kv_mt_entry* record);

// Selectors. Eligible candidates are unlocked and in state 4.
// The weakest group (smallest positive count, the last on ties) gives up the
// candidate whose removal leaves the group's other candidates covering the
// most 20 x 20 cells (the later on ties).
kv_mt_entry* kv_multitemplate_prune_weakest(kv_multitemplate* mt, kv_mt_group_count* groups,
                                            std::uint32_t group_count, kv_mt_entry** candidates,
                                            std::uint32_t candidate_count);
// The first eligible candidate with the highest counter.
kv_mt_entry* kv_mt_select_highest(kv_multitemplate* mt, kv_mt_group_count* groups, std::uint32_t group_count,
                                  kv_mt_entry** candidates, std::uint32_t candidate_count);
// Among the k eligible candidates with the highest counter, the (r mod k)-th,
// r drawn from the multi-template's random state.
kv_mt_entry* kv_mt_select_random(kv_multitemplate* mt, kv_mt_group_count* groups, std::uint32_t group_count,
                                 kv_mt_entry** candidates, std::uint32_t candidate_count);

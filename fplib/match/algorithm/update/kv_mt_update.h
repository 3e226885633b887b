// The template update of a multi-template: brings new sub-templates into it
// and decides, within its capacity, size limit and selection passes, which
// entries stay, which go, which become inactive, how they are grouped and
// where each lies in its group's frame.
//
// Two strategies, chosen by the multi-template's selector:
//  - graph (kv_multitemplate_prune_weakest): every pair of entries is linked
//    by a transform (placed entries by their placements, the others through
//    the chain's member walk), pose trees make the groups, and the weakest
//    group gives up the entry whose loss costs the least covered area;
//  - grouping (the counter selectors): the stored groups are kept and the
//    counters decide.
// A multi-template without any group (no_groups) is only appended to.
//
// Update flags: bit 0 only the main group (0) stays active; bit 1 locks the
// new entries; bit 2 with bit 0 removes the entries outside the main group
// instead of making them inactive.
//
// The updated output receives 0 nothing added, 1 a new entry was added
// active, 2 new entries were added only as inactive, 3 no new entry but
// existing entries rewritten.
//
// A failure can leave the store partly rewritten: callers work on a copy read
// from the stored bytes and keep the bytes when the update fails.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"
#include "core/kv_settings.h"
#include "match/algorithm/chain/kv_chain_walk.h"
#include "match/multitemplate/kv_mt_select.h"
#include "match/multitemplate/kv_multitemplate.h"
#include "match/scoring/kv_score_model.h"

struct kv_context;
struct kv_mt_link;
struct kv_template;

inline constexpr std::uint32_t KV_MT_UPDATE_MAIN_GROUP_ONLY = 0x01;
inline constexpr std::uint32_t KV_MT_UPDATE_LOCK_NEW = 0x02;
inline constexpr std::uint32_t KV_MT_UPDATE_REMOVE_OUTSIDE = 0x04;

inline constexpr std::uint32_t KV_MT_UPDATED_NONE = 0;
inline constexpr std::uint32_t KV_MT_UPDATED_ACTIVE = 1;
inline constexpr std::uint32_t KV_MT_UPDATED_INACTIVE = 2;
inline constexpr std::uint32_t KV_MT_UPDATED_REWRITTEN = 3;

// One count per group number 0..255.
inline constexpr std::uint32_t KV_MT_GROUP_SLOTS = 256;
// Highest group number an update hands out (0xFF means none).
inline constexpr std::uint8_t KV_MT_LAST_GROUP = 254;

// Serialised bytes of the two global records and the KVMT head.
inline constexpr std::uint32_t KV_MT_GLOBAL_OVERHEAD = 39;
// Size limit of a pass when the multi-template sets none.
inline constexpr std::uint32_t KV_MT_NO_SIZE_LIMIT = 0x40000000u;

// Adds `count` templates (a type-80 template brings all its sub-templates)
// to the multi-template. Statuses: 1 more than 255 new sub-templates, 2 a
// missing argument or template, or the graph strategy without any record,
// 3 an entry without placement record, 9, 13 the graph strategy needs the
// chain's member walk and it is not linked in, 17 the selection cannot meet a
// limit, 19 the append strategy ends empty or oversize; the parser's, the
// walk's and the forest's statuses are passed on. updated may be null.
kv_status kv_multitemplate_dynamic_update(kv_multitemplate* mt, const kv_list* chain, kv_template** templates,
                                          std::uint32_t count, kv_context* context, std::uint32_t flags,
                                          std::uint32_t* updated, kv_model_list models);
// The same with the member walk given (null: the chain's own).
kv_status kv_multitemplate_dynamic_update_with(kv_multitemplate* mt, const kv_list* chain,
                                               kv_template** templates, std::uint32_t count,
                                               kv_context* context, std::uint32_t flags,
                                               std::uint32_t* updated, kv_model_list models,
                                               kv_chain_walk_fn walk);

// Graph merge over given records and an n x n link table (cell [a * n + b]
// holds the link from record a to record b, ids being record indices, or is
// null): the links are re-made with the records' template identities and
// merged. The table and the records stay the caller's. updated may be null.
kv_status kv_multitemplate_update_store(kv_multitemplate* mt, kv_mt_link* const* links, kv_mt_entry** records,
                                        std::uint32_t n, std::uint32_t flags, std::uint32_t* updated);
// The merge itself, over links whose ids are template identities: groups and
// group transforms from the pose forest, point sets, selection, rewrite.
kv_status kv_multitemplate_merge_inputs(kv_multitemplate* mt, kv_mt_link* const* links, kv_mt_entry** records,
                                        std::uint32_t n, std::uint32_t flags, std::uint32_t* updated);

// The selection passes over the records, with the group counts (groups
// indexed by number, group_count entries). 0; 2; 17.
kv_status kv_multitemplate_select_entries(kv_multitemplate* mt, kv_mt_group_count* groups,
                                          std::uint32_t group_count, kv_mt_entry** records, std::uint32_t n);

// Writes the outcome of a selection back into the store. 0; 2; 9; 17.
kv_status kv_mt_store_rewrite(kv_mt_store* store, kv_mt_entry** records, std::uint32_t n, std::uint32_t flags,
                              std::uint32_t* updated);

// The record's point set: the minutiae of its template and a 5 x 5 grid over
// the record's extent, moved into the group's frame. Templates without
// minutiae give none. 0; 9.
kv_status kv_mt_entry_make_points(kv_mt_entry* record);

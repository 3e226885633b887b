// The working records of the chain walks: one record per reference, one entry
// per sub-template, with the gathered raw scores, the calibrated score and
// the verification transform of each entry. Shared by the verification and
// the listing walks; nothing here outlives a walk.
#pragma once

#include <cstdint>
#include <vector>

#include "core/kv_kit.h"
#include "match/scoring/kv_score_model.h"

struct kv_algorithm;
struct kv_algorithm_link;
struct kv_context;
struct kv_template;
struct kv_transform;

inline constexpr int KV_CHAIN_BEST_SCORES = 20;

struct kv_adaptive_entry {
    std::uint32_t position;   // among the reference's active sub-templates, or in the caller's list
    kv_template* tpl;         // held
    kv_transform* placement;  // held, or null
    std::uint16_t* scores;    // gathered raw scores (malloc'ed), or null
    std::uint32_t score_count;
    std::uint16_t score;      // calibrated
    kv_transform* transform;  // the last verification's, held, or null
    std::uint8_t group;
    std::uint32_t matched;  // listing walks
};

struct kv_adaptive_record {
    std::vector<kv_adaptive_entry*> entries;  // owned
    std::uint32_t position;                   // in the caller's array
    std::uint8_t n;                           // active sub-templates of the reference
    bool done;
    std::size_t cursor;                        // next entry to compare; entries.size() when none
    std::uint16_t best[KV_CHAIN_BEST_SCORES];  // descending
    kv_adaptive_entry* best_entry;
    std::uint16_t combined;  // the last combined score
};

// Frees an entry and what it holds; null passes.
void kv_adaptive_entry_free(kv_adaptive_entry* entry);
// Removes every entry whose sub-template lacks the next link's part.
void kv_adaptive_chain_free_entries(const kv_algorithm_link* next, kv_adaptive_record* record);
// Frees every record of the list and its entries; the list is left empty.
void kv_adaptive_chain_free_lists(std::vector<kv_adaptive_record*>& records);

// Entries by calibrated score, highest first; equal scores keep their order.
void kv_adaptive_sort_entries(kv_adaptive_record* record);

// Appends `count` new raw scores to the entry's gathered scores. 9.
kv_status kv_adaptive_gather(kv_adaptive_entry* entry, const std::uint16_t* scores, std::uint32_t count);

// The model of a link for this pair: the algorithm's model with the link's
// key and the pair's variant, else variant 0, else none.
const kv_verifier_model* kv_adaptive_find_model(const kv_algorithm* algorithm, const kv_algorithm_link* link,
                                                kv_template* probe, kv_template* tpl);

// One comparison of an entry's sub-template with the probe through the link:
// verify (the entry's transform in and out), gather, score through the model
// key, calibrate with `n` compared sub-templates. raw_out receives the folded
// score before calibration, model_out (optional) the model used. The link's
// flag 2 drops the gathered scores afterwards.
kv_status kv_adaptive_compare(kv_context* context, const kv_algorithm* algorithm,
                              const kv_algorithm_link* link, kv_adaptive_entry* entry, kv_template* probe,
                              int n, std::uint16_t* raw_out, const kv_verifier_model** model_out = nullptr);

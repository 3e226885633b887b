// The links of an algorithm's chain. A link pairs an extractor, which adds
// one template part (the link's input kind) to a template, with a verifier
// slot that compares templates through that part, and carries the tuning
// numbers with which the verification walk uses the link.
//
// Links, extractors, verifier slots and filter lists are constant or owned by
// the chain; only the link nodes are freed with the chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/kv_image_window.h"
#include "core/kv_kit.h"
#include "extract/kv_extractor.h"
#include "match/scoring/kv_verifier_slot.h"

struct kv_context;
struct kv_id_ref;
struct kv_image;
struct kv_template;

// Link flags.
inline constexpr uint16_t KV_LINK_ENDS_LISTING = 0x0001;  // the listing walks stop before this link
inline constexpr uint16_t KV_LINK_DROP_SCORES = 0x0002;   // raw scores are not carried on
inline constexpr uint16_t KV_LINK_EXTRACT_ONLY = 0x0004;  // only the extractor runs, no comparison

inline constexpr uint8_t KV_LINK_COUNT_UNSET = 255;

// A null-terminated list of image filter steps, each applied through
// kv_image_filter with the algorithm's context as the filter's context.
typedef const kv_image_filter_fn* kv_filter_list;

// A node of the chain (a kv_list whose nodes begin with their links).
struct kv_algorithm_link {
    kv_list_node node;                  // next, prev
    const kv_verifier_slot* slot;
    const kv_verifier_slot* model_key;  // finds the link's model; its score folds the scores
    uint8_t keep_count;                 // sub-templates kept for this link; 255 unset
    uint32_t value_a;                   // accept offset, in steps of 2048 on the level scale
    uint32_t value_b;                   // reject level at the end of a stage
    uint32_t pair_level;                // reject pair: level ...
    uint8_t pair_min;                   // ... and minimum comparisons; 255 unset
    uint16_t flags;
    const kv_extractor* extractor;      // null: the link extracts nothing
    uint32_t kind_in;                   // part type the extractor makes and the verifier reads
    uint32_t kind_out;                  // stored only
    kv_filter_list filters;             // run on the image before the extractor, or null
};
static_assert(std::is_standard_layout_v<kv_algorithm_link> && offsetof(kv_algorithm_link, node) == 0,
              "a link begins with its list node");

// A new link (count and pair unset, no flags), or null when out of memory.
kv_algorithm_link* kv_algorithm_link_create(const kv_extractor* extractor, uint32_t kind_in,
                                            uint32_t kind_out, kv_filter_list filters,
                                            const kv_verifier_slot* slot,
                                            const kv_verifier_slot* model_key, uint32_t value_a,
                                            uint32_t value_b);
// Frees one link that is on no chain; null passes.
void kv_algorithm_link_free(kv_algorithm_link* link);
// Appends the link to the chain.
void kv_algorithm_chain_append(kv_list* chain, kv_algorithm_link* link);
// Frees every link of the chain and the chain; null passes.
void kv_algorithm_chain_destroy(kv_list* chain);

// Runs one link's extractor on the image into the caller's template *tpl:
//  - no image: 0, nothing done;
//  - no extractor: 2 when there is no template yet, else 0;
//  - the template already has the link's part: 0;
//  - otherwise the image is copied and filtered (9 when that fails, *tpl
//    unchanged), the part extracted and combined into *tpl (the old template
//    released). A failed extraction (its status) or combination (9) leaves
//    *tpl null.
// The chain is the one the link belongs to; it is not read.
kv_status kv_algorithm_link_run(kv_context* context, const kv_algorithm_link* link,
                                const kv_list* chain, kv_image* image, kv_id_ref* finger,
                                kv_template** tpl);

// Field reads; null links give 0 or null.
kv_algorithm_link* kv_algorithm_link_next(const kv_algorithm_link* link);
kv_algorithm_link* kv_algorithm_link_prev(const kv_algorithm_link* link);
const kv_verifier_slot* kv_algorithm_link_get_slot(const kv_algorithm_link* link);
const kv_verifier_slot* kv_algorithm_link_get_model_key(const kv_algorithm_link* link);
const kv_extractor* kv_algorithm_link_get_extractor(const kv_algorithm_link* link);
uint32_t kv_algorithm_link_get_kind_in(const kv_algorithm_link* link);
kv_filter_list kv_algorithm_link_get_options(const kv_algorithm_link* link);  // the filters
uint32_t kv_algorithm_link_get_value_a(const kv_algorithm_link* link);
uint32_t kv_algorithm_link_get_value_b(const kv_algorithm_link* link);
uint16_t kv_algorithm_link_get_flags(const kv_algorithm_link* link);
uint8_t kv_algorithm_link_get_count(const kv_algorithm_link* link);
// 1 when flag 0x0002 is clear.
int kv_algorithm_link_flag2_clear(const kv_algorithm_link* link);
// 0 with (0, 255) when the pair is unset, else 1 with the pair; each output
// optional.
int kv_algorithm_link_get_pair(const kv_algorithm_link* link, uint32_t* level, uint8_t* min);

// Field writes; a null link is ignored.
void kv_algorithm_link_set_count(kv_algorithm_link* link, uint8_t count);
void kv_algorithm_link_set_value_a(kv_algorithm_link* link, uint32_t value);
void kv_algorithm_link_set_value_b(kv_algorithm_link* link, uint32_t value);
void kv_algorithm_link_set_flags(kv_algorithm_link* link, uint16_t bits);    // OR in
void kv_algorithm_link_clear_flags(kv_algorithm_link* link, uint16_t bits);  // clear
void kv_algorithm_link_set_pair(kv_algorithm_link* link, uint32_t level, uint8_t min);

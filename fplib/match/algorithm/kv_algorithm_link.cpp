// Chain links: creation, field access and one link's extraction.
#include "core/kv_kept.h"
#include "match/algorithm/kv_algorithm_link.h"

#include <cstdlib>

#include "core/kv_container.h"
#include "core/kv_image.h"
#include "core/kv_template.h"
#include "extract/kv_extractor.h"

kv_algorithm_link* kv_algorithm_link_create(const kv_extractor* extractor, uint32_t kind_in,
                                            uint32_t kind_out, kv_filter_list filters,
                                            const kv_verifier_slot* slot,
                                            const kv_verifier_slot* model_key, uint32_t value_a,
                                            uint32_t value_b)
{
    // calloc zero-fills the link, so flags start at 0 and the list node starts unlinked; every
    // other field is set below.
    auto* link = static_cast<kv_algorithm_link*>(kv_calloc(1, sizeof(kv_algorithm_link)));
    if (!link)
        return nullptr;
    link->slot = slot;
    link->model_key = model_key;
    // 255 marks the count as unset, and kv_algorithm_link_get_count then returns 255.
    link->keep_count = KV_LINK_COUNT_UNSET;
    link->value_a = value_a;
    link->value_b = value_b;
    link->pair_level = 0;
    // The pair counts as unset only through pair_min being 255; pair_level 0 matches what get_pair
    // reports for an unset pair.
    link->pair_min = KV_LINK_COUNT_UNSET;
    link->extractor = extractor;
    link->kind_in = kind_in;
    link->kind_out = kind_out;
    link->filters = filters;
    return link;
}

void kv_algorithm_link_free(kv_algorithm_link* link)
{
    // The link must already be off every chain, since its node is freed without being unlinked.
    kv_free(link);
}

void kv_algorithm_chain_append(kv_list* chain, kv_algorithm_link* link)
{
    // A null chain or link is ignored; the link's node is appended, which works because the node
    // sits at offset 0.
    if (chain && link)
        kv_list_append(chain, &link->node);
}

// The list frees each node, and because the node is a link's first member, freeing the node frees
// the whole link.
void kv_algorithm_chain_destroy(kv_list* chain)
{
    // Links own nothing but themselves, and were allocated with calloc.
    kv_list_destroy(chain);
}

namespace {

// A filtered copy of the image: each filter of the list in turn replaces the
// copy. Null when a copy or a filter fails.
kv_image* filtered_copy(kv_context* context, kv_image* image, kv_filter_list filters)
{
    kv_image* copy = kv_image_copy(image);
    // A null filter list means no filtering; the loop stops at the list's null terminator or as
    // soon as a filter fails.
    for (kv_filter_list f = filters; copy && f && *f; ++f) {
        kv_image* next = kv_image_filter(copy, context, *f);
        // Each intermediate image is released as soon as the next one exists, so only one copy is
        // ever held; a failed filter leaves copy null and ends the loop.
        kv_image_release(copy);
        copy = next;
    }
    return copy;
}

}  // namespace

kv_status kv_algorithm_link_run(kv_context* context, const kv_algorithm_link* link,
                                const kv_list* /*chain*/, kv_image* image, kv_id_ref* finger,
                                kv_template** tpl)
{
    if (!link || !tpl)
        return KV_ERR_BAD_ARGUMENT;
    if (!image)
        return KV_OK;
    // Without an extractor an existing template is accepted unchanged; with no template there is
    // nothing to build on.
    if (!link->extractor || !link->extractor->extract)
        return *tpl ? KV_OK : KV_ERR_BAD_ARGUMENT;
    // Skipping a part that is already present keeps repeated runs of the chain from adding it
    // twice.
    if (kv_template_has_part(*tpl, link->kind_in))
        return KV_OK;

    // The extractor works on a filtered copy, so the caller's image is never changed.
    kv_image* copy = filtered_copy(context, image, link->filters);
    if (!copy)
        return KV_ERR_NO_MEMORY;
    kv_template* part = nullptr;
    kv_status status = link->extractor->extract(context, copy, finger, link->kind_in, &part);
    kv_template* combined = nullptr;
    if (status == KV_OK) {
        combined = kv_template_combine(*tpl, part);
        if (!combined)
            status = KV_ERR_NO_MEMORY;
    }
    // *tpl is released on success and failure alike, so after a failed extraction or combination
    // it is null.
    kv_template_release(*tpl);
    *tpl = combined;
    // The extracted part is released whatever the outcome; only the combined template is kept.
    kv_template_release(part);
    kv_image_release(copy);
    return status;
}

// ---------------------------------------------------------------------------
// Fields
// ---------------------------------------------------------------------------

kv_algorithm_link* kv_algorithm_link_next(const kv_algorithm_link* link)
{
    // The cast from node to link is valid because the node is the link's first member, as the
    // header's static_assert requires.
    return link ? reinterpret_cast<kv_algorithm_link*>(link->node.next) : nullptr;
}

kv_algorithm_link* kv_algorithm_link_prev(const kv_algorithm_link* link)
{
    return link ? reinterpret_cast<kv_algorithm_link*>(link->node.prev) : nullptr;
}

const kv_verifier_slot* kv_algorithm_link_get_slot(const kv_algorithm_link* link)
{
    return link ? link->slot : nullptr;
}

const kv_verifier_slot* kv_algorithm_link_get_model_key(const kv_algorithm_link* link)
{
    return link ? link->model_key : nullptr;
}

const kv_extractor* kv_algorithm_link_get_extractor(const kv_algorithm_link* link)
{
    return link ? link->extractor : nullptr;
}

uint32_t kv_algorithm_link_get_kind_in(const kv_algorithm_link* link)
{
    return link ? link->kind_in : 0;
}

kv_filter_list kv_algorithm_link_get_options(const kv_algorithm_link* link)
{
    return link ? link->filters : nullptr;
}

uint32_t kv_algorithm_link_get_value_a(const kv_algorithm_link* link)
{
    return link ? link->value_a : 0;
}

uint32_t kv_algorithm_link_get_value_b(const kv_algorithm_link* link)
{
    return link ? link->value_b : 0;
}

uint16_t kv_algorithm_link_get_flags(const kv_algorithm_link* link)
{
    return link ? link->flags : 0;
}

uint8_t kv_algorithm_link_get_count(const kv_algorithm_link* link)
{
    return link ? link->keep_count : 0;
}

int kv_algorithm_link_flag2_clear(const kv_algorithm_link* link)
{
    // A null link has flags 0, so it also gives 1.
    return (kv_algorithm_link_get_flags(link) & KV_LINK_DROP_SCORES) == 0 ? 1 : 0;
}

int kv_algorithm_link_get_pair(const kv_algorithm_link* link, uint32_t* level, uint8_t* min)
{
    // Only pair_min decides whether the pair is set; for example, set_pair(link, 7, 255) makes
    // this report 0 with (0, 255).
    const bool set = link && link->pair_min != KV_LINK_COUNT_UNSET;
    if (level)
        *level = set ? link->pair_level : 0;
    if (min)
        *min = set ? link->pair_min : KV_LINK_COUNT_UNSET;
    return set ? 1 : 0;
}

void kv_algorithm_link_set_count(kv_algorithm_link* link, uint8_t count)
{
    // Setting 255 marks the count as unset again.
    if (link)
        link->keep_count = count;
}

void kv_algorithm_link_set_value_a(kv_algorithm_link* link, uint32_t value)
{
    if (link)
        link->value_a = value;
}

void kv_algorithm_link_set_value_b(kv_algorithm_link* link, uint32_t value)
{
    if (link)
        link->value_b = value;
}

void kv_algorithm_link_set_flags(kv_algorithm_link* link, uint16_t bits)
{
    // Bits are ORed in, so flags already set stay set.
    if (link)
        link->flags = static_cast<uint16_t>(link->flags | bits);
}

void kv_algorithm_link_clear_flags(kv_algorithm_link* link, uint16_t bits)
{
    // Only the given bits are cleared; the others keep their values.
    if (link)
        link->flags = static_cast<uint16_t>(link->flags & ~bits);
}

void kv_algorithm_link_set_pair(kv_algorithm_link* link, uint32_t level, uint8_t min)
{
    if (link) {
        link->pair_level = level;
        link->pair_min = min;
    }
}

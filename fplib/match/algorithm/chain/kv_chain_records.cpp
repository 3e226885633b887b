// Records and entries of the chain walks, and the one comparison that every
// walk makes.
#include "core/kv_kept.h"
#include "match/algorithm/chain/kv_chain_records.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/scoring/kv_far_table.h"

void kv_adaptive_entry_free(kv_adaptive_entry* entry)
{
    if (!entry)
        return;
    // The placement, the last verification transform and the sub-template are held references and
    // are released; the gathered scores were allocated with kv_malloc.
    kv_transform_release(entry->placement);
    kv_transform_release(entry->transform);
    kv_template_release(entry->tpl);
    kv_free(entry->scores);
    delete entry;
}

void kv_adaptive_chain_free_entries(const kv_algorithm_link* next, kv_adaptive_record* record)
{
    if (!record)
        return;
    const std::uint32_t kind = kv_algorithm_link_get_kind_in(next);
    auto& v = record->entries;
    // Kept entries are compacted forward in their order and the tail is erased afterwards; for A,
    // B, C where B lacks the part, A and C remain and B is freed.
    auto keep = v.begin();
    for (kv_adaptive_entry* e : v) {
        if (kv_template_has_part(e->tpl, kind)) {
            *keep++ = e;
        } else {
            // Clearing best_entry before freeing keeps the record from pointing at a freed entry.
            if (record->best_entry == e)
                record->best_entry = nullptr;
            kv_adaptive_entry_free(e);
        }
    }
    v.erase(keep, v.end());
}

void kv_adaptive_chain_free_lists(std::vector<kv_adaptive_record*>& records)
{
    for (kv_adaptive_record* r : records) {
        for (kv_adaptive_entry* e : r->entries)
            kv_adaptive_entry_free(e);
        delete r;
    }
    // Clearing the list makes a later call, such as from a destructor, do nothing.
    records.clear();
}

void kv_adaptive_sort_entries(kv_adaptive_record* record)
{
    // With > the order is descending; scores 5, 9, 5 become 9, then the first 5, then the second
    // 5.
    std::stable_sort(
        record->entries.begin(), record->entries.end(),
        [](const kv_adaptive_entry* a, const kv_adaptive_entry* b) { return a->score > b->score; });
}

kv_status kv_adaptive_gather(kv_adaptive_entry* entry, const std::uint16_t* scores, std::uint32_t count)
{
    const std::uint32_t total = entry->score_count + count;
    // At least one element is allocated even when the total is zero, so a null result always means
    // failure. With 3 gathered and 2 new, 5 slots are filled old-first.
    auto* joined = static_cast<std::uint16_t*>(kv_malloc(sizeof(std::uint16_t) * (total ? total : 1)));
    if (!joined)
        return KV_ERR_NO_MEMORY;
    if (entry->score_count)
        std::memcpy(joined, entry->scores, sizeof(std::uint16_t) * entry->score_count);
    if (count)
        std::memcpy(joined + entry->score_count, scores, sizeof(std::uint16_t) * count);
    // The old buffer is freed only after its copy, so on allocation failure the entry keeps its
    // scores unchanged.
    kv_free(entry->scores);
    entry->scores = joined;
    entry->score_count = total;
    return KV_OK;
}

const kv_verifier_model* kv_adaptive_find_model(const kv_algorithm* algorithm, const kv_algorithm_link* link,
                                                kv_template* probe, kv_template* tpl)
{
    if (!algorithm)
        return nullptr;
    // The variant operation is asked with the probe first.
    const std::uint16_t variant = kv_algorithm_get_model_variant(algorithm, probe, tpl);
    return kv_algorithm_find_model(algorithm, kv_algorithm_link_get_model_key(link), variant);
}

kv_status kv_adaptive_compare(kv_context* context, const kv_algorithm* algorithm,
                              const kv_algorithm_link* link, kv_adaptive_entry* entry, kv_template* probe,
                              int n, std::uint16_t* raw_out, const kv_verifier_model** model_out)
{
    *raw_out = 0;
    if (model_out)
        *model_out = nullptr;
    const kv_verifier_slot* slot = kv_algorithm_link_get_slot(link);
    const kv_verifier_slot* key = kv_algorithm_link_get_model_key(link);
    // A link whose verifier or score operation is not linked in cannot compare.
    if (!slot || !slot->verify || !key || !key->score)
        return KV_ERR_UNSUPPORTED;
    const kv_verifier_model* model = kv_adaptive_find_model(algorithm, link, probe, entry->tpl);

    std::uint16_t* raw = nullptr;
    std::uint8_t raw_count = 0;
    // The verifier gets the entry's transform by address: it reads the previous one and may
    // replace it.
    kv_status s = slot->verify(context, entry->tpl, probe, &raw, &raw_count, &entry->transform);
    if (s == KV_OK)
        s = kv_adaptive_gather(entry, raw, raw_count);
    // The verifier's buffer is freed whether verify or gather failed, since gather copies it.
    kv_free(raw);
    if (s != KV_OK)
        return s;

    std::uint16_t folded = 0;
    s = key->score(context, entry->tpl, probe, entry->scores, entry->score_count % 256, model, &folded);
    if (s != KV_OK)
        return s;
    // Without a model, calibration gets a null far table.
    entry->score = kv_score_calibrate(folded, n, model ? model->far_table : nullptr);
    // Unless flag 2 is clear, the gathered scores are dropped, so the next comparison starts from
    // none instead of accumulating.
    if (!kv_algorithm_link_flag2_clear(link)) {
        kv_free(entry->scores);
        entry->scores = nullptr;
        entry->score_count = 0;
    }
    *raw_out = folded;
    if (model_out)
        *model_out = model;
    return KV_OK;
}

// The selection passes of the template update: which records stay within the
// multi-template's entry and size limits.
#include <vector>

#include "core/kv_container.h"
#include "core/kv_template.h"
#include "match/algorithm/update/kv_mt_update.h"

namespace {

// An entry's share of the running size: its template bytes plus the fixed per-entry overhead.
std::uint32_t entry_bytes(const kv_mt_entry* r)
{
    return kv_template_get_size(r->tpl) + KV_MT_ENTRY_OVERHEAD;
}

// Adjusts every slot whose id is `group`. A group with no slot, such as KV_MT_NO_GROUP, changes
// nothing. raise_count below works the same way.
void lower_count(kv_mt_group_count* groups, std::uint32_t group_count, std::uint8_t group)
{
    for (std::uint32_t g = 0; g < group_count; ++g)
        if (groups[g].id == group)
            --groups[g].count;
}

void raise_count(kv_mt_group_count* groups, std::uint32_t group_count, std::uint8_t group)
{
    for (std::uint32_t g = 0; g < group_count; ++g)
        if (groups[g].id == group)
            ++groups[g].count;
}

// The random selector draws from a state seeded by the newest record's
// template, so the same newest template always loses the same entry.
void seed_random(kv_multitemplate* mt, kv_mt_entry* const* records, std::uint32_t n)
{
    // The seed is the CRC32 of the last record's template, with 0 moved to 1. With no records, or
    // a last record without a template, the seed is 2.
    const kv_template* last = n ? records[n - 1]->tpl : nullptr;
    std::uint32_t seed = 2;
    if (last) {
        seed = kv_crc32(kv_template_get_data(last), kv_template_get_size(last));
        if (seed == 0)
            seed = 1;
    }
    mt->random_state = {seed, 0};
}

// In a pass over one part, a container loses only that part's entry; while
// it holds others the record is admitted again. 17 when the part cannot be
// taken out.
kv_status strip_part(kv_multitemplate* mt, kv_mt_entry* victim, std::uint8_t group, std::uint32_t part)
{
    // `rest` is the container without the pass's part. If nothing else is left, the victim keeps
    // its old template and stays dropped.
    kv_template* rest = kv_container_remove_entry(victim->tpl, static_cast<std::uint16_t>(part));
    if (!rest)
        return KV_ERR_FAILURE;
    if (kv_container_is_empty(rest)) {
        kv_template_release(rest);
        return KV_OK;
    }
    kv_template_release(victim->tpl);
    victim->tpl = rest;
    // `replaced` makes kv_mt_store_rewrite remove the entry and store the stripped template again
    // under the same key.
    victim->replaced = 1;
    // The group cleared by the drop is restored before the readmit hook runs.
    victim->group = group;
    if (mt->readmit)
        mt->readmit(mt, victim);
    return KV_OK;
}

}  // namespace

// Each pass makes every waiting record that has the pass's part selected and a candidate. It
// totals all selected records, then asks the selector for victims until both the size and count
// limits are met. At the end, every record must be selected with a group, or dropped or waiting
// without one.
kv_status kv_multitemplate_select_entries(kv_multitemplate* mt, kv_mt_group_count* groups,
                                          std::uint32_t group_count, kv_mt_entry** records, std::uint32_t n)
{
    if (!mt || (!groups && group_count) || (!records && n) || !mt->selector)
        return KV_ERR_BAD_ARGUMENT;
    // Locked records start selected and so never become candidates.
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!records[i])
            return KV_ERR_BAD_ARGUMENT;
        records[i]->state = records[i]->locked ? KV_MT_STATE_SELECTED : KV_MT_STATE_WAITING;
    }
    // The random selector is recognised by its function pointer, and only it gets the seed.
    if (mt->selector == kv_mt_select_random)
        seed_random(mt, records, n);

    std::vector<kv_mt_entry*> candidates;
    try {
        // Reserving `n` up front means the push_back calls below never allocate, so no allocation
        // fails mid-pass.
        candidates.reserve(n);
    } catch (...) {
        return KV_ERR_NO_MEMORY;
    }
    // Passes beyond KV_MT_MAX_PASSES are ignored even if pass_count is larger.
    for (std::uint32_t p = 0; p < mt->pass_count && p < KV_MT_MAX_PASSES; ++p) {
        const kv_mt_pass pass = mt->passes[p];
        // A limit of 0 means no limit, and any limit is capped by the capacity. A limit of 0 with
        // capacity 8 gives 8.
        std::uint32_t count_limit = pass.limit ? pass.limit : KV_MT_LIMIT_ANY;
        if (count_limit > mt->capacity)
            count_limit = mt->capacity;
        // A max_size of 0 means no size limit.
        const std::uint32_t size_limit = mt->max_size ? mt->max_size : KV_MT_NO_SIZE_LIMIT;

        // Group counts are reset per pass, so they count only this pass's candidates, not locked
        // records or those kept by earlier passes.
        for (std::uint32_t g = 0; g < group_count; ++g)
            groups[g].count = 0;
        candidates.clear();
        for (std::uint32_t i = 0; i < n; ++i) {
            kv_mt_entry* r = records[i];
            if (r->state != KV_MT_STATE_WAITING)
                continue;
            // Records without the pass's part stay waiting and can be taken by a later pass.
            if (pass.part && !kv_template_has_part(r->tpl, pass.part))
                continue;
            r->state = KV_MT_STATE_SELECTED;
            raise_count(groups, group_count, r->group);
            candidates.push_back(r);
        }
        // The running totals cover every selected record, locked ones and
        // those kept by earlier passes included.
        mt->running_size = KV_MT_GLOBAL_OVERHEAD;
        mt->running_count = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (records[i]->state != KV_MT_STATE_SELECTED)
                continue;
            mt->running_size += entry_bytes(records[i]);
            ++mt->running_count;
        }

        while (mt->running_size > size_limit || mt->running_count > count_limit) {
            kv_mt_entry* victim = mt->selector(mt, groups, group_count, candidates.data(),
                                               static_cast<std::uint32_t>(candidates.size()));
            // A selector that finds no victim while a limit is still exceeded fails the whole
            // selection.
            if (!victim)
                return KV_ERR_FAILURE;
            const std::uint8_t group = victim->group;
            mt->running_size -= entry_bytes(victim);
            --mt->running_count;
            victim->state = KV_MT_STATE_DROPPED;
            // Clearing the group marks the record as dropped for the final check, unless
            // strip_part restores it.
            victim->group = KV_MT_NO_GROUP;
            lower_count(groups, group_count, group);
            if (pass.part && kv_template_get_type(victim->tpl) == KV_TEMPLATE_CONTAINER) {
                const kv_status s = strip_part(mt, victim, group, pass.part);
                if (s != KV_OK)
                    return s;
            }
        }
    }

    for (std::uint32_t i = 0; i < n; ++i) {
        const kv_mt_entry* r = records[i];
        // A record still waiting but carrying a group, or selected without one, fails the
        // selection.
        const bool kept = r->state == KV_MT_STATE_SELECTED && r->group != KV_MT_NO_GROUP;
        const bool left = (r->state == KV_MT_STATE_DROPPED || r->state == KV_MT_STATE_WAITING) &&
                          r->group == KV_MT_NO_GROUP;
        if (!kept && !left)
            return KV_ERR_FAILURE;
    }
    return KV_OK;
}

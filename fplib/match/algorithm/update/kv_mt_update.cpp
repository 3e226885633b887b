// The template update: records for the stored entries and the new
// sub-templates, then the append, grouping or graph strategy.
#include <algorithm>
#include <memory>
#include <vector>

#include "core/kv_bytes.h"
#include "core/kv_context.h"
#include "core/kv_settings.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/algorithm/update/kv_mt_update.h"
#include "match/multitemplate/pose/kv_mt_link.h"

namespace {

constexpr std::uint32_t kWalkLevelMainGroup = 15;  // false-accept level of the walk with flag bit 0
constexpr std::uint32_t kWalkLevel = 12;
constexpr std::uint8_t kWalkResults = 8;
constexpr std::uint32_t kScoreSameGroup = 65535;
constexpr std::int32_t kCounterInactive = 2;
constexpr std::int32_t kCounterReplace = 1;
constexpr std::uint32_t kSelectModeReplace = 4;

struct MtRelease {
    void operator()(kv_multitemplate* m) const { kv_multitemplate_release(m); }
};

// Records of one update, freed with it.
struct Records {
    std::vector<kv_mt_entry*> list;
    ~Records()
    {
        for (kv_mt_entry* r : list)
            kv_mt_entry_free(r);
    }
};

// Links of one update, an n x n table.
struct LinkTable {
    std::vector<kv_mt_link*> cells;
    std::uint32_t n = 0;
    ~LinkTable()
    {
        for (kv_mt_link* l : cells)
            kv_mt_link_release(l);
    }
    void put(std::uint32_t a, std::uint32_t b, kv_mt_link* link)
    {
        kv_mt_link*& cell = cells[std::size_t{a} * n + b];
        kv_mt_link_release(cell);
        cell = link;
    }
};

// Every sub-template the inputs bring: a type-80 input brings all of its
// entries, any other input itself. 1 beyond 255, 2 for a missing template,
// the reader's status for a multi-template that does not read.
kv_status expand_inputs(kv_template** templates, std::uint32_t count, std::vector<kv_template_ptr>& out)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        kv_template* t = templates[i];
        if (!t)
            return KV_ERR_BAD_ARGUMENT;
        // Each reference is owned before the list grows, so a list that
        // cannot grow strands none.
        if (kv_template_get_type(t) != KV_TEMPLATE_MULTI) {
            kv_template_ptr held(kv_template_retain(t));
            out.push_back(std::move(held));
        } else {
            kv_multitemplate* raw = nullptr;
            const kv_status s = kv_multitemplate_read(t, &raw);
            if (s != KV_OK)
                return s;
            std::unique_ptr<kv_multitemplate, MtRelease> inner(raw);
            for (const kv_mt_item* it = inner->store->entries; it; it = it->next) {
                kv_template_ptr held(kv_template_retain(it->tpl));
                out.push_back(std::move(held));
            }
        }
        if (out.size() > KV_MT_MAX_ENTRIES)
            return KV_ERR_WRONG_TYPE;
    }
    return KV_OK;
}

// Append strategy: new entries while there is room (a store already at or
// beyond its capacity gets none); an addition that takes the serialisation
// past max_size is taken out again and ends the appending.
kv_status append(kv_multitemplate* mt, const std::vector<kv_template_ptr>& news, std::uint32_t* updated)
{
    kv_mt_store* store = mt->store;
    const std::uint32_t have = kv_mt_store_count(store);
    const std::uint32_t room = mt->capacity > have ? mt->capacity - have : 0;
    const std::uint32_t k = std::min<std::uint32_t>(room, static_cast<std::uint32_t>(news.size()));
    for (std::uint32_t i = 0; i < k; ++i) {
        std::uint32_t key = 0;
        const kv_status s = kv_mt_store_add_entry_auto(store, news[i].get(), &key);
        if (s != KV_OK)
            return s;
        if (mt->max_size && kv_multitemplate_serialized_size(store) > mt->max_size) {
            kv_mt_store_remove_entry(store, key);
            break;
        }
        *updated = KV_MT_UPDATED_ACTIVE;
    }
    const std::uint32_t n = kv_mt_store_count(store);
    if (n == 0 || (mt->max_size && kv_multitemplate_serialized_size(store) > mt->max_size))
        return 19;
    return KV_OK;
}

// One record per stored entry, in entry order. An entry without placement
// record is malformed (3).
kv_status existing_records(const kv_mt_store* store, Records& recs)
{
    for (const kv_mt_item* it = store->entries; it; it = it->next) {
        std::uint16_t length = 0;
        const std::uint8_t* p = kv_mt_store_lookup(store, it->key, KV_MT_ATTR_PLACEMENT, &length);
        if (!p)
            return KV_ERR_MALFORMED;
        // The list grows first, so a list that cannot grow strands no record.
        recs.list.push_back(nullptr);
        kv_mt_entry* r = recs.list.back() = kv_mt_entry_create(it->tpl);
        if (!r)
            return KV_ERR_NO_MEMORY;
        r->key = it->key;
        r->kind = KV_MT_KIND_PLACED;
        if (length < KV_MT_PLACEMENT_SIZE) {
            r->placement = kv_transform_create(0, 0, 0);
        } else {
            r->locked = (p[5] & KV_MT_FLAG_LOCKED) ? 1 : 0;
            if (p[5] & KV_MT_FLAG_INACTIVE) {
                r->kind = KV_MT_KIND_INACTIVE;
                continue;
            }
            const auto dx = static_cast<std::int16_t>(kv_get_be16(p));
            const auto dy = static_cast<std::int16_t>(kv_get_be16(p + 2));
            r->placement = kv_transform_create(dx, dy, p[4]);
        }
        if (!r->placement)
            return KV_ERR_NO_MEMORY;
        std::uint16_t glen = 0;
        const std::uint8_t* g = kv_mt_store_lookup(store, it->key, KV_MT_ATTR_GROUP, &glen);
        if (g && glen > 0)
            r->stored_group = g[0];
    }
    return KV_OK;
}

// Grouping strategy: stored groups stay; a placed record keeps its placement
// as its place in the group (rather than being moved to the origin by every
// update); records without group join the lowest group at the origin,
// inactive ones each a fresh group of their own (max + 1, max + 2 ... up to
// 254), first in line for removal.
kv_status group_records(kv_multitemplate* mt, std::vector<kv_mt_entry*>& recs, std::uint32_t flags,
                        std::uint32_t* updated)
{
    std::uint32_t lo = 0xFF, hi = 0;
    for (const kv_mt_entry* r : recs) {
        if (r->stored_group == KV_MT_NO_GROUP)
            continue;
        lo = std::min<std::uint32_t>(lo, r->stored_group);
        hi = std::max<std::uint32_t>(hi, r->stored_group);
    }
    if (lo == 0xFF)
        lo = hi = 0;
    std::uint32_t fresh = hi + 1;
    for (kv_mt_entry* r : recs) {
        if (r->stored_group != KV_MT_NO_GROUP) {
            r->group = r->stored_group;
            r->group_transform = r->placement ? kv_transform_retain(r->placement)
                                              : kv_transform_create(0, 0, 0);
        } else {
            r->group = static_cast<std::uint8_t>(lo);
            if (r->kind == KV_MT_KIND_INACTIVE) {
                r->group = static_cast<std::uint8_t>(std::min<std::uint32_t>(fresh++, KV_MT_LAST_GROUP));
                r->counter = kCounterInactive;
            }
            r->group_transform = kv_transform_create(0, 0, 0);
        }
        if (!r->group_transform)
            return KV_ERR_NO_MEMORY;
        if (mt->select_mode == kSelectModeReplace &&
            ((mt->replace_key > 0 && r->key == static_cast<std::uint32_t>(mt->replace_key)) ||
             r->stored_group == KV_MT_NO_GROUP))
            r->counter = kCounterReplace;
    }
    kv_mt_group_count groups[KV_MT_GROUP_SLOTS];
    for (std::uint32_t g = 0; g < KV_MT_GROUP_SLOTS; ++g)
        groups[g] = {static_cast<std::uint8_t>(g), 0};
    const kv_status s = kv_multitemplate_select_entries(mt, groups, KV_MT_GROUP_SLOTS, recs.data(),
                                                        static_cast<std::uint32_t>(recs.size()));
    if (s != KV_OK)
        return s;
    return kv_mt_store_rewrite(mt->store, recs.data(), static_cast<std::uint32_t>(recs.size()), flags,
                               updated);
}

// Graph strategy: placed records are linked by their placements (overlapping
// only within one stored group, where no group counts as a group too); every
// other record is matched against all through the chain's member walk.
kv_status link_records(kv_multitemplate* mt, std::vector<kv_mt_entry*>& recs, const kv_list* chain,
                       kv_context* context, std::uint32_t flags, std::uint32_t* updated, kv_model_list models,
                       kv_chain_walk_fn walk)
{
    const auto n = static_cast<std::uint32_t>(recs.size());
    if (n == 0)
        return KV_ERR_BAD_ARGUMENT;
    // The walk counts its members in a byte.
    const bool needs_walk = std::any_of(recs.begin(), recs.end(),
                                        [](const kv_mt_entry* r) { return r->kind != KV_MT_KIND_PLACED; });
    if (needs_walk && n > KV_MT_MAX_ENTRIES)
        return KV_ERR_WRONG_TYPE;
    LinkTable table;
    std::vector<kv_template*> members;
    struct Members {
        std::vector<kv_template*>& v;
        ~Members()
        {
            for (kv_template* t : v)
                kv_template_release(t);
        }
    } members_guard{members};
    table.n = n;
    table.cells.assign(std::size_t{n} * n, nullptr);
    // Room for every member first: a reference is never taken for a list
    // that then cannot hold it.
    members.reserve(n);
    for (kv_mt_entry* r : recs)
        members.push_back(kv_template_retain(r->tpl));

    for (std::uint32_t i = 0; i < n; ++i) {
        const kv_mt_entry* ri = recs[i];
        if (ri->kind == KV_MT_KIND_PLACED) {
            for (std::uint32_t j = i + 1; j < n; ++j) {
                const kv_mt_entry* rj = recs[j];
                if (rj->kind != KV_MT_KIND_PLACED)
                    continue;
                kv_mt_link* link = nullptr;
                if (ri->stored_group == rj->stored_group) {
                    // A placement carries its record into the group's frame,
                    // so record i reaches record j through i's placement and
                    // then the inverse of j's: the direction of a matcher's
                    // link i -> j, which the forest inverts again into the
                    // same placements.
                    kv_transform* back = kv_transform_invert(rj->placement);
                    kv_transform* t = back ? kv_transform_append(ri->placement, back) : nullptr;
                    kv_transform_release(back);
                    if (!t)
                        return KV_ERR_NO_MEMORY;
                    link = kv_mt_link_create(i, j, kScoreSameGroup, 1, t);
                    kv_transform_release(t);
                } else {
                    link = kv_mt_link_create(i, j, 0, 0, nullptr);
                }
                if (!link)
                    return KV_ERR_NO_MEMORY;
                table.put(i, j, link);
            }
            continue;
        }
        if (!walk)
            return KV_ERR_UNSUPPORTED;
        kv_match_entry results[kWalkResults] = {};
        std::uint8_t count = n < 10 ? static_cast<std::uint8_t>(n - 1) : kWalkResults;
        const std::uint32_t level = (flags & KV_MT_UPDATE_MAIN_GROUP_ONLY) ? kWalkLevelMainGroup : kWalkLevel;
        const kv_status s = walk(members.data(), static_cast<std::uint8_t>(n), chain, context, i, level,
                                 &count, results, models);
        kv_status made = KV_OK;
        for (std::uint32_t k = 0; k < count && k < kWalkResults; ++k) {
            const kv_match_entry& m = results[k];
            if (s == KV_OK && made == KV_OK && m.index < n && m.index != i) {
                kv_mt_link* link = kv_mt_link_create(m.index, i, m.score, m.matched, m.transform);
                if (link)
                    table.put(m.index, i, link);
                else
                    made = KV_ERR_NO_MEMORY;
            }
            kv_transform_release(m.transform);
        }
        if (s != KV_OK)
            return s;
        if (made != KV_OK)
            return made;
    }
    // A template the walk merged with another takes the place of the old one.
    for (std::uint32_t i = 0; i < n; ++i) {
        kv_mt_entry* r = recs[i];
        if (members[i] == r->tpl || !members[i])
            continue;
        kv_template_release(r->tpl);
        r->tpl = kv_template_retain(members[i]);
        r->replaced = 1;
    }
    return kv_multitemplate_update_store(mt, table.cells.data(), recs.data(), n, flags, updated);
}

}  // namespace

kv_status kv_multitemplate_dynamic_update_with(kv_multitemplate* mt, const kv_list* chain,
                                               kv_template** templates, std::uint32_t count,
                                               kv_context* context, std::uint32_t flags,
                                               std::uint32_t* updated, kv_model_list models,
                                               kv_chain_walk_fn walk)
{
    if (!mt || !mt->store || (count && !templates))
        return KV_ERR_BAD_ARGUMENT;
    if (!walk)
        walk = kv_adaptive_chain_update_dynamic;
    const std::int32_t mode = kv_params_get_int(context, KV_DYNUPDATE_MODE, 0);
    const std::int32_t max_quality = kv_params_get_int(context, KV_DYNUPDATE_MAXQUALITY, 60);
    const std::int32_t max_area = kv_params_get_int(context, KV_DYNUPDATE_MAXAREA, 75);
    const std::int32_t effective = (max_quality >= mt->quality && max_area >= mt->area) ? mode : 0;
    std::uint32_t local = 0;
    if (!updated)
        updated = &local;
    *updated = KV_MT_UPDATED_NONE;

    try {
        std::vector<kv_template_ptr> news;
        kv_status s = expand_inputs(templates, count, news);
        if (s != KV_OK)
            return s;
        if (!mt->updatable)
            return KV_OK;
        if (mt->no_groups)
            return append(mt, news, updated);

        Records recs;
        const bool had_entries = mt->store->entries != nullptr;
        if ((s = existing_records(mt->store, recs)) != KV_OK)
            return s;
        for (const kv_template_ptr& t : news) {
            recs.list.push_back(nullptr);
            kv_mt_entry* r = recs.list.back() = kv_mt_entry_create(t.get());
            if (!r)
                return KV_ERR_NO_MEMORY;
            r->mode_flag = had_entries ? static_cast<std::uint32_t>(effective) : 0;
        }
        if (mt->selector == kv_multitemplate_prune_weakest)
            return link_records(mt, recs.list, chain, context, flags, updated, models, walk);
        return group_records(mt, recs.list, flags, updated);
    } catch (const std::bad_alloc&) {
        return KV_ERR_NO_MEMORY;
    }
}

kv_status kv_multitemplate_dynamic_update(kv_multitemplate* mt, const kv_list* chain, kv_template** templates,
                                          std::uint32_t count, kv_context* context, std::uint32_t flags,
                                          std::uint32_t* updated, kv_model_list models)
{
    return kv_multitemplate_dynamic_update_with(mt, chain, templates, count, context, flags, updated, models,
                                                kv_adaptive_chain_update_dynamic);
}

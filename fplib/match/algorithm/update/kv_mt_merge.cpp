// The graph merge of the template update: links between samples become pose
// trees, trees become groups, and the groups' covered areas decide what stays.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/kv_transform.h"
#include "match/algorithm/update/kv_mt_update.h"
#include "match/multitemplate/pose/kv_mt_link.h"
#include "match/multitemplate/pose/kv_pose.h"

namespace {

struct ListFree {
    void operator()(kv_list* l) const { kv_mt_link_list_free(l); }
};

struct TreesFree {
    void operator()(kv_list* l) const
    {
        kv_pose_tree_list_free(l);
        kv_list_destroy(l);
    }
};

std::uintptr_t identity_of(const kv_mt_entry* r)
{
    return reinterpret_cast<std::uintptr_t>(r->tpl);
}

// The overlapping links of the table, scanned row by row, in a list ordered
// by descending score (equal scores in scan order). A node that cannot be
// allocated frees the whole list and gives 9.
kv_status order_links(kv_mt_link* const* links, std::uint32_t n, std::unique_ptr<kv_list, ListFree>& out)
{
    out.reset(kv_list_create());
    if (!out)
        return KV_ERR_NO_MEMORY;
    for (std::uint64_t c = 0; c < std::uint64_t{n} * n; ++c) {
        kv_mt_link* link = links[c];
        if (!kv_mt_link_is_overlap(link))
            continue;
        const kv_status s = kv_mt_link_list_insert(link, out.get());
        if (s != KV_OK) {
            out.reset();
            return s;
        }
    }
    return KV_OK;
}

}  // namespace

kv_status kv_multitemplate_merge_inputs(kv_multitemplate* mt, kv_mt_link* const* links, kv_mt_entry** records,
                                        std::uint32_t n, std::uint32_t flags, std::uint32_t* updated)
{
    if (!mt || !mt->store || (n && (!links || !records)))
        return KV_ERR_BAD_ARGUMENT;
    for (std::uint32_t i = 0; i < n; ++i)
        if (!records[i])
            return KV_ERR_BAD_ARGUMENT;

    std::unique_ptr<kv_list, ListFree> ordered;
    kv_status s = order_links(links, n, ordered);
    if (s != KV_OK)
        return s;
    std::unique_ptr<kv_list, TreesFree> trees(kv_list_create());
    if (!trees)
        return KV_ERR_NO_MEMORY;
    if ((s = kv_pose_tree_merge(ordered.get(), trees.get())) != KV_OK)
        return s;

    for (std::uint32_t i = 0; i < n; ++i) {
        records[i]->group = KV_MT_NO_GROUP;
        kv_transform_release(records[i]->group_transform);
        records[i]->group_transform = nullptr;
    }
    // Tree t, in list order, is group t; each sample takes the inverse of its
    // place in the root's frame as group transform.
    std::uint32_t next_group = 0;
    for (kv_list_node* node = trees->first; node; node = node->next) {
        kv_pose_tree* tree = reinterpret_cast<kv_pose_tree_item*>(node)->tree;
        const auto group = static_cast<std::uint8_t>(next_group < KV_MT_LAST_GROUP ? next_group
                                                                                   : KV_MT_LAST_GROUP);
        ++next_group;
        kv_pose_assign assign{records, n, group, KV_OK};
        if ((s = kv_pose_tree_walk(kv_pose_tree_root_ref(tree), kv_pose_tree_assign_visitor, &assign)) !=
            KV_OK)
            return s;
        if (assign.status != KV_OK)
            return assign.status;
    }
    // Samples linked to none get groups of their own.
    for (std::uint32_t i = 0; i < n; ++i) {
        kv_mt_entry* r = records[i];
        if (r->group != KV_MT_NO_GROUP)
            continue;
        r->group = static_cast<std::uint8_t>(next_group < KV_MT_LAST_GROUP ? next_group : KV_MT_LAST_GROUP);
        ++next_group;
        if (!(r->group_transform = kv_transform_create(0, 0, 0)))
            return KV_ERR_NO_MEMORY;
    }
    for (std::uint32_t i = 0; i < n; ++i)
        if ((s = kv_mt_entry_make_points(records[i])) != KV_OK)
            return s;

    kv_mt_group_count groups[KV_MT_GROUP_SLOTS];
    for (std::uint32_t g = 0; g < KV_MT_GROUP_SLOTS; ++g)
        groups[g] = {static_cast<std::uint8_t>(g), 0};
    if ((s = kv_multitemplate_select_entries(mt, groups, KV_MT_GROUP_SLOTS, records, n)) != KV_OK)
        return s;
    return kv_mt_store_rewrite(mt->store, records, n, flags, updated);
}

// The caller's links name records by index; the forest and the group walk
// know samples by their templates, so each link is made again between the
// templates of the records it joins.
kv_status kv_multitemplate_update_store(kv_multitemplate* mt, kv_mt_link* const* links, kv_mt_entry** records,
                                        std::uint32_t n, std::uint32_t flags, std::uint32_t* updated)
{
    if (!mt || (n && (!links || !records)))
        return KV_ERR_BAD_ARGUMENT;
    for (std::uint32_t i = 0; i < n; ++i)
        if (!records[i])
            return KV_ERR_BAD_ARGUMENT;
    std::vector<kv_mt_link*> remade;
    try {
        remade.assign(std::size_t{n} * n, nullptr);
    } catch (...) {
        return KV_ERR_NO_MEMORY;
    }
    kv_status s = KV_OK;
    for (std::size_t c = 0; c < remade.size() && s == KV_OK; ++c) {
        const kv_mt_link* l = links[c];
        if (!l || l->id_a >= n || l->id_b >= n)
            continue;
        remade[c] = kv_mt_link_create(identity_of(records[l->id_a]), identity_of(records[l->id_b]), l->score,
                                      l->flag, l->transform);
        if (!remade[c])
            s = KV_ERR_NO_MEMORY;
    }
    if (s == KV_OK)
        s = kv_multitemplate_merge_inputs(mt, remade.data(), records, n, flags, updated);
    for (kv_mt_link* l : remade)
        kv_mt_link_release(l);
    return s;
}

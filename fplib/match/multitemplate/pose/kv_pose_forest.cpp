// Forests of pose trees: built from scored links, ordered by size, and
// walked to give every sample its group and group transform.
#include <cstdlib>

#include "core/kv_kept.h"
#include "core/kv_transform.h"
#include "match/multitemplate/kv_mt_select.h"
#include "match/multitemplate/pose/kv_mt_link.h"
#include "match/multitemplate/pose/kv_pose.h"

namespace {

kv_pose_tree_item* item_of(kv_list_node* n) { return reinterpret_cast<kv_pose_tree_item*>(n); }

// The first tree of the list (in list order) holding a node with that id.
kv_pose_node* find_in(const kv_list* trees, std::uintptr_t id, kv_pose_tree_item** item_out)
{
    for (kv_list_node* n = trees->first; n; n = n->next) {
        kv_pose_node* found = kv_pose_tree_find(kv_pose_tree_root_ref(item_of(n)->tree), id);
        if (found) {
            *item_out = item_of(n);
            return found;
        }
    }
    *item_out = nullptr;
    return nullptr;
}

// A new tree (root a at the identity, child b placed by the link) appended to the list.
kv_status add_tree(kv_list* trees, const kv_mt_link* link)
{
    auto* item = static_cast<kv_pose_tree_item*>(kv_calloc(1, sizeof(kv_pose_tree_item)));
    kv_pose_tree* tree = kv_pose_tree_create();
    kv_pose_node* root = kv_pose_node_create(link->id_a, 0, nullptr);
    kv_pose_node* child = kv_pose_node_create(link->id_b, 0, link->transform);
    if (!item || !tree || !root || !child) {
        kv_free(item);
        kv_pose_tree_release(tree);
        kv_pose_node_free(root);
        kv_pose_node_free(child);
        return KV_ERR_NO_MEMORY;
    }
    kv_pose_node_append_child(root, child);
    tree->root = root;
    item->tree = tree;
    kv_list_append(trees, &item->chain);
    return KV_OK;
}

kv_status add_child(kv_pose_node* parent, std::uintptr_t id, kv_transform* transform)
{
    kv_pose_node* child = kv_pose_node_create(id, 0, transform);
    if (!child) return KV_ERR_NO_MEMORY;
    kv_pose_node_append_child(parent, child);
    return KV_OK;
}

// Hangs B's tree, re-rooted at B and placed by the link, under A; B's holder
// leaves the list and is released without its nodes.
kv_status join(kv_list* trees, kv_pose_node* a, kv_pose_tree_item* b_item, kv_pose_node* b, kv_transform* link_t)
{
    kv_pose_tree* b_tree = b_item->tree;
    const kv_status s = kv_pose_tree_reroot(kv_pose_tree_root_ref(b_tree), b);
    if (s != KV_OK) return s;
    kv_pose_set_transform(b->pose, link_t);
    kv_pose_tree_set_root(b_tree, nullptr);
    kv_pose_node_append_child(a, b);
    kv_free(kv_list_unlink(trees, &b_item->chain));
    kv_pose_tree_release(b_tree);
    return KV_OK;
}

void insert_before(kv_list* list, kv_list_node* node, kv_list_node* before)
{
    if (!before) {
        kv_list_append(list, node);
        return;
    }
    node->next = before;
    node->prev = before->prev;
    if (before->prev) before->prev->next = node;
    else list->first = node;
    before->prev = node;
    ++list->count;
}

}  // namespace

// Links are taken in list order (best score first). A link whose two samples
// are already in one tree is ignored, so the result is a maximum spanning
// forest by score.
kv_status kv_pose_tree_merge(const kv_list* links, kv_list* trees)
{
    if (!links || !trees) return KV_ERR_BAD_ARGUMENT;
    for (kv_list_node* n = links->first; n; n = n->next) {
        const kv_mt_link* link = reinterpret_cast<kv_mt_link_node*>(n)->link;
        if (!link) continue;
        kv_pose_tree_item* a_item;
        kv_pose_tree_item* b_item;
        kv_pose_node* a = find_in(trees, link->id_a, &a_item);
        kv_pose_node* b = find_in(trees, link->id_b, &b_item);
        kv_status s = KV_OK;
        if (!a && !b) {
            s = add_tree(trees, link);
        } else if (a && !b) {
            s = add_child(a, link->id_b, link->transform);
        } else if (!a && b) {
            kv_transform* inverse = kv_transform_invert(link->transform);
            s = inverse ? add_child(b, link->id_a, inverse) : KV_ERR_NO_MEMORY;
            kv_transform_release(inverse);
        } else if (a_item != b_item) {
            s = join(trees, a, b_item, b, link->transform);
        }
        if (s != KV_OK) return s;
    }
    return KV_OK;
}

void kv_pose_tree_list_sort(kv_list* trees)
{
    if (!trees) return;
    // Insertion into a new chain after every tree at least as large: stable.
    kv_list sorted{};
    while (trees->first) {
        kv_list_node* n = kv_list_unlink(trees, trees->first);
        const std::uint32_t size = kv_pose_tree_count(item_of(n)->tree);
        kv_list_node* before = sorted.first;
        while (before && kv_pose_tree_count(item_of(before)->tree) >= size) before = before->next;
        insert_before(&sorted, n, before);
    }
    *trees = sorted;
}

void kv_pose_tree_list_free(kv_list* trees)
{
    if (!trees) return;
    while (trees->first) {
        kv_pose_tree_item* item = item_of(kv_list_unlink(trees, trees->first));
        kv_pose_tree_release(item->tree);
        kv_free(item);
    }
}

int kv_pose_tree_assign_visitor(kv_pose_node**, kv_pose_node* node, const kv_transform* placed, void* user)
{
    auto* assign = static_cast<kv_pose_assign*>(user);
    if (!assign || !node || !node->pose) return 0;
    for (std::uint32_t i = 0; i < assign->count; ++i) {
        kv_mt_entry* r = assign->records[i];
        if (!r || reinterpret_cast<std::uintptr_t>(r->tpl) != node->pose->id) continue;
        kv_transform* inverse = kv_transform_invert(placed);
        if (!inverse) {
            assign->status = KV_ERR_NO_MEMORY;
            return 1;
        }
        kv_transform_release(r->group_transform);
        r->group_transform = inverse;
        r->group = assign->group;
        return 0;
    }
    return 0;
}

// Pose trees: the holder, counting, search, re-rooting and the walk that
// places every sample in the root's frame.
#include <cstdlib>
#include <new>
#include <vector>

#include "core/kv_kept.h"
#include "core/kv_transform.h"
#include "match/multitemplate/pose/kv_pose.h"

namespace {

// The next node after n in depth-first pre-order below top, not descending
// into n's children when skip_children is set; depth follows the moves.
kv_pose_node* next_preorder(const kv_pose_node* top, kv_pose_node* n, bool skip_children, std::uint32_t& depth)
{
    if (!skip_children && n->first_child) {
        ++depth;
        return n->first_child;
    }
    while (n != top) {
        if (n->next) return n->next;
        n = n->parent;
        --depth;
    }
    return nullptr;
}

}  // namespace

kv_pose_tree* kv_pose_tree_create(void)
{
    auto* tree = static_cast<kv_pose_tree*>(kv_calloc(1, sizeof(kv_pose_tree)));
    return tree ? kv_object_init(tree, kv_pose_tree_destroy) : nullptr;
}

kv_pose_tree* kv_pose_tree_retain(kv_pose_tree* tree) { return kv_object_retain(tree); }
void kv_pose_tree_release(kv_pose_tree* tree) { kv_object_release(tree); }

void kv_pose_tree_destroy(kv_pose_tree* tree)
{
    if (!tree) return;
    // Children first, following the links themselves: go down to a node
    // without children, free it, continue from its parent. No work list is
    // needed, so freeing cannot fail.
    kv_pose_node* n = tree->root;
    while (n) {
        while (n->first_child) n = n->first_child;
        kv_pose_node* parent = n->parent;
        kv_pose_node_detach(n);
        kv_pose_node_free(n);
        n = parent;
    }
    tree->root = nullptr;
    kv_free(tree);
}

kv_pose_node** kv_pose_tree_root_ref(kv_pose_tree* tree) { return tree ? &tree->root : nullptr; }

kv_pose* kv_pose_tree_get_root_pose(const kv_pose_tree* tree)
{
    return (tree && tree->root) ? tree->root->pose : nullptr;
}

kv_status kv_pose_tree_set_root(kv_pose_tree* tree, kv_pose* pose)
{
    if (!tree) return KV_ERR_BAD_ARGUMENT;
    if (!pose) {
        tree->root = nullptr;
        return KV_OK;
    }
    if (tree->root) return KV_ERR_BAD_ARGUMENT;
    auto* node = static_cast<kv_pose_node*>(kv_calloc(1, sizeof(kv_pose_node)));
    if (!node) return KV_ERR_NO_MEMORY;
    node->pose = kv_pose_retain(pose);
    tree->root = node;
    return KV_OK;
}

std::uint32_t kv_pose_tree_count(const kv_pose_tree* tree)
{
    if (!tree || !tree->root) return 0;
    std::uint32_t count = 0;
    std::uint32_t depth = 0;
    for (kv_pose_node* n = tree->root; n; n = next_preorder(tree->root, n, false, depth)) ++count;
    return count;
}

kv_pose_node* kv_pose_tree_find(kv_pose_node* const* root, std::uintptr_t id)
{
    if (!root || !*root) return nullptr;
    kv_pose_node* top = *root;
    // Breadth-first order without a work list: level by level, each level
    // visited left to right by a pre-order walk cut at that depth.
    for (std::uint32_t level = 0;; ++level) {
        bool reached = false;
        std::uint32_t depth = 0;
        for (kv_pose_node* n = top; n; n = next_preorder(top, n, depth == level, depth)) {
            if (depth != level) continue;
            reached = true;
            if (n->pose && n->pose->id == id) return n;
        }
        if (!reached) return nullptr;
    }
}

kv_status kv_pose_tree_reroot(kv_pose_node** root, kv_pose_node* node)
{
    if (!root || !*root || !node) return KV_ERR_BAD_ARGUMENT;
    if (node == *root) return KV_OK;
    std::vector<kv_pose_node*> path;
    std::vector<kv_transform*> fresh;
    try {
        for (kv_pose_node* n = node; n; n = n->parent) path.push_back(n);
        if (path.back() != *root) return KV_ERR_BAD_ARGUMENT;
        fresh.assign(path.size(), nullptr);
    } catch (const std::bad_alloc&) {
        return KV_ERR_NO_MEMORY;
    }
    // Every new transform first, so that a memory failure changes nothing:
    // the new root stands at the identity, each node above it on the path
    // takes the inverse of the old transform of the node below it.
    bool ok = (fresh[0] = kv_transform_create(0, 0, 0)) != nullptr;
    for (std::size_t i = 1; ok && i < path.size(); ++i)
        ok = (fresh[i] = kv_transform_invert(path[i - 1]->pose->transform)) != nullptr;
    if (!ok) {
        for (kv_transform* t : fresh) kv_transform_release(t);
        return KV_ERR_NO_MEMORY;
    }
    for (std::size_t i = 0; i < path.size(); ++i) {
        kv_pose_node_detach(path[i]);
        if (i > 0) kv_pose_node_append_child(path[i - 1], path[i]);
        kv_pose_set_transform(path[i]->pose, fresh[i]);
        kv_transform_release(fresh[i]);
    }
    *root = node;
    return KV_OK;
}

kv_status kv_pose_tree_walk(kv_pose_node** root, kv_pose_visitor visitor, void* user)
{
    if (!root || !*root || !visitor) return KV_OK;
    struct Item {
        kv_pose_node* node;
        kv_transform* parent_placed;   // one reference
    };
    std::vector<Item> queue;
    std::size_t head = 0;
    kv_status status = KV_OK;
    // Pushes (node, placed) with a new reference to placed; false when out of memory.
    auto push = [&queue](kv_pose_node* node, kv_transform* placed) {
        try {
            queue.push_back({node, placed});
        } catch (const std::bad_alloc&) {
            return false;
        }
        kv_transform_retain(placed);
        return true;
    };
    // The root starts from its own (identity) transform.
    if (!push(*root, (*root)->pose->transform)) return KV_ERR_NO_MEMORY;
    while (head < queue.size()) {
        const Item item = queue[head++];
        kv_transform* placed = kv_transform_append(item.parent_placed, item.node->pose->transform);
        kv_transform_release(item.parent_placed);
        if (!placed) {
            status = KV_ERR_NO_MEMORY;
            break;
        }
        bool stop = visitor(root, item.node, placed, user) != 0;
        for (kv_pose_node* c = item.node->first_child; c && !stop; c = c->next) {
            if (!push(c, placed)) {
                status = KV_ERR_NO_MEMORY;
                stop = true;
            }
        }
        kv_transform_release(placed);
        if (stop) break;
    }
    for (; head < queue.size(); ++head) kv_transform_release(queue[head].parent_placed);
    return status;
}

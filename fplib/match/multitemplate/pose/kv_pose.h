// Poses of the samples of one finger and the trees that place them. A node's
// transform is its pose relative to its parent; roots stand at the identity,
// so walking a tree and composing transforms from the root places every
// sample in the root's frame. A list of trees (a forest) covers samples that
// are not linked to one another; it is built from scored links, best first.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"

struct kv_transform;
struct kv_mt_entry;

// Identity and tag are pointer-sized: callers store template and tree
// addresses or serial numbers in them.
struct kv_pose {
    std::uint32_t refcount;
    std::uintptr_t id;
    std::uintptr_t tag;
    kv_transform* transform;   // one reference, never null
    void (*destroy_fn)(kv_pose*);
};
KV_ASSERT_COUNTED(kv_pose);

struct kv_pose_node {
    kv_pose_node* next;        // siblings
    kv_pose_node* prev;
    kv_pose_node* first_child;
    kv_pose_node* last_child;
    std::uint32_t child_count;
    kv_pose_node* parent;
    kv_pose* pose;             // one reference
};

struct kv_pose_tree {
    std::uint32_t refcount;
    kv_pose_node* root;
    void (*destroy_fn)(kv_pose_tree*);
};
KV_ASSERT_COUNTED(kv_pose_tree);

// Node of a tree list (kv_list) holding one reference to its tree.
struct kv_pose_tree_item {
    kv_list_node chain;
    kv_pose_tree* tree;
};

// Called for each node of a walk with its transform accumulated from the
// root; a non-zero return stops the walk.
using kv_pose_visitor = int (*)(kv_pose_node** root, kv_pose_node* node, const kv_transform* placed, void* user);

// Poses. A null transform stands for the identity.
kv_pose* kv_pose_create(std::uintptr_t id, std::uintptr_t tag, kv_transform* transform);
kv_pose* kv_pose_copy(const kv_pose* pose);
kv_pose* kv_pose_retain(kv_pose* pose);
void kv_pose_release(kv_pose* pose);
void kv_pose_destroy(kv_pose* pose);
std::uintptr_t kv_pose_get_id(const kv_pose* pose);
std::uintptr_t kv_pose_get_tag(const kv_pose* pose);
kv_transform* kv_pose_get_transform(const kv_pose* pose);
// 1 when id and tag are equal.
int kv_pose_equal(const kv_pose* a, const kv_pose* b);
// The pose holds the new transform (retained) instead of the old (released).
void kv_pose_set_transform(kv_pose* pose, kv_transform* transform);

// A detached node holding a new pose; null when either cannot be allocated.
kv_pose_node* kv_pose_node_create(std::uintptr_t id, std::uintptr_t tag, kv_transform* transform);
// Releases the node's pose and frees the node (not its children).
void kv_pose_node_free(kv_pose_node* node);
// Appends a detached node as the last child of parent.
void kv_pose_node_append_child(kv_pose_node* parent, kv_pose_node* child);
// Takes a node out of its parent's child list (the parent's count lowered).
void kv_pose_node_detach(kv_pose_node* node);

// Trees.
kv_pose_tree* kv_pose_tree_create(void);
kv_pose_tree* kv_pose_tree_retain(kv_pose_tree* tree);
void kv_pose_tree_release(kv_pose_tree* tree);
// Frees every node (children first) with its pose, then the holder.
void kv_pose_tree_destroy(kv_pose_tree* tree);
kv_pose_node** kv_pose_tree_root_ref(kv_pose_tree* tree);
kv_pose* kv_pose_tree_get_root_pose(const kv_pose_tree* tree);
// A tree without root receives a new root node holding the pose (one more
// reference); a null pose empties the root field without freeing its nodes
// (they have been taken elsewhere). 2 when the tree already has a root (its
// nodes would be lost), 9.
kv_status kv_pose_tree_set_root(kv_pose_tree* tree, kv_pose* pose);
// Number of nodes; 0 for an empty or null tree.
std::uint32_t kv_pose_tree_count(const kv_pose_tree* tree);
// Breadth-first search for the node whose pose has that id; null when none.
kv_pose_node* kv_pose_tree_find(kv_pose_node* const* root, std::uintptr_t id);
// Makes node the root; every sample keeps its placement relative to the
// others. 2 for a node not in the tree, 9 (nothing changed).
kv_status kv_pose_tree_reroot(kv_pose_node** root, kv_pose_node* node);
// Breadth-first walk with accumulated transforms, siblings in child order.
// 0 (also when the visitor stopped it), 9 when out of memory.
kv_status kv_pose_tree_walk(kv_pose_node** root, kv_pose_visitor visitor, void* user);

// Forests. Builds trees from a link list (kv_mt_link_node, best first): see
// kv_pose_forest.cpp. The trees are appended to the output list; on failure
// (9) what was built stays there for the caller.
kv_status kv_pose_tree_merge(const kv_list* links, kv_list* trees);
// Orders the trees by node count, largest first; equal sizes keep their order.
void kv_pose_tree_list_sort(kv_list* trees);
// Releases every tree and frees the list's nodes, not its head.
void kv_pose_tree_list_free(kv_list* trees);

// User data of kv_pose_tree_assign_visitor: the node whose id is a record's
// template address gives that record the group and, as group transform, the
// inverse of the node's accumulated transform. status receives 9 when that
// transform cannot be made (the walk stops).
struct kv_pose_assign {
    kv_mt_entry** records;
    std::uint32_t count;
    std::uint8_t group;
    kv_status status;
};
int kv_pose_tree_assign_visitor(kv_pose_node** root, kv_pose_node* node, const kv_transform* placed, void* user);

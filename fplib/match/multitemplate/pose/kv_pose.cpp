// Poses and pose-tree nodes.
#include "core/kv_kept.h"
#include "match/multitemplate/pose/kv_pose.h"

#include <cstdlib>

#include "core/kv_transform.h"

kv_pose* kv_pose_create(std::uintptr_t id, std::uintptr_t tag, kv_transform* transform)
{
    // The reference is taken before the allocation, so the failure path below must release it.
    kv_transform* t = transform ? kv_transform_retain(transform) : kv_transform_create(0, 0, 0);
    if (!t) return nullptr;
    auto* pose = static_cast<kv_pose*>(kv_calloc(1, sizeof(kv_pose)));
    if (!pose) {
        kv_transform_release(t);
        return nullptr;
    }
    pose->id = id;
    pose->tag = tag;
    pose->transform = t;
    return kv_object_init(pose, kv_pose_destroy);
}

// The copy holds one more reference to the same transform object; the transform is not duplicated,
// so changing it in place affects both poses.
kv_pose* kv_pose_copy(const kv_pose* pose)
{
    return pose ? kv_pose_create(pose->id, pose->tag, pose->transform) : nullptr;
}

kv_pose* kv_pose_retain(kv_pose* pose) { return kv_object_retain(pose); }
void kv_pose_release(kv_pose* pose) { kv_object_release(pose); }

void kv_pose_destroy(kv_pose* pose)
{
    if (!pose) return;
    kv_transform_release(pose->transform);
    kv_free(pose);
}

std::uintptr_t kv_pose_get_id(const kv_pose* pose) { return pose ? pose->id : 0; }
std::uintptr_t kv_pose_get_tag(const kv_pose* pose) { return pose ? pose->tag : 0; }
kv_transform* kv_pose_get_transform(const kv_pose* pose) { return pose ? pose->transform : nullptr; }

// Transforms are not compared, so two poses of the same sample placed differently are still equal.
int kv_pose_equal(const kv_pose* a, const kv_pose* b)
{
    return a && b && a->id == b->id && a->tag == b->tag;
}

void kv_pose_set_transform(kv_pose* pose, kv_transform* transform)
{
    // Without the identity check, releasing the old reference first could free the transform
    // before it is retained again.
    if (!pose || !transform || pose->transform == transform) return;
    kv_transform_retain(transform);
    kv_transform_release(pose->transform);
    pose->transform = transform;
}

kv_pose_node* kv_pose_node_create(std::uintptr_t id, std::uintptr_t tag, kv_transform* transform)
{
    // calloc leaves every link null and child_count 0, so the node starts detached, as
    // kv_pose_node_append_child requires.
    auto* node = static_cast<kv_pose_node*>(kv_calloc(1, sizeof(kv_pose_node)));
    if (!node) return nullptr;
    node->pose = kv_pose_create(id, tag, transform);
    if (!node->pose) {
        kv_free(node);
        return nullptr;
    }
    return node;
}

// Sibling and parent links are not touched, so a node still in a tree must be detached first, as
// kv_pose_tree_destroy does.
void kv_pose_node_free(kv_pose_node* node)
{
    if (!node) return;
    kv_pose_release(node->pose);
    kv_free(node);
}

void kv_pose_node_append_child(kv_pose_node* parent, kv_pose_node* child)
{
    child->parent = parent;
    child->next = nullptr;
    // Appending at the tail through last_child: with children x and y, the child gets prev y,
    // y.next becomes the child, last_child becomes the child and the count becomes 3.
    child->prev = parent->last_child;
    if (parent->last_child) parent->last_child->next = child;
    else parent->first_child = child;
    parent->last_child = child;
    ++parent->child_count;
}

void kv_pose_node_detach(kv_pose_node* node)
{
    kv_pose_node* parent = node->parent;
    // A node without a parent, such as a root, only has its own links cleared; its children stay
    // attached to it.
    if (parent) {
        if (node->prev) node->prev->next = node->next;
        else parent->first_child = node->next;
        if (node->next) node->next->prev = node->prev;
        else parent->last_child = node->prev;
        --parent->child_count;
    }
    node->parent = nullptr;
    node->next = nullptr;
    node->prev = nullptr;
}

// A scored link between two samples of one finger: the rigid transform that
// carries sample a onto sample b, as the matcher reported it. Links kept in a
// list ordered by descending score feed the pose forest (kv_pose.h).
#pragma once

#include <cstdint>

#include "core/kv_kit.h"

struct kv_transform;

struct kv_mt_link {
    std::uint32_t refcount;
    std::uint16_t score;
    std::uint32_t flag;              // 1: the two samples overlap
    kv_transform* transform;         // one reference
    std::uintptr_t id_a;             // sample identities: indices or template addresses
    std::uintptr_t id_b;
    void (*destroy_fn)(kv_mt_link*);
};
KV_ASSERT_COUNTED(kv_mt_link);

// Node of a link list (kv_list) holding one reference to its link.
struct kv_mt_link_node {
    kv_list_node chain;
    kv_mt_link* link;
};

// A new link holding one more reference to the transform (a new identity when
// null); null when out of memory.
kv_mt_link* kv_mt_link_create(std::uintptr_t id_a, std::uintptr_t id_b, std::uint16_t score, std::uint32_t flag,
                              kv_transform* transform);
// The link seen from b: ids swapped, transform inverted; null when out of memory.
kv_mt_link* kv_mt_link_copy_inverted(const kv_mt_link* link);
kv_mt_link* kv_mt_link_retain(kv_mt_link* link);
void kv_mt_link_release(kv_mt_link* link);
void kv_mt_link_destroy(kv_mt_link* link);
int kv_mt_link_is_overlap(const kv_mt_link* link);
int kv_mt_link_is_apart(const kv_mt_link* link);
// 1 when both links join the same ordered pair of samples.
int kv_mt_link_equal(const kv_mt_link* a, const kv_mt_link* b);

// Inserts a node holding a new reference before the first link of smaller
// score, so equal scores keep their arrival order. 2, 9.
kv_status kv_mt_link_list_insert(kv_mt_link* link, kv_list* list);
// Releases every link, frees the nodes and the head; null passes.
void kv_mt_link_list_free(kv_list* list);

/*
 * Reference-counted links between two samples, each holding one reference to a rigid transform,
 * plus a list of links kept in descending score order. kv_mt_link_create takes its own reference
 * to the given transform, or makes an identity transform when none is given.
 * kv_mt_link_copy_inverted builds the reverse link on top of kv_mt_link_create. Each list node
 * holds one more reference to its link, and kv_mt_link_list_free drops those references before the
 * list itself is destroyed.
 */
#include "core/kv_kept.h"
#include "match/multitemplate/pose/kv_mt_link.h"

#include <cstdlib>

#include "core/kv_transform.h"

kv_mt_link* kv_mt_link_create(std::uintptr_t id_a, std::uintptr_t id_b, std::uint16_t score, std::uint32_t flag,
                              kv_transform* transform)
{
    // The reference is taken before the allocation, so a failed allocation must release it again,
    // as done below.
    kv_transform* t = transform ? kv_transform_retain(transform) : kv_transform_create(0, 0, 0);
    if (!t) return nullptr;
    auto* link = static_cast<kv_mt_link*>(kv_calloc(1, sizeof(kv_mt_link)));
    if (!link) {
        kv_transform_release(t);
        return nullptr;
    }
    link->score = score;
    link->flag = flag;
    link->transform = t;
    link->id_a = id_a;
    link->id_b = id_b;
    return kv_object_init(link, kv_mt_link_destroy);
}

kv_mt_link* kv_mt_link_copy_inverted(const kv_mt_link* link)
{
    if (!link) return nullptr;
    kv_transform* inv = kv_transform_invert(link->transform);
    if (!inv) return nullptr;
    // kv_mt_link_create takes its own reference to inv, so the local one is dropped whether or not
    // the copy succeeded; on failure this frees inv.
    kv_mt_link* copy = kv_mt_link_create(link->id_b, link->id_a, link->score, link->flag, inv);
    kv_transform_release(inv);
    return copy;
}

kv_mt_link* kv_mt_link_retain(kv_mt_link* link) { return kv_object_retain(link); }
void kv_mt_link_release(kv_mt_link* link) { kv_object_release(link); }

void kv_mt_link_destroy(kv_mt_link* link)
{
    if (!link) return;
    kv_transform_release(link->transform);
    kv_free(link);
}

// Flags other than 0 and 1 are neither overlap nor apart, and a null link gives 0 to both.
int kv_mt_link_is_overlap(const kv_mt_link* link) { return link && link->flag == 1; }
int kv_mt_link_is_apart(const kv_mt_link* link) { return link && link->flag == 0; }

int kv_mt_link_equal(const kv_mt_link* a, const kv_mt_link* b)
{
    return a && b && a->id_a == b->id_a && a->id_b == b->id_b;
}

kv_status kv_mt_link_list_insert(kv_mt_link* link, kv_list* list)
{
    if (!link || !list) return KV_ERR_BAD_ARGUMENT;
    auto* node = static_cast<kv_mt_link_node*>(kv_calloc(1, sizeof(kv_mt_link_node)));
    if (!node) return KV_ERR_NO_MEMORY;
    node->link = kv_mt_link_retain(link);
    kv_list_node* before = list->first;
    while (before && reinterpret_cast<kv_mt_link_node*>(before)->link->score >= link->score) before = before->next;
    if (!before) {
        kv_list_append(list, &node->chain);
        return KV_OK;
    }
    // This hand splice must raise list->count itself, as kv_list_append does on the other path.
    node->chain.next = before;
    node->chain.prev = before->prev;
    if (before->prev) before->prev->next = &node->chain;
    else list->first = &node->chain;
    before->prev = &node->chain;
    ++list->count;
    return KV_OK;
}

void kv_mt_link_list_free(kv_list* list)
{
    if (!list) return;
    // Only the link references are dropped here; kv_list_destroy then frees the nodes and the
    // head.
    for (kv_list_node* n = list->first; n; n = n->next) kv_mt_link_release(reinterpret_cast<kv_mt_link_node*>(n)->link);
    kv_list_destroy(list);
}

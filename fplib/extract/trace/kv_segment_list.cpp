// Class lists of sampled skeleton points and the joining of two traced lines.
#include <cstdlib>
#include <cstring>

#include "core/kv_kept.h"
#include "extract/trace/kv_segment.h"

namespace {

// Joined lists grow in whole steps of 100 records.
constexpr uint32_t kGrowth = 100;

// Every node and class allocation here goes through this, so a null seam means kv_malloc.
kv_alloc_fn allocator(const kv_segment_classes* classes) { return classes->alloc ? classes->alloc : kv_malloc; }

// Frees the node's line copy before the node that holds it.
void free_node(kv_segment_node* node)
{
    kv_trace_list_free(&node->line);
    kv_free(node);
}

// Repoints the neighbours, or the list's first and last, around the class, then frees it; its
// nodes are not freed here, so it must already be empty.
void unlink_class(kv_segment_classes* classes, kv_segment_class* c)
{
    (c->prev ? c->prev->next : classes->first) = c->next;
    (c->next ? c->next->prev : classes->last) = c->prev;
    kv_free(c);
}

}  // namespace

// Linear search from the first class; at most one class carries each id, because classes are
// created only when this search finds none.
kv_segment_class* kv_segment_list_class(const kv_segment_classes* classes, uint32_t id)
{
    for (kv_segment_class* c = classes->first; c; c = c->next)
        if (c->id == id)
            return c;
    return nullptr;
}

// The node is owned from here on: if the class cannot be created it is freed, so the caller must
// not use it after a failure.
kv_status kv_segment_list_find(kv_segment_classes* classes, uint32_t id, kv_segment_node* node)
{
    kv_segment_class* c = kv_segment_list_class(classes, id);
    if (!c) {
        c = static_cast<kv_segment_class*>(allocator(classes)(sizeof(kv_segment_class)));
        if (!c) {
            free_node(node);
            return KV_ERR_NO_MEMORY;
        }
        *c = {classes->last, nullptr, nullptr, nullptr, 0, id};
        (classes->last ? classes->last->next : classes->first) = c;
        classes->last = c;
    }
    // Nodes go at the tail, so each class keeps its nodes in filing order.
    node->prev = c->last;
    node->next = nullptr;
    (c->last ? c->last->next : c->first) = node;
    c->last = node;
    ++c->count;
    return KV_OK;
}

kv_status kv_segment_list_append(kv_segment_classes* classes, uint32_t id, uint8_t direction, uint16_t column,
                                 uint16_t row)
{
    auto* node = static_cast<kv_segment_node*>(allocator(classes)(sizeof(kv_segment_node)));
    if (!node)
        return KV_ERR_NO_MEMORY;
    *node = {nullptr, nullptr, direction, column, row, {}};
    return kv_segment_list_find(classes, id, node);
}

kv_status kv_segment_list_merge(const kv_trace_list* first, const kv_trace_list* second, kv_trace_list* joined,
                                kv_alloc_fn alloc)
{
    // The count is reset first, so a failed growth leaves the joined list empty.
    joined->count = 0;
    // The second line's first record is the shared start point and is dropped; for example, 5 and
    // 4 records join into 5 + 3 = 8.
    const uint32_t tail = second->count ? second->count - 1 : 0;
    const uint64_t total = uint64_t(first->count) + tail;
    if (total > joined->capacity) {
        // Rounds up to a multiple of 100: a total of 250 gives 300.
        const uint64_t capacity = (total + kGrowth - 1) / kGrowth * kGrowth;
        if (capacity > UINT32_MAX)
            return KV_ERR_NO_MEMORY;
        auto* grown = static_cast<kv_trace_record*>((alloc ? alloc : kv_malloc)(capacity * sizeof(kv_trace_record)));
        if (!grown)
            return KV_ERR_NO_MEMORY;
        // The old buffer is freed only once the new one exists; its contents are not kept, since
        // every record is rewritten below.
        kv_free(joined->records);
        joined->records = grown;
        joined->capacity = uint32_t(capacity);
    }
    // The first line is copied reversed, so the joined line runs from its far end through the
    // shared point to the second's far end.
    for (uint32_t i = 0; i < first->count; ++i)
        joined->records[i] = first->records[first->count - 1 - i];
    if (tail)
        std::memcpy(joined->records + first->count, second->records + 1, tail * sizeof(kv_trace_record));
    joined->count = uint32_t(total);
    return KV_OK;
}

void kv_minutiae_list_node_free(kv_segment_classes* classes, kv_segment_node* node)
{
    kv_segment_class* c = kv_segment_list_class(classes, KV_CLASS_BRANCH);
    // Only class 4 is searched; nothing happens when that class is absent or the node is null.
    if (!c || !node)
        return;
    (node->prev ? node->prev->next : c->first) = node->next;
    (node->next ? node->next->prev : c->last) = node->prev;
    free_node(node);
    // Dropping the emptied class makes later lookups of class 4 return null.
    if (--c->count == 0)
        unlink_class(classes, c);
}

void kv_segment_list_free(kv_segment_classes* classes)
{
    for (kv_segment_class* c = classes->first; c;) {
        // Each next pointer is read before its node is freed.
        for (kv_segment_node* n = c->first; n;) {
            kv_segment_node* next = n->next;
            free_node(n);
            n = next;
        }
        kv_segment_class* next = c->next;
        kv_free(c);
        c = next;
    }
    // The list is left empty but keeps its seam, so it can be filled or freed again.
    classes->first = classes->last = nullptr;
}

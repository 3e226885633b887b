// Keypoint sets: creation, release, descriptor copies, class bookkeeping and
// the orders.
#include <cstdlib>
#include <cstring>

#include "core/kv_kept.h"
#include "extract/keypoints/descriptors/kv_descriptor_type.h"
#include "extract/keypoints/kv_keypoint.h"
#include "extract/keypoints/kv_keypoint_sort.h"

kv_status kv_keypoints_create(uint16_t rows, uint16_t columns, int32_t capacity, uint32_t types_mask,
                              kv_keypoint_set** out)
{
    // Past the null check, *out is cleared first, so every later failure leaves it null.
    if (!out)
        return KV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    // This is checked before the mask, so a negative capacity with an unusable mask reports a bad
    // argument.
    if (capacity < 0)
        return KV_ERR_BAD_ARGUMENT;
    if (!kv_descriptor_mask_usable(types_mask))
        return KV_ERR_UNSUPPORTED;
    // The set is zero-filled, so desc_bytes starts at 0 for the sum below and unused type slots
    // stay null.
    auto* set = static_cast<kv_keypoint_set*>(kv_calloc(1, sizeof(kv_keypoint_set)));
    if (!set)
        return KV_ERR_NO_MEMORY;
    // A capacity of 0 allocates no records: records stays null and count is 0.
    if (capacity > 0) {
        set->records = static_cast<kv_keypoint*>(kv_calloc(size_t(capacity), sizeof(kv_keypoint)));
        if (!set->records) {
            kv_free(set);
            return KV_ERR_NO_MEMORY;
        }
    }
    set->height = rows;
    set->width = columns;
    set->types_mask = types_mask;
    const kv_descriptor_list list = kv_descriptor_types_select(types_mask);
    for (int32_t t = 0; t < list.count; ++t) {
        set->types[t] = list.types[t];
        set->desc_bytes += list.types[t]->size();
    }
    set->n_types = list.count;
    // Every record counts from the start; since it is zero-filled, its class is 0 until a template
    // fills it.
    set->count = capacity;
    *out = set;
    return KV_OK;
}

void kv_keypoints_free(kv_keypoint_set* set)
{
    if (!set)
        return;
    kv_free(set->records);
    kv_free(set);
}

void kv_keypoint_copy_descriptors(kv_keypoint* target, const kv_keypoint* source)
{
    std::memcpy(target->desc_1, source->desc_1, sizeof target->desc_1);
    std::memcpy(target->desc_8, source->desc_8, sizeof target->desc_8);
    std::memcpy(target->desc_4_256, source->desc_4_256, sizeof target->desc_4_256);
    target->extra_256 = source->extra_256;
    std::memcpy(target->desc_2_32_64, source->desc_2_32_64, sizeof target->desc_2_32_64);
    std::memcpy(target->mask_64, source->mask_64, sizeof target->mask_64);
    std::memcpy(target->desc_16, source->desc_16, sizeof target->desc_16);
}

void kv_keypoints_recount(kv_keypoint_set* set)
{
    // Classes above 7 are not counted. Example: counts 2, 3, 0, 4 for classes 0..3 give starts 0,
    // 2, 5, 5, and 9 for class 4; the starts index runs only in a class-ordered array.
    std::memset(set->class_count, 0, sizeof set->class_count);
    for (int32_t k = 0; k < set->count; ++k)
        if (set->records[k].cls < KV_KEYPOINT_CLASSES)
            ++set->class_count[set->records[k].cls];
    set->class_start[0] = 0;
    for (int c = 1; c < KV_KEYPOINT_CLASSES; ++c)
        set->class_start[c] = set->class_start[c - 1] + set->class_count[c - 1];
}

void kv_keypoints_sort_and_bucket(kv_keypoint_set* set, int32_t n)
{
    if (!set)
        return;
    if (n < 0 || n > set->count)
        n = set->count;
    // Sorting every record makes the cut keep the n highest attributes; among ties at the
    // boundary, the Shell sort picks which ones stay. Records past n remain in the buffer, outside
    // count.
    kv_sort(set->records, uint32_t(set->count), sizeof(kv_keypoint), kv_keypoint_order_attribute);
    set->count = n;
    kv_sort(set->records, uint32_t(n), sizeof(kv_keypoint), kv_keypoint_order_class);
    kv_keypoints_recount(set);
}

// ---------------------------------------------------------------------------
// Orders
// ---------------------------------------------------------------------------

int kv_keypoint_order_attribute(const void* a, const void* b)
{
    // Byte operands keep the difference in -255..255; b minus a puts higher attributes first.
    return int(static_cast<const kv_keypoint*>(b)->attr) - int(static_cast<const kv_keypoint*>(a)->attr);
}

int kv_keypoint_order_class(const void* a, const void* b)
{
    return int(static_cast<const kv_keypoint*>(a)->cls) - int(static_cast<const kv_keypoint*>(b)->cls);
}

int kv_keypoint_order_class_attribute(const void* a, const void* b)
{
    const int by_class = kv_keypoint_order_class(a, b);
    return by_class != 0 ? by_class : kv_keypoint_order_attribute(a, b);
}

int kv_local_maximum_order_score(const void* a, const void* b)
{
    return int(static_cast<const kv_local_maximum*>(b)->score) - int(static_cast<const kv_local_maximum*>(a)->score);
}

// The same bits are read as unsigned: a score of -1 becomes 65535 and sorts ahead of 32767.
int kv_local_maximum_order_response(const void* a, const void* b)
{
    return int(uint16_t(static_cast<const kv_local_maximum*>(b)->score)) -
           int(uint16_t(static_cast<const kv_local_maximum*>(a)->score));
}

void kv_keypoints_sort_class_attribute(kv_keypoint* records, uint32_t count)
{
    // Key bits: class (8) and 255 - attribute (8) above the position (16);
    // the order compares the upper 16 bits only, as the kit's compare reads
    // class then attribute.
    constexpr uint32_t kMaxKeys = 1024;
    // Positions must fit the key's low 16 bits and the keys must fit the stack array, so longer
    // arrays use the kit sort, which gives the same order.
    if (count > kMaxKeys) {
        kv_sort(records, count, sizeof(kv_keypoint), kv_keypoint_order_class_attribute);
        return;
    }
    if (count < 2)
        return;
    uint32_t keys[kMaxKeys];
    for (uint32_t k = 0; k < count; ++k)
        keys[k] = uint32_t(records[k].cls) << 24 | uint32_t(255 - records[k].attr) << 16 | k;
    kv_shell_sort(keys, count, [](uint32_t lower, uint32_t upper) { return (lower >> 16) > (upper >> 16); });
    // Position k takes the record from position keys[k] & 0xFFFF: follow
    // each cycle of the permutation once, marking the places filled.
    constexpr uint32_t kDone = 0xFFFFFFFF;
    for (uint32_t k = 0; k < count; ++k) {
        if (keys[k] == kDone)
            continue;
        // Example: sources 2, 0, 1 for positions 0, 1, 2 mean position 0 takes record 2, position
        // 2 takes record 1, and position 1 takes the saved first record, using one temporary per
        // cycle.
        const kv_keypoint first = records[k];
        uint32_t j = k;
        for (;;) {
            const uint32_t from = keys[j] & 0xFFFF;
            keys[j] = kDone;
            if (from == k) {
                records[j] = first;
                break;
            }
            records[j] = records[from];
            j = from;
        }
    }
}

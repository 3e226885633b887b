// The kit's Shell sort (kv_sort) on a typed array with an inlined order, for
// the hot keypoint sorts: the same gap sequence and the same comparisons in
// the same order, and an element moves down exactly as the kit's chain of
// swaps moves it, so the result (ties included, the sort is not stable) is
// the one kv_sort gives. after(lower, upper) is true when the kit's
// compare(lower, upper) is above zero.
#ifndef KV_KEYPOINT_SORT_H
#define KV_KEYPOINT_SORT_H

#include <cstddef>
#include <cstdint>

#include "core/kv_kit.h"
#include "extract/keypoints/kv_keypoint.h"

template <typename T, typename After>
inline void kv_shell_sort(T* items, uint32_t count, After after)
{
    if (!items || count < 2)
        return;
    for (const uint32_t h : KV_SHELL_GAPS) {
        if (h >= count)
            continue;
        for (size_t i = h; i < count; ++i) {
            const T moving = items[i];
            size_t j = i;
            for (; j >= h && after(items[j - h], moving); j -= h)
                items[j] = items[j - h];
            items[j] = moving;
        }
    }
}

// kv_sort(candidates, count, sizeof *candidates, order by attribute
// descending) without the calls through the comparison pointer.
inline void kv_candidates_sort_by_attribute(kv_keypoint_candidate* candidates, uint32_t count)
{
    kv_shell_sort(candidates, count, [](const kv_keypoint_candidate& lower, const kv_keypoint_candidate& upper) {
        return upper.attr > lower.attr;
    });
}

// kv_sort(records, count, sizeof *records, kv_keypoint_order_class_attribute)
// through a sort of 32-bit keys (class, attribute descending, position) and
// one gather of the records: the comparisons see only the keys, so the
// permutation is the kit's. The keys sit in a stack array of 1024; larger
// counts fall back to kv_sort.
void kv_keypoints_sort_class_attribute(kv_keypoint* records, uint32_t count);

#endif

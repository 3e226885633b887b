/*
 * Maps each value to its nearest codebook entry, and counts how many values land on each entry.
 */
#include "image/spectral/kv_codebook.h"

#include <cstdlib>

int32_t kv_codebook_nearest(int32_t value, const int32_t* codebook, int32_t n)
{
    if (n < 2)
        return 0;
    int32_t best = 0;
    // Distances are taken in 64 bits, so extreme 32-bit differences cannot overflow.
    int64_t best_distance = std::llabs(int64_t(codebook[0]) - value);
    for (int32_t i = 1; i < n; ++i) {
        const int64_t distance = std::llabs(int64_t(codebook[i]) - value);
        // Strict less-than keeps the earliest of equally near entries.
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
        }
    }
    return best;
}

void kv_codebook_histogram(const int32_t* values, int32_t n, uint32_t* counts, const int32_t* codebook, int32_t m)
{
    for (int32_t i = 0; i < m; ++i)
        counts[i] = 0;
    if (m <= 0)
        return;
    for (int32_t i = 0; i < n; ++i)
        ++counts[kv_codebook_nearest(values[i], codebook, m)];
}

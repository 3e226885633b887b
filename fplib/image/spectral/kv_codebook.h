// Nearest-entry lookups in small codebooks, for coding feature values.
#ifndef KV_CODEBOOK_H
#define KV_CODEBOOK_H

#include <cstdint>

// Index of the entry nearest to value (distance |entry - value|, the first
// of equally near entries wins); 0 for fewer than two entries.
int32_t kv_codebook_nearest(int32_t value, const int32_t* codebook, int32_t n);

// Clears the m counts, then adds 1 to the count of the nearest entry of each
// of the n values.
void kv_codebook_histogram(const int32_t* values, int32_t n, uint32_t* counts, const int32_t* codebook, int32_t m);

#endif

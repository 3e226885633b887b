// Hamming distances between a query descriptor and an array of descriptors
// (16-byte stride, 32 for the 256-bit kernel), one result byte per element
// (two for the masked kernels). The query and the array must start on
// 16-byte boundaries, else 33 and nothing is written. Bits are counted 64 at
// a time, with the processor's population count where it has one.
#ifndef KV_HAMMING_H
#define KV_HAMMING_H

#include <cstdint>

#include "core/kv_kit.h"

// Set bits of a 32-bit word: pairs, nibbles, bytes, then the byte sums
// gathered into the top byte by one multiplication.
inline uint32_t kv_popcount32(uint32_t v)
{
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    return (v * 0x01010101u) >> 24;
}

// 16 bytes: 0..128.
kv_status kv_hamming128(const uint8_t* query, const uint8_t* array, uint32_t n, uint8_t* out);
// The first 8 bytes: 0..64.
kv_status kv_hamming64(const uint8_t* query, const uint8_t* array, uint32_t n, uint8_t* out);
// 32 bytes with a 32-byte stride: 0..256, saturated at 255.
kv_status kv_hamming256(const uint8_t* query, const uint8_t* array, uint32_t n, uint8_t* out);
// 16 bytes; per element the differing bits inside the query's mask, then
// inside the element's mask. All four arrays must be aligned.
kv_status kv_hamming128_masked(const uint8_t* query, const uint8_t* query_mask, const uint8_t* array,
                               const uint8_t* array_masks, uint32_t n, uint8_t* out);
// The first 8 bytes, masks as above; only the query and the array are
// checked for alignment.
kv_status kv_hamming64_masked(const uint8_t* query, const uint8_t* query_mask, const uint8_t* array,
                              const uint8_t* array_masks, uint32_t n, uint8_t* out);

#endif

// Pair-test pattern tables of the pair-test descriptor types: each pair is
// four signed bytes dx1, dy1, dx2, dy2, the two sample points relative to the
// keypoint in pixels before rotation. Every offset is even and lies in
// -14..14; the table's checksum (CRC-32 of its bytes) names the pattern in
// templates.
#ifndef KV_PAIR_PATTERNS_H
#define KV_PAIR_PATTERNS_H

#include <array>
#include <cstdint>

using kv_pair_table_128 = std::array<int8_t, 128 * 4>;
using kv_pair_table_64 = std::array<int8_t, 64 * 4>;

extern const kv_pair_table_128 kv_pattern_p2;   // types 2 and 64
extern const kv_pair_table_64 kv_pattern_p16;   // type 16
extern const kv_pair_table_128 kv_pattern_p8;   // type 8
extern const kv_pair_table_128 kv_pattern_p32;  // type 32

#endif

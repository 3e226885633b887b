// Arithmetic of orientation codes: 128 steps to half a turn, so codes 0 and
// 127 are neighbours. Inputs are codes 0..127.
#ifndef KV_ORIENT_CODES_H
#define KV_ORIENT_CODES_H

#include <cstdint>

// The mean of two orientations, taken across the wrap when they lie more than
// 63 steps apart: (10, 20) gives 15, (120, 4) gives 126.
uint8_t kv_orient_mean128(uint8_t a, uint8_t b);
// Circular distance, 0..64: (120, 4) gives 12.
uint8_t kv_orient_diff128(uint8_t a, uint8_t b);
// The step from a to b on the circle, -64..64: (120, 4) gives 12 and
// (4, 120) gives -12.
int8_t kv_orient_signed_diff128(uint8_t a, uint8_t b);

#endif

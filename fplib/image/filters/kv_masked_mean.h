// Means in which only some neighbours take part: the masked mean (a byte mask
// marks the valid pixels), the weighted mean (an unsigned 8-bit weight per
// pixel) and the tolerance mean (neighbours within a grey-level tolerance of
// the centre, over a square of any radius). Unsigned members take the floor of
// the quotient, signed members truncate toward zero; the destination may be
// the source.
#ifndef KV_MASKED_MEAN_H
#define KV_MASKED_MEAN_H

#include <cstdint>

#include "core/kv_work_mem.h"

// A valid inner pixel whose whole 3x3 window is valid keeps its value; every
// other pixel takes the mean of the valid pixels of its clipped window (an
// invalid pixel without one keeps its value). Tests and sums read the source
// and mask as passed in. Any size down to one row or column. 9 when the work
// copy of the raster cannot be allocated, before anything is written.
template <typename T>
kv_status kv_filter_masked_mean3x3(const T* src, const uint8_t* mask, uint32_t rows, uint32_t cols, T* dst,
                                   kv_alloc_fn alloc = nullptr);

kv_status kv_filter_masked_mean3x3_i8(const int8_t* src, const uint8_t* mask, uint32_t rows, uint32_t cols,
                                      int8_t* dst);
kv_status kv_filter_masked_mean3x3_u8(const uint8_t* src, const uint8_t* mask, uint32_t rows, uint32_t cols,
                                      uint8_t* dst);
kv_status kv_filter_masked_mean3x3_i16(const int16_t* src, const uint8_t* mask, uint32_t rows, uint32_t cols,
                                       int16_t* dst);
kv_status kv_filter_masked_mean3x3_u16(const uint16_t* src, const uint8_t* mask, uint32_t rows, uint32_t cols,
                                       uint16_t* dst);

// Sum of weight * value over the clipped 3x3 window divided by the sum of
// the weights there, 0 when those weights are all 0. Every row is weighted,
// the first and last included. At least 2 rows and 2 columns; 9 when the two
// work rows cannot be allocated, before anything is written.
template <typename T>
kv_status kv_filter_weighted_mean3x3(const T* src, uint32_t rows, uint32_t cols, const uint8_t* weights, T* dst,
                                     kv_alloc_fn alloc = nullptr);

kv_status kv_filter_weighted_mean3x3_i8(const int8_t* src, uint32_t rows, uint32_t cols, const uint8_t* weights,
                                        int8_t* dst);
kv_status kv_filter_weighted_mean3x3_i16(const int16_t* src, uint32_t rows, uint32_t cols, const uint8_t* weights,
                                         int16_t* dst);
kv_status kv_filter_weighted_mean3x3_u16(const uint16_t* src, uint32_t rows, uint32_t cols,
                                         const uint8_t* weights, uint16_t* dst);
kv_status kv_filter_weighted_mean3x3_i32(const int32_t* src, uint32_t rows, uint32_t cols, const uint8_t* weights,
                                         int32_t* dst);
kv_status kv_filter_weighted_mean3x3_u32(const uint32_t* src, uint32_t rows, uint32_t cols,
                                         const uint8_t* weights, uint32_t* dst);

// Mean (floor) of the pixels of the (2 radius + 1)^2 window whose value lies
// within tolerance of the centre's, the raster padded with 255 (a bright
// centre near the border takes the margin into its mean, a dark one does
// not). Radius 0 copies. 9 when the padded work image cannot be allocated:
// the destination is then left as it was.
kv_status kv_filter_sigma_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t radius, uint8_t tolerance,
                             uint8_t* dst, kv_alloc_fn alloc = nullptr);

#endif

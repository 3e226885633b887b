// Fixed-kernel filters: the 3x3 filter with a signed kernel, the in-place
// [1 2 1] smoothing of rows and columns and the bank of one-dimensional
// smoothing kernels of the finger-image classifier.
#ifndef KV_KERNELS_H
#define KV_KERNELS_H

#include <cstdint>

#include "core/kv_work_mem.h"

// Sum of p * k over the taps of the clipped 3x3 window divided (toward zero)
// by the sum of |k| over the same taps; the low 8 bits of the quotient are
// stored. A pixel whose present taps all have weight 0 gets 0. The
// destination may be the source; 9 when the two work rows cannot be
// allocated, before anything is written.
kv_status kv_filter_kernel3x3_u8(const uint8_t* src, uint32_t rows, uint32_t cols, const int8_t* kernel,
                                 uint8_t* dst, kv_alloc_fn alloc = nullptr);

// In place: every row smoothed with [1 2 1] / 4 (floor; the end pixels as
// (3 a0 + a1) >> 2 and (a(n-2) + 3 a(n-1)) >> 2) from its values before the
// pass, then every column the same way. A direction of fewer than 2 pixels
// is left as it is.
void kv_smooth_row121_u8(uint8_t* raster, uint32_t rows, uint32_t cols);

// Output k (0..19) = weighted sum of the inputs around input k + 7 with the
// selector's kernel (0..6; any other selects the default kernel), without
// division. The input holds 34 values.
inline constexpr int KV_SMOOTH_BANK_INPUTS = 34;
inline constexpr int KV_SMOOTH_BANK_OUTPUTS = 20;
void kv_smooth_kernel_by_size(const uint32_t* input, uint32_t selector, uint32_t* output);

#endif

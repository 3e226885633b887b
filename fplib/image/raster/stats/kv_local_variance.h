// Local variance over square windows from integral images, and the adaptive
// smoothing built on it.
#ifndef KV_LOCAL_VARIANCE_H
#define KV_LOCAL_VARIANCE_H

#include <cstdint>

#include "core/kv_work_mem.h"

// Variance of the (2r + 1) x (2r + 1) window around every pixel, clipped to
// the raster, with the mean taken to 1/16: ((16 s2 - s1 floor(16 s1 / n)) /
// n) / 16 for the window's pixel sum s1, square sum s2 and pixel count n.
// The sums are 64-bit, so every radius works. 9 when the integral images
// cannot be allocated, before anything is written.
kv_status kv_raster_integral(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t r, uint16_t* out,
                             kv_alloc_fn alloc = nullptr);

// The same formula for the pixels of rows row0 .. row1 - 1 and columns
// col0 .. col1 - 1, from integral images of (rows + 1) x (cols + 1) sums of
// the pixels and of their squares (row 0 and column 0 zero).
void kv_raster_local_variance_border(const uint64_t* sums, const uint64_t* squares, uint32_t col0, uint32_t col1,
                                     uint32_t row0, uint32_t row1, uint32_t rows, uint32_t cols, uint32_t r,
                                     uint16_t* out);

// m = the source box-smoothed n times, v = its local variance with radius n;
// a negative noise level becomes the mean of v. Every pixel moves from m
// toward the source by max(v - noise, 0) / max(v, noise) (the source where
// both are 0), clamped to 0..255: flat areas take the smoothed value,
// detailed ones keep their detail. A negative n counts as 0. The destination
// may be the source. 9 when work memory cannot be allocated, before anything
// is written.
kv_status kv_raster_adaptive_smooth(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t noise, int32_t n,
                                    uint8_t* dst, kv_alloc_fn alloc = nullptr);

#endif

// Comparison of two 8-bit images of the same size after bringing both to the
// same grey-level distribution (mean 150, deviation 100): the number of
// pixels whose values then differ by 33 or more, as an estimate at full
// resolution.
#ifndef KV_COMPARE_H
#define KV_COMPARE_H

#include <cstdint>

#include "core/kv_work_mem.h"

// Both images reduced to rows/2 x cols/2 (kv_raster_resize); count = 4
// times the differing pixels. 0; 9 when a work image cannot be allocated:
// no comparison is made then, and count stays 0.
kv_status kv_raster_compare(const uint8_t* a, const uint8_t* b, uint32_t rows, uint32_t cols, uint32_t* count,
                            kv_alloc_fn alloc = nullptr);

// With f = 2 the images are compared as they are, with any other f resized
// to (f rows)/2 x (f cols)/2; count = (4 differing pixels) / f^2. 0; 14 for
// f below 1 or a size beyond 32 bits; 9 when a work image cannot be
// allocated. count is 0 after every failure.
kv_status kv_raster_compare_scaled(const uint8_t* a, const uint8_t* b, uint32_t rows, uint32_t cols, int32_t f,
                                   int32_t* count, kv_alloc_fn alloc = nullptr);

#endif

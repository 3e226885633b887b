// Sharpening of 8-bit rasters: against the second difference (once, or
// repeated while the image still has detail) and against the weighted mean of
// the eight neighbours. The destination may be the source.
#ifndef KV_SHARPEN_H
#define KV_SHARPEN_H

#include <cstdint>

#include "core/kv_work_mem.h"

// dst = clamp(src - second difference, 0, 255). 9 when the work raster
// cannot be allocated; a failing second difference (fewer than 2 rows or
// columns) is returned; the destination is written only on success.
kv_status kv_raster_sharpen_laplace(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst,
                                    kv_alloc_fn alloc = nullptr);

// Copies src to dst, then at most 5 times: d = second difference of src (in
// place each pass sees the previous result); stop when m = (sum |d| * 16) /
// pixels is at most 255 and below the threshold; else dst = clamp(dst - d).
// 9 when the work raster cannot be allocated (before anything is written); a
// failing second difference is returned, the destination then holding the
// passes done so far.
kv_status kv_raster_sharpen_iterative(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst,
                                      uint8_t threshold, kv_alloc_fn alloc = nullptr);

// S = the four diagonal neighbours plus twice the four side neighbours, the
// nearest row or column standing in outside the raster; out = clamp(p +
// ((12 p - S) * strength) / 128, 0, 255), the division toward zero. 9 when
// the work raster cannot be allocated, before anything is written.
kv_status kv_raster_sharpen8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t strength, uint8_t* dst,
                             kv_alloc_fn alloc = nullptr);

#endif

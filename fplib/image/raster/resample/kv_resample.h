// Resampling of 8-bit rasters to any size: the general resampler (exact 2x2
// halving, repeated smoothed halving for strong reductions, then bilinear
// interpolation in Q16 with pixel centres at k + 0.5), the nearest-neighbour
// resamplers and plain decimation by two. Source and destination never
// overlap.
#ifndef KV_RESAMPLE_H
#define KV_RESAMPLE_H

#include <cstdint>

#include "core/kv_work_mem.h"

// The bilinear interpolation of kv_raster_resize on its own (rows, cols,
// drows, dcols >= 1; a one-row or one-column source as described below), and
// its plain form working out every tap at each pixel: the same bytes, for
// tests.
void kv_raster_bilinear(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst, uint32_t drows,
                        uint32_t dcols);
void kv_raster_bilinear_plain(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst, uint32_t drows,
                              uint32_t dcols);
// kv_raster_bilinear built for the baseline processor only, whatever the
// processor runs: for tests that check that both builds give the same bytes.
void kv_raster_bilinear_baseline(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst, uint32_t drows,
                                 uint32_t dcols);

// Resizes rows x cols into drows x dcols:
//  - the same size is a copy;
//  - exactly half the size in both directions takes the 2x2 means (>> 2);
//  - more than halving in both directions first halves with
//    kv_raster_halve_u8 until one side is at most twice its target;
//  - then bilinear interpolation (weights in 1/256 per direction, floor).
// A source of one row or one column is interpolated along the other
// direction only. When a halving buffer cannot be allocated, the image is
// interpolated from the last one available (so the destination is always
// written) and 9 tells the caller that the reduction lost its smoothing. 14
// when the source is empty and the destination is not.
kv_status kv_raster_resize(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst, uint32_t drows,
                           uint32_t dcols, kv_alloc_fn alloc = nullptr);

// dst(y, x) = src(y * s / d, x * s / d) (floor) where that lies inside the
// source, else 0; a d of 0 gives 0 everywhere.
void kv_raster_resize_nearest_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t d, uint8_t* dst,
                                 uint32_t drows, uint32_t dcols, uint32_t s);
// dst(y, x) = src(y * rows / drows, x * cols / dcols) (floor).
void kv_raster_resize_nearest_i8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst, uint32_t drows,
                                 uint32_t dcols);
// dst(y, x) = src(2y, 2x) for (rows/2) x (cols/2) pixels.
void kv_raster_decimate2(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);

#endif

// Smoothing along the ridges: each pixel is replaced by the median of five
// (kv_ridge_walk2) or the truncated mean of nine (kv_ridge_walk3) pixels on
// the ridge line through it, chosen by the direction bin of its orientation
// (orientation bytes of 128 to half a turn, one per pixel): bin ((o, minus
// 128 when o >= 129) + 8) >> 4, bin 8 counting as 0. The outer two (three)
// rows and columns keep their values. Every output comes from input values;
// out may be the raster. 0; 9 when the copy (or the
// row of bins) cannot be allocated.
#pragma once

#include <cstdint>

#include "core/kv_work_mem.h"

kv_status kv_ridge_walk2(const uint8_t* raster, uint32_t rows, uint32_t columns, const uint8_t* orientation,
                         uint8_t* out, kv_alloc_fn alloc = nullptr);
kv_status kv_ridge_walk3(const uint8_t* raster, uint32_t rows, uint32_t columns, const uint8_t* orientation,
                         uint8_t* out, kv_alloc_fn alloc = nullptr);

// The plain forms (a pixel at a time; the library's work a run of one bin at
// a time): the same outputs, for tests.
kv_status kv_ridge_walk2_plain(const uint8_t* raster, uint32_t rows, uint32_t columns, const uint8_t* orientation,
                               uint8_t* out, kv_alloc_fn alloc = nullptr);
kv_status kv_ridge_walk3_plain(const uint8_t* raster, uint32_t rows, uint32_t columns, const uint8_t* orientation,
                               uint8_t* out, kv_alloc_fn alloc = nullptr);

// Direction bin 0..7 of an orientation byte.
uint32_t kv_ridge_bin(uint8_t orientation);

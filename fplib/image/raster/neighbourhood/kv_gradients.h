// Derivatives of 8-bit rasters into signed 8-bit rasters of the same size:
// the Sobel gradients and the second difference ([1 -2 1] in both
// directions).
#ifndef KV_GRADIENTS_H
#define KV_GRADIENTS_H

#include <cstdint>

#include "core/kv_kit.h"

// Both outputs are cleared, then every inner pixel gets gx = (R - L) / 8 and
// gy = (D - U) / 8 (toward zero), R, L, D and U being the [1 2 1] sums of the
// column right and left of it and of the rows below and above it. Border
// pixels stay 0. Either output may be null.
void kv_raster_gradients(const uint8_t* src, uint32_t rows, uint32_t cols, int8_t* gx, int8_t* gy);
void kv_raster_gradient_x(const uint8_t* src, uint32_t rows, uint32_t cols, int8_t* out);
void kv_raster_gradient_y(const uint8_t* src, uint32_t rows, uint32_t cols, int8_t* out);

// Second difference, each value divided (toward zero) by the sum of its
// kernel's absolute weights so it fits a signed byte: [1 -2 1] x [1 -2 1] / 16
// inside, the one-sided forms / 12 on the edges and / 4 at the corners.
// 14 when the raster has fewer than 2 rows or columns.
kv_status kv_raster_second_difference(const uint8_t* src, uint32_t rows, uint32_t cols, int8_t* out);

#endif

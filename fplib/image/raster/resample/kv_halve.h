// Smoothed halving: each output pixel is the mean of a 2x2 block of
// binomially smoothed source pixels, which keeps plain decimation from
// aliasing. The destination is a separate buffer of (rows/2) x (cols/2)
// elements; a last row or column of even index only enters through the
// smoothing of its neighbour.
#ifndef KV_HALVE_H
#define KV_HALVE_H

#include <cstdint>

#include "core/kv_work_mem.h"

// The one implementation behind the members. The unsigned 8-bit member takes
// the plain 2x2 mean, without smoothing, when rows and cols are both even;
// the others always smooth. 9 when the work rows cannot be allocated, before
// anything is written.
template <typename T>
kv_status kv_raster_halve(const T* src, uint32_t rows, uint32_t cols, T* dst, kv_alloc_fn alloc = nullptr);

kv_status kv_raster_halve_i8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst);
kv_status kv_raster_halve_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);
kv_status kv_raster_halve_i16(const int16_t* src, uint32_t rows, uint32_t cols, int16_t* dst);
kv_status kv_raster_halve_u16(const uint16_t* src, uint32_t rows, uint32_t cols, uint16_t* dst);

#endif

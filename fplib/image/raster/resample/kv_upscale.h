// Integer-factor upscaling. The sample of source pixel (y, x) lands on
// destination pixel (y f + h, x f + h) with h = f / 2; every source cell
// between four samples is filled bilinearly, and the margins outside the
// computed area repeat its first or last row and column. The usual
// destination is (rows f) x (cols f); a smaller one is clipped (nothing is
// written past drows x dcols), a larger one continues the margins. A source
// of one row or column is repeated along that direction; a factor of 0
// writes nothing.
#ifndef KV_UPSCALE_H
#define KV_UPSCALE_H

#include <cstdint>

#include "core/kv_work_mem.h"

// The one implementation behind the linear members: top = p00 (f - j) +
// p01 j, bottom = p10 (f - j) + p11 j, value = (top (f - i) + bottom i) /
// (f f), floor for unsigned and toward zero for signed pixels.
template <typename T>
void kv_raster_upscale(const T* src, uint32_t rows, uint32_t cols, uint32_t f, T* dst, uint32_t drows,
                       uint32_t dcols);

void kv_raster_upscale_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t f, uint8_t* dst,
                          uint32_t drows, uint32_t dcols);
// The byte and cyclic members divide through an exact multiply and shift;
// these are their plain forms dividing outright (same results; for tests).
void kv_raster_upscale_u8_plain(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t f, uint8_t* dst,
                                uint32_t drows, uint32_t dcols);
void kv_raster_upscale_cyclic_u8_plain(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t f, uint8_t* dst,
                                       uint32_t drows, uint32_t dcols);
void kv_raster_upscale_i8(const int8_t* src, uint32_t rows, uint32_t cols, uint32_t f, int8_t* dst, uint32_t drows,
                          uint32_t dcols);
void kv_raster_upscale_u16(const uint16_t* src, uint32_t rows, uint32_t cols, uint32_t f, uint16_t* dst,
                           uint32_t drows, uint32_t dcols);
void kv_raster_upscale_i16(const int16_t* src, uint32_t rows, uint32_t cols, uint32_t f, int16_t* dst,
                           uint32_t drows, uint32_t dcols);

// The same for byte angles (256 to a turn): every one-dimensional step takes
// the shorter arc, first along the top and bottom edges of the cell, then
// between them; half a turn apart, the path passes through 0.
void kv_raster_upscale_cyclic_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t f, uint8_t* dst,
                                 uint32_t drows, uint32_t dcols);

// For angles with a period of 128: doubled onto the full cycle
// ((2p - 128) mod 256), upscaled cyclically and halved back ((b >> 1) + 64,
// in 64..191). 9 when the work raster cannot be allocated.
kv_status kv_raster_upscale_signed_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t f, uint8_t* dst,
                                      uint32_t drows, uint32_t dcols, kv_alloc_fn alloc = nullptr);

// Upscales the source framed by one pixel of the border value, so the image
// fades toward that value beyond its edge pixels instead of repeating them.
// 9 when a work raster cannot be allocated.
kv_status kv_raster_upscale_bordered_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t f,
                                        uint8_t border, uint8_t* dst, uint32_t drows, uint32_t dcols,
                                        kv_alloc_fn alloc = nullptr);

// A new raster of (rows f) x (cols f) with dst(y, x) = src(y / f, x / f),
// released by the caller with free; its sizes go to the outputs given. Null
// when it is empty or cannot be allocated.
uint8_t* kv_raster_upscale_replicate(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t f,
                                     uint32_t* rows_out, uint32_t* cols_out);

#endif

// Fixed 3x3 smoothing: box mean and binomial ([1 2 1] x [1 2 1]) for every
// element type the library uses, plus three relatives built the same way
// (box mean over a border frame, vertical [1 2 1] of rows chosen by parity,
// interpolation of samples on every second row and column).
//
// Windows are clipped to the raster: taps outside it are left out and the
// weighted sum is divided by the weight of the taps present (box: 4 at a
// corner, 6 on an edge, 9 inside; binomial: 9, 12, 16). Unsigned members take
// the floor of the quotient, signed members truncate toward zero. The
// destination may be the source. 9 when the two work rows cannot be
// allocated, before anything is written.
#ifndef KV_SMOOTH3X3_H
#define KV_SMOOTH3X3_H

#include <cstdint>

#include "core/kv_work_mem.h"

enum class kv_smooth_kernel { box, binomial };

// The one implementation behind the typed members; T is int8_t, uint8_t,
// int16_t, uint16_t, int32_t or uint32_t.
template <typename T>
kv_status kv_filter_smooth3x3(const T* src, uint32_t rows, uint32_t cols, T* dst, kv_smooth_kernel kernel,
                              kv_alloc_fn alloc = nullptr);

// One output row of the same smoothing, from the row above (null for the
// first row), the row itself and the row below (null for the last row); for
// operations that smooth on the fly without storing the smoothed raster.
// The output row shares no memory with the three input rows.
template <typename T>
void kv_smooth3x3_row(const T* up, const T* mid, const T* down, uint32_t cols, kv_smooth_kernel kernel, T* out);
// The byte member of kv_smooth3x3_row built for the baseline processor only,
// whatever the processor runs, and its plain form (sums in 32 bits): the
// same bytes, for tests.
void kv_smooth3x3_row_u8_baseline(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t cols,
                                  kv_smooth_kernel kernel, uint8_t* out);
void kv_smooth3x3_row_u8_plain(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t cols,
                               kv_smooth_kernel kernel, uint8_t* out);

kv_status kv_filter_mean3x3_i8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst);
kv_status kv_filter_mean3x3_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);
kv_status kv_filter_mean3x3_i16(const int16_t* src, uint32_t rows, uint32_t cols, int16_t* dst);
kv_status kv_filter_mean3x3_u16(const uint16_t* src, uint32_t rows, uint32_t cols, uint16_t* dst);
kv_status kv_filter_mean3x3_i32(const int32_t* src, uint32_t rows, uint32_t cols, int32_t* dst);

kv_status kv_filter_binomial3x3_i8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst);
// The same function under the name feature extraction uses for its signed
// byte maps.
kv_status kv_filter_binomial3x3_i8u8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst);
kv_status kv_filter_binomial3x3_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);
kv_status kv_filter_binomial3x3_i16(const int16_t* src, uint32_t rows, uint32_t cols, int16_t* dst);
kv_status kv_filter_binomial3x3_u16(const uint16_t* src, uint32_t rows, uint32_t cols, uint16_t* dst);
kv_status kv_filter_binomial3x3_i32(const int32_t* src, uint32_t rows, uint32_t cols, int32_t* dst);

// Box mean over the full 3x3 window, taps outside the raster counting as
// the outside value, divided by 9 (floor); only the frame of the given width
// is written (rows 0..w-1 and rows-w..rows-1, columns 0..w-1 and cols-w..
// cols-1 of the others). Width 0 returns 0 at once; a frame as wide as the
// raster or wider computes every pixel.
kv_status kv_filter_mean3x3_border_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t width,
                                      uint8_t outside, uint8_t* dst, kv_alloc_fn alloc = nullptr);

// Rows chosen by flags (bit 0: even rows, bit 1: odd rows) become
// (above + 2 * row + below) >> 2, the first and last rows (row + its
// neighbour) >> 1; the others keep the source values. Every tap is a source
// value from before the call.
kv_status kv_filter_vertical121_rows_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t flags,
                                        uint8_t* dst, kv_alloc_fn alloc = nullptr);

// Fills a signed byte raster that holds samples on its even rows and
// columns (zeros between): binomial weights divided by 4, by 2 in a last
// column or row of odd index, so every sample stays, a gap between two
// samples takes their mean and a gap among four their mean (truncated).
kv_status kv_filter_expand3x3_i8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst,
                                 kv_alloc_fn alloc = nullptr);

#endif

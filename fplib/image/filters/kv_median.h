// Median filters: the 3x3 square median and the five-point cross median for
// signed and unsigned 8, 16 and 32-bit elements, and the square median at a
// single pixel.
//
// Windows are clipped to the raster; the median of an even number of taps is
// the sum of the two central values divided by 2 (floor for unsigned
// elements, truncation toward zero for signed ones; 64-bit sums for 32-bit
// elements). The destination may be the source. 9 when the two work rows
// cannot be allocated, before anything is written.
#ifndef KV_MEDIAN_H
#define KV_MEDIAN_H

#include <cstdint>

#include "core/kv_work_mem.h"

enum class kv_median_window { square, cross };

// The one implementation behind the typed members. The square median copies
// a raster of one row or one column unchanged; the cross median needs at
// least 2 rows and 2 columns.
template <typename T>
kv_status kv_filter_median(const T* src, uint32_t rows, uint32_t cols, T* dst, kv_median_window window,
                           kv_alloc_fn alloc = nullptr);

kv_status kv_filter_median3x3_i8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst);
kv_status kv_filter_median3x3_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);
kv_status kv_filter_median3x3_i16(const int16_t* src, uint32_t rows, uint32_t cols, int16_t* dst);
kv_status kv_filter_median3x3_u16(const uint16_t* src, uint32_t rows, uint32_t cols, uint16_t* dst);
kv_status kv_filter_median3x3_i32(const int32_t* src, uint32_t rows, uint32_t cols, int32_t* dst);
kv_status kv_filter_median3x3_u32(const uint32_t* src, uint32_t rows, uint32_t cols, uint32_t* dst);

kv_status kv_filter_median_cross_i8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst);
kv_status kv_filter_median_cross_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);
kv_status kv_filter_median_cross_i16(const int16_t* src, uint32_t rows, uint32_t cols, int16_t* dst);
kv_status kv_filter_median_cross_u16(const uint16_t* src, uint32_t rows, uint32_t cols, uint16_t* dst);
kv_status kv_filter_median_cross_i32(const int32_t* src, uint32_t rows, uint32_t cols, int32_t* dst);
kv_status kv_filter_median_cross_u32(const uint32_t* src, uint32_t rows, uint32_t cols, uint32_t* dst);

// Writes the median of the 3x3 window around (row, col) of src to the same
// place of dst; a pixel on the raster's border is left alone.
void kv_filter_median3x3_at_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t row, uint32_t col,
                               uint8_t* dst);

#endif

// Rotation of rasters by a byte angle (256 to a turn; only the low 8 bits of
// the angle count). With rows counted downward a positive angle turns the
// picture clockwise on screen: source pixel (x = column, y = row) goes to
// (x c - y s, x s + y c) with c = kv_cos8(angle), s = kv_sin8(angle) in Q14.
//
// Each rotation allocates a destination that holds the whole turned picture
// (the caller releases it with free) and reports its rows and columns and
// the row and column at which the source's first pixel landed. Destination
// pixels sampled from outside the source keep the background.
#ifndef KV_RASTER_ROTATE_H
#define KV_RASTER_ROTATE_H

#include <cstdint>

#include "core/kv_work_mem.h"

// Where a rotation puts its result.
struct kv_rotation {
    int32_t rows;
    int32_t cols;
    int32_t row_offset;     // row of the source's first pixel
    int32_t column_offset;  // column of the source's first pixel
};

// Size and offsets of the bounding box of the turned rows x cols raster:
// from the truncated quotients by 16384 of the corners' coordinates.
kv_rotation kv_rotation_bounds(uint32_t rows, uint32_t cols, int32_t angle);

// Bilinear rotation on a background of 255; multiples of a quarter turn are
// exact re-orientations (64: clockwise, 128: half turn, 192: counter-
// clockwise, 0: copy). A destination sample (sx, sy) in Q14 is written only
// when sx, sy >= 0 and its right and lower neighbours lie in the source, so
// the last source row and column are reached only as second neighbours.
// *dst is null when the destination cannot be allocated (the other outputs
// are then 0).
void kv_raster_rotate(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t angle, uint8_t** dst,
                      int32_t* rows_out, int32_t* cols_out, int32_t* row_offset, int32_t* column_offset,
                      kv_alloc_fn alloc = nullptr);

// The same bilinear sampling for signed bytes on a background of 0, the
// weighted sum truncated toward zero; every angle, quarter turns included,
// takes the bounding box. Returns the destination, null when it cannot be
// allocated.
int8_t* kv_raster_rotate_i8(const int8_t* src, uint32_t rows, uint32_t cols, int32_t angle, int32_t* rows_out,
                            int32_t* cols_out, int32_t* row_offset, int32_t* column_offset,
                            kv_alloc_fn alloc = nullptr);

// Nearest-neighbour rotation on a background of the fill value: a
// destination pixel takes source (sy >> 14, sx >> 14). The _exact member
// turns multiples of a quarter turn by re-orientation. 0; 9 when the
// destination cannot be allocated (*dst null).
kv_status kv_raster_rotate_nearest(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t angle, uint8_t fill,
                                   uint8_t** dst, int32_t* rows_out, int32_t* cols_out, int32_t* row_offset,
                                   int32_t* column_offset, kv_alloc_fn alloc = nullptr);
kv_status kv_raster_rotate_nearest_exact(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t angle,
                                         uint8_t fill, uint8_t** dst, int32_t* rows_out, int32_t* cols_out,
                                         int32_t* row_offset, int32_t* column_offset,
                                         kv_alloc_fn alloc = nullptr);

#endif

// Morphology on unsigned 8-bit rasters. Binary rasters hold 0 for background
// and any other value for foreground; grey rasters hold intensities. Windows
// are the 3x3 square or the cross (pixel and its four side neighbours),
// clipped to the raster: the outside is neither foreground nor background,
// so foreground touching the border is not eroded from the border side.
//
// Every tap is a source value from before the call, so the destination may be
// the source. 9 when the two work rows cannot be allocated, before anything
// is written. Rasters need at least 2 rows and 2 columns.
#ifndef KV_MORPHOLOGY_H
#define KV_MORPHOLOGY_H

#include <cstdint>

#include "core/kv_work_mem.h"

enum class kv_morph_op {
    dilate_bin,    // a 0 pixel becomes 1 next to any foreground; foreground keeps its value
    erode_bin,     // a foreground pixel next to any 0 becomes 0; the others keep their values
    dilate_grey,   // maximum over the square
    erode_grey,    // minimum over the square
    dilate_cross,  // maximum over the cross
    erode_cross,   // minimum over the cross
    majority,      // 0/1 raster: 1 when more than 4 window pixels are 1 (a corner: all 4)
};

// One pass of op from src to dst.
kv_status kv_filter_morph(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst, kv_morph_op op,
                          kv_alloc_fn alloc = nullptr);
// first from src to dst, then second on dst in place; a failing first step
// skips the second. The first non-zero status, else 0.
kv_status kv_filter_morph2(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst, kv_morph_op first,
                           kv_morph_op second, kv_alloc_fn alloc = nullptr);

kv_status kv_filter_dilate_bin(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);
kv_status kv_filter_erode_bin(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);
kv_status kv_filter_dilate_grey(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);
kv_status kv_filter_erode_grey(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);
kv_status kv_filter_dilate_cross(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);
kv_status kv_filter_erode_cross(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);
kv_status kv_filter_open_bin(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);
kv_status kv_filter_close_bin(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);
kv_status kv_filter_open_grey(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);
kv_status kv_filter_close_grey(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);
kv_status kv_filter_majority3x3_bin(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);

// Copies src to dst, then on the inner pixels (row by row) clears a pixel
// equal to 1 whose 8 neighbours are all 0 and sets to 1 a pixel not equal to
// 1 whose 8 neighbours are all exactly 1. Border pixels never change; a
// raster of fewer than 3 rows or columns is only copied. No work memory.
void kv_filter_isolated_bin(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);

#endif

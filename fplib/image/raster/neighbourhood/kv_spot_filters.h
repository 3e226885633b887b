// Small-spot filters on 8-bit rasters: filling dark pits, brightening bright
// clusters, the mean of the two alternating morphological filters and salt
// noise. The destination may be the source.
#ifndef KV_SPOT_FILTERS_H
#define KV_SPOT_FILTERS_H

#include <cstdint>

#include "core/kv_work_mem.h"

// Depth of a pixel p: when its upper and lower neighbours u and d are both
// brighter, min(u - p, d - p), lowered to min(l - p, r - p) when its left
// and right neighbours are brighter too (a missing neighbour counts as 255
// brighter); 0 otherwise. Every pixel deeper than the threshold becomes the
// mean (floor) of its existing side neighbours that are not; a pit without
// such a neighbour keeps its value. 9 when the depth map cannot be
// allocated, before anything is written.
kv_status kv_raster_fill_pits(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t threshold, uint8_t* dst,
                              kv_alloc_fn alloc = nullptr);

// In place: every inner pixel p above the threshold gains ((n (255 - p)) >>
// 3), n being the number of its 8 neighbours above the threshold (as they
// were before the pass); then the pixels of the first and last rows and
// columns above the threshold become 255.
void kv_raster_count_bright_neighbours(uint8_t* raster, uint32_t rows, uint32_t cols, uint8_t threshold);

// a = grey closing of the grey opening, b = grey opening of the grey
// closing (3x3 square), dst = (a + b) >> 1. The first failing status of a
// morphology step, 9 when the two work rasters cannot be allocated.
kv_status kv_raster_open_close_mean(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst,
                                    kv_alloc_fn alloc = nullptr);

// Copies src, then n times sets the pixel at kv_random_range(state, 0,
// rows * cols - 1) to value (indices may repeat). An empty raster gets
// nothing. Always 0.
kv_status kv_raster_add_salt(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t n, uint8_t value,
                             kv_random_state* state, uint8_t* dst);

#endif

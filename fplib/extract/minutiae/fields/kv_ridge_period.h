// Ridge period and direction per block from the block's power spectrum: the
// strongest isolated peak of the low-frequency half plane, refined to 1/4096
// of a frequency bin by the power balance around it.
//
// Periods are in 1/256 pixel of the 500-dots-per-inch scale in the period
// field (0 where none was found), in whole pixels in the period map (after
// the gaps are filled from neighbouring blocks); a frequency grid cell is
// min(round(262144 / period), 255), that is 1024 / period in pixels; an
// orientation grid cell is the byte angle of the doubled direction of the
// ridge normal.
#pragma once

#include <cstdint>

#include "core/kv_work_mem.h"

// 32 x 32 windows centred on the B x B blocks of the raster; with a mask only
// pixels whose mask byte has bit 7 count for the statistics. Fills the
// period map (gr x gc, whole pixels, gaps filled) when given and the
// frequency and orientation grid cells when given; periods outside
// [shortest, longest] pixels count as none. The block orientation and the
// coherence are accepted for the caller's convenience and not read.
// 0; 9 when work memory is short.
kv_status kv_minutiae_pass_a(const uint8_t* raster, const uint8_t* mask, uint32_t rows, uint32_t columns,
                             uint32_t block, uint32_t longest, uint32_t shortest, const uint8_t* block_orientation,
                             uint32_t gr, uint32_t gc, const uint8_t* coherence, uint8_t* period_map,
                             uint8_t* frequency_cells, uint8_t* orientation_cells, kv_alloc_fn alloc = nullptr);

// The same, one window at a time as first written: the reference of the
// tests (same outputs and statuses).
kv_status kv_minutiae_pass_a_plain(const uint8_t* raster, const uint8_t* mask, uint32_t rows, uint32_t columns,
                                   uint32_t block, uint32_t longest, uint32_t shortest,
                                   const uint8_t* block_orientation, uint32_t gr, uint32_t gc,
                                   const uint8_t* coherence, uint8_t* period_map, uint8_t* frequency_cells,
                                   uint8_t* orientation_cells, kv_alloc_fn alloc = nullptr);

// The same estimator on 16 x 16 windows of a halved (reduced or scale-2)
// raster, without mask: its periods come out twice as long as measured, in
// pixels of the 500-dots-per-inch scale, and the limits apply to them.
kv_status kv_minutiae_pass_b(const uint8_t* raster, uint32_t rows, uint32_t columns, uint32_t block,
                             uint32_t longest, uint32_t shortest, const uint8_t* block_orientation, uint32_t gr,
                             uint32_t gc, const uint8_t* coherence, uint8_t* period_map, uint8_t* frequency_cells,
                             uint8_t* orientation_cells, kv_alloc_fn alloc = nullptr);

// The window statistics of the estimators (for tests): pixels of the
// size x size window at (top, left) inside the raster, those that count
// (mask bit 7, or all without a mask), their sum and sum of squares, into
// out[0..3]; `plain` takes the pixel-by-pixel form, otherwise the one the
// estimators use.
void kv_window_stats(const uint8_t* raster, const uint8_t* mask, uint32_t rows, uint32_t columns, int64_t top,
                     int64_t left, int64_t size, bool plain, int64_t out[4]);

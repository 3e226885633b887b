// Block orientation field of the minutiae extractor and its relatives.
//
// Orientation bytes count 256 units to half a turn and come out in 64..191:
// the ridge runs along the byte angle 64 - o (y axis up), so 128 (the same
// as 0) means vertical ridges and 64 horizontal ones. Coherence bytes are
// 0..255, 0 for background blocks and blocks with too few gradient samples.
#pragma once

#include <cstdint>

#include "core/kv_work_mem.h"

// Per block of B x B pixels (grid gr x gc, block map non-zero for
// foreground): the structure tensor (pre-smoothed at scale 1), the
// coherence (from the block and its eight neighbours when the block alone
// is below 128), the doubled-angle vector smoothed twice (the second time
// only where the smoothed coherence is at most 95) and the orientation;
// the coherence map is smoothed last. The orientation grid, when given,
// receives the doubled angle of each block before smoothing (0 for
// background). 0; 9 when work memory is short; a filter's status.
kv_status kv_orient_field(const uint8_t* raster, uint32_t rows, uint32_t columns, const uint8_t* block_map,
                          uint8_t* orientation, uint8_t* coherence, uint32_t gr, uint32_t gc, uint32_t block,
                          uint8_t* grid_cells, uint32_t scale, kv_alloc_fn alloc = nullptr);

// The block coherence alone: pre-smoothed tensor, coherence of each
// foreground block with enough gradient samples (0 elsewhere), then the
// 3 x 3 box mean of the map.
kv_status kv_orient_block_field(const uint8_t* raster, uint32_t rows, uint32_t columns, uint8_t* coherence,
                                const uint8_t* block_map, uint32_t gr, uint32_t gc, uint32_t block,
                                kv_alloc_fn alloc = nullptr);

// Straightens isolated outliers of an orientation map (codes 0..127, row
// stride given): a pixel whose two opposite neighbours, left and right
// (else up and down), lie within 16 of each other and which differs from
// their mean by more than 20 takes that mean. Neighbour pairs reaching
// outside the map are not used. Reads a copy; 9 when it cannot be made.
kv_status kv_orient_smooth_row(uint8_t* orientation, uint32_t rows, uint32_t columns, uint32_t stride,
                               kv_alloc_fn alloc = nullptr);

// Fills the cells of weight 0 pass by pass from the cells of non-zero weight
// among their eight neighbours (factor 2 for side neighbours, 1 for
// diagonal ones, as the grid stood before the pass): the weight becomes the
// factor-weighted mean weight, the orientation (codes of 128 to half a turn)
// half the angle of the summed doubled-angle vectors scaled by factor and
// weight, and the value the mean weighted the same way. Stops when a pass
// fills nothing or no gap is left. 0; 9 when the snapshot cannot be made.
kv_status kv_region_fill(uint8_t* orientation, uint8_t* weight, uint8_t* value, uint32_t rows, uint32_t columns,
                         kv_alloc_fn alloc = nullptr);

// Removal of row, column and block offsets (stripes and blocky read-out
// artefacts) from 8-bit rasters, and the test for block artefacts.
#ifndef KV_OFFSETS_H
#define KV_OFFSETS_H

#include <cstdint>

#include "core/kv_work_mem.h"

// Copies src to dst, then pulls every block of B pixels of a row toward its
// surroundings: its mean step t against the pixels left and right of it
// (weighted B/2, at least 1) and above and below it is formed for all blocks,
// then (3 t) / 4 is subtracted from each block's pixels (clamped to 0..255).
// Iterations repeat, at most 8, while the sum of |t| shrinks by at least one
// grey level per block. Pixels beyond the last whole block of a row do not
// change. 14 when B is 0, or when a raster of one row has fewer than two
// blocks (nothing to compare a block with); 9 when the offset map cannot be
// allocated. The destination may be the source.
kv_status kv_raster_remove_offsets(const uint8_t* src, uint32_t rows, uint32_t width, uint32_t B, uint8_t* dst,
                                   kv_alloc_fn alloc = nullptr);

// One block per row, in place: removes horizontal stripes. 14 when cols < 1
// or rows < 2.
kv_status kv_raster_flatten_rows(uint8_t* raster, uint32_t rows, uint32_t cols, kv_alloc_fn alloc = nullptr);
// One block per column, in place (through a quarter turn): removes vertical
// stripes. 14 when rows < 1 or cols < 2; 9 when the work raster cannot be
// allocated.
kv_status kv_raster_flatten_columns(uint8_t* raster, uint32_t rows, uint32_t cols, kv_alloc_fn alloc = nullptr);
// Blocks of B along the rows. 14 when B < 1 or B > cols.
kv_status kv_raster_flatten_row_blocks(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t B, uint8_t* dst,
                                       kv_alloc_fn alloc = nullptr);
// Blocks of B along the columns. 14 when B < 1 or B > rows.
kv_status kv_raster_flatten_column_blocks(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t B,
                                          uint8_t* dst, kv_alloc_fn alloc = nullptr);

// Sets flag to 1 when the steps between neighbouring pixels of a row that lie
// on block boundaries (every B-th) are on average more than 19/16 of the
// others: (16 boundary (B - 1)-weighted) / (interior + 1) > 19; else 0.
// 14 (flag 0) when flag is null, mode is not 1, B < 2, cols < B or rows < 1.
kv_status kv_raster_blockiness_rows(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t B, uint32_t mode,
                                    uint8_t* flag);
// The same along the columns (through a quarter turn): 14 when rows < B;
// 9 when the work raster cannot be allocated.
kv_status kv_raster_blockiness(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t B, uint32_t mode,
                               uint8_t* flag, kv_alloc_fn alloc = nullptr);

#endif

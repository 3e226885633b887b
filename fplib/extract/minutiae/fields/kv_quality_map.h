// Per-pixel quality of the working raster from the block coherence, and the
// zonal quality grid sampled from it over the input image.
#pragma once

#include <cstdint>

#include "core/formats/kv_minutiae_record.h"
#include "core/kv_work_mem.h"

// Median-filters a copy of the coherence map, up-samples it to rows x
// columns pixels with a one-cell border of 0, maps each value v to
// (v * 99 >> 8) + 1 (1..100) and sets the pixels of background blocks to 0.
// 0; 9 when work memory is short; a filter's status.
kv_status kv_quality_map(const uint8_t* coherence, const uint8_t* block_map, uint32_t gr, uint32_t gc,
                         uint32_t block, uint8_t* quality, uint32_t rows, uint32_t columns,
                         kv_alloc_fn alloc = nullptr);
// The map as first written, block column by block column: the reference of
// the equality test.
kv_status kv_quality_map_plain(const uint8_t* coherence, const uint8_t* block_map, uint32_t gr, uint32_t gc,
                               uint32_t block, uint8_t* quality, uint32_t rows, uint32_t columns,
                               kv_alloc_fn alloc = nullptr);

// Lays (input rows / cell height + 1) x (input columns / cell width + 1)
// cells over the input image and gives each cell whose centre falls inside
// the working raster the quality there (working position = input position -
// offset, offsets below 0 taken as 0); the other cells are 0. The map's
// cells are (re)allocated to the grid's size, its counts and cell sizes set.
// 0; 14 for a cell size of 0 or a grid of more than 255 cells a side (map
// unchanged); 9 when the cells cannot be allocated.
kv_status kv_zonal_quality_grid(const uint8_t* quality, uint32_t input_rows, uint32_t input_columns,
                                uint32_t working_rows, uint32_t working_columns, int32_t row_offset,
                                int32_t column_offset, uint32_t cell_height, uint32_t cell_width,
                                kv_cell_map* zonal);

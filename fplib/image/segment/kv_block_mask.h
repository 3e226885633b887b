// Small tests and operations on block masks (one byte per block, 0 for
// background): boundary cells, the centroid of the foreground, whether a
// window around a point lies in the foreground, and copying the foreground
// blocks of an image.
#ifndef KV_BLOCK_MASK_H
#define KV_BLOCK_MASK_H

#include <cstdint>

// Bit that kv_mask_mark_boundary adds to boundary cells.
inline constexpr uint8_t KV_MASK_BOUNDARY = 2;

// Adds KV_MASK_BOUNDARY to every non-zero cell of the first and last row and
// column and to every non-zero inner cell with a zero 4-neighbour.
void kv_mask_mark_boundary(uint8_t* mask, uint32_t rows, uint32_t cols);

// 1 when the cell is a boundary cell by a rule that flags enables, else 0:
// with bit 1 (2) a non-zero cell on the map's frame or with a zero
// 4-neighbour; with bit 2 (4) a zero cell with a non-zero 4-neighbour.
int kv_mask_cell_is_boundary(const uint8_t* mask, uint32_t rows, uint32_t cols, uint32_t row, uint32_t col,
                             uint32_t flags);

// Centre of the non-zero cells in image pixels: (B sum of rows) / count +
// B/2 and the same for the columns (floor); the image centre (rows / 2,
// cols / 2) when there is none.
void kv_raster_centroid(const uint8_t* map, uint32_t brows, uint32_t bcols, uint32_t B, uint32_t rows,
                        uint32_t cols, uint32_t* row_out, uint32_t* col_out);

// With h = (size + 4) / scale: 1 when h < row < rows - 1 - h, h < col <
// cols - 1 - h and the mask cells (of rows of cols / B cells) under the four
// points h pixels left, right, above and below the point are non-zero;
// otherwise 0 (also for a scale of 0). point holds the row, then the column.
int kv_block_window_inside(const uint32_t* point, const uint8_t* mask, uint32_t B, uint32_t size, uint32_t rows,
                           uint32_t cols, uint8_t scale);

// Copies every B x B block whose cell is non-zero from source to destination
// (both with the given row stride) and fills the others with 255.
void kv_raster_copy_masked_blocks(const uint8_t* mask, uint32_t brows, uint32_t bcols, uint32_t B,
                                  const uint8_t* source, uint32_t unused, uint32_t stride, uint8_t* destination);

#endif

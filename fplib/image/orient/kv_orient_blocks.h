// Block orientation fields: the gradient tensor of square blocks, from which
// every block orientation estimate starts, and the block coherence (how well
// the gradients of a block agree on one direction, 0..255).
//
// Block (i, j) of a grid of block rows x block columns covers rows
// i * block .. i * block + block - 1 and columns j * block .. j * block +
// block - 1; pixels of a grid that reaches past the image are left out.
// Outputs hold one entry per block, rows of blocks first.
#ifndef KV_ORIENT_BLOCKS_H
#define KV_ORIENT_BLOCKS_H

#include <cstdint>

#include "core/kv_work_mem.h"

// Per block, the means of gx * gy, gx^2 and gy^2 (Sobel gradients of
// kv_raster_gradients) over the pixels with gx^2 + gy^2 > 255, and the number
// of such pixels; all four are 0 for a block without one. The means truncate
// toward zero. With a block mask (one byte a block, 0 background) a block's
// window loses its outermost row or column on each side whose edge neighbour
// is background; neighbours outside the grid do not count as background.
// A smoothing flag of exactly 1 takes the gradients of the image's 3x3 box
// mean instead of the image itself. The image is not changed.
// 0; 9 when work memory cannot be allocated; a failing mean filter's status.
kv_status kv_orient_block_tensor(const uint8_t* image, uint32_t rows, uint32_t cols, const uint8_t* block_mask,
                                 uint32_t block_rows, uint32_t block_cols, uint32_t block, int32_t* sxy,
                                 int32_t* sxx, int32_t* syy, int16_t* count, int32_t smoothing,
                                 kv_alloc_fn alloc = nullptr);

// The same tensor computed the plain way (whole-image gradient planes, a
// branch per pixel): the reference of the tests, same results and statuses.
kv_status kv_orient_block_tensor_plain(const uint8_t* image, uint32_t rows, uint32_t cols,
                                       const uint8_t* block_mask, uint32_t block_rows, uint32_t block_cols,
                                       uint32_t block, int32_t* sxy, int32_t* sxx, int32_t* syy, int16_t* count,
                                       int32_t smoothing, kv_alloc_fn alloc = nullptr);

// Coherence of one block tensor: floor(r * 255 / (sxx + syy)) with r the
// rounded root of (sxx - syy)^2 + (2 sxy)^2; 0 when sxx + syy < 1. The
// truncated means can put r a little above sxx + syy for a perfectly
// coherent block, so the result is held at 255.
uint8_t kv_orient_tensor_coherence(int32_t sxy, int32_t sxx, int32_t syy);

// One coherence byte per block from the block tensor (same mask, grid, block
// and smoothing flag); a block whose strong-gradient count does not exceed
// floor(block^2 * 5 / 100) gets 0, and so does a background block (0 in the
// mask) when background_zero is set. The map is then smoothed in place with
// the 3x3 box mean. 0; 9 when work memory cannot be allocated; the status
// of a failing tensor or mean filter.
kv_status kv_orient_block_coherence(const uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* coherence,
                                    const uint8_t* block_mask, uint32_t block_rows, uint32_t block_cols,
                                    uint32_t block, int32_t smoothing, kv_alloc_fn alloc = nullptr,
                                    bool background_zero = false);

#endif

// The block measurements behind the finger image quality: the test whether
// the centre of an image holds finger texture, the condition figure (the
// share of bright pixels inside the finger), and the quality and foreground
// area from the coherence of the foreground blocks.
#ifndef KV_QUALITY_BLOCKS_H
#define KV_QUALITY_BLOCKS_H

#include <cstdint>

#include "core/kv_work_mem.h"

// 1 when the centre of the image holds texture: a region of at most
// (256 / scale) x (192 / scale) pixels cut from the centre, median filtered
// (and, at scale 1, twice box filtered), has an average variance above 20
// over its blocks of 16 / scale. 0 otherwise, also for a region smaller than
// one block and when work memory runs out.
int kv_quality_block_stats_ex(const uint8_t* pixels, uint32_t rows, uint32_t cols, uint32_t scale,
                              kv_alloc_fn alloc = nullptr);
int kv_quality_block_stats(const uint8_t* pixels, uint32_t rows, uint32_t cols);

// Share (0..100) of the pixels at 128 or above, after a 3x3 median and a
// 5 percent stretch, in the interior foreground blocks: blocks off the map's
// frame whose own cell and four side neighbours are foreground. 0 when there
// are none. 0; 9 (condition 0) when work memory runs out.
kv_status kv_quality_condition(const uint8_t* pixels, uint32_t rows, uint32_t cols, uint32_t block_rows,
                               uint32_t block_cols, uint32_t block, const uint8_t* foreground, uint8_t* condition,
                               kv_alloc_fn alloc = nullptr);

// Quality 1..100 from the foreground blocks' coherence (0..255, computed from
// the image when no map is given, smoothed at scale 1): each block scores
// floor(c * 99 / 256) + 1 and the average score maps 30 to 0 and 90 to 100.
// The area counts the foreground blocks' pixels scaled from the block grid to
// the uncropped size. Both are 0 without foreground. 0; a failing coherence
// map's status (both outputs 0).
kv_status kv_quality_from_blocks(const uint8_t* pixels, uint32_t rows, uint32_t cols, uint32_t block_rows,
                                 uint32_t block_cols, uint32_t block, const uint8_t* foreground,
                                 const uint8_t* coherence, uint32_t uncropped_rows, uint32_t uncropped_cols,
                                 uint8_t* quality, uint32_t* area, uint32_t scale, kv_alloc_fn alloc = nullptr);

#endif

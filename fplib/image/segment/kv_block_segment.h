// Block statistics and the foreground segmentation of 8-bit finger images.
// A block grid of brows x bcols blocks of B x B pixels covers the image; a
// block map holds one value per block, row by row, and a block mask one byte
// per block, 0 for background.
#ifndef KV_BLOCK_SEGMENT_H
#define KV_BLOCK_SEGMENT_H

#include <cstdint>

#include "core/kv_work_mem.h"

// Mean (floor) of every B x B block; cols is the image's row stride, the
// row count is not read.
void kv_raster_block_mean(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t B, uint32_t brows,
                          uint32_t bcols, uint8_t* means);

// Variance of every block about its given mean, sampled on the pixels whose
// row and column offsets inside the block are even: the sum of squared
// differences divided by ceil(B/2)^2 (floor).
void kv_raster_block_variance(const uint8_t* image, uint32_t rows, uint32_t cols, const uint8_t* means, uint32_t B,
                              uint32_t brows, uint32_t bcols, uint16_t* variances);

// Block k (0-based) of n that tile length = n b + r pixels (r < n): the
// left-over r pixels are spread so that blocks are b or b + 1 long.
struct kv_block_span {
    uint32_t start;
    uint32_t length;
};
kv_block_span kv_block_span_of(uint32_t k, uint32_t n, uint32_t b, uint32_t r);

// Foreground mask (0/1 per block) of an image of exactly brows B x bcols B
// pixels: the image is halved (or, for kv_raster_segment_blocks_ex with halve
// other than 1, taken at full size) and stretched to mean 127 and deviation
// 80; a block is foreground when its mean lies below the iterative threshold
// of the block means, or its gradient strength above that of the gradient
// strengths (at most 128). The mask is then cleaned up (kv_block_mask_cleanup)
// and its status returned. 14 when the image is not the block grid or the
// grid is empty or has a side above 255 blocks; 9 when work memory runs out.
kv_status kv_raster_segment_blocks(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t brows,
                                   uint32_t bcols, uint32_t B, uint8_t* mask);
kv_status kv_raster_segment_blocks_ex(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t brows,
                                      uint32_t bcols, uint32_t B, uint8_t* mask, int32_t halve,
                                      kv_alloc_fn alloc = nullptr);

#endif

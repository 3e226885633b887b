// Short-time Fourier ridge enhancement. The image is cut into overlapping
// blocks; each block is transformed once, and every pixel of the block's
// centre is filtered with the band-pass of its own local ridge period and
// direction (kv_stft_bank.h) and written out as a signed ridge signal around
// 0 (dark ridges negative). Pixels sharing a filter share one inverse
// transform. Blocks outside the block mask are skipped and stay 0.
//
// Common arguments: an 8-bit image of rows x cols; period (ridge period in
// pixels) and orientation (byte angle of the ridge frequency direction, 0
// along the horizontal frequency axis, 64 along the vertical one with rows
// counted downwards) maps of the same size; the block mask, mask_rows x
// mask_cols cells of cell x cell pixels, non-zero for foreground; the
// destination, rows x cols signed bytes, which may not be the source.
// Statuses: 0; 2 for a missing pointer, a zero cell size, a step other than
// 1 or 2 or a destination that is the source; 9 when work memory cannot be
// allocated (nothing is left allocated; the destination may be cleared).
#ifndef KV_STFT_ENHANCE_H
#define KV_STFT_ENHANCE_H

#include <cstdint>

#include "core/kv_work_mem.h"

// 16-point blocks sampled every step pixels (1 or 2): blocks of 16 samples
// at a spacing of step pixels, whose 8 x 8 centre samples cover 8 step x
// 8 step pixels. With step 2 the image is first smoothed (3x3 binomial) and
// the destination, written on even rows and columns only, is completed by
// interpolation. quality is not used and may be null.
kv_status kv_enhance_stft16(const uint8_t* src, uint32_t rows, uint32_t cols, const uint8_t* period,
                            const uint8_t* orientation, const uint8_t* block_mask, const uint8_t* quality,
                            uint32_t mask_rows, uint32_t mask_cols, uint32_t cell, int8_t* dst, int32_t step,
                            kv_alloc_fn alloc = nullptr);

// 32-point blocks at every pixel, 16 x 16 centres. The quality map (1..100)
// sets how often a pixel's filter is applied: three times below 31, twice
// up to 75, once from 76.
kv_status kv_enhance_stft32(const uint8_t* src, uint32_t rows, uint32_t cols, const uint8_t* period,
                            const uint8_t* orientation, const uint8_t* block_mask, const uint8_t* quality,
                            uint32_t mask_rows, uint32_t mask_cols, uint32_t cell, int8_t* dst,
                            kv_alloc_fn alloc = nullptr);

// The plain forms of the two (every block sample bounds-tested, the gain
// products built for the baseline only): the same outputs, for tests.
kv_status kv_enhance_stft16_plain(const uint8_t* src, uint32_t rows, uint32_t cols, const uint8_t* period,
                                  const uint8_t* orientation, const uint8_t* block_mask, const uint8_t* quality,
                                  uint32_t mask_rows, uint32_t mask_cols, uint32_t cell, int8_t* dst, int32_t step,
                                  kv_alloc_fn alloc = nullptr);
kv_status kv_enhance_stft32_plain(const uint8_t* src, uint32_t rows, uint32_t cols, const uint8_t* period,
                                  const uint8_t* orientation, const uint8_t* block_mask, const uint8_t* quality,
                                  uint32_t mask_rows, uint32_t mask_cols, uint32_t cell, int8_t* dst,
                                  kv_alloc_fn alloc = nullptr);

#endif

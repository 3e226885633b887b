// Block-adaptive normalisation: every foreground block of an 8-bit image is
// stretched to a target mean and deviation against smoothed block statistics,
// so that bright and dark, flat and contrasty parts of a finger come out
// alike. Background blocks become white (255). The destination may be the
// image itself.
#ifndef KV_BLOCK_FILTER_H
#define KV_BLOCK_FILTER_H

#include <cstdint>

#include "core/kv_work_mem.h"

// Block means M, smoothed under the mask and upscaled by B into the mean
// image U; block variances about the smoothed M, smoothed under the mask,
// then by the 3x3 box mean, and raised to at least 100; then the block
// stretch. 0; 9 when work memory runs out, before anything is written; 14
// when the block grid does not fit the image.
kv_status kv_raster_block_filter(const uint8_t* image, uint32_t rows, uint32_t cols, const uint8_t* mask,
                                 uint32_t B, uint32_t brows, uint32_t bcols, uint8_t target_mean,
                                 uint32_t target_dev, uint8_t* dst, kv_alloc_fn alloc = nullptr);

// The variant that repairs the finger's boundary: background blocks take the
// foreground's mean M and V, the boundary cells of the mask are marked (the
// caller's mask changes) and take the mean M and V of their unmarked
// neighbours away from the map's frame (255 for both without one); M and V
// are then binomially smoothed, with no lower limit on V. 0; 9 when work
// memory runs out (the destination is not written, the mask may already be
// marked), also inside a smoothing step; 14 as above.
kv_status kv_raster_block_filter_ex(const uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* mask, uint32_t B,
                                    uint32_t brows, uint32_t bcols, uint8_t target_mean, uint32_t target_dev,
                                    uint8_t* dst, kv_alloc_fn alloc = nullptr);

// Writes the destination block by block: background blocks 255; in a
// foreground block with variance v the gain of q = ((d^2 mod 2^16) << 8) / v
// (0 for v = 0), and every pixel p against m, the mean image's value at its
// place: min(255, mean + (((p - m) g) >> 5)) above m, else mean - (((m - p)
// g) >> 5) or 0 when negative.
void kv_raster_block_stretch_apply(const uint8_t* image, uint32_t rows, uint32_t cols, const uint8_t* mask,
                                   uint32_t B, uint32_t brows, uint32_t bcols, uint8_t target_mean,
                                   uint32_t target_dev, const uint8_t* mean_image, const uint16_t* variances,
                                   uint8_t* dst);
// The same cell by cell and pixel by pixel: the reference of the equality test.
void kv_raster_block_stretch_apply_plain(const uint8_t* image, uint32_t rows, uint32_t cols, const uint8_t* mask,
                                         uint32_t B, uint32_t brows, uint32_t bcols, uint8_t target_mean,
                                         uint32_t target_dev, const uint8_t* mean_image,
                                         const uint16_t* variances, uint8_t* dst);

#endif

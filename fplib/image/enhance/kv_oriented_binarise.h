// Binarisation of a signed ridge signal against its local mean along a given
// direction.
#ifndef KV_ORIENTED_BINARISE_H
#define KV_ORIENTED_BINARISE_H

#include <cstdint>

#include "core/kv_kit.h"

// For every pixel (y, x), with a its byte angle and L = its length >> 1, the
// mean (truncated toward zero) of the image at (y + ((t sin a) >> 14),
// x + ((t cos a) >> 14)) for t = -L..L, over the positions inside the image
// (Q14 sine and cosine, shifts rounding down). A pixel at or above its mean
// gets 1 in at_or_above and 0 in below, otherwise the reverse. Then every
// zero cell of the block mask (mask_rows x mask_cols cells of cell x cell
// pixels) sets both maps to 1 over its pixels. All maps are rows x cols.
// 0, or 2 for a missing pointer or a zero cell size.
kv_status kv_raster_oriented_average(const int8_t* image, uint32_t rows, uint32_t cols, const uint8_t* angle,
                                     const uint8_t* length, const uint8_t* block_mask, uint32_t mask_rows,
                                     uint32_t mask_cols, uint32_t cell, uint8_t* at_or_above, uint8_t* below);

#endif

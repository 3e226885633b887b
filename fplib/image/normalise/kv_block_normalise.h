// Block-based raster operations beside the image quality rating: block
// minimum and maximum maps, two contrast normalisations driven by block
// statistics, the finger-presence picture and the fill of an image's
// background from the grey values along the border of its foreground.
//
// Rasters are 8-bit, rows x columns, row-major; block maps hold one byte per
// block, rows of blocks first; a foreground map or mask is non-zero for
// foreground. Gains are in 1/32 as in kv_stretch.h.
#ifndef KV_BLOCK_NORMALISE_H
#define KV_BLOCK_NORMALISE_H

#include <cstdint>

#include "core/kv_kit.h"
#include "core/kv_work_mem.h"

// Gain of a stretch from variance v to deviation d: kv_stretch_gain of
// q = (d^2 << 8) / v, formed in 64 bits and held below 2^24 (the largest q the
// gain's square root takes), so that large deviations over near-flat blocks
// give the largest gain instead of wrapping. 0 when v is 0.
uint32_t kv_normalise_gain(uint64_t d2, uint64_t v);

// Per-block minimum (starting at 255) and maximum (starting at 0) of the
// nb_r x nb_c blocks of block x block pixels; only the maps given are
// filled. 14 (nothing written) for a null raster, both maps null, or a grid
// larger than the raster.
kv_status kv_raster_block_minmax(const uint8_t* raster, uint32_t rows, uint32_t cols, uint32_t block, uint32_t nb_r,
                                 uint32_t nb_c, uint8_t* min_map, uint8_t* max_map);

// Stretches the whole raster about the foreground blocks' mean M (mean of
// their block means) with the gain from their mean block variance V to the
// target deviation, centred at (target mean + M) >> 1. With no foreground
// block M = V = 0 and the gain is 0. out may be the raster. 14 for a null
// argument or a grid larger than the raster, 9 without memory (nothing
// written).
kv_status kv_raster_normalise_masked(const uint8_t* raster, uint32_t rows, uint32_t cols, const uint8_t* foreground,
                                     uint32_t block, uint32_t nb_r, uint32_t nb_c, uint8_t target_mean,
                                     uint32_t target_dev, uint8_t* out, kv_alloc_fn alloc = nullptr);

// Stretches the raster about the mean of its textured 8 x 8 blocks (block
// variance above 256) to a target deviation between the low and the high
// one, chosen from their variance (low below 500, high above 2500, linear
// between). Without textured blocks the target mean is pivot and centre and
// the variance is taken as low^2. A high deviation below the low one counts
// as the low one. Needs no work memory and cannot fail.
void kv_raster_normalise_adaptive(const uint8_t* raster, uint32_t rows, uint32_t cols, uint8_t target_mean,
                                  uint32_t low_dev, uint32_t high_dev, uint8_t* out);

// Finger-presence picture: the raster cropped to whole blocks of 12, tested
// for finger texture; without a finger the out raster (out_rows x
// out_cols) is 255 everywhere, with one it gets the cropped raster
// segmented, 3x3-mean smoothed, normalised on its foreground to mean 150 and
// deviation 300 and resized. 0; the failing step's status (crop, segment,
// mean filter) with the out raster untouched.
kv_status kv_quality_evaluate_presence(const uint8_t* pixels, uint32_t rows, uint32_t cols, uint32_t out_rows,
                                       uint32_t out_cols, uint8_t* out, kv_alloc_fn alloc = nullptr);

// Background fill: every background pixel (mask 0) gets the grey level of
// the foreground border nearest to it, taken on cells of 8 x 8 pixels (the
// largest border grey per cell, grown outward cell by cell, 3x3 smoothed and
// upscaled), and the seam next to the foreground is smoothed with a 3x3
// mean. out may be the raster. 14 for a null argument or a cell grid of more
// than 255 cells a side, 9 without memory, a mean filter's failure.
kv_status kv_quality_block_maps8(const uint8_t* raster, uint16_t rows, uint16_t cols, const uint8_t* mask,
                                 uint8_t* out, kv_alloc_fn alloc = nullptr);

#endif

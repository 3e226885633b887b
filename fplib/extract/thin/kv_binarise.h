// Two-level maps of the enhanced ridge signal (signed bytes, ridges low):
// the ridge map marks the pixels below their block's threshold, the valley
// map the pixels at or above it. In both maps 0 is an object pixel of the
// map's class and 1 everything else; outside the foreground both hold 1.
#pragma once

#include <cstdint>

#include "core/kv_work_mem.h"

// Threshold of one B x B block (row stride `columns`): the signed value of
// the first histogram bin at which the running count times 100, divided by
// B^2, exceeds the percentile; 127 when no bin does.
int8_t kv_block_percentile_threshold(const int8_t* block, uint32_t columns, uint32_t B, uint32_t percentile);

// Block-percentile binarisation: every foreground block (block map non-zero)
// gets its percentile threshold, background blocks 0; the threshold map is
// smoothed with the 3 x 3 binomial filter and splits the pixels of the
// foreground blocks. Partial blocks past the block grid stay 1 in both maps.
// The quality map is accepted and not read. 0; 9 when the threshold map
// cannot be allocated; the smoothing's status.
kv_status kv_minutiae_binarise(const int8_t* image, const uint8_t* quality, uint32_t rows, uint32_t columns,
                               const uint8_t* block_map, uint32_t B, uint32_t percentile, uint8_t* ridge,
                               uint8_t* valley, kv_alloc_fn alloc = nullptr);
// The binarisation as first written, block by block: the reference of the
// equality test.
kv_status kv_minutiae_binarise_plain(const int8_t* image, const uint8_t* quality, uint32_t rows, uint32_t columns,
                                     const uint8_t* block_map, uint32_t B, uint32_t percentile, uint8_t* ridge,
                                     uint8_t* valley, kv_alloc_fn alloc = nullptr);

// Sets a frame of the given widths to 1 in both maps: the first `top` and
// the last `bottom` rows over their whole width, and in the rows between
// the first `left` and the last `right` columns.
void kv_minutiae_binary_frame(uint8_t* ridge, uint8_t* valley, uint32_t rows, uint32_t columns, uint32_t left,
                              uint32_t right, uint32_t top, uint32_t bottom);

// Removes single-pixel irregularities: two sweeps over the interior (top
// down left to right, then bottom up right to left) flip a pixel in both
// maps when its quality is above 15 and its ridge-map value differs from
// more than two of its west, east, north and south neighbours as they stand
// at that moment.
void kv_minutiae_binary_cleanup(uint8_t* ridge, uint8_t* valley, const uint8_t* quality, uint32_t rows,
                                uint32_t columns);

// The plain form of the clean-up, pixel by pixel throughout: the same maps,
// for tests.
void kv_minutiae_binary_cleanup_plain(uint8_t* ridge, uint8_t* valley, const uint8_t* quality, uint32_t rows,
                                      uint32_t columns);

// Two simpler binarisations kept beside the block one; the pipeline does
// not use them. Only pixels of quality above 15 take part; both maps start
// at 1 and a pixel below its threshold becomes a ridge object, any other a
// valley object.
//
// One threshold for the image: the mean of the taking part pixels
// (truncated toward zero; 0 when there are none), which is returned.
int32_t kv_minutiae_binarise_pixel(const int8_t* image, const uint8_t* quality, uint32_t rows, uint32_t columns,
                                   uint8_t* ridge, uint8_t* valley);

// A threshold per pixel: per B x B block the mean of the taking part
// pixels, 127 for a block without any; such a block takes the mean of the
// measured blocks among the rows and columns from two before it to one
// after it (clamped; read from the measured means), 0 when there are none;
// the block means are smoothed with the 3 x 3 binomial filter and
// up-sampled bilinearly to pixels. 0; 9 when work memory is short.
kv_status kv_minutiae_binarise_decimated(const int8_t* image, const uint8_t* quality, uint32_t rows,
                                         uint32_t columns, uint32_t B, uint8_t* ridge, uint8_t* valley,
                                         kv_alloc_fn alloc = nullptr);

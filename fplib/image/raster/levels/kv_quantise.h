// Reduction of images to few grey levels or two classes: the recursive
// mean-split quantiser and the local majority vote against a value.
#ifndef KV_QUANTISE_H
#define KV_QUANTISE_H

#include <cstdint>

#include "core/kv_work_mem.h"

// Histogram tables of the quantiser: cumulative counts N(i) (pixels <= i),
// cumulative moments M(i) = sum of j h(j) for 1 <= j <= i, and the output
// label of every grey value.
struct kv_quantise_tables {
    uint64_t count[256];
    uint64_t moment[256];
    uint8_t label[256];
};

// Splits the grey values above lo up to hi at their mean m: labels m + 1 ..
// hi get bit b; then, down to bit 2, each part is split again with the next
// lower bit. An interval without pixels (or empty) is left alone.
void kv_raster_quantise_refine(kv_quantise_tables* tables, uint32_t b, uint32_t lo, uint32_t hi);

// Every pixel becomes the label of its grey value: the values above the mean
// of the non-zero pixels get 128, and both halves are refined six levels deep
// (bits 6 down to 2), so the outputs are multiples of 4. An image of zeros
// stays zero. The destination may be the source. 9 when the tables cannot
// be allocated, before anything is written.
kv_status kv_raster_quantise_mean_split(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst,
                                        kv_alloc_fn alloc = nullptr);

// dst = 0 where more than L / 255 of the (2r + 1)^2 window (clipped to the
// raster) lies below value, L = ((100 - p) * 255) / 100; 255 elsewhere.
// Always 0.
kv_status kv_raster_local_majority(const uint16_t* src, uint32_t rows, uint32_t cols, uint32_t r, int32_t value,
                                   int32_t p, uint8_t* dst);
// The same with the window's columns added one step at a time: the
// reference of the equality test.
kv_status kv_raster_local_majority_plain(const uint16_t* src, uint32_t rows, uint32_t cols, uint32_t r, int32_t value,
                                         int32_t p, uint8_t* dst);

#endif

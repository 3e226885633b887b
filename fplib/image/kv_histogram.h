// Grey-level histograms of 8-bit rasters and the statistics and thresholds
// taken from them. A raster is the address of its first pixel, a row count
// and a column count; rows follow each other without gaps. Histograms are
// 256 unsigned 32-bit counts indexed by grey value and live on the stack:
// nothing here allocates.
#ifndef KV_HISTOGRAM_H
#define KV_HISTOGRAM_H

#include <cstdint>

constexpr int KV_HISTOGRAM_BINS = 256;

// Clears the 256 counts, then counts every pixel.
void kv_raster_histogram(const uint8_t* raster, uint32_t rows, uint32_t cols, uint32_t* histogram);
// Clears 2^k counts, then counts the top k bits of every pixel; k above 8
// does nothing.
void kv_raster_histogram_bits(const uint8_t* raster, uint32_t rows, uint32_t cols, uint32_t k, uint32_t* counts);

// Mean grey value (floor); total is the number of counted pixels, not 0.
uint32_t kv_histogram_mean(const uint32_t* histogram, uint32_t total);
// Variance about m (floor); total not 0.
uint32_t kv_histogram_spread(const uint32_t* histogram, uint32_t m, uint32_t total);
// floor(sqrt(16 * spread)) / 4: the deviation about m in quarter steps, floored.
uint32_t kv_histogram_deviation(const uint32_t* histogram, uint32_t m, uint32_t total);

// Contrast limits: the grey values where p percent of the pixels lie below
// low and p percent above high, with low < high always. A p above 99 leaves
// both outputs as they were.
void kv_histogram_contrast_limits(const uint32_t* histogram, uint32_t p, uint8_t* low, uint8_t* high);
void kv_histogram_percentiles(const uint8_t* raster, uint32_t rows, uint32_t cols, uint32_t p, uint8_t* low,
                              uint8_t* high);

// Two-class threshold iterated from start until it moves by less than 3,
// weighted 4:1 toward the darker class mean.
uint8_t kv_histogram_iterative_threshold(const uint8_t* raster, uint32_t rows, uint32_t cols, uint8_t start);

// Histogram equalisation of n bytes in place; n of 0 or less does nothing.
void kv_histogram_equalise(uint8_t* buffer, int32_t n);

#endif

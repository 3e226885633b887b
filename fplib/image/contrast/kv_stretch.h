// Point operations that bring an 8-bit image to a known grey-level
// distribution: the mean/deviation stretch and its variant with given
// statistics, the stretches between histogram limits, lightening and
// darkening. Source and destination have the same size and may be the same
// buffer; nothing here allocates.
//
// Gains are unsigned factors in 1/32: a gain of 32 keeps grey-level
// differences as they are.
#ifndef KV_STRETCH_H
#define KV_STRETCH_H

#include <cstdint>

#include "core/kv_kit.h"

// Gain from q = (deviation^2 << 8) / variance, about 2 sqrt(q) = 32 d /
// sqrt(v). The square root keeps as many bits of q as it can take: q below
// 2^16 as q << 16, below 2^20 as 4 sqrt(q << 12), else 16 sqrt(q << 8).
// q must stay below 2^24 (a deviation of at most 255).
uint32_t kv_stretch_gain(uint32_t q);

// Maps every grey value x about the pivot m with gain g onto centre c:
// x > m gives min(255, c + (((x - m) g) >> 5)), otherwise c - (((m - x) g)
// >> 5) or 0 when that is negative. lut gets the 256 results.
void kv_stretch_table(uint32_t m, uint32_t c, uint32_t g, uint8_t* lut);

// Stretch about the image's own mean m (histogram mean, floor) with the gain
// of q = (d^2 << 8) / v, v the variance about m (gain 0 for a flat image).
// The output is centred halfway between m and the target mean, (target + m)
// >> 1, so images keep part of their own brightness. d at most 255.
void kv_raster_stretch_mean_dev(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t target_mean,
                                uint32_t target_dev, uint8_t* dst);

// The same with given statistics: pivot the source mean, centre the target
// mean itself, q = (target variance << 8) / source variance (gain 0 when the
// source variance is 0).
void kv_raster_stretch_explicit(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t source_mean,
                                uint8_t target_mean, uint32_t source_var, uint32_t target_var, uint8_t* dst);

// Mean/deviation stretch to 127 and 80 that never writes 255 (it becomes
// 254). The two words after cols are not read.
void kv_raster_normalise127(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t unused1, uint32_t unused2,
                            uint8_t* dst);

// x <= low gives 0, else min(255, ((x - low) 255) / (high - low)), the
// difference of the limits taken as a byte. 14 (nothing written) when high
// is not above low.
kv_status kv_raster_stretch_range(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t low, uint8_t high,
                                  uint8_t* dst);

// The same between the contrast limits of the source's histogram at p
// percent. 14 (nothing written) for p above 99, which has no limits.
kv_status kv_raster_stretch_percentile(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t p, uint8_t* dst);

// v = x - low for x > low, else the below value; out = min(scale, (v scale)
// / (high - low)), all in bytes (scale is the low byte of its word). 14
// (nothing written) when high is not above low.
kv_status kv_raster_stretch_range_scaled(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t low,
                                         uint8_t high, uint8_t below, uint32_t scale, uint8_t* dst);

// Stretch between limits taken from the histogram with every grey value from
// cut up cleared, so that near-white pixels do not count: for p above 99 the
// full range, otherwise the limits at p percent without the rule that keeps
// them apart (equal limits stretch from low - 1 with range 1; both 0 give
// range 1).
void kv_raster_stretch_clipped(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t p, uint8_t cut,
                               uint8_t* dst);

// x + ((255 - x) min(p, 100)) / 100 and x - (x min(p, 100)) / 100.
void kv_raster_lighten(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t p, uint8_t* dst);
void kv_raster_darken(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t p, uint8_t* dst);

#endif

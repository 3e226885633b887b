/*
 * Implements grey-level point operations by building a 256-entry lookup table and mapping every
 * pixel through it with apply_table, so the cost per pixel does not depend on the operation. The
 * mean/deviation stretches take mean and spread from the histogram, turn the wanted deviation into
 * a gain in 1/32 with kv_stretch_gain, and fill the table with kv_stretch_table. The limit
 * stretches find low and high limits and fill the table with limits_table. Lightening and
 * darkening use fixed percentage formulas.
 */
#include "image/contrast/kv_stretch.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/kv_fixed.h"
#include "image/kv_histogram.h"

namespace {

using kv_lut = std::array<uint8_t, 256>;

void apply_table(const uint8_t* src, uint32_t rows, uint32_t cols, const kv_lut& lut, uint8_t* dst)
{
    // Pixel count in size_t, so rows times cols does not wrap in 32 bits.
    const std::size_t n = std::size_t(rows) * cols;
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = lut[src[i]];
}

// x <= low gives 0, else min(limit, ((x - low) scale) / range), the
// difference taken as a byte.
kv_lut limits_table(uint32_t low, uint32_t range, uint32_t scale, uint32_t limit)
{
    // Entries up to low stay 0 from the value-initialisation; with low at 255 or more the loop
    // never runs and the whole table is 0.
    kv_lut lut{};
    for (uint32_t x = low + 1; x < 256; ++x)
        lut[x] = uint8_t(std::min(limit, (((x - low) & 0xFF) * scale) / range));
    return lut;
}

}  // namespace

uint32_t kv_stretch_gain(uint32_t q)
{
    // Each branch keeps the shifted value below 2^32. Since sqrt(q << 12) is sqrt(q << 16)/4, the
    // factor 4 (and 16 for << 8) returns all three branches to the same scale. Example: q 1024
    // gives a gain of about 64, twice the neutral 32.
    if (q < 65536)
        return kv_isqrt_floor_q14(q << 16);
    if (q < 1048576)
        return 4 * kv_isqrt_floor_q14(q << 12);
    return 16 * kv_isqrt_floor_q14(q << 8);
}

void kv_stretch_table(uint32_t m, uint32_t c, uint32_t g, uint8_t* lut)
{
    for (uint32_t x = 0; x < 256; ++x) {
        if (x > m) {
            // Example: m 100, c 120, g 64: x 110 gives 120 + (10·64 >> 5) = 140.
            lut[x] = uint8_t(std::min<uint32_t>(255, c + (((x - m) * g) >> 5)));
        } else {
            const uint32_t drop = ((m - x) * g) >> 5;
            // With the same values, x 90 gives 100; x 30 would drop 140 below 120, so it becomes 0
            // instead of wrapping.
            lut[x] = drop > c ? 0 : uint8_t(c - drop);
        }
    }
}

void kv_raster_stretch_mean_dev(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t target_mean,
                                uint32_t target_dev, uint8_t* dst)
{
    const uint32_t total = rows * cols;
    // Checks the size_t product, because the 32-bit total can wrap to a non-zero value or to zero.
    if (std::size_t(rows) * cols == 0)
        return;
    std::array<uint32_t, KV_HISTOGRAM_BINS> histogram;
    kv_raster_histogram(src, rows, cols, histogram.data());
    const uint32_t m = uint8_t(kv_histogram_mean(histogram.data(), total));
    const uint32_t v = kv_histogram_spread(histogram.data(), m, total);
    // Example: image mean 100 with target 150 gives centre 125, not 150.
    const uint32_t c = (target_mean + m) >> 1;
    // Example: deviation 60 and variance 900 (deviation 30): q = 3600·256/900 = 1024, so the gain
    // is about 64 and differences are doubled.
    const uint32_t g = v ? kv_stretch_gain(((target_dev * target_dev) << 8) / v) : 0;
    kv_lut lut;
    kv_stretch_table(m, c, g, lut.data());
    apply_table(src, rows, cols, lut, dst);
}

void kv_raster_stretch_explicit(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t source_mean,
                                uint8_t target_mean, uint32_t source_var, uint32_t target_var, uint8_t* dst)
{
    const uint32_t g = source_var ? kv_stretch_gain((target_var << 8) / source_var) : 0;
    kv_lut lut;
    kv_stretch_table(source_mean, target_mean, g, lut.data());
    apply_table(src, rows, cols, lut, dst);
}

void kv_raster_normalise127(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t, uint32_t, uint8_t* dst)
{
    kv_raster_stretch_mean_dev(src, rows, cols, 127, 80, dst);
    const std::size_t n = std::size_t(rows) * cols;
    for (std::size_t i = 0; i < n; ++i)
        if (dst[i] == 255)
            dst[i] = 254;
}

kv_status kv_raster_stretch_range(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t low, uint8_t high,
                                  uint8_t* dst)
{
    if (high <= low)
        return KV_ERR_RANGE;
    // Example: low 50, high 150: x 100 gives 127, and x 150 and above give 255.
    apply_table(src, rows, cols, limits_table(low, uint8_t(high - low), 255, 255), dst);
    return KV_OK;
}

kv_status kv_raster_stretch_percentile(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t p, uint8_t* dst)
{
    if (p > 99)
        return KV_ERR_RANGE;
    uint8_t low = 0;
    uint8_t high = 0;
    kv_histogram_percentiles(src, rows, cols, p, &low, &high);
    // The limits always differ; a low above high (p of 50 and more on a
    // sparse histogram) stretches over their difference taken as a byte.
    apply_table(src, rows, cols, limits_table(low, uint8_t(high - low), 255, 255), dst);
    return KV_OK;
}

kv_status kv_raster_stretch_range_scaled(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t low,
                                         uint8_t high, uint8_t below, uint32_t scale, uint8_t* dst)
{
    if (high <= low)
        return KV_ERR_RANGE;
    // Only the low byte of scale is used: 300 acts as 44.
    const uint32_t s = scale & 0xFF;
    const uint32_t range = uint8_t(high - low);
    kv_lut lut;
    for (uint32_t x = 0; x < 256; ++x) {
        // Pixels at or below low take the below value as their offset rather than 0, so they can
        // map above 0.
        const uint32_t v = x > low ? x - low : below;
        lut[x] = uint8_t(std::min(s, ((v & 0xFF) * s) / range));
    }
    apply_table(src, rows, cols, lut, dst);
    return KV_OK;
}

void kv_raster_stretch_clipped(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t p, uint8_t cut,
                               uint8_t* dst)
{
    uint32_t low = 0;
    uint32_t range = 255;
    if (p <= 99) {
        std::array<uint32_t, KV_HISTOGRAM_BINS> histogram;
        kv_raster_histogram(src, rows, cols, histogram.data());
        // Bins from cut up are zeroed, so near-white pixels count neither in the total nor in
        // either limit.
        std::fill(histogram.begin() + cut, histogram.end(), 0u);
        uint32_t total = 0;
        for (uint32_t h : histogram)
            total += h;
        // Example: 10000 counted pixels at p 1 give a threshold of 100; low is the first bin where
        // the running sum passes 100.
        const uint32_t threshold = (total * p) / 100;
        uint32_t high = 0;
        uint32_t running = 0;
        for (uint32_t i = 0; i < 256; ++i) {
            running += histogram[i];
            if (running > threshold) {
                low = i;
                break;
            }
        }
        running = 0;
        // Stops at 1, so high stays 0 when no bin from the top passes the threshold, for example
        // when every pixel was cut.
        for (uint32_t i = 255; i >= 1; --i) {
            running += histogram[i];
            if (running > threshold) {
                high = i;
                break;
            }
        }
        if (low != high) {
            range = uint8_t(high - low);
        } else {
            // Equal limits k give low k - 1 and range 1: every grey from k up becomes 255 and
            // everything below becomes 0.
            range = 1;
            if (low != 0)
                low -= 1;
        }
    }
    apply_table(src, rows, cols, limits_table(low, range, 255, 255), dst);
}

void kv_raster_lighten(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t p, uint8_t* dst)
{
    const uint32_t k = std::min<uint32_t>(p, 100);
    kv_lut lut;
    for (uint32_t x = 0; x < 256; ++x)
        lut[x] = uint8_t(x + ((255 - x) * k) / 100);
    apply_table(src, rows, cols, lut, dst);
}

void kv_raster_darken(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t p, uint8_t* dst)
{
    const uint32_t k = std::min<uint32_t>(p, 100);
    kv_lut lut;
    for (uint32_t x = 0; x < 256; ++x)
        lut[x] = uint8_t(x - (x * k) / 100);
    apply_table(src, rows, cols, lut, dst);
}

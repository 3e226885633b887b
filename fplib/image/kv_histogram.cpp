/*
 * Builds 256-bin grey histograms of 8-bit rasters and derives from them a mean, a variance and
 * deviation about a given mean, clipped contrast limits, an iterated two-class threshold and an
 * equalisation table. The members that take a raster build their histogram on the stack with
 * kv_raster_histogram and pass it on, so every call stands alone.
 */
#include "image/kv_histogram.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/kv_fixed.h"

void kv_raster_histogram(const uint8_t* raster, uint32_t rows, uint32_t cols, uint32_t* histogram)
{
    std::fill_n(histogram, KV_HISTOGRAM_BINS, 0u);
    const uint64_t n = uint64_t{rows} * cols;
    for (uint64_t i = 0; i < n; ++i)
        ++histogram[raster[i]];
}

void kv_raster_histogram_bits(const uint8_t* raster, uint32_t rows, uint32_t cols, uint32_t k, uint32_t* counts)
{
    if (k > 8)
        return;
    // A k of 0 gives a single count, every pixel shifted right by 8; a k of 8 gives the full 256.
    std::fill_n(counts, size_t{1} << k, 0u);
    const uint64_t n = uint64_t{rows} * cols;
    const uint32_t shift = 8 - k;
    for (uint64_t i = 0; i < n; ++i)
        ++counts[raster[i] >> shift];
}

uint32_t kv_histogram_mean(const uint32_t* histogram, uint32_t total)
{
    uint64_t sum = 0;
    for (uint32_t i = 0; i < KV_HISTOGRAM_BINS; ++i)
        sum += uint64_t{i} * histogram[i];
    return uint32_t(sum / total);
}

uint32_t kv_histogram_spread(const uint32_t* histogram, uint32_t m, uint32_t total)
{
    uint64_t sum = 0;
    for (int64_t i = 0; i < KV_HISTOGRAM_BINS; ++i) {
        const int64_t d = i - int64_t{m};
        sum += uint64_t(d * d) * histogram[i];
    }
    return uint32_t(sum / total);
}

uint32_t kv_histogram_deviation(const uint32_t* histogram, uint32_t m, uint32_t total)
{
    // floor(sqrt(16 * spread)) then a shift by 2. The square root of 16 times
    // the spread is taken as a whole so that no spread can overflow it.
    const uint32_t spread = kv_histogram_spread(histogram, m, total);
    return kv_isqrt(uint32_t(std::min<uint64_t>(uint64_t{spread} * 16, UINT32_MAX))) >> 2;
}

void kv_histogram_contrast_limits(const uint32_t* histogram, uint32_t p, uint8_t* low, uint8_t* high)
{
    if (p > 99)
        return;
    uint32_t total = 0;
    for (int i = 0; i < KV_HISTOGRAM_BINS; ++i)
        total += histogram[i];
    // threshold is how many pixels may lie beyond each limit; each scan stops at the first bin
    // whose running count passes it.
    const uint32_t threshold = (total * p) / 100;

    int lo = 0;
    uint32_t running = 0;
    for (int i = 0; i < KV_HISTOGRAM_BINS; ++i) {
        running += histogram[i];
        if (running > threshold) {
            lo = i;
            break;
        }
    }
    int hi = 0;
    running = 0;
    // The downward scan stops at bin 1, so hi stays 0 only when no bin above 0 passes the
    // threshold, as in an all-black raster; the step below then makes the limits 0 and 1.
    for (int i = KV_HISTOGRAM_BINS - 1; i >= 1; --i) {
        running += histogram[i];
        if (running > threshold) {
            hi = i;
            break;
        }
    }
    // Keep the two limits apart so that a stretch between them never divides by 0.
    if (lo == hi) {
        if (hi == 0)
            hi = 1;
        else
            lo = hi - 1;
    }
    *low = uint8_t(lo);
    *high = uint8_t(hi);
}

void kv_histogram_percentiles(const uint8_t* raster, uint32_t rows, uint32_t cols, uint32_t p, uint8_t* low,
                              uint8_t* high)
{
    if (p > 99)
        return;
    std::array<uint32_t, KV_HISTOGRAM_BINS> histogram;
    kv_raster_histogram(raster, rows, cols, histogram.data());
    kv_histogram_contrast_limits(histogram.data(), p, low, high);
}

namespace {
// Mean grey value of the bins [from, to), or fallback when they are empty.
uint32_t class_mean(const uint32_t* histogram, uint32_t from, uint32_t to, uint32_t fallback)
{
    uint64_t weighted = 0;
    uint64_t count = 0;
    for (uint32_t i = from; i < to; ++i) {
        weighted += uint64_t{i} * histogram[i];
        count += histogram[i];
    }
    return count ? uint32_t(weighted / count) : fallback;
}
}  // namespace

uint8_t kv_histogram_iterative_threshold(const uint8_t* raster, uint32_t rows, uint32_t cols, uint8_t start)
{
    std::array<uint32_t, KV_HISTOGRAM_BINS> histogram;
    kv_raster_histogram(raster, rows, cols, histogram.data());
    // Both class means grow with t, so the sequence of thresholds is monotone
    // and ends within 256 steps.
    uint32_t t = start;
    for (;;) {
        // An empty class counts as t, so at t = 0 the dark mean is 0.
        const uint32_t dark = class_mean(histogram.data(), 0, t, t);
        const uint32_t bright = class_mean(histogram.data(), t, KV_HISTOGRAM_BINS, t);
        // From t = 128 with class means 60 and 200, next = (200 + 240) / 5 = 88, a move of 40, so
        // the loop goes on from 88.
        const uint8_t next = uint8_t((bright + 4 * dark) / 5);
        if (std::abs(int{next} - int(t)) < 3)
            return next;
        t = next;
    }
}

void kv_histogram_equalise(uint8_t* buffer, int32_t n)
{
    if (n <= 0)
        return;
    std::array<uint32_t, KV_HISTOGRAM_BINS> histogram;
    kv_raster_histogram(buffer, 1, uint32_t(n), histogram.data());
    std::array<uint8_t, KV_HISTOGRAM_BINS> map;
    int64_t cumulative = 0;
    for (int v = 0; v < KV_HISTOGRAM_BINS; ++v) {
        cumulative += histogram[v];
        // map[v] is the share of pixels at or below v scaled to 255, so the highest present value
        // goes to 255; for the bytes 0, 0, 10, 20 the values 0, 10 and 20 go to 127, 191 and 255.
        map[v] = uint8_t(cumulative * 255 / n);
    }
    for (int32_t i = 0; i < n; ++i)
        buffer[i] = map[buffer[i]];
}

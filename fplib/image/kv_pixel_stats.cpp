/*
 * Computes means and variances of whole rasters through the templates mean_of and variance_of.
 * Their accumulator type sets both the width of the sums and how the integer mean rounds; each
 * public member only picks the accumulator for its pixel type and count. The 8-bit variance and
 * deviation from a histogram go through kv_histogram instead, and kv_raster_row_col_means is the
 * only member that allocates.
 */
#include "image/kv_pixel_stats.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <new>

#include "core/kv_fixed.h"
#include "image/kv_histogram.h"

namespace {
// Up to this many 8-bit elements the sums of values and squares fit in 32 bits.
constexpr uint64_t kNarrowSumLimit = 65536;

template <typename Acc, typename T>
Acc sum_of(const T* raster, uint64_t n)
{
    Acc sum = 0;
    for (uint64_t i = 0; i < n; ++i)
        sum += Acc(raster[i]);
    return sum;
}

// sum v / n in the accumulator type Acc: floor for unsigned, toward zero for
// signed; 0 for nothing.
template <typename Acc, typename T>
Acc mean_of(const T* raster, uint64_t n)
{
    return n ? sum_of<Acc>(raster, n) / Acc(n) : 0;
}

// (sum v^2 - sum v * (sum v / n)) / n in the accumulator type Acc, whose
// signedness decides how the mean is rounded.
template <typename Acc, typename T>
Acc variance_of(const T* raster, uint64_t n)
{
    Acc sum = 0;
    Acc squares = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const Acc v = Acc(raster[i]);
        sum += v;
        squares += v * v;
    }
    const Acc count = Acc(n);
    // The mean is an integer, so the values 1 and 2 give sum 3, squares 5, mean 1 and (5 - 3) / 2
    // = 1, not 0.25; in the unsigned case sum * mean never exceeds squares, so the subtraction
    // does not wrap.
    return (squares - sum * (sum / count)) / count;
}

template <typename T>
uint32_t variance_unsigned(const T* raster, uint64_t n, bool narrow_sums)
{
    if (n == 0)
        return 0;
    return narrow_sums ? variance_of<uint32_t>(raster, n) : uint32_t(variance_of<uint64_t>(raster, n));
}

template <typename T>
int32_t variance_signed(const T* raster, uint64_t n, bool narrow_sums)
{
    if (n == 0)
        return 0;
    return narrow_sums ? variance_of<int32_t>(raster, n) : int32_t(variance_of<int64_t>(raster, n));
}

uint64_t count_of(uint32_t rows, uint32_t cols)
{
    return uint64_t{rows} * cols;
}
}  // namespace

uint32_t kv_raster_mean_u8(const uint8_t* raster, uint32_t rows, uint32_t cols)
{
    return uint32_t(mean_of<uint64_t>(raster, count_of(rows, cols)));
}

int32_t kv_raster_mean_i8(const int8_t* raster, uint32_t rows, uint32_t cols)
{
    return int32_t(mean_of<int64_t>(raster, count_of(rows, cols)));
}

uint32_t kv_raster_mean_u16(const uint16_t* raster, uint32_t rows, uint32_t cols)
{
    return uint32_t(mean_of<uint64_t>(raster, count_of(rows, cols)));
}

int32_t kv_raster_mean_i16(const int16_t* raster, uint32_t rows, uint32_t cols)
{
    return int32_t(mean_of<int64_t>(raster, count_of(rows, cols)));
}

uint32_t kv_raster_mean_abs_i8(const int8_t* raster, uint32_t rows, uint32_t cols)
{
    const uint64_t n = count_of(rows, cols);
    if (n == 0)
        return 0;
    uint64_t sum = 0;
    for (uint64_t i = 0; i < n; ++i)
        sum += uint64_t(std::abs(int{raster[i]}));
    // Scaling by 16 before the division gives the mean magnitude in sixteenths; bytes all at -20
    // give 320, which is reported as all bits set.
    const uint64_t mean = sum * 16 / n;
    return mean > 255 ? UINT32_MAX : uint32_t(mean);
}

uint32_t kv_raster_variance_u8(const uint8_t* raster, uint32_t rows, uint32_t cols)
{
    const uint64_t n = count_of(rows, cols);
    return variance_unsigned(raster, n, n <= kNarrowSumLimit);
}

int32_t kv_raster_variance_i8(const int8_t* raster, uint32_t rows, uint32_t cols)
{
    const uint64_t n = count_of(rows, cols);
    return variance_signed(raster, n, n <= kNarrowSumLimit);
}

uint32_t kv_raster_variance_u16(const uint16_t* raster, uint32_t rows, uint32_t cols)
{
    return variance_unsigned(raster, count_of(rows, cols), false);
}

int32_t kv_raster_variance_i16(const int16_t* raster, uint32_t rows, uint32_t cols)
{
    return variance_signed(raster, count_of(rows, cols), false);
}

uint32_t kv_raster_variance_u8_hist(const uint8_t* raster, uint32_t rows, uint32_t cols, uint8_t* mean)
{
    const uint64_t n = count_of(rows, cols);
    // The histogram members take their total as uint32, so larger rasters are refused here the
    // same way as empty ones.
    if (n == 0 || n > UINT32_MAX) {
        if (mean)
            *mean = 0;
        return 0;
    }
    std::array<uint32_t, KV_HISTOGRAM_BINS> histogram;
    kv_raster_histogram(raster, rows, cols, histogram.data());
    const uint32_t m = kv_histogram_mean(histogram.data(), uint32_t(n));
    if (mean)
        *mean = uint8_t(m);
    return kv_histogram_spread(histogram.data(), m, uint32_t(n));
}

uint32_t kv_raster_deviation_u8(const uint8_t* raster, uint32_t rows, uint32_t cols, uint8_t* mean)
{
    const uint32_t variance = kv_raster_variance_u8_hist(raster, rows, cols, mean);
    // The variance about the floored mean is at most 255 * 255, so 16 times it fits 32 bits.
    return kv_isqrt(variance * 16) >> 2;
}

kv_status kv_raster_row_col_means(const uint8_t* raster, uint32_t rows, uint32_t cols, uint8_t* row_means,
                                  uint8_t* col_means)
{
    // The trailing () zeroes the sums; a null pointer with cols 0 is let through because no column
    // sum is then read.
    std::unique_ptr<uint32_t[]> col_sums(new (std::nothrow) uint32_t[cols]());
    if (!col_sums && cols)
        return KV_ERR_NO_MEMORY;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* row = raster + size_t(r) * cols;
        uint64_t row_sum = 0;
        for (uint32_t c = 0; c < cols; ++c) {
            row_sum += row[c];
            col_sums[c] += row[c];
        }
        // Each row sum is kept in 64 bits, so it cannot wrap for any cols.
        row_means[r] = cols ? uint8_t(row_sum / cols) : 0;
    }
    for (uint32_t c = 0; c < cols; ++c)
        col_means[c] = rows ? uint8_t(col_sums[c] / rows) : 0;
    return KV_OK;
}

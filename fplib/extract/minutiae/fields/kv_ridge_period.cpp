#include "extract/minutiae/fields/kv_ridge_period.h"

#include <algorithm>
#include <cstring>

#include "core/kv_clones.h"
#include "image/filters/kv_field_fill.h"
#include "image/spectral/kv_patch_spectrum.h"
#include "image/spectral/kv_spectral_peak.h"

namespace {

// Window statistics of one block: pixels inside the raster, pixels that
// count (valid under the mask), their sum and sum of squares.
struct window_stats {
    int64_t inside = 0, n = 0, sum = 0, squares = 0;
};

// Fast: the sums of a row in 32-bit lanes (a row of at most 32 pixels sums
// to at most 32 * 255^2 < 2^32), without a branch for the mask, then added
// to the 64-bit totals; the same integers.
template <bool Fast = true>
window_stats stats_of(const uint8_t* raster, const uint8_t* mask, uint32_t rows, uint32_t columns, int64_t top,
                      int64_t left, int64_t size)
{
    window_stats s;
    if (Fast && size <= 32) {
        const int64_t r0 = std::max<int64_t>(top, 0), r1 = std::min<int64_t>(top + size, rows);
        const int64_t c0 = std::max<int64_t>(left, 0), c1 = std::min<int64_t>(left + size, columns);
        if (r0 >= r1 || c0 >= c1)
            return s;
        const uint32_t width = uint32_t(c1 - c0);
        for (int64_t r = r0; r < r1; ++r) {
            const uint8_t* line = raster + std::size_t(r) * columns + std::size_t(c0);
            uint32_t n = 0, sum = 0, squares = 0;
            if (mask) {
                const uint8_t* valid = mask + std::size_t(r) * columns + std::size_t(c0);
                for (uint32_t c = 0; c < width; ++c) {
                    const uint32_t keep = valid[c] >> 7, v = line[c] * keep;
                    n += keep;
                    sum += v;
                    squares += v * v;
                }
            } else {
                for (uint32_t c = 0; c < width; ++c) {
                    const uint32_t v = line[c];
                    sum += v;
                    squares += v * v;
                }
                n = width;
            }
            s.inside += width;
            s.n += n;
            s.sum += sum;
            s.squares += squares;
        }
        return s;
    }
    const int64_t r0 = std::max<int64_t>(top, 0), r1 = std::min<int64_t>(top + size, rows);
    const int64_t c0 = std::max<int64_t>(left, 0), c1 = std::min<int64_t>(left + size, columns);
    for (int64_t r = r0; r < r1; ++r)
        for (int64_t c = c0; c < c1; ++c) {
            const std::size_t k = std::size_t(r) * columns + std::size_t(c);
            ++s.inside;
            if (mask && !(mask[k] & 0x80))
                continue;
            ++s.n;
            s.sum += raster[k];
            s.squares += int64_t{raster[k]} * raster[k];
        }
    return s;
}

// Adds (sign +1) or takes away (sign -1) one raster row in the column sums
// of valid pixels, their values and squares (the mask's bit 7 marks valid
// pixels; every pixel is valid without a mask). Modulo 2^32, so a row taken
// away after being added leaves the sums as they were.
KV_AVX2_CLONES void column_sums_row(const uint8_t* __restrict line, const uint8_t* __restrict valid,
                                    uint32_t columns, uint32_t sign, uint32_t* __restrict n,
                                    uint32_t* __restrict sum, uint32_t* __restrict squares)
{
    for (uint32_t c = 0; c < columns; ++c) {
        const uint32_t keep = valid ? uint32_t(valid[c] >> 7) : 1u, v = line[c] * keep;
        n[c] += sign * keep;
        sum[c] += sign * v;
        squares[c] += sign * (v * v);
    }
}

// The statistics of the windows of size `size` at rows [top, top + size)
// and columns [left, left + size) clipped to the raster, for windows met
// with top and left never decreasing between calls within a row of windows
// and top never decreasing between rows: column sums over the window's
// rows, moved on by adding the rows it gains and taking away the rows it
// loses, and running totals over the window's columns moved on the same
// way. The same integers as stats_of (a window holds at most 2^10 pixels,
// so its totals stay below 2^32).
class sliding_stats {
public:
    sliding_stats(const uint8_t* raster, const uint8_t* mask, uint32_t rows, uint32_t columns, uint32_t* sums)
        : raster_(raster), mask_(mask), rows_(rows), columns_(columns), n_(sums), sum_(sums + columns),
          squares_(sums + 2 * std::size_t(columns))
    {
        std::memset(sums, 0, 3 * std::size_t(columns) * sizeof(uint32_t));
    }

    // Moves the column sums to rows [top, top + size) of the raster.
    void set_rows(int64_t top, int64_t size)
    {
        const int64_t lo = std::clamp<int64_t>(top, 0, rows_), hi = std::clamp<int64_t>(top + size, 0, rows_);
        if (lo >= hi_) {
            for (int64_t r = lo_; r < hi_; ++r)
                row(r, 0u - 1u);
            lo_ = hi_ = lo;
        }
        for (int64_t r = hi_; r < hi; ++r)
            row(r, 1u);
        for (int64_t r = lo_; r < lo; ++r)
            row(r, 0u - 1u);
        lo_ = lo;
        hi_ = hi;
        c0_ = c1_ = 0;
        total_n_ = total_sum_ = total_squares_ = 0;
    }

    // The window at columns [left, left + size) of the current rows.
    window_stats at(int64_t left, int64_t size)
    {
        const int64_t c0 = std::clamp<int64_t>(left, 0, columns_), c1 = std::clamp<int64_t>(left + size, 0, columns_);
        if (c0 >= c1_) {
            total_n_ = total_sum_ = total_squares_ = 0;
            c0_ = c1_ = c0;
        }
        for (int64_t c = c1_; c < c1; ++c)
            column(c, 1u);
        for (int64_t c = c0_; c < c0; ++c)
            column(c, 0u - 1u);
        c0_ = c0;
        c1_ = c1;
        window_stats s;
        if (lo_ >= hi_ || c0 >= c1)
            return s;
        s.inside = (hi_ - lo_) * (c1 - c0);
        s.n = total_n_;
        s.sum = total_sum_;
        s.squares = total_squares_;
        return s;
    }

private:
    void row(int64_t r, uint32_t sign)
    {
        const std::size_t at = std::size_t(r) * columns_;
        column_sums_row(raster_ + at, mask_ ? mask_ + at : nullptr, columns_, sign, n_, sum_, squares_);
    }
    void column(int64_t c, uint32_t sign)
    {
        total_n_ += sign * n_[c];
        total_sum_ += sign * sum_[c];
        total_squares_ += sign * squares_[c];
    }

    const uint8_t* raster_;
    const uint8_t* mask_;
    int64_t rows_, columns_;
    uint32_t *n_, *sum_, *squares_;
    int64_t lo_ = 0, hi_ = 0, c0_ = 0, c1_ = 0;
    uint32_t total_n_ = 0, total_sum_ = 0, total_squares_ = 0;
};

// ((16 sum v^2 - 16 (sum v)^2 / n) / n) >> 4; n > 0.
int64_t variance_of(const window_stats& s) { return ((16 * s.squares - 16 * s.sum * s.sum / s.n) / s.n) >> 4; }

// Block b's entries from the first candidate far enough from the centre:
// it gives the direction whatever its period; the limits apply to the
// period, and a peak within them gives the period and the frequency.
void take_peak(const kv_spectral_peak& peak, std::size_t b, uint32_t longest, uint32_t shortest, uint16_t* field,
               uint8_t* frequency_cells, uint8_t* orientation_cells)
{
    if (!peak.found)
        return;
    if (orientation_cells)
        orientation_cells[b] = peak.direction;
    if (peak.period == 0 || peak.period < shortest * 256 || peak.period > longest * 256)
        return;
    field[b] = uint16_t(peak.period);
    if (frequency_cells)
        frequency_cells[b] = uint8_t(std::min<uint32_t>(((peak.period >> 1) + 262144) / peak.period, 255));
}

// Runs spectrum(bi, bj, stats, power) -> bool for every block whose window
// passes the statistics checks, then takes the peak, applies the limits,
// fills the grids and finally the gaps of the period field.
template <typename SpectrumFn>
kv_status estimate_periods(uint32_t gr, uint32_t gc, uint32_t longest, uint32_t shortest, uint8_t* period_map,
                           uint8_t* frequency_cells, uint8_t* orientation_cells, kv_alloc_fn alloc,
                           SpectrumFn spectrum)
{
    const std::size_t blocks = std::size_t(gr) * gc;
    kv_work_mem work(alloc);
    uint16_t* field = work.take<uint16_t>(blocks);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    for (uint32_t bi = 0; bi < gr; ++bi)
        for (uint32_t bj = 0; bj < gc; ++bj) {
            const std::size_t b = std::size_t(bi) * gc + bj;
            field[b] = 0;
            if (frequency_cells)
                frequency_cells[b] = 0;
            kv_centred_power power{};
            if (!spectrum(bi, bj, power))
                continue;
            const kv_spectral_peak peak = kv_spectral_peak_find(power, {false, 0, UINT32_MAX});
            take_peak(peak, b, longest, shortest, field, frequency_cells, orientation_cells);
        }
    return kv_field_fill_gaps_u16(field, gr, gc, period_map, alloc);
}

}  // namespace

void kv_window_stats(const uint8_t* raster, const uint8_t* mask, uint32_t rows, uint32_t columns, int64_t top,
                     int64_t left, int64_t size, bool plain, int64_t out[4])
{
    const window_stats s = plain ? stats_of<false>(raster, mask, rows, columns, top, left, size)
                                 : stats_of<true>(raster, mask, rows, columns, top, left, size);
    out[0] = s.inside;
    out[1] = s.n;
    out[2] = s.sum;
    out[3] = s.squares;
}

// The windows that pass the statistics checks are analysed eight at a time
// (kv_window32_power_x8 and kv_spectral_peak_find_x8 give every lane the
// plane and the peak the one-window functions give). Each block writes only
// its own entries of the grids, so taking the peaks in batches instead of
// one by one changes nothing; blocks are still visited row by row. Grids
// whose window corners do not fit the batch's 32-bit coordinates take the
// plain form.
kv_status kv_minutiae_pass_a(const uint8_t* raster, const uint8_t* mask, uint32_t rows, uint32_t columns,
                             uint32_t block, uint32_t longest, uint32_t shortest, const uint8_t* block_orientation,
                             uint32_t gr, uint32_t gc, const uint8_t* coherence, uint8_t* period_map,
                             uint8_t* frequency_cells, uint8_t* orientation_cells, kv_alloc_fn alloc)
{
    if (uint64_t{gr} * block + 32 > INT32_MAX || uint64_t{gc} * block + 32 > INT32_MAX)
        return kv_minutiae_pass_a_plain(raster, mask, rows, columns, block, longest, shortest, block_orientation,
                                        gr, gc, coherence, period_map, frequency_cells, orientation_cells, alloc);
    kv_work_mem work(alloc);
    kv_window32_work_x8* window = work.take<kv_window32_work_x8>(1);
    kv_centred_power_x8* power = work.take<kv_centred_power_x8>(1);
    uint16_t* field = work.take<uint16_t>(std::size_t(gr) * gc);
    uint32_t* column_sums = work.take<uint32_t>(3 * std::size_t(columns));
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    const int64_t half = (32 - int64_t{block}) / 2;
    sliding_stats windows(raster, mask, rows, columns, column_sums);
    int32_t top[8], left[8], mean[8];
    std::size_t which[8];
    kv_spectral_peak peaks[8];
    uint32_t n = 0;
    const auto analyse = [&] {
        kv_window32_power_x8(raster, rows, columns, top, left, mean, n, window, power);
        kv_spectral_peak_find_x8(*power, {false, 0, UINT32_MAX}, n, peaks);
        for (uint32_t w = 0; w < n; ++w)
            take_peak(peaks[w], which[w], longest, shortest, field, frequency_cells, orientation_cells);
        n = 0;
    };
    for (uint32_t bi = 0; bi < gr; ++bi) {
        windows.set_rows(int64_t{bi} * block - half, 32);
        for (uint32_t bj = 0; bj < gc; ++bj) {
            const std::size_t b = std::size_t(bi) * gc + bj;
            field[b] = 0;
            if (frequency_cells)
                frequency_cells[b] = 0;
            const int64_t t = int64_t{bi} * block - half, l = int64_t{bj} * block - half;
            const window_stats s = windows.at(l, 32);
            if (s.n == 0 || 2 * s.n < s.inside || variance_of(s) < 16)
                continue;
            top[n] = int32_t(t);
            left[n] = int32_t(l);
            mean[n] = int32_t((s.sum + s.n / 2) / s.n);
            which[n] = b;
            if (++n == 8)
                analyse();
        }
    }
    if (n)
        analyse();
    return kv_field_fill_gaps_u16(field, gr, gc, period_map, alloc);
}

// The estimator as first written, one window at a time: the reference of the
// equality test.
kv_status kv_minutiae_pass_a_plain(const uint8_t* raster, const uint8_t* mask, uint32_t rows, uint32_t columns,
                             uint32_t block, uint32_t longest, uint32_t shortest, const uint8_t*, uint32_t gr,
                             uint32_t gc, const uint8_t*, uint8_t* period_map, uint8_t* frequency_cells,
                             uint8_t* orientation_cells, kv_alloc_fn alloc)
{
    kv_work_mem work(alloc);
    kv_window32_work* window = work.take<kv_window32_work>(1);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    const int64_t half = (32 - int64_t{block}) / 2;
    return estimate_periods(gr, gc, longest, shortest, period_map, frequency_cells, orientation_cells, alloc,
                            [&](uint32_t bi, uint32_t bj, kv_centred_power& power) {
        const int64_t top = int64_t{bi} * block - half, left = int64_t{bj} * block - half;
        const window_stats s = stats_of(raster, mask, rows, columns, top, left, 32);
        if (s.n == 0 || 2 * s.n < s.inside || variance_of(s) < 16)
            return false;
        kv_window32_power(raster, rows, columns, top, left, int32_t((s.sum + s.n / 2) / s.n), window, &power);
        return true;
    });
}

kv_status kv_minutiae_pass_b(const uint8_t* raster, uint32_t rows, uint32_t columns, uint32_t block,
                             uint32_t longest, uint32_t shortest, const uint8_t*, uint32_t gr, uint32_t gc,
                             const uint8_t*, uint8_t* period_map, uint8_t* frequency_cells,
                             uint8_t* orientation_cells, kv_alloc_fn alloc)
{
    if (rows > UINT16_MAX || columns > UINT16_MAX || block > 16 || uint64_t{gr} * block > INT16_MAX ||
        uint64_t{gc} * block > INT16_MAX)
        return KV_ERR_RANGE;
    kv_work_mem work(alloc);
    uint32_t* spectrum = work.take<uint32_t>(KV_PATCH_SPECTRUM_ROWS * KV_PATCH_SPECTRUM_STRIDE);
    int32_t* scratch = work.take<int32_t>(KV_PATCH_SPECTRUM_ROWS * KV_PATCH_SPECTRUM_STRIDE);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    const int64_t half = (16 - int64_t{block}) / 2;
    return estimate_periods(gr, gc, longest, shortest, period_map, frequency_cells, orientation_cells, alloc,
                            [&](uint32_t bi, uint32_t bj, kv_centred_power& power) {
        const int64_t top = int64_t{bi} * block, left = int64_t{bj} * block;
        const window_stats s = stats_of(raster, nullptr, rows, columns, top - half, left - half, 16);
        if (s.n == 0 || variance_of(s) <= 15)
            return false;
        const uint8_t mean = uint8_t((s.sum + s.n / 2) / s.n);
        kv_patch_power_spectrum(raster, uint16_t(rows), uint16_t(columns), uint8_t(block), int16_t(top),
                                int16_t(left), mean, spectrum, scratch);
        // Row (f + 8) mod 16 holds vertical frequency f; the frequencies
        // -8 and 8 are one. Row frequency 9 lies beyond the spectrum.
        for (int a = -8; a <= 8; ++a)
            for (int b = -8; b <= 2; ++b) {
                const int f = b <= 0 ? -a : a, k = b <= 0 ? -b : b;
                power.p[a + 8][b + 8] = spectrum[((f + 8 + 16) % 16) * KV_PATCH_SPECTRUM_STRIDE + k];
            }
        return true;
    });
}

#include "kv_ridge_period.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kv_fft.h"
#include "kv_field_fill.h"
#include "kv_fixed.h"
#include "kv_patch_spectrum.h"

namespace {

// Triangular window of the 32-point estimator: round(16.5 i) for i < 16,
// mirrored.
constexpr uint8_t kWindow32[16] = {0, 17, 33, 50, 66, 83, 99, 116, 132, 149, 165, 182, 198, 215, 231, 248};

// The same window over all 32 positions, so that a row of samples is one
// simple loop.
constexpr std::array<int32_t, 32> kWindow32Full = [] {
    std::array<int32_t, 32> t{};
    for (int i = 0; i < 32; ++i)
        t[std::size_t(i)] = kWindow32[i < 16 ? i : 31 - i];
    return t;
}();

// Peak response and candidate list live on a grid of a = -7..7, b = -7..2
// with a zero rim, so that every neighbour of a candidate can be read.
struct response_grid {
    int64_t e[15][10] = {};
    int64_t& at(int a, int b) { return e[a + 7][b + 7]; }
};

struct peak_entry {
    int64_t e;
    int a;
    int b;
};

}  // namespace

kv_spectral_peak kv_spectral_peak_find(const kv_centred_power& power)
{
    const auto P = [&](int a, int b) -> int64_t {
        return a < -8 || a > 9 || b < -8 || b > 2 ? 0 : power.p[a + 8][b + 8];
    };
    uint64_t band = 0;
    for (int a = -8; a <= 8; ++a)
        for (int b = -8; b <= -1; ++b)
            band += uint64_t(P(a, b));
    for (int a = -8; a <= -1; ++a)
        band += uint64_t(P(a, 0));
    const uint64_t t1 = band >> 7, t2 = band >> 3;

    response_grid r;
    for (int a = -6; a <= 6; ++a)
        for (int b = -6; b <= 1; ++b) {
            const int64_t p = P(a, b);
            if (p <= 0 || uint64_t(p) <= t1)
                continue;
            r.at(a, b) = 2 * (8 * p - P(a - 1, b) - P(a + 1, b) - P(a, b - 1) - P(a, b + 1)) -
                         (P(a - 2, b) + P(a + 2, b) + P(a - 1, b - 1) + P(a - 1, b + 1) + P(a + 1, b - 1) +
                          P(a + 1, b + 1) + P(a, b - 2) + P(a, b + 2));
        }

    // The five strongest local maxima of the half plane; of equal values
    // the one found first stays ahead.
    peak_entry best[5] = {};
    for (int a = -6; a <= 6; ++a)
        for (int b = -6; b <= (a < 0 ? 0 : -1); ++b) {
            const int64_t e = r.at(a, b);
            bool peak = true;
            for (int da = -1; da <= 1 && peak; ++da)
                for (int db = -1; db <= 1; ++db)
                    if ((da || db) && r.at(a + da, b + db) > e) {
                        peak = false;
                        break;
                    }
            if (!peak || e <= best[4].e)
                continue;
            int k = 0;
            while (best[k].e >= e)
                ++k;
            for (int m = 4; m > k; --m)
                best[m] = best[m - 1];
            best[k] = {e, a, b};
        }

    kv_spectral_peak out{};
    for (const peak_entry& entry : best) {
        if (entry.e <= 0)
            continue;
        int64_t s9 = 0, dc = 0, dr = 0;
        for (int da = -1; da <= 1; ++da)
            for (int db = -1; db <= 1; ++db) {
                const int64_t p = P(entry.a + da, entry.b + db);
                s9 += p;
                dc += db * p;
                dr += da * p;
            }
        if (s9 <= 0)
            continue;
        const int sigma = 30 - kv_highest_bit64(uint64_t(s9));
        int64_t dcp, drp;
        if (sigma >= 0) {
            const int64_t q = sigma < 12 ? s9 >> (12 - sigma) : s9 << (sigma - 12);
            dcp = (dc << sigma) / q;
            drp = (dr << sigma) / q;
        } else {
            const int64_t q = s9 >> (12 - sigma);
            dcp = dc / q;
            drp = dr / q;
        }
        const int64_t ku = 4096 * int64_t{entry.b} + dcp, kv = 4096 * int64_t{entry.a} + drp;
        const int64_t d2 = ku * ku + kv * kv;
        if (d2 <= 47586034)
            continue;
        // The peak is taken; a band whose energy lies mostly elsewhere has
        // neither period nor direction.
        if (t2 > uint64_t(s9))
            return out;
        const int tau = 30 - kv_highest_bit64(uint64_t(d2));
        int64_t y = 2 * ku * kv, x = ku * ku - kv * kv;
        if (tau >= 0) {
            y *= int64_t{1} << tau;
            x *= int64_t{1} << tau;
        }
        const int64_t e2 = tau > 14 ? d2 << (tau - 15) : d2 >> (15 - tau);
        out.direction = uint8_t(kv_atan2_8(int32_t(y / e2), int32_t(x / e2)));
        out.has_direction = true;
        out.period = 33554432u / kv_isqrt(uint32_t(std::min<int64_t>(d2, UINT32_MAX)));
        return out;
    }
    return out;
}

namespace {

// Window statistics of one block: pixels inside the raster, pixels that
// count (valid under the mask), their sum and sum of squares.
struct window_stats {
    int64_t inside = 0, n = 0, sum = 0, squares = 0;
};

window_stats stats_of(const uint8_t* raster, const uint8_t* mask, uint32_t rows, uint32_t columns, int64_t top,
                      int64_t left, int64_t size)
{
    window_stats s;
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

// ((16 sum v^2 - 16 (sum v)^2 / n) / n) >> 4; n > 0.
int64_t variance_of(const window_stats& s) { return ((16 * s.squares - 16 * s.sum * s.sum / s.n) / s.n) >> 4; }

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
            const kv_spectral_peak peak = kv_spectral_peak_find(power);
            if (!peak.has_direction)
                continue;
            if (orientation_cells)
                orientation_cells[b] = peak.direction;
            if (peak.period == 0 || peak.period < shortest * 256 || peak.period > longest * 256)
                continue;
            field[b] = uint16_t(peak.period);
            if (frequency_cells)
                frequency_cells[b] = uint8_t(std::min<uint32_t>(((peak.period >> 1) + 262144) / peak.period, 255));
        }
    return kv_field_fill_gaps_u16(field, gr, gc, period_map, alloc);
}

}  // namespace

kv_status kv_minutiae_pass_a(const uint8_t* raster, const uint8_t* mask, uint32_t rows, uint32_t columns,
                             uint32_t block, uint32_t longest, uint32_t shortest, const uint8_t*, uint32_t gr,
                             uint32_t gc, const uint8_t*, uint8_t* period_map, uint8_t* frequency_cells,
                             uint8_t* orientation_cells, kv_alloc_fn alloc)
{
    kv_work_mem work(alloc);
    int32_t* samples = work.take<int32_t>(32 * 32);
    int32_t* re = work.take<int32_t>(32 * 17);
    int32_t* im = work.take<int32_t>(32 * 17);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    const int64_t half = (32 - int64_t{block}) / 2;
    return estimate_periods(gr, gc, longest, shortest, period_map, frequency_cells, orientation_cells, alloc,
                            [&](uint32_t bi, uint32_t bj, kv_centred_power& power) {
        const int64_t top = int64_t{bi} * block - half, left = int64_t{bj} * block - half;
        const window_stats s = stats_of(raster, mask, rows, columns, top, left, 32);
        if (s.n == 0 || 2 * s.n < s.inside || variance_of(s) < 16)
            return false;
        const int32_t mean = int32_t((s.sum + s.n / 2) / s.n);
        const int64_t r0 = std::max<int64_t>(top, 0), r1 = std::min<int64_t>(top + 32, rows);
        const int64_t c0 = std::max<int64_t>(left, 0), c1 = std::min<int64_t>(left + 32, columns);
        // Samples outside the raster are 0; a window inside it fills them all.
        if (r1 - r0 < 32 || c1 - c0 < 32)
            std::memset(samples, 0, 32 * 32 * sizeof(int32_t));
        const int32_t* wc = kWindow32Full.data() + (c0 - left);
        for (int64_t r = r0; r < r1; ++r) {
            const uint8_t* px = raster + std::size_t(r) * columns + std::size_t(c0);
            int32_t* out = samples + (r - top) * 32 + (c0 - left);
            const int32_t wr = kWindow32Full[std::size_t(r - top)];
            for (int64_t k = 0; k < c1 - c0; ++k)
                out[k] = (int32_t(px[k]) - mean) * (wr * wc[k]) / 16;
        }
        // Column frequencies up to 8 only: the transform leaves out the rest.
        kv_fft2d_forward32_low(samples, re, im);
        for (int a = -8; a <= 9; ++a)
            for (int b = -8; b <= 2; ++b) {
                // Negative column frequencies from the conjugate at (-a, -b).
                const int row = ((b <= 0 ? -a : a) + 32) % 32, col = b <= 0 ? -b : b;
                const int64_t x = re[row * 17 + col], y = im[row * 17 + col];
                power.p[a + 8][b + 8] = (x * x + y * y) >> 10;
            }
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

// The spectral analysis of one cell: the 32 x 32 window around the cell,
// its power spectrum, the strongest isolated peaks of the low-frequency half
// plane and the first of them that describes a ridge wave of plausible
// period.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "kv_cell_grid_extract.h"
#include "kv_fft.h"
#include "kv_fixed.h"

namespace {

// Triangular window: round(16.5 i) for i < 16, mirrored.
constexpr int32_t kWindow[16] = {0, 17, 33, 50, 66, 83, 99, 116, 132, 149, 165, 182, 198, 215, 231, 248};

constexpr int32_t window(int32_t i)
{
    return kWindow[i < 16 ? i : 31 - i];
}

// The 2-D window w[i] w[j], row by row.
constexpr std::array<int32_t, 32 * 32> kWindow2d = [] {
    std::array<int32_t, 32 * 32> t{};
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j)
            t[i * 32 + j] = window(j) * window(i);
    return t;
}();

// Power at row frequency a = -8..9 and column frequency b = -8..2; zero
// elsewhere.
struct power_plane {
    int64_t p[18][11];
    int64_t operator()(int a, int b) const
    {
        return a < -8 || a > 9 || b < -8 || b > 2 ? 0 : p[a + 8][b + 8];
    }
};

// Peak response over a = -7..7, b = -7..2, zero outside a = -6..6, b = -6..1.
struct response_plane {
    int64_t e[15][10];
    int64_t& at(int a, int b) { return e[a + 7][b + 7]; }
};

struct peak {
    int64_t e;
    int a;
    int b;
};

}  // namespace

kv_status kv_cell_window_sums_build(const uint8_t* raster, const uint8_t* mask, uint32_t rows, uint32_t columns,
                                    kv_cell_window_sums* sums)
{
    const std::size_t stride = std::size_t(columns) + 1, n = stride * (std::size_t(rows) + 1);
    sums->rows = rows;
    sums->columns = columns;
    sums->valid = static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t)));
    sums->sum = static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t)));
    sums->squares = static_cast<uint64_t*>(std::calloc(n, sizeof(uint64_t)));
    if (!sums->valid || !sums->sum || !sums->squares) {
        kv_cell_window_sums_free(sums);
        return KV_ERR_NO_MEMORY;
    }
    // Entry (r, c) holds the totals over rows < r and columns < c.
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* px = raster + std::size_t(r) * columns;
        const uint8_t* mk = mask ? mask + std::size_t(r) * columns : nullptr;
        uint32_t valid = 0, sum = 0;
        uint64_t squares = 0;
        const std::size_t above = std::size_t(r) * stride, here = above + stride;
        for (uint32_t c = 0; c < columns; ++c) {
            if (!mk || (mk[c] & 0x80)) {
                ++valid;
                sum += px[c];
                squares += uint32_t(px[c]) * px[c];
            }
            sums->valid[here + c + 1] = sums->valid[above + c + 1] + valid;
            sums->sum[here + c + 1] = sums->sum[above + c + 1] + sum;
            sums->squares[here + c + 1] = sums->squares[above + c + 1] + squares;
        }
    }
    return KV_OK;
}

void kv_cell_window_sums_free(kv_cell_window_sums* sums)
{
    std::free(sums->valid);
    std::free(sums->sum);
    std::free(sums->squares);
    sums->valid = nullptr;
    sums->sum = nullptr;
    sums->squares = nullptr;
}

void kv_cell_window_stats(const kv_cell_window_sums* sums, int32_t top, int32_t left, kv_cell_window* out)
{
    const int32_t r0 = std::max(top, 0), r1 = std::min(top + 32, int32_t(sums->rows));
    const int32_t c0 = std::max(left, 0), c1 = std::min(left + 32, int32_t(sums->columns));
    if (r1 <= r0 || c1 <= c0) {
        *out = {0, 0, 0, 0};
        return;
    }
    const std::size_t stride = std::size_t(sums->columns) + 1;
    const std::size_t a = std::size_t(r0) * stride + c0, b = std::size_t(r0) * stride + c1;
    const std::size_t c = std::size_t(r1) * stride + c0, d = std::size_t(r1) * stride + c1;
    const int64_t n = int64_t(sums->valid[d]) - sums->valid[b] - sums->valid[c] + sums->valid[a];
    const int64_t sum = int64_t(sums->sum[d]) - sums->sum[b] - sums->sum[c] + sums->sum[a];
    const int64_t squares =
        int64_t(sums->squares[d] - sums->squares[b] - sums->squares[c] + sums->squares[a]);
    out->inside = uint32_t((r1 - r0) * (c1 - c0));
    out->valid = uint32_t(n);
    out->mean = n ? int32_t((sum + n / 2) / n) : 0;
    out->variance = n ? int32_t(((16 * squares - (16 * sum / n) * sum) / n) >> 4) : 0;
}

// Built for the baseline and for AVX2 on x86-64 (the loader picks the one
// the processor runs): the windowing and the power plane vectorise eight
// lanes wide there. Both builds compute the same integers.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
bool kv_cell_spectral_peak(const uint8_t* raster, uint32_t rows, uint32_t columns, int32_t top, int32_t left,
                           int32_t mean, const kv_cell_grid_params* params, kv_cell_work* work,
                           kv_cell_peak* out)
{
    // Windowed block: pixels inside the raster, valid or not, minus the mean.
    // Pixels outside the raster count 0; a window inside it fills the block.
    int32_t* block = work->block;
    const int32_t r0 = std::max(top, 0), r1 = std::min(top + 32, int32_t(rows));
    const int32_t c0 = std::max(left, 0), c1 = std::min(left + 32, int32_t(columns));
    if (r1 - r0 < 32 || c1 - c0 < 32)
        std::memset(block, 0, sizeof work->block);
    for (int32_t r = r0; r < r1; ++r) {
        const uint8_t* px = raster + std::size_t(r) * columns + c0;
        const int32_t* w = kWindow2d.data() + (r - top) * 32 + (c0 - left);
        int32_t* out = block + (r - top) * 32 + (c0 - left);
        for (int32_t k = 0; k < c1 - c0; ++k)
            out[k] = (int32_t(px[k]) - mean) * w[k] / 16;
    }
    // The transform divides by 1024; the power is taken as it comes. Only
    // column frequencies up to 8 are looked at, so the columns beyond are
    // not computed.
    kv_fft2d_forward32_low(block, work->re, work->im);
    power_plane P;
    for (int a = -8; a <= 9; ++a)
        for (int b = -8; b <= 2; ++b) {
            // The half spectrum holds column frequencies 0..16; a negative
            // one is the conjugate of the opposite frequency (-a, -b).
            const int row = ((b <= 0 ? -a : a) + 32) % 32, col = b <= 0 ? -b : b;
            const int64_t x = work->re[row * 17 + col], y = work->im[row * 17 + col];
            P.p[a + 8][b + 8] = (x * x + y * y) >> 10;
        }

    // Noise floor over the half plane.
    int64_t s = 0;
    for (int a = -8; a <= 8; ++a)
        for (int b = -8; b <= -1; ++b)
            s += P(a, b);
    for (int a = -8; a <= -1; ++a)
        s += P(a, 0);
    const int64_t t1 = s >> 7, t2 = s >> 3;

    response_plane E{};
    for (int a = -6; a <= 6; ++a)
        for (int b = -6; b <= 1; ++b) {
            const int64_t p = P(a, b);
            if (p <= t1)
                continue;
            E.at(a, b) = 2 * (8 * p - P(a - 1, b) - P(a + 1, b) - P(a, b - 1) - P(a, b + 1)) -
                         (P(a - 2, b) + P(a + 2, b) + P(a - 1, b - 1) + P(a - 1, b + 1) + P(a + 1, b - 1) +
                          P(a + 1, b + 1) + P(a, b - 2) + P(a, b + 2));
        }

    // The five strongest local maxima of the half plane, visited row by row;
    // of equal values the one found first stays ahead.
    peak list[5] = {};
    for (int a = -6; a <= 6; ++a)
        for (int b = -6; b <= (a < 0 ? 0 : -1); ++b) {
            // Most responses are 0 and fall at the first test; the
            // neighbours are only looked at for a candidate.
            const int64_t e = E.at(a, b);
            if (e <= list[4].e)
                continue;
            bool local_max = true;
            for (int da = -1; da <= 1; ++da)
                for (int db = -1; db <= 1; ++db)
                    local_max &= !(da || db) || E.at(a + da, b + db) <= e;
            if (!local_max)
                continue;
            int k = 0;
            while (list[k].e >= e)
                ++k;
            for (int m = 4; m > k; --m)
                list[m] = list[m - 1];
            list[k] = {e, a, b};
        }

    for (int i = 0; i < 5; ++i) {
        const peak& entry = list[i];
        if (entry.e < 1)
            continue;
        int64_t s9 = 0, dc = 0, dr = 0;
        for (int da = -1; da <= 1; ++da)
            for (int db = -1; db <= 1; ++db) {
                const int64_t p = P(entry.a + da, entry.b + db);
                s9 += p;
                dc += db * p;
                dr += da * p;
            }
        // A peak that holds too little of the band's energy ends the search.
        if (t2 > s9)
            break;
        // Sub-bin position from the power balance around the peak, in
        // 1/4096 bin: 4096 Dc / S9 and 4096 Dr / S9 within the shifts.
        const int sigma = 30 - kv_highest_bit64(uint64_t(s9));
        int64_t dcp, drp;
        if (sigma >= 0) {
            const int64_t q = sigma < 12 ? s9 >> (12 - sigma) : s9 << (sigma - 12);
            dcp = (dc * (int64_t{1} << sigma)) / q;
            drp = (dr * (int64_t{1} << sigma)) / q;
        } else {
            const int64_t q = s9 >> (12 - sigma);
            dcp = dc / q;
            drp = dr / q;
        }
        const int64_t ku = 4096 * int64_t{entry.b} + dcp, kv = 4096 * int64_t{entry.a} + drp;
        const int64_t d2 = ku * ku + kv * kv;
        if (d2 < 47586035)
            continue;  // too close to the centre
        const uint32_t period = uint16_t(33554432u / kv_isqrt(uint32_t(std::min<int64_t>(d2, UINT32_MAX))));
        if (period < params->shortest_period || period > params->longest_period)
            continue;

        const int tau = 30 - kv_highest_bit64(uint64_t(d2));
        int64_t y = 2 * ku * kv, x = ku * ku - kv * kv;
        if (tau >= 0) {
            y *= int64_t{1} << tau;
            x *= int64_t{1} << tau;
        }
        const int64_t e2 = tau > 14 ? d2 << (tau - 15) : d2 >> (15 - tau);
        out->orientation = uint8_t(kv_atan2_8(int32_t(y / e2), int32_t(x / e2)));
        out->frequency = uint8_t((period / 2 + 262144) / period);
        const int64_t e8 = entry.e >> 8, next8 = (i < 4 ? list[i + 1].e : 0) >> 8;
        out->dominance = e8 ? uint8_t((e8 - next8) * 255 / e8) : 0;
        out->strength = entry.e < (int64_t{1} << 25) ? uint8_t(entry.e >> 17) : 255;
        return true;
    }
    return false;
}

#include "image/spectral/kv_spectral_peak.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/kv_clones.h"
#include "core/kv_fixed.h"
#include "core/kv_kit.h"
#include "image/fft/kv_fft.h"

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
            t[std::size_t(i * 32 + j)] = window(j) * window(i);
    return t;
}();

// Power at row frequency a = -8..9 and column frequency b = -8..2; zero
// elsewhere.
struct power_plane {
    const kv_centred_power& power;
    int64_t operator()(int a, int b) const
    {
        return a < -8 || a > 9 || b < -8 || b > 2 ? 0 : power.p[a + 8][b + 8];
    }
};

// One lane of eight planes, for the checks of the candidates, read without
// power_plane's bounds test: a candidate lies at a = -6..6, b = -6..0, so
// the 3 x 3 around it (a = -7..7, b = -7..1) lies inside the plane, where
// the test never fails.
struct lane_plane_inside {
    const kv_centred_power_x8& power;
    int w;
    int64_t operator()(int a, int b) const { return power.p[a + 8][b + 8][w]; }
};

// Peak response over a = -7..7, b = -7..2, zero outside a = -6..6, b = -6..1,
// so that every neighbour of a candidate can be read.
struct response_plane {
    int64_t e[15][10];
    int64_t& at(int a, int b) { return e[a + 7][b + 7]; }
};

struct candidate {
    int64_t e;
    int a;
    int b;
};

// Where the eight lanes of bin (a, b) of the centred plane stand in the
// planes of kv_fft2d_forward32_low_x8: a negative column frequency is the
// conjugate of the opposite frequency (-a, -b), whose power is the same.
constexpr std::array<std::array<std::size_t, 11>, 18> kPowerBins = [] {
    std::array<std::array<std::size_t, 11>, 18> t{};
    for (int a = -8; a <= 9; ++a)
        for (int b = -8; b <= 2; ++b) {
            const int row = ((b <= 0 ? -a : a) + 32) % 32, col = b <= 0 ? -b : b;
            t[std::size_t(a + 8)][std::size_t(b + 8)] = std::size_t((col * 32 + row) * 8);
        }
    return t;
}();

// The positions of the candidate search in visiting order: rows a = -6..6,
// columns b = -6..0 above the centre row and b = -6..-1 from it on.
struct kv_visit_position {
    int a;
    int b;
};
constexpr std::array<kv_visit_position, 84> kVisitOrder = [] {
    std::array<kv_visit_position, 84> t{};
    std::size_t i = 0;
    for (int a = -6; a <= 6; ++a)
        for (int b = -6; b <= (a < 0 ? 0 : -1); ++b)
            t[i++] = {a, b};
    return t;
}();

// Squared wave vectors at or below this lie too close to the centre (in
// (1/4096 bin)^2).
constexpr int64_t kCentre = 47586034;

// Two helpers of the candidate checks: the index of the highest set bit as
// kv_highest_bit64 gives it (0 for 0 and 1), and floor(sqrt(v)) of 32 bits
// as kv_isqrt gives it. The plain form calls those; the eight-lane search
// takes the processor's bit count and the square root in double precision,
// which is correctly rounded: below 2^32 a root lies more than 2^-18 short of
// the next integer whose square passes v, far more than the rounding, so its
// integer part is the floor.
struct plain_arithmetic {
    static int highest_bit(uint64_t v) { return kv_highest_bit64(v); }
    static uint32_t root(uint32_t v) { return kv_isqrt(v); }
};
struct fast_arithmetic {
    static int highest_bit(uint64_t v) { return v ? int(std::bit_width(v)) - 1 : 0; }
    static uint32_t root(uint32_t v) { return uint32_t(std::sqrt(double(v))); }
};

// The checks of the candidates, in list order, on the power plane P (the
// plain plane or one lane of eight); t2 is an eighth of the band energy.
template <class Plane, class Arithmetic = plain_arithmetic>
kv_spectral_peak check_candidates(const Plane& P, const candidate (&list)[5], int64_t t2,
                                  const kv_spectral_peak_rules& rules)
{
    kv_spectral_peak out{};
    for (int i = 0; i < 5; ++i) {
        const candidate& entry = list[i];
        // A candidate has a positive response, so its own power passed the
        // floor and its neighbourhood's energy s9 is positive.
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
        if (rules.energy_before_centre && t2 > s9)
            return out;
        // Sub-bin position from the power balance around the peak, in
        // 1/4096 bin: 4096 Dc / S9 and 4096 Dr / S9 within the shifts.
        const int sigma = 30 - Arithmetic::highest_bit(uint64_t(s9));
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
        if (d2 <= kCentre)
            continue;
        if (!rules.energy_before_centre && t2 > s9)
            return out;
        const uint32_t period = 33554432u / Arithmetic::root(uint32_t(std::min<int64_t>(d2, UINT32_MAX)));
        if (period < rules.shortest || period > rules.longest)
            continue;

        const int tau = 30 - Arithmetic::highest_bit(uint64_t(d2));
        int64_t y = 2 * ku * kv, x = ku * ku - kv * kv;
        if (tau >= 0) {
            y *= int64_t{1} << tau;
            x *= int64_t{1} << tau;
        }
        const int64_t e2 = tau > 14 ? d2 << (tau - 15) : d2 >> (15 - tau);
        out.found = true;
        out.direction = uint8_t(kv_atan2_8(int32_t(y / e2), int32_t(x / e2)));
        out.period = period;
        out.response = entry.e;
        out.next_response = i < 4 ? list[i + 1].e : 0;
        return out;
    }
    return out;
}

}  // namespace

// Built for the baseline and for AVX2 on x86-64 (the loader picks the one
// the processor runs): the windowing, the power plane and the response plane
// vectorise there. Both builds compute the same integers.
#if KV_TWO_BUILDS
#define KV_SPECTRAL_CLONES __attribute__((target_clones("avx2", "default")))
#define KV_SPECTRAL_INLINE __attribute__((always_inline)) inline
#else
#define KV_SPECTRAL_CLONES
#define KV_SPECTRAL_INLINE inline
#endif

namespace {

// The windowed block of kv_window32_power (inlined into each build of its
// callers). Pixels outside the raster count 0; a window inside it fills the
// block.
KV_SPECTRAL_INLINE void window_block(const uint8_t* raster, uint32_t rows, uint32_t columns, int64_t top,
                                     int64_t left, int32_t mean, int32_t* block)
{
    const int64_t r0 = std::max<int64_t>(top, 0), r1 = std::min<int64_t>(top + 32, rows);
    const int64_t c0 = std::max<int64_t>(left, 0), c1 = std::min<int64_t>(left + 32, columns);
    if (r1 - r0 < 32 || c1 - c0 < 32)
        std::memset(block, 0, 32 * 32 * sizeof(int32_t));
    const int32_t width = int32_t(std::max<int64_t>(c1 - c0, 0));
    for (int64_t r = r0; r < r1 && width > 0; ++r) {
        const uint8_t* px = raster + std::size_t(r) * columns + std::size_t(c0);
        const int32_t* w = kWindow2d.data() + (r - top) * 32 + (c0 - left);
        int32_t* out = block + (r - top) * 32 + (c0 - left);
        for (int32_t k = 0; k < width; ++k)
            out[k] = (int32_t(px[k]) - mean) * w[k] / 16;
    }
}

// window_block with fixed bounds (the same formula pixel by pixel, which
// then vectorises without tests). A window wholly inside the raster reads it
// directly; across a border each row goes through a copy of its inside
// pixels, and the values of the outside columns and rows are masked to 0.
KV_SPECTRAL_INLINE void window_block_fast(const uint8_t* raster, uint32_t rows, uint32_t columns, int64_t top,
                                          int64_t left, int32_t mean, int32_t* __restrict block)
{
    const int32_t* __restrict w = kWindow2d.data();
    if (top >= 0 && left >= 0 && top + 32 <= int64_t{rows} && left + 32 <= int64_t{columns}) {
        const uint8_t* __restrict px = raster + std::size_t(top) * columns + std::size_t(left);
        for (int r = 0; r < 32; ++r, px += columns)
            for (int k = 0; k < 32; ++k)
                block[r * 32 + k] = (int32_t(px[k]) - mean) * w[r * 32 + k] / 16;
        return;
    }
    const int64_t c0 = std::max<int64_t>(left, 0), c1 = std::min<int64_t>(left + 32, columns);
    int32_t keep[32];  // all ones for a column inside the raster, else 0
    for (int k = 0; k < 32; ++k)
        keep[k] = left + k >= c0 && left + k < c1 ? -1 : 0;
    uint8_t line[32] = {};
    for (int r = 0; r < 32; ++r) {
        const int64_t y = top + r;
        if (y < 0 || y >= int64_t{rows} || c1 <= c0) {
            std::memset(block + r * 32, 0, 32 * sizeof(int32_t));
            continue;
        }
        std::memcpy(line + (c0 - left), raster + std::size_t(y) * columns + std::size_t(c0), std::size_t(c1 - c0));
        for (int k = 0; k < 32; ++k)
            block[r * 32 + k] = ((int32_t(line[k]) - mean) * w[r * 32 + k] / 16) & keep[k];
    }
}

typedef int32_t lanes_v8 __attribute__((vector_size(32)));

// One row r of eight windows in the lane layout: the 32 bytes read from
// src + k hold pixel (r, k) of window w in their byte 4w, the low byte of
// 32-bit word w (on a little-endian machine), so one load and a mask give
// the eight lanes, then the same formula as window_block lane by lane; with
// Masked, lane w of keep[k] (all ones or 0) keeps the value or makes it 0.
template <bool Masked>
KV_SPECTRAL_INLINE void window_run_row(const uint8_t* __restrict src, const int32_t* __restrict w, const lanes_v8& m,
                                       const lanes_v8* __restrict keep, int32_t* __restrict out)
{
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 8
#endif
    for (int k = 0; k < 32; ++k, out += 8) {
        lanes_v8 v;
        std::memcpy(&v, src + k, sizeof v);
        v = ((v & 0xFF) - m) * w[k] / 16;
        if constexpr (Masked)
            v &= keep[k];
        std::memcpy(out, &v, sizeof v);
    }
}

// Eight windows side by side in a row, four pixels apart, as consecutive
// cells of the cell grid give them: filled straight into the lane layout by
// window_run_row. A window row outside the raster is 0 in every lane. When
// the run reaches past the raster's left or right end (or ends less than
// three pixels short of the right one, where the 32-byte loads would read
// past the row), each row goes through a copy of its inside bytes, and the
// lanes of columns outside the raster are masked to 0: whether byte 4w + k
// of the run lies inside depends on 4w + k alone, the same in every row.
// False (nothing written) for any other batch.
KV_SPECTRAL_INLINE bool window_run_lanes(const uint8_t* raster, uint32_t rows, uint32_t columns, const int32_t* top,
                                         const int32_t* left, const int32_t* mean, uint32_t count,
                                         int32_t* __restrict lanes)
{
    if constexpr (std::endian::native != std::endian::little)
        return false;
    if (count != 8)
        return false;
    for (int w = 1; w < 8; ++w)
        if (top[w] != top[0] || int64_t{left[w]} != int64_t{left[0]} + 4 * w)
            return false;
    lanes_v8 m;
    std::memcpy(&m, mean, sizeof m);
    const int64_t t0 = top[0], l0 = left[0];
    // The run's bytes 0 .. 62 are read: 4w + k for w < 8, k < 32 and the
    // rest of the last 32-byte load.
    constexpr int64_t kSpan = 63;
    const bool direct = l0 >= 0 && l0 + kSpan <= int64_t{columns};
    // Bytes [first, end) of the run lie inside the raster.
    const int64_t first = std::min<int64_t>(std::max<int64_t>(-l0, 0), kSpan);
    const int64_t end = std::max<int64_t>(std::min<int64_t>(int64_t{columns} - l0, kSpan), first);
    lanes_v8 keep[32];  // lane w of keep[k]: all ones where byte 4w + k is inside
    if (!direct)
        for (int k = 0; k < 32; ++k)
            for (int w = 0; w < 8; ++w)
                keep[k][w] = 4 * w + k >= first && 4 * w + k < end ? -1 : 0;
    uint8_t line[64] = {};
    for (int r = 0; r < 32; ++r) {
        int32_t* out = lanes + r * 32 * 8;
        const int64_t y = t0 + r;
        if (y < 0 || y >= int64_t{rows}) {
            std::memset(out, 0, 32 * 8 * sizeof(int32_t));
            continue;
        }
        const uint8_t* row = raster + std::size_t(y) * columns;
        const int32_t* w = kWindow2d.data() + r * 32;
        if (direct) {
            window_run_row<false>(row + std::size_t(l0), w, m, keep, out);
            continue;
        }
        if (end > first)
            std::memcpy(line + first, row + std::size_t(l0 + first), std::size_t(end - first));
        window_run_row<true>(line, w, m, keep, out);
    }
    return true;
}

}  // namespace

KV_SPECTRAL_CLONES
void kv_window32_power(const uint8_t* raster, uint32_t rows, uint32_t columns, int64_t top, int64_t left,
                       int32_t mean, kv_window32_work* work, kv_centred_power* power)
{
    window_block(raster, rows, columns, top, left, mean, work->block);
    // The transform divides by 1024; the power is taken as it comes. Only
    // column frequencies up to 8 are looked at, so the columns beyond are
    // not computed.
    kv_fft2d_forward32_low(work->block, work->re, work->im);
    for (int a = -8; a <= 9; ++a)
        for (int b = -8; b <= 2; ++b) {
            // The half spectrum holds column frequencies 0..16; a negative
            // one is the conjugate of the opposite frequency (-a, -b).
            const int row = ((b <= 0 ? -a : a) + 32) % 32, col = b <= 0 ? -b : b;
            const int64_t x = work->re[row * 17 + col], y = work->im[row * 17 + col];
            power->p[a + 8][b + 8] = (x * x + y * y) >> 10;
        }
}

namespace {

// Eight windows: each block filled as above, the eight transformed in one
// pass (lane w block w), the power of each bin for all lanes at once.
// Baseline: the transform's baseline build whatever the processor runs.
template <bool Baseline>
KV_SPECTRAL_INLINE void window32_power_x8(const uint8_t* raster, uint32_t rows, uint32_t columns,
                                          const int32_t* top, const int32_t* left, const int32_t* mean,
                                          uint32_t count, kv_window32_work_x8* work, kv_centred_power_x8* power)
{
    constexpr int L = 8;
    if (!window_run_lanes(raster, rows, columns, top, left, mean, count, work->lanes)) {
        for (uint32_t w = 0; w < uint32_t(L); ++w) {
            int32_t* block = work->blocks + 32 * 32 * w;
            if (w < count)
                window_block_fast(raster, rows, columns, top[w], left[w], mean[w], block);
            else
                std::memset(block, 0, 32 * 32 * sizeof(int32_t));
        }
        kv_fft_lanes8_from_blocks32(work->blocks, work->lanes);
    }
    // The window rows that hold pixels of the raster in some lane; both
    // fills leave every other row 0 in every lane (windows off the raster
    // and the lanes from count on are 0 throughout), so the transform need
    // not read those rows.
    int64_t first_row = 32, end_row = 0;
    for (uint32_t w = 0; w < count && w < uint32_t(L); ++w) {
        const int64_t r0 = std::max<int64_t>(-int64_t{top[w]}, 0);
        const int64_t r1 = std::min<int64_t>(int64_t{rows} - top[w], 32);
        const int64_t c0 = std::max<int64_t>(-int64_t{left[w]}, 0);
        const int64_t c1 = std::min<int64_t>(int64_t{columns} - left[w], 32);
        if (r1 <= r0 || c1 <= c0)
            continue;
        first_row = std::min(first_row, r0);
        end_row = std::max(end_row, r1);
    }
    if (end_row <= first_row)
        first_row = end_row = 0;
    if constexpr (Baseline)
        kv_fft2d_forward32_low_x8_rows_baseline(work->lanes, uint32_t(first_row), uint32_t(end_row), work->re,
                                                work->im, work->fft);
    else
        kv_fft2d_forward32_low_x8_rows(work->lanes, uint32_t(first_row), uint32_t(end_row), work->re, work->im,
                                       work->fft);
    // The sum of two squares of 32-bit values is never negative where it
    // fits 64 bits (everywhere but at two values of -2^31), so the shift is
    // taken unsigned, with the plain form's result.
    // A bin (a, b) with b = 1, 2 and a = -8..8 reads the same transform
    // entry as the bin (-a, -b) (kPowerBins), so its power is copied from
    // there; the row a = 9 has no such partner and is computed.
    for (int a = -8; a <= 9; ++a) {
        for (int b = -8; b <= (a == 9 ? 2 : 0); ++b) {
            const std::size_t at = kPowerBins[std::size_t(a + 8)][std::size_t(b + 8)];
            const int32_t* x = work->re + at;
            const int32_t* y = work->im + at;
            int64_t* out = power->p[a + 8][b + 8];
            for (int w = 0; w < L; ++w)
                out[w] = int64_t((uint64_t(int64_t{x[w]} * x[w]) + uint64_t(int64_t{y[w]} * y[w])) >> 10);
        }
        for (int w = 0; w < L; ++w)
            power->p[a + 8][11][w] = 0;
    }
    for (int a = -8; a <= 8; ++a)
        for (int b = 1; b <= 2; ++b)
            std::memcpy(power->p[a + 8][b + 8], power->p[-a + 8][-b + 8], sizeof power->p[0][0]);
}

}  // namespace

KV_SPECTRAL_CLONES
void kv_window32_power_x8(const uint8_t* raster, uint32_t rows, uint32_t columns, const int32_t* top,
                          const int32_t* left, const int32_t* mean, uint32_t count, kv_window32_work_x8* work,
                          kv_centred_power_x8* power)
{
    window32_power_x8<false>(raster, rows, columns, top, left, mean, count, work, power);
}

void kv_window32_power_x8_baseline(const uint8_t* raster, uint32_t rows, uint32_t columns, const int32_t* top,
                                   const int32_t* left, const int32_t* mean, uint32_t count,
                                   kv_window32_work_x8* work, kv_centred_power_x8* power)
{
    window32_power_x8<true>(raster, rows, columns, top, left, mean, count, work, power);
}

kv_spectral_peak kv_spectral_peak_find(const kv_centred_power& power, const kv_spectral_peak_rules& rules)
{
    const power_plane P{power};

    // Band energy over the half plane; the power is never negative.
    int64_t band = 0;
    for (int a = -8; a <= 8; ++a)
        for (int b = -8; b <= -1; ++b)
            band += P(a, b);
    for (int a = -8; a <= -1; ++a)
        band += P(a, 0);
    const int64_t t1 = band >> 7, t2 = band >> 3;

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
    candidate list[5] = {};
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

    return check_candidates(P, list, t2, rules);
}

// Eight planes: the band energy and the response plane for all lanes at once
// (the response of every bin computed and kept where its power passes the
// floor, which is what the plain form's skipped bins leave: 0); the local
// maxima and the checks lane by lane as in the plain form.
KV_SPECTRAL_CLONES
void kv_spectral_peak_find_x8(const kv_centred_power_x8& power, const kv_spectral_peak_rules& rules,
                              uint32_t count, kv_spectral_peak* peaks)
{
    constexpr int L = 8;
    const auto& p = power.p;  // p[a + 8][b + 8][w]

    int64_t band[L] = {};
    for (int a = -8; a <= 8; ++a)
        for (int b = -8; b <= -1; ++b)
            for (int w = 0; w < L; ++w)
                band[w] += p[a + 8][b + 8][w];
    for (int a = -8; a <= -1; ++a)
        for (int w = 0; w < L; ++w)
            band[w] += p[a + 8][8][w];
    int64_t t1[L], t2[L];
    for (int w = 0; w < L; ++w) {
        t1[w] = band[w] >> 7;
        t2[w] = band[w] >> 3;
    }

    // e[a + 7][b + 7][w] for a = -7..7, b = -7..2, 0 outside a = -6..6,
    // b = -6..1. The neighbours at b + 2 = 3 read the zero column.
    int64_t e[15][10][L];
    for (int b = 0; b < 10; ++b)
        for (int w = 0; w < L; ++w) {
            e[0][b][w] = 0;
            e[14][b][w] = 0;
        }
    for (int a = -6; a <= 6; ++a) {
        for (int w = 0; w < L; ++w) {
            e[a + 7][0][w] = 0;
            e[a + 7][9][w] = 0;
        }
        // The response regrouped, on vectors of four lanes going along the
        // row: the pair above and below a column (n) is added once and read
        // by the column and its two neighbours, the row's values pass from
        // one column to the next. A power is a sum of two squares of 32-bit
        // values over 1024, below 2^53, so no partial sum leaves 64 bits and
        // the regrouping gives the plain form's integers.
        typedef int64_t v4 __attribute__((vector_size(32)));
        const int i = a + 8;
        for (int h = 0; h < 2; ++h) {
            // Lanes 4h .. 4h + 3 of the power at (row, col).
            const auto at = [&p, h](int row, int col, v4& v) { std::memcpy(&v, &p[row][col][4 * h], sizeof v); };
            v4 floor, c_2, c_1, c0, c1, above, below;
            std::memcpy(&floor, &t1[4 * h], sizeof floor);
            at(i, 0, c_2);
            at(i, 1, c_1);
            at(i, 2, c0);
            at(i, 3, c1);
            at(i - 1, 1, above);
            at(i + 1, 1, below);
            v4 n_1 = above + below;
            at(i - 1, 2, above);
            at(i + 1, 2, below);
            v4 n0 = above + below;
            for (int j = 2; j <= 9; ++j) {
                v4 c2, f;
                at(i, j + 2, c2);
                at(i - 1, j + 1, above);
                at(i + 1, j + 1, below);
                const v4 n1 = above + below;
                at(i - 2, j, above);
                at(i + 2, j, below);
                f = above + below;
                const v4 r = 16 * c0 - 2 * (n0 + c_1 + c1) - (f + c_2 + c2 + n_1 + n1);
                const v4 kept = (c0 > floor) & r;
                std::memcpy(&e[a + 7][j - 1][4 * h], &kept, sizeof kept);
                c_2 = c_1;
                c_1 = c0;
                c0 = c1;
                c1 = c2;
                n_1 = n0;
                n0 = n1;
            }
        }
    }

    // The positions the plain form visits that can enter its list: a
    // positive response no neighbour exceeds (all of the 3 x 3 at most the
    // centre: its maximum is the centre), one bit per position in visiting
    // order, for all lanes at once. Every other position fails one of the
    // plain form's first two tests (the list's last response is never
    // negative), so visiting only these, with the same tests in the same
    // order, builds the same list.
    // Written on vectors of four lanes (two to the eight).
    typedef int64_t v4 __attribute__((vector_size(32)));
    constexpr std::size_t kHalf = sizeof(v4);
    int64_t row_max[15][7][L];  // maximum of b - 1 .. b + 1 at a, for b = -6..0
    for (int a = -7; a <= 7; ++a)
        for (int b = -6; b <= 0; ++b)
            for (std::size_t h = 0; h < 2; ++h) {
                v4 x, y, z;
                std::memcpy(&x, &e[a + 7][b + 6][4 * h], kHalf);
                std::memcpy(&y, &e[a + 7][b + 7][4 * h], kHalf);
                std::memcpy(&z, &e[a + 7][b + 8][4 * h], kHalf);
                x = x > y ? x : y;
                x = x > z ? x : z;
                std::memcpy(&row_max[a + 7][b + 6][4 * h], &x, kHalf);
            }
    v4 low[2] = {}, high[2] = {};  // bit per position: 0..63, 64..83
    int position = 0;
    for (int a = -6; a <= 6; ++a)
        for (int b = -6; b <= (a < 0 ? 0 : -1); ++b, ++position) {
            v4* bits = position < 64 ? low : high;
            const int64_t bit = int64_t(uint64_t{1} << (position % 64));
            for (std::size_t h = 0; h < 2; ++h) {
                v4 v, x, y, z;
                std::memcpy(&v, &e[a + 7][b + 7][4 * h], kHalf);
                std::memcpy(&x, &row_max[a + 6][b + 6][4 * h], kHalf);
                std::memcpy(&y, &row_max[a + 7][b + 6][4 * h], kHalf);
                std::memcpy(&z, &row_max[a + 8][b + 6][4 * h], kHalf);
                x = x > y ? x : y;
                x = x > z ? x : z;
                bits[h] |= ((v > 0) & (x == v)) & bit;
            }
        }
    uint64_t low_bits[L], high_bits[L];
    std::memcpy(low_bits, low, sizeof low_bits);
    std::memcpy(high_bits, high, sizeof high_bits);

    for (uint32_t w = 0; w < count && w < uint32_t(L); ++w) {
        candidate list[5] = {};
        for (int half = 0; half < 2; ++half)
            for (uint64_t bits = half ? high_bits[w] : low_bits[w]; bits != 0; bits &= bits - 1) {
                const kv_visit_position at = kVisitOrder[std::size_t(64 * half + std::countr_zero(bits))];
                const int64_t v = e[at.a + 7][at.b + 7][w];
                if (v <= list[4].e)
                    continue;
                int k = 0;
                while (list[k].e >= v)
                    ++k;
                for (int m = 4; m > k; --m)
                    list[m] = list[m - 1];
                list[k] = {v, at.a, at.b};
            }
        peaks[w] = check_candidates<lane_plane_inside, fast_arithmetic>(lane_plane_inside{power, int(w)}, list, t2[w],
                                                                        rules);
    }
}

#include "image/spectral/kv_spectral_peak.h"

#include <algorithm>
#include <array>
#include <cstring>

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

// Squared wave vectors at or below this lie too close to the centre (in
// (1/4096 bin)^2).
constexpr int64_t kCentre = 47586034;

}  // namespace

// Built for the baseline and for AVX2 on x86-64 (the loader picks the one
// the processor runs): the windowing and the power plane vectorise eight
// lanes wide there. Both builds compute the same integers.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void kv_window32_power(const uint8_t* raster, uint32_t rows, uint32_t columns, int64_t top, int64_t left,
                       int32_t mean, kv_window32_work* work, kv_centred_power* power)
{
    // Pixels outside the raster count 0; a window inside it fills the block.
    int32_t* block = work->block;
    const int64_t r0 = std::max<int64_t>(top, 0), r1 = std::min<int64_t>(top + 32, rows);
    const int64_t c0 = std::max<int64_t>(left, 0), c1 = std::min<int64_t>(left + 32, columns);
    if (r1 - r0 < 32 || c1 - c0 < 32)
        std::memset(block, 0, sizeof work->block);
    const int32_t width = int32_t(std::max<int64_t>(c1 - c0, 0));
    for (int64_t r = r0; r < r1 && width > 0; ++r) {
        const uint8_t* px = raster + std::size_t(r) * columns + std::size_t(c0);
        const int32_t* w = kWindow2d.data() + (r - top) * 32 + (c0 - left);
        int32_t* out = block + (r - top) * 32 + (c0 - left);
        for (int32_t k = 0; k < width; ++k)
            out[k] = (int32_t(px[k]) - mean) * w[k] / 16;
    }
    // The transform divides by 1024; the power is taken as it comes. Only
    // column frequencies up to 8 are looked at, so the columns beyond are
    // not computed.
    kv_fft2d_forward32_low(block, work->re, work->im);
    for (int a = -8; a <= 9; ++a)
        for (int b = -8; b <= 2; ++b) {
            // The half spectrum holds column frequencies 0..16; a negative
            // one is the conjugate of the opposite frequency (-a, -b).
            const int row = ((b <= 0 ? -a : a) + 32) % 32, col = b <= 0 ? -b : b;
            const int64_t x = work->re[row * 17 + col], y = work->im[row * 17 + col];
            power->p[a + 8][b + 8] = (x * x + y * y) >> 10;
        }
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
        if (d2 <= kCentre)
            continue;
        if (!rules.energy_before_centre && t2 > s9)
            return out;
        const uint32_t period = 33554432u / kv_isqrt(uint32_t(std::min<int64_t>(d2, UINT32_MAX)));
        if (period < rules.shortest || period > rules.longest)
            continue;

        const int tau = 30 - kv_highest_bit64(uint64_t(d2));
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

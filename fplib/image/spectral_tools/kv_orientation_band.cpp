#include <cstdlib>

#include "core/kv_fixed.h"
#include "image/fft/kv_fft_block.h"
#include "image/spectral_tools/kv_spectral_tools.h"

namespace {

constexpr int kMaxN = 64;
constexpr int kSectors = 16;

// Stored entry of frequency (v, u) in a half spectrum of row stride n/2 + 1:
// (v mod n, u) for u >= 0 and for u = -n/2 (column n/2), else the conjugate
// position ((-v) mod n, -u).
inline int stored_index(int v, int u, int n)
{
    const int half = n / 2;
    if (u >= 0 || u == -half) {
        const int col = u < 0 ? half : u;
        return ((v + n) % n) * (half + 1) + col;
    }
    return ((-v + n) % n) * (half + 1) + (-u);
}

// Direction sector of frequency (v, u): byte angle >> 3, opposite directions
// sharing a sector.
inline int sector_of(int v, int u)
{
    return ((kv_atan2_8(v, u) & 255) >> 3) & 15;
}

// The orientation-band filter on one block's half spectrum, disc radius d.
void filter_band(int32_t* re, int32_t* im, int n, int d, uint32_t pl, uint32_t ph, uint32_t pa)
{
    const int half = n / 2;
    uint8_t map[kMaxN * kMaxN];
    kv_spectrum_magnitude_u8(map, re, im, n);
    auto mag = [&](int v, int u) -> uint32_t { return map[(v + half) * n + (u + half)]; };

    // Radial histogram over the disc, by rounded radius.
    uint32_t bins[kMaxN / 2 + 1] = {};
    for (int v = -d; v < d; ++v)
        for (int u = -d; u < d; ++u) {
            const int r2 = v * v + u * u;
            if (r2 > 0 && r2 < d * d)
                bins[kv_isqrt_round(uint32_t(r2))] += mag(v, u);
        }
    uint64_t total = 0;
    for (int r = 0; r <= half; ++r)
        total += bins[r];

    // Radius cuts: the first radius whose running sum from the centre passes
    // the low share, the largest whose running sum from the rim passes the
    // high share.
    const uint64_t low_share = total * pl / 100;
    const uint64_t high_share = total * ph / 100;
    int rl = 0;
    uint64_t running = 0;
    for (int r = 0; r <= half; ++r) {
        running += bins[r];
        if (running > low_share) {
            rl = r;
            break;
        }
    }
    int rh = 0;
    running = 0;
    for (int r = half; r >= 0; --r) {
        running += bins[r];
        if (running > high_share) {
            rh = r;
            break;
        }
    }
    const int rl2 = rl * rl;
    const int rh2 = rh * rh;

    // Sector statistics inside the band.
    uint32_t count[kSectors] = {};
    uint32_t sum[kSectors] = {};
    for (int v = -d; v < d; ++v)
        for (int u = -d; u < d; ++u) {
            const int r2 = v * v + u * u;
            if (r2 < rl2 || r2 > rh2)
                continue;
            const int s = sector_of(v, u);
            ++count[s];
            sum[s] += mag(v, u);
        }
    uint32_t mean[kSectors];
    for (int s = 0; s < kSectors; ++s)
        mean[s] = count[s] ? sum[s] / count[s] : 0;
    // Empty sectors take the mean of their neighbours, in order, each seeing
    // the means already filled before it.
    for (int s = 0; s < kSectors; ++s)
        if (count[s] == 0)
            mean[s] = (mean[(s + 1) % kSectors] + mean[(s + kSectors - 1) % kSectors]) >> 1;

    int peak = 0;
    uint64_t all = 0;
    for (int s = 0; s < kSectors; ++s) {
        all += mean[s];
        if (mean[s] > mean[peak])
            peak = s;
    }
    const uint64_t arc_share = all * pa / 100;

    // Grow the arc from the peak toward the stronger side until it carries
    // the arc share.
    uint64_t acc = mean[peak];
    int left = peak;
    int right = peak;
    int width = 1;
    for (int step = 0; step < kSectors && acc <= arc_share; ++step) {
        const int before = (left + kSectors - 1) % kSectors;
        const int after = (right + 1) % kSectors;
        if (mean[before] > mean[after]) {
            left = before;
            acc += mean[before];
        } else {
            right = after;
            acc += mean[after];
        }
        ++width;
    }
    bool selected[kSectors] = {};
    if (width >= kSectors) {
        for (bool& s : selected)
            s = true;
    } else {
        for (int s = left;; s = (s + 1) % kSectors) {
            selected[s] = true;
            if (s == right)
                break;
        }
    }

    // Zero everything outside the band and the arc; the zero frequency stays.
    for (int v = -half; v < half; ++v)
        for (int u = -half; u < half; ++u) {
            if (v == 0 && u == 0)
                continue;
            const int r2 = v * v + u * u;
            if (r2 < rl2 || r2 > rh2 || !selected[sector_of(v, u)]) {
                const int i = stored_index(v, u, n);
                re[i] = 0;
                im[i] = 0;
            }
        }
}

}  // namespace

void kv_spectrum_magnitude_u8(uint8_t* map, const int32_t* re, const int32_t* im, int32_t n)
{
    const int half = n / 2;
    for (int v = -half; v < half; ++v)
        for (int u = -half; u < half; ++u) {
            const int i = stored_index(v, u, n);
            const int64_t m = ((std::llabs(re[i]) + std::llabs(im[i])) * 4) >> 10;
            map[(v + half) * n + (u + half)] = uint8_t(m > 255 ? 255 : m);
        }
}

kv_status kv_fft_cb_spectral_energy(int32_t* re, int32_t* im, int32_t n, void*, uint32_t, void* arg)
{
    // The magnitude map and disc are laid out for 64-point blocks only.
    if (n != 64)
        return KV_ERR_UNSUPPORTED;
    if (!arg)
        return KV_ERR_BAD_ARGUMENT;
    const auto* p = static_cast<const kv_band_percentages*>(arg);
    filter_band(re, im, 64, 16, p->low, p->high, p->arc);
    return KV_OK;
}

kv_status kv_fft_cb_block_analysis(int32_t* re, int32_t* im, int32_t n, void*, uint32_t, void*)
{
    if (n != 32)
        return KV_ERR_UNSUPPORTED;
    filter_band(re, im, 32, 8, 30, 30, 40);
    return KV_OK;
}

kv_status kv_fft_block_energy(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t,
                              const kv_band_percentages* percentages, uint8_t* dst, kv_alloc_fn alloc)
{
    return kv_fft_block_filter(dst, src, rows, cols, 64, 16, 4, kv_fft_cb_spectral_energy,
                               const_cast<kv_band_percentages*>(percentages), alloc);
}

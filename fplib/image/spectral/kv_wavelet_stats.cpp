/*
 * Builds the 32-tap db8 table from the sixteen low-pass taps and runs one streaming step of the
 * decomposition. Each level, gated by its toggle, filters the sixteen newest values of the ring
 * below, pushes its approximation into its own ring and folds its detail into its sums; the final
 * approximation is folded in only when all five levels run.
 */
#include "image/spectral/kv_wavelet_stats.h"

#include <cstddef>

namespace {

constexpr std::array<int32_t, 16> kLow = {-15,   89,    -51,    -638,  1146,  1833,  -5779, -2277,
                                          16875, 62,    -37226, -2075, 76724, 88556, 41009, 7132};

constexpr std::array<int32_t, 32> make_db8()
{
    std::array<int32_t, 32> f{};
    for (int k = 0; k < 16; ++k) {
        f[std::size_t(k)] = kLow[std::size_t(k)];
        // High-pass taps are the low-pass taps reversed with alternating sign: k = 0 gives
        // -kLow[15], k = 1 gives +kLow[14].
        f[std::size_t(16 + k)] = (k % 2 ? 1 : -1) * kLow[std::size_t(15 - k)];
    }
    return f;
}

// Sums wrap in 32 bits as the filter arithmetic is specified; formed in 64
// bits and narrowed so that the wrap is defined behaviour.
inline int32_t wrap32(int64_t v)
{
    return int32_t(uint32_t(uint64_t(v)));
}

inline uint32_t magnitude(int64_t v)
{
    return uint32_t(uint64_t(v < 0 ? -v : v));
}

inline void accumulate(uint32_t* pair, int32_t& previous, uint32_t& count, int32_t value)
{
    pair[0] += magnitude(value);
    pair[1] += magnitude(int64_t(value) - previous);
    previous = value;
    ++count;
}

}  // namespace

const std::array<int32_t, 32> kv_db8_filter = make_db8();

void kv_wavelet_stats_step(uint32_t (*acc)[2], int32_t (*ring)[KV_WAVELET_TAPS], uint8_t* pos, int32_t* prev,
                           uint8_t* toggle, uint32_t* count)
{
    int32_t a = 0;
    for (int level = 1; level <= KV_WAVELET_LEVELS; ++level) {
        toggle[level - 1] ^= 1;
        // The toggle returns to 0 on every second call, ending the step so the levels above and
        // the final sum wait.
        if (toggle[level - 1] == 0)
            return;
        const int32_t* below = ring[level - 1];
        const unsigned newest = pos[level - 1];
        int64_t low = 0, high = 0;
        for (unsigned k = 0; k < KV_WAVELET_TAPS; ++k) {
            // Masking the unsigned difference with 15 walks the ring backward from the newest
            // value, wrapping: newest 2, k 3 gives slot 15.
            const int64_t x = below[(newest - k) & 15u];
            low += kv_db8_filter[k] * x;
            high += kv_db8_filter[16 + k] * x;
        }
        a = wrap32(low) >> 18;
        const int32_t d = wrap32(high) >> 18;
        pos[level] = uint8_t((pos[level] + 1) & 15);
        ring[level][pos[level]] = int16_t(a);
        accumulate(acc[level - 1], prev[level - 1], count[level - 1], d);
    }
    accumulate(acc[KV_WAVELET_LEVELS], prev[KV_WAVELET_LEVELS], count[KV_WAVELET_LEVELS], a);
}

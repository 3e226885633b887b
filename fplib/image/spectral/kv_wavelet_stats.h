// Streaming wavelet statistics: a five-level db8 decomposition of a signal
// that arrives one sample at a time, reduced to per-level sums of the mean
// magnitude of the detail coefficients and of their changes. Nothing is
// stored of the signal beyond one 16-sample ring per level, so the cost per
// sample is at most five pairs of 16-tap sums.
#ifndef KV_WAVELET_STATS_H
#define KV_WAVELET_STATS_H

#include <array>
#include <cstdint>

inline constexpr int KV_WAVELET_LEVELS = 5;
inline constexpr int KV_WAVELET_TAPS = 16;

// db8 decomposition filters in Q17: entries 0..15 the low-pass c, entries
// 16..31 the high-pass g[k] = (-1)^(k+1) c[15 - k]. c sums to about
// 2^17 sqrt 2, g to exactly 1. Tap 0 applies to the newest sample.
extern const std::array<int32_t, 32> kv_db8_filter;

// The caller's state between samples; zero-initialise it before the first.
// Pair L-1 of the accumulators belongs to detail level L (1..5), pair 5 to the
// final approximation; the first member sums |value|, the second
// |value - previous value|. Ring 0 holds the input, ring L the approximation
// of level L; pos[i] is the index of the newest value of ring i.
struct kv_wavelet_state {
    uint32_t acc[KV_WAVELET_LEVELS + 1][2];
    int32_t ring[KV_WAVELET_LEVELS + 1][KV_WAVELET_TAPS];
    uint8_t pos[KV_WAVELET_LEVELS + 1];
    int32_t prev[KV_WAVELET_LEVELS + 1];
    uint8_t toggle[KV_WAVELET_LEVELS];
    uint32_t count[KV_WAVELET_LEVELS + 1];
};

// One step after the caller has advanced pos[0] and written the new sample
// into ring[0] there. Level L is computed on every second computation of
// level L-1 (the toggles), so it advances once every 2^L samples:
// detail d = (sum g[k] x(k)) >> 18 and approximation a = (sum c[k] x(k)) >> 18
// over the 16 newest values of the level below (signed 32-bit sums,
// arithmetic shifts); a is stored in ring L as a signed 16-bit value and d
// enters pair L-1. After level 5 the final approximation enters pair 5.
void kv_wavelet_stats_step(uint32_t (*acc)[2], int32_t (*ring)[KV_WAVELET_TAPS], uint8_t* pos, int32_t* prev,
                           uint8_t* toggle, uint32_t* count);

// The same on a state structure.
inline void kv_wavelet_stats_step(kv_wavelet_state& s)
{
    kv_wavelet_stats_step(s.acc, s.ring, s.pos, s.prev, s.toggle, s.count);
}

#endif

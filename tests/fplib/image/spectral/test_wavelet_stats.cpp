// Streaming wavelet statistics and codebook lookups: the level cadence, the
// filter sums on a constant signal, the accumulators, and the nearest-entry
// rule with its ties.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <numeric>
#include <vector>

#include "image/spectral/kv_codebook.h"
#include "image/spectral/kv_wavelet_stats.h"

namespace {

void push(kv_wavelet_state& s, int32_t sample)
{
    s.pos[0] = uint8_t((s.pos[0] + 1) & 15);
    s.ring[0][s.pos[0]] = sample;
    kv_wavelet_stats_step(s);
}

TEST(WaveletStats, FilterBankSums)
{
    const int64_t low = std::accumulate(kv_db8_filter.begin(), kv_db8_filter.begin() + 16, int64_t{0});
    const int64_t high = std::accumulate(kv_db8_filter.begin() + 16, kv_db8_filter.end(), int64_t{0});
    EXPECT_EQ(low, 185365);  // about 2^17 sqrt 2 = 185363
    EXPECT_EQ(high, 1);
    // g[k] = (-1)^(k+1) c[15 - k]: g[0] = -c[15], g[1] = c[14].
    EXPECT_EQ(kv_db8_filter[16], -7132);
    EXPECT_EQ(kv_db8_filter[17], 41009);
    EXPECT_EQ(kv_db8_filter[31], -15);
}

TEST(WaveletStats, EachLevelAdvancesOnceEvery2PowLSamples)
{
    kv_wavelet_state s{};
    for (int i = 0; i < 32; ++i)
        push(s, (i * 37) % 200 - 100);
    const uint32_t expected[6] = {16, 8, 4, 2, 1, 1};
    for (int level = 0; level < 6; ++level)
        EXPECT_EQ(s.count[level], expected[level]) << "level " << level + 1;
    // Each ring advanced once per computation of its level.
    EXPECT_EQ(s.pos[1], 0);
    EXPECT_EQ(s.pos[2], 8);
    EXPECT_EQ(s.pos[5], 1);
}

TEST(WaveletStats, ConstantSignalGivesApproximationAndNoDetail)
{
    kv_wavelet_state s{};
    for (int32_t& v : s.ring[0])
        v = 1000;
    kv_wavelet_stats_step(s);      // the toggles were 0: level 1 is computed
    EXPECT_EQ(s.ring[1][1], 707);  // (1000 * sum c) >> 18
    EXPECT_EQ(s.prev[0], 0);       // (1000 * sum g) >> 18
    EXPECT_EQ(s.acc[0][0], 0u);
    EXPECT_EQ(s.acc[0][1], 0u);
    EXPECT_EQ(s.count[0], 1u);
    // Level 2 ran on a ring holding one value 707: both filters see it at
    // tap 0 only.
    EXPECT_EQ(s.count[1], 1u);
    EXPECT_EQ(s.ring[2][1], (707 * -15) >> 18);
    EXPECT_EQ(s.prev[1], (707 * -7132) >> 18);
    EXPECT_EQ(s.acc[1][0], uint32_t(-((707 * -7132) >> 18)));
}

TEST(WaveletStats, AccumulatorsSumMagnitudesAndChanges)
{
    // An alternating signal of amplitude 1000 is pure detail at level 1.
    kv_wavelet_state s{};
    std::vector<int32_t> details;
    for (int i = 0; i < 64; ++i) {
        const uint32_t before = s.count[0];
        push(s, i % 2 ? 1000 : -1000);
        if (s.count[0] != before)
            details.push_back(s.prev[0]);
    }
    uint32_t sum = 0, change = 0;
    int32_t previous = 0;
    for (int32_t d : details) {
        sum += uint32_t(d < 0 ? -d : d);
        change += uint32_t(d - previous < 0 ? previous - d : d - previous);
        previous = d;
    }
    EXPECT_EQ(s.acc[0][0], sum);
    EXPECT_EQ(s.acc[0][1], change);
    // Level 1 runs on the 1st, 3rd, ... arrival, whose newest sample is
    // -1000 here; once the ring is full every detail is sum g[k] x(k) with
    // x(k) = -1000 (-1)^k.
    int64_t alternating = 0;
    for (int k = 0; k < 16; ++k)
        alternating += kv_db8_filter[size_t(16 + k)] * (k % 2 ? 1000 : -1000);
    EXPECT_EQ(details.back(), int32_t(alternating >> 18));
    EXPECT_EQ(details.back(), 707);
}

TEST(Codebook, NearestEntry)
{
    const int32_t book[] = {0, 4, 6, -10, INT_MAX};
    struct Case {
        int32_t value;
        int32_t n;
        int32_t index;
    } cases[] = {
        {5, 3, 1},                             // distance 1 to 4 and to 6: the first wins
        {6, 3, 2},                             // exact hit
        {100, 3, 2},                           // beyond the last
        {-3, 4, 0},                            // 0 is nearer than -10
        {-8, 4, 3},          {INT_MIN, 5, 3},  // distances beyond 32 bits
        {INT_MAX - 1, 5, 4}, {7, 1, 0},        // fewer than two entries
        {7, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv_codebook_nearest(c.value, book, c.n), c.index) << c.value << " in " << c.n;
}

TEST(Codebook, HistogramClearsAndCounts)
{
    const int32_t book[] = {0, 10, 20};
    const int32_t values[] = {-5, 4, 5, 6, 15, 19, 30};
    uint32_t counts[3] = {99, 99, 99};
    kv_codebook_histogram(values, 7, counts, book, 3);
    EXPECT_EQ(counts[0], 3u);  // -5, 4, 5 (5 ties between 0 and 10: the first)
    EXPECT_EQ(counts[1], 2u);  // 6, 15
    EXPECT_EQ(counts[2], 2u);  // 19, 30
    kv_codebook_histogram(values, 0, counts, book, 3);
    EXPECT_EQ(counts[0] + counts[1] + counts[2], 0u);
}

}  // namespace

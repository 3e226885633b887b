// Entropy of small histograms in hundredths of a bit, with a piecewise linear
// base-2 logarithm so that the result is the same on every machine.
#include <cstdint>

#include "kv_ehm_match.h"

namespace {

// Knots of 1000 * log2(p / 1000) over the share p in per mille.
constexpr int kKnots = 15;
constexpr int32_t kShare[kKnots] = {1, 10, 20, 40, 80, 120, 200, 300, 400, 500, 600, 700, 800, 900, 1000};
constexpr int32_t kLog[kKnots] = {-9966, -6644, -5644, -4644, -3644, -3059, -2322, -1737,
                                  -1322, -1000, -737,  -515,  -322,  -153,  0};

// 1000 * log2(p / 1000), interpolated within the segment (lo, hi] that holds
// p; the first segment serves every p up to 10.
int32_t log2_permille(int32_t p)
{
    int i = 1;
    while (i < kKnots - 1 && p > kShare[i])
        ++i;
    const int32_t t = ((kShare[i] - p) * 1000) / (kShare[i] - kShare[i - 1]);
    return ((1000 - t) * kLog[i]) / 1000 + (t * kLog[i - 1]) / 1000;
}

}  // namespace

uint32_t kv_histogram_entropy(const uint32_t* counts, int bins)
{
    uint64_t total = 0;
    for (int i = 0; i < bins; ++i)
        total += counts[i];
    if (total == 0) total = 1;
    int64_t sum = 0;
    for (int i = 0; i < bins; ++i) {
        const auto p = static_cast<int32_t>((uint64_t{counts[i]} * 1000) / total);
        sum += (-int64_t{p} * log2_permille(p)) / 10000;
    }
    return sum > 65535 ? 65535u : static_cast<uint32_t>(sum);
}

uint32_t kv_histogram_entropy22(const uint32_t* counts) { return kv_histogram_entropy(counts, 22); }

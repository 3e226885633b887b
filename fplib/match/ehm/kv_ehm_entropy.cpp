// Entropy of small histograms in hundredths of a bit, with a piecewise linear
// base-2 logarithm so that the result is the same on every machine.
#include <cstdint>

#include "match/ehm/kv_ehm_match.h"

namespace {

// The record matcher's knots of 1000 * log2(p / 1000), as its table prints
// them (-153 at 900).
constexpr kv_log2_knots kRecordKnots = {{-9966, -6644, -5644, -4644, -3644, -3059, -2322, -1737, -1322, -1000, -737,
                                         -515, -322, -153, 0}};

}  // namespace

int32_t kv_log2_permille(int32_t p, const kv_log2_knots& knots)
{
    // Within the segment (lo, hi] that holds p; the first segment serves
    // every p up to 10.
    const int32_t* share = kv_log2_knot_shares;
    int i = 1;
    while (i < KV_LOG2_KNOTS - 1 && p > share[i])
        ++i;
    const int32_t t = ((share[i] - p) * 1000) / (share[i] - share[i - 1]);
    return ((1000 - t) * knots.value[i]) / 1000 + (t * knots.value[i - 1]) / 1000;
}

uint32_t kv_histogram_entropy_grouped(const uint32_t* counts, uint32_t bins, uint32_t group,
                                      const kv_log2_knots& knots)
{
    if (group == 0)
        group = 1;
    uint64_t total = 0;
    for (uint32_t i = 0; i < bins; ++i)
        total += counts[i];
    if (total == 0) total = 1;
    int64_t sum = 0;
    for (uint32_t i = 0; i < bins; i += group) {
        uint64_t run = 0;
        for (uint32_t j = i; j < bins && j - i < group; ++j)
            run += counts[j];
        const auto p = static_cast<int32_t>((run * 1000) / total);
        sum += (-int64_t{p} * kv_log2_permille(p, knots)) / 10000;
        if (bins - i <= group)
            break;
    }
    return sum > 65535 ? 65535u : static_cast<uint32_t>(sum);
}

uint32_t kv_histogram_entropy(const uint32_t* counts, int bins)
{
    return kv_histogram_entropy_grouped(counts, bins > 0 ? uint32_t(bins) : 0u, 1, kRecordKnots);
}

uint32_t kv_histogram_entropy22(const uint32_t* counts) { return kv_histogram_entropy(counts, 22); }

#include "match/scoring/kv_far_table.h"

#include <algorithm>

namespace {

constexpr uint16_t kLevelNeverPassed = 63277;

uint16_t table_at(const kv_far_threshold_table* table, int row, uint32_t level)
{
    return table->values[row * KV_FAR_LEVELS + level];
}

}  // namespace

// floor(2048 x log2(1/rate)) for the rates 1/2, 1/5, 1/10, 1/20, ... 1/10^9 of
// levels 1..27, worked out once with exact decimal logarithms (no value lies
// within a thousandth of an integer but level 1's, which is exactly 2048).
const uint16_t kv_level_scores[KV_LEVEL_NO_DECISION + 1] = {
    0,
    2048,
    4755,
    6803,
    8851,
    11558,
    13606,
    15654,
    18361,
    20409,
    22457,
    25165,
    27213,
    29261,
    31968,
    34016,
    36064,
    38771,
    40819,
    42867,
    45575,
    47623,
    49671,
    52378,
    54426,
    56474,
    59181,
    61229,
    kLevelNeverPassed,
};

uint16_t kv_level_threshold(uint32_t level)
{
    if (level >= KV_LEVEL_NO_DECISION)
        return kLevelNeverPassed;
    return kv_level_scores[level];
}

kv_status kv_decide_threshold(const kv_context* /*context*/, uint16_t score, uint8_t count, uint32_t level,
                              const kv_far_threshold_table* table, uint32_t* decision, uint16_t* threshold)
{
    if (decision)
        *decision = 0;
    if (threshold)
        *threshold = KV_FAR_NO_THRESHOLD;
    if (!table)
        return 1;
    if (table->values[KV_FAR_ROWS * KV_FAR_LEVELS - 1] == 0)
        return KV_ERR_FAILURE;
    if (!decision || level >= KV_FAR_LEVELS)
        return KV_ERR_BAD_ARGUMENT;

    int32_t t;
    if (count <= 1) {
        t = table_at(table, 0, level);
        if (t == KV_FAR_NO_THRESHOLD)
            return 1;
    } else {
        // The rows whose counts enclose the count: 2 -> rows 0, 1; 3..4 -> 1, 2;
        // ... 33..64 -> 5, 6; above 64 the last two rows are extended.
        const int hi_row = std::min(kv_highest_bit(count - 1u) + 1, KV_FAR_ROWS - 1);
        const int lo_row = hi_row - 1;
        const int32_t hi = table_at(table, hi_row, level);
        const int32_t lo = table_at(table, lo_row, level);
        if (hi == KV_FAR_NO_THRESHOLD || lo == KV_FAR_NO_THRESHOLD)
            return 1;
        const int32_t c_hi = 1 << hi_row;
        const int32_t c_lo = 1 << lo_row;
        t = lo + ((hi - lo) * (count - c_lo)) / (c_hi - c_lo);
        // Far above 64 the extension can leave 16 bits; cut to 16 bits it would
        // wrap to a low threshold and accept nearly anything. It saturates
        // instead (at 65535 nothing passes).
        t = std::clamp<int32_t>(t, 0, KV_FAR_NO_THRESHOLD);
    }
    *decision = static_cast<uint16_t>(t) < score ? 1 : 0;
    if (threshold)
        *threshold = static_cast<uint16_t>(t);
    return KV_OK;
}

uint16_t kv_score_calibrate(uint16_t score, int count, const kv_far_threshold_table* table)
{
    if (!table)
        return score;
    const int n = std::clamp(count, 1, 64);
    // Rows lo_row (count c_lo) and lo_row + 1 (count 2 c_lo) enclose n; 64 is
    // row 6 alone. w is the weight of the upper row in 1/256.
    const int lo_row = kv_highest_bit(static_cast<uint32_t>(n));
    const int hi_row = std::min(lo_row + 1, KV_FAR_ROWS - 1);
    const int32_t c_lo = 1 << lo_row;
    const int32_t w = n == 64 ? 0 : ((n - c_lo) * 256) / c_lo;

    int32_t t[KV_FAR_LEVELS];
    t[0] = 0;
    for (int k = 1; k < KV_FAR_LEVELS; ++k)
        t[k] = (table_at(table, lo_row, k) * (256 - w) + table_at(table, hi_row, k) * w) / 256;

    const int32_t s = score;
    for (int k = 1; k < KV_FAR_LEVELS; ++k) {
        if (t[k - 1] <= s && s < t[k]) {
            const int32_t step = kv_level_scores[k] - kv_level_scores[k - 1];
            return static_cast<uint16_t>(kv_level_scores[k - 1] + (s - t[k - 1]) * step / (t[k] - t[k - 1]));
        }
    }
    return KV_LEVEL_SCORE_MAX;
}

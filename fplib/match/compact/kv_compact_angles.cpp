/*
 * Turns vectors into byte angles (256 steps per turn) with a table arctangent worked per octant,
 * and finds the rotation of matched minutia pairs as the angle of their summed sine and cosine; it
 * also scans a 64-bit bitmap for its next set bit.
 */
#include <algorithm>
#include <cstdlib>

#include "core/kv_fixed.h"
#include "match/compact/kv_compact.h"

namespace {

// Table entry of the slope a/b (a < b) in 1/128, rounded.
int slope_angle(uint32_t a, uint32_t b)
{
    return kv_atan_table_8[(128 * a + b / 2) / b];
}

}  // namespace

uint8_t kv_compact_atan2(int16_t y_in, int16_t x_in)
{
    const int32_t y = y_in;
    const int32_t x = x_in;
    if (x == 0)
        return y > 0 ? 64 : (y == 0 ? 0 : 192);
    int32_t angle;
    if (x > 0) {
        if (y >= 0) {
            // At or above 45 degrees the slope is taken from 45 degrees on, since tan(t-45) =
            // (y-x)/(y+x).
            angle = y < x ? slope_angle(y, x) : 32 + slope_angle(y - x, y + x);
        } else {
            const int32_t u = -y;
            angle = u < x ? 256 - slope_angle(u, x) : 256 - (32 + slope_angle(u - x, x + u));
        }
    } else {
        const int32_t v = -x;
        if (y > 0) {
            angle = y < v ? 128 - slope_angle(y, v) : 96 - slope_angle(y - v, y + v);
        } else {
            const int32_t u = -y;
            angle = u < v ? 128 + slope_angle(u, v) : 160 + slope_angle(u - v, u + v);
        }
    }
    return static_cast<uint8_t>(angle & 0xFF);
}

uint8_t kv_compact_atan2_sum(int32_t sum_sin, int32_t sum_cos)
{
    const int32_t largest = std::max(std::abs(sum_sin), std::abs(sum_cos));
    // Scales so the larger magnitude is 255, keeping the ratio: sin 1000, cos 500 become 255 and
    // 128.
    if (largest > 255) {
        sum_cos = (sum_cos * 255 + largest / 2) / largest;
        sum_sin = (sum_sin * 255 + largest / 2) / largest;
    }
    return kv_compact_atan2(static_cast<int16_t>(sum_sin), static_cast<int16_t>(sum_cos));
}

uint8_t kv_compact_matched_rotation(const kv_compact_state* s, const kv_compact_minutia* a_minutiae)
{
    const int m = s->matched;
    int32_t sum_cos = 0;
    int32_t sum_sin = 0;
    // Summing unit vectors averages rotations circularly, so 250 and 6 average near 0, not 128.
    for (int k = 0; k < m; ++k) {
        const int32_t d = a_minutiae[s->matched_a[k]].angle - s->b[s->matched_b[k]].angle;
        sum_cos += kv_cos8(d);
        sum_sin += kv_sin8(d);
    }
    return kv_compact_atan2_sum(sum_sin, sum_cos);
}

int kv_compact_bitmap_advance(const uint8_t* bitmap, int from)
{
    // Bit j sits in byte j>>3, least significant bit first.
    for (int j = from; j < 64; ++j) {
        if (bitmap[j >> 3] & (1u << (j & 7)))
            return j;
    }
    return 64;
}

/*
 * Carries out the classifier's small numeric helpers on plain arrays and integers with no shared
 * state; the trigonometry passes on to kv_sin_deg_q7 and the square root to kv_isqrt.
 */
#include "image/classify/kv_classifier_math.h"

#include <climits>

#include "core/kv_fixed.h"

uint8_t kv_array_max_u8(const uint8_t* values, int32_t n)
{
    if (n < 1)
        return 0;
    uint8_t best = values[0];
    for (int32_t i = 1; i < n; ++i)
        if (values[i] > best)
            best = values[i];
    return best;
}

uint8_t kv_array_min_u8(const uint8_t* values, int32_t n)
{
    if (n < 1)
        return 0;
    uint8_t best = values[0];
    for (int32_t i = 1; i < n; ++i)
        if (values[i] < best)
            best = values[i];
    return best;
}

int32_t kv_array_min_i32(const int32_t* values, int32_t n)
{
    if (n < 1)
        return 0;
    int32_t best = values[0];
    for (int32_t i = 1; i < n; ++i)
        if (values[i] < best)
            best = values[i];
    return best;
}

int32_t kv_array_argmax_i32(const int32_t* values, int32_t n)
{
    int32_t best = 0;
    for (int32_t i = 1; i < n; ++i)
        if (values[i] > values[best])
            best = i;
    return best;
}

int32_t kv_array_argmin_i32(const int32_t* values, int32_t n)
{
    int32_t best = 0;
    for (int32_t i = 1; i < n; ++i)
        if (values[i] < values[best])
            best = i;
    return best;
}

int32_t kv_array_mean_i32(const int32_t* values, int32_t n)
{
    if (n < 1)
        return 0;
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += values[i];
    // Example: a sum of -5 over 2 gives (-5 - 1) / 2 = -3, and 5 gives 3.
    return int32_t(sum >= 0 ? (sum + n / 2) / n : (sum - n / 2) / n);
}

int32_t kv_array_mean_u8(const uint8_t* values, int32_t n)
{
    if (n < 1)
        return 0;
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += values[i];
    return int32_t((sum + n / 2) / n);
}

int32_t kv_mod_positive(int32_t a, int32_t b)
{
    // Example: -7 % 5 is -2 in C++, returned as 3.
    const int32_t m = a % b;
    return m < 0 ? m + b : m;
}

int32_t kv_abs_i32(int32_t v)
{
    return v < 0 && v != INT_MIN ? -v : v;
}

int32_t kv_sin_deg(int32_t degrees)
{
    return kv_sin_deg_q7(degrees);
}

int32_t kv_cos_deg(int32_t degrees)
{
    // Reducing in 64 bits keeps degrees + 90 from overflowing; the angle passed on lies between
    // -269 and 449.
    return kv_sin_deg_q7(int32_t(int64_t(degrees) % 360 + 90));
}

namespace {
// Correction added to the 45-step slope quotient t = 0 .. 45 to give degrees.
constexpr int32_t correction(int32_t t)
{
    if (t <= 1)
        return 0;
    if (t <= 5)
        return 1;
    if (t <= 9)
        return 2;
    if (t <= 14)
        return 3;
    if (t <= 32)
        return 4;
    if (t <= 37)
        return 3;
    if (t <= 41)
        return 2;
    if (t <= 44)
        return 1;
    return 0;
}
}  // namespace

int32_t kv_atan2_deg(int32_t x, int32_t y)
{
    if (x == 0 && y == 0)
        return 0;
    const int64_t ax = x < 0 ? -int64_t(x) : x;
    const int64_t ay = y < 0 ? -int64_t(y) : y;
    int64_t big = ax > ay ? ax : ay;
    int64_t small = ax > ay ? ay : ax;
    if (big > 47721858) {  // keep 45 * small within 32 bits
        // Shifting both by 6 keeps their ratio.
        big >>= 6;
        small >>= 6;
    }
    const int32_t t = int32_t((45 * small + big / 2) / big);
    int32_t theta = t + correction(t);
    // theta is first the angle from the larger axis; mirroring makes it the angle from the x axis,
    // and the signs then place it: (0, -5) gives 0, then 90, then 270, and (100, -1) gives 360.
    if (ay > ax)
        theta = 90 - theta;
    if (y >= 0)
        return x >= 0 ? theta : 180 - theta;
    return x < 0 ? 180 + theta : 360 - theta;
}

uint32_t kv_classifier_isqrt(uint32_t v)
{
    const uint32_t r = kv_isqrt(v);
    // (r + 1/2)^2 = r^2 + r + 1/4: round up when v passes r^2 + r.
    return uint64_t(v) - uint64_t(r) * r > r ? r + 1 : r;
}

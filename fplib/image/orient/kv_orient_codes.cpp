/*
 * Mean, distance and signed step between orientation codes on a circle of 128; a gap above 63 is
 * taken across the wrap.
 */
#include "image/orient/kv_orient_codes.h"

uint8_t kv_orient_mean128(uint8_t a, uint8_t b)
{
    const int32_t d = a > b ? a - b : b - a;
    if (d <= 63)
        return uint8_t((a + b) >> 1);
    // Adding 128 carries the mean across the wrap: (120, 4) gives (252 >> 1) & 127 = 126.
    return uint8_t(((a + b + 128) >> 1) & 127);
}

uint8_t kv_orient_diff128(uint8_t a, uint8_t b)
{
    const int32_t d = a > b ? a - b : b - a;
    return uint8_t(d <= 63 ? d : 128 - d);
}

int8_t kv_orient_signed_diff128(uint8_t a, uint8_t b)
{
    if (a <= b) {
        const int32_t d = b - a;
        return int8_t(d <= 63 ? d : d - 128);
    }
    const int32_t d = a - b;
    return int8_t(d <= 63 ? -d : 128 - d);
}

/*
 * Sorts a minutiae record in place by insertion. key_of turns each minutia into a key pair chosen
 * by the low nibble of the order code. before compares pairs strictly, ascending or descending as
 * the high nibble says.
 */
#include "extract/minutiae/kv_minutiae_order.h"

namespace {

// The key pair of a minutia under an order code; the second member breaks
// ties of the first.
struct sort_key {
    int64_t first;
    int64_t second;
};

sort_key key_of(const kv_minutia& m, uint8_t base, int32_t centre_y, int32_t centre_x)
{
    const int64_t y = int16_t(m.y), x = int16_t(m.x);
    switch (base) {
    case KV_ORDER_X: return {x, y};
    case KV_ORDER_Y: return {y, x};
    // Angle, distance and quality keys carry 0 as their second member, so ties keep record order.
    case KV_ORDER_ANGLE: return {m.angle, 0};
    case KV_ORDER_DISTANCE: return {(y - centre_y) * (y - centre_y) + (x - centre_x) * (x - centre_x), 0};
    default: return {m.quality, 0};
    }
}

bool before(const sort_key& a, const sort_key& b, bool descending)
{
    if (descending)
        return a.first > b.first || (a.first == b.first && a.second > b.second);
    return a.first < b.first || (a.first == b.first && a.second < b.second);
}

}  // namespace

void kv_minutiae_sort(kv_minutiae_record* record, uint8_t order, int32_t centre_y, int32_t centre_x)
{
    const uint8_t base = order & 0x0F;
    const bool descending = (order & 0xF0) == KV_ORDER_DESCENDING;
    // Only high nibbles 0 and 16 with bases 1 to 5 sort; any other code returns with the record
    // unchanged.
    if ((order & 0xF0) > KV_ORDER_DESCENDING || base < KV_ORDER_X || base > KV_ORDER_QUALITY)
        return;
    const int n = record->count;
    kv_minutia* m = record->minutiae;
    for (int i = 1; i < n; ++i) {
        const kv_minutia moving = m[i];
        const sort_key k = key_of(moving, base, centre_y, centre_x);
        int j = i;
        // The strict comparison stops at an equal key, so equal minutiae keep their order.
        while (j > 0 && before(k, key_of(m[j - 1], base, centre_y, centre_x), descending)) {
            m[j] = m[j - 1];
            --j;
        }
        m[j] = moving;
    }
}

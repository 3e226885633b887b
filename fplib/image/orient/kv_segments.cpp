/*
 * Side tests use the sign of a halved triangle area against the line through a segment; two
 * segments cross only when each one's ends lie strictly on opposite sides of the other.
 */
#include "image/orient/kv_segments.h"

namespace {

// Signed area of the triangle (x0, y0), (x1, y1), p.
int64_t half_area(const int16_t* s, const int16_t* p)
{
    const int32_t x0 = s[0], y0 = s[1], x1 = s[2], y1 = s[3], px = p[0], py = p[1];
    // Each product is halved toward zero before summing, so odd products lose their half and a
    // small nonzero area can come out as 0.
    return int64_t{(x0 * y1) / 2} - (x1 * y0) / 2 + (x1 * py) / 2 - (px * y1) / 2 + (px * y0) / 2 - (x0 * py) / 2;
}

int sign(int64_t v)
{
    return (v > 0) - (v < 0);
}

bool strictly_apart(const int16_t* s, const int16_t* p, const int16_t* q)
{
    return sign(half_area(s, p)) * sign(half_area(s, q)) < 0;
}

}  // namespace

int kv_points_same_side(const int16_t* segment, const int16_t* p, const int16_t* q)
{
    const int64_t ap = half_area(segment, p);
    if (ap == 0)
        return 1;
    const int64_t aq = half_area(segment, q);
    return ap < 0 ? aq <= 0 : aq >= 0;
}

int kv_segments_cross(const int16_t* a, const int16_t* b)
{
    return strictly_apart(a, b, b + 2) && strictly_apart(b, a, a + 2) ? 1 : 0;
}

// Side-of-line predicates on small integer coordinates. A segment is four
// values (x0, y0, x1, y1), a point two (x, y). Areas are halved shoelace
// sums whose product terms are each halved (toward zero) before summing.
#ifndef KV_SEGMENTS_H
#define KV_SEGMENTS_H

#include <cstdint>

// 1 when p and q are not strictly on opposite sides of the line through the
// segment (p on the line counts as the same side), else 0.
int kv_points_same_side(const int16_t* segment, const int16_t* p, const int16_t* q);
// 1 when each segment's ends lie strictly on opposite sides of the line
// through the other; segments that only touch give 0.
int kv_segments_cross(const int16_t* a, const int16_t* b);

#endif

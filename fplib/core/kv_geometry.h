// Small integer geometry on points with signed 16-bit coordinates: a growable
// polygon, the convex hull of a point set, the intersection of two convex
// polygons, areas, a centroid and point-in-polygon and point-in-circle tests.
//
// Areas are sums of half cross products, each halved and truncated on its
// own: the edge from p to q contributes (p.x q.y - p.y q.x) / 2, the closing
// edge from the last point to the first included.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"

struct kv_point {
    std::int16_t x;
    std::int16_t y;
};

// A plain structure owned by its creator, freed with kv_polygon_free.
struct kv_polygon {
    kv_point* points;        // null when empty
    std::int32_t count;      // points in use
    std::uint16_t capacity;  // points the array holds
};

struct kv_circle {
    std::int16_t x;
    std::int16_t y;
    std::uint16_t radius;
};

// A hull candidate: a point's index with its byte angle and squared distance
// as seen from the hull's pivot.
struct kv_hull_candidate {
    std::int32_t index;
    std::int32_t angle;
    std::int64_t distance;
};

// Polygons. The polygon operations return 9 when memory runs out and 14 when
// the points would exceed the 65535 a polygon can hold; the polygon is then
// unchanged.
kv_polygon* kv_polygon_create(void);  // empty; null when out of memory
void kv_polygon_free(kv_polygon* polygon);
kv_status kv_polygon_push(kv_polygon* polygon, kv_point point);
kv_status kv_polygon_append(kv_polygon* polygon, const kv_point* points, std::uint16_t n);
// Removes the point at the index and closes the gap: 1 when removed, 0 when
// the index lies beyond the last point.
int kv_polygon_remove(kv_polygon* polygon, std::uint16_t index);
// A new polygon holding the convex hull of n points; null when out of memory.
kv_polygon* kv_polygon_create_hull(const kv_point* points, std::int32_t n);

// Measures (0 for fewer than 3 points).
std::int32_t kv_polygon_area(const kv_polygon* polygon);  // absolute
std::int32_t kv_polygon_signed_area(const kv_polygon* polygon);
std::int32_t kv_points_signed_area(const kv_point* points, std::int32_t n);
// Mean x in the low 16 bits, mean y in the high 16 bits (truncated); 0 when empty.
std::uint32_t kv_polygon_centroid(const kv_polygon* polygon);
std::int32_t kv_point_cross_half(kv_point a, kv_point b);

// Tests.
int kv_point_in_circle(kv_point point, kv_circle circle);  // strictly inside
// 1 inside or on a vertex (ray towards x = 32767); 0 for fewer than 3 points.
int kv_point_in_polygon(kv_point point, const kv_point* points, std::int32_t n);
int kv_polygon_contains(kv_point point, const kv_polygon* polygon);

// Convex hull by a Graham scan from the lowest y (then lowest x), collinear
// points kept. The record's array has room for n points; for n below 2 (or
// above 65535), or when memory runs out, the record is empty.
kv_polygon kv_convex_hull(const kv_point* points, std::int32_t n);
// The same, written to a record the caller provides.
void kv_convex_hull(kv_polygon* out, const kv_point* points, std::int32_t n);
// A new polygon holding the part of polygon a inside the convex polygon b
// (possibly empty); null for a missing polygon or when out of memory.
kv_polygon* kv_convex_intersect(const kv_polygon* a, const kv_polygon* b);
// Orders kv_hull_candidate records by angle, then by distance.
int kv_hull_point_compare(const void* p, const void* q);

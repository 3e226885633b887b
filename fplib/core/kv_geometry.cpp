/*
 * Builds and measures polygons of 16-bit points: growable point arrays with a capped capacity,
 * areas from halved and truncated cross products, a vertex mean, circle and ray-crossing
 * containment tests, a Graham-scan convex hull ordered by byte angles from kv_atan2_8, and convex
 * intersection by repeated Sutherland-Hodgman clipping. Every kv_polygon keeps its points in a
 * kv_malloc buffer of `capacity` slots with `count` in use, and kv_polygon_free releases buffer
 * and struct together. The hull and intersection results give the caller new buffers to own.
 */
#include "core/kv_geometry.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/kv_fixed.h"
#include "core/kv_kept.h"

// Products and sums are formed in 64 bits; they equal the 32-bit results for
// coordinates of finger images and cannot overflow for any 16-bit input.

namespace {

// Caps both point count and capacity at the largest value that fits the 16-bit capacity the code
// stores.
constexpr std::int32_t kMaxPoints = 0xFFFF;

bool same(kv_point a, kv_point b)
{
    return a.x == b.x && a.y == b.y;
}

int sign(std::int64_t v)
{
    return (v > 0) - (v < 0);
}

// The division truncates toward zero, so (1,0) and (1,1) give 1 / 2 = 0.
std::int64_t cross_half(kv_point a, kv_point b)
{
    return (std::int64_t{a.x} * b.y - std::int64_t{a.y} * b.x) / 2;
}

// Signed area of the triangle (a, b, c), three truncated half cross products.
std::int64_t triangle_area(kv_point a, kv_point b, kv_point c)
{
    // Each truncated half loses at most 0.5, so the sum can miss the exact area by up to 1.5; it
    // is positive for a counterclockwise turn with y up, e.g. (0,0), (2,0), (0,2) gives 2.
    return cross_half(c, a) + cross_half(a, b) + cross_half(b, c);
}

std::int64_t signed_area(const kv_point* points, std::int32_t n)
{
    if (!points || n < 3)
        return 0;
    // Shoelace sum starting with the closing edge, each term halved separately; the square (0,0),
    // (10,0), (10,10), (0,10) gives 0 + 0 + 50 + 50 = 100.
    std::int64_t sum = cross_half(points[n - 1], points[0]);
    for (std::int32_t i = 0; i + 1 < n; ++i)
        sum += cross_half(points[i], points[i + 1]);
    return sum;
}

// Moves the points to a new array of the given capacity.
kv_status reallocate(kv_polygon* polygon, std::uint32_t capacity)
{
    if (capacity > kMaxPoints)
        capacity = kMaxPoints;
    // Never shrinks: a request at or below the current capacity, including one cut down by the
    // clamp, leaves the buffer as it is and reports success.
    if (capacity <= polygon->capacity)
        return KV_OK;
    auto* moved = static_cast<kv_point*>(kv_malloc(capacity * sizeof(kv_point)));
    // On failure the old buffer and fields stay untouched.
    if (!moved)
        return KV_ERR_NO_MEMORY;
    if (polygon->count > 0)
        std::memcpy(moved, polygon->points, static_cast<std::size_t>(polygon->count) * sizeof(kv_point));
    kv_free(polygon->points);
    polygon->points = moved;
    polygon->capacity = static_cast<std::uint16_t>(capacity);
    return KV_OK;
}

std::uint32_t largest(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    const std::uint32_t ab = a > b ? a : b;
    return ab > c ? ab : c;
}

}  // namespace

// ---------------------------------------------------------------------------
// Polygons
// ---------------------------------------------------------------------------

kv_polygon* kv_polygon_create(void)
{
    // Zeroed allocation leaves every field zero, an empty polygon with no buffer.
    return static_cast<kv_polygon*>(kv_calloc(1, sizeof(kv_polygon)));
}

void kv_polygon_free(kv_polygon* polygon)
{
    if (!polygon)
        return;
    kv_free(polygon->points);
    kv_free(polygon);
}

kv_status kv_polygon_push(kv_polygon* polygon, kv_point point)
{
    if (!polygon)
        return KV_ERR_BAD_ARGUMENT;
    const std::int32_t needed = polygon->count + 1;
    if (needed > kMaxPoints)
        return KV_ERR_RANGE;
    const std::uint32_t cap = polygon->capacity;
    // Grows once the new count reaches the capacity, to max(cap + 1, 2 cap, 4): 0 becomes 4, and
    // the fourth push into capacity 4 makes 8. At 65535 the clamp makes this a no-op, and the
    // point still fits.
    if (needed >= static_cast<std::int32_t>(cap)) {
        const kv_status status = reallocate(polygon, largest(cap + 1, 2 * cap, 4));
        if (status != KV_OK)
            return status;
    }
    polygon->points[polygon->count++] = point;
    return KV_OK;
}

kv_status kv_polygon_append(kv_polygon* polygon, const kv_point* points, std::uint16_t n)
{
    if (!polygon || (!points && n > 0))
        return KV_ERR_BAD_ARGUMENT;
    const std::int32_t needed = polygon->count + n;
    if (needed > kMaxPoints)
        return KV_ERR_RANGE;
    const std::uint32_t cap = polygon->capacity;
    if (needed >= static_cast<std::int32_t>(cap)) {
        // cap + n is at least count + n because count never exceeds cap; capacity 4 holding 3 plus
        // 10 points gives needed 13 and capacity 14.
        const kv_status status = reallocate(polygon, largest(2 * cap, 4, cap + n));
        if (status != KV_OK)
            return status;
    }
    if (n > 0)
        std::memcpy(polygon->points + polygon->count, points, n * sizeof(kv_point));
    polygon->count = needed;
    return KV_OK;
}

int kv_polygon_remove(kv_polygon* polygon, std::uint16_t index)
{
    if (!polygon || index >= polygon->count)
        return 0;
    // Shifts the later points down one slot, keeping their order; returns 1 on removal, 0 for a
    // null polygon or an index past the end.
    std::memmove(polygon->points + index, polygon->points + index + 1,
                 static_cast<std::size_t>(polygon->count - index - 1) * sizeof(kv_point));
    --polygon->count;
    return 1;
}

kv_polygon* kv_polygon_create_hull(const kv_point* points, std::int32_t n)
{
    auto* polygon = static_cast<kv_polygon*>(kv_malloc(sizeof(kv_polygon)));
    if (polygon)
        *polygon = kv_convex_hull(points, n);
    return polygon;
}

// ---------------------------------------------------------------------------
// Measures
// ---------------------------------------------------------------------------

std::int32_t kv_polygon_area(const kv_polygon* polygon)
{
    const std::int32_t area = kv_polygon_signed_area(polygon);
    // Negation cannot overflow because the signed area saturates at plus or minus INT32_MAX.
    return area < 0 ? -area : area;
}

std::int32_t kv_polygon_signed_area(const kv_polygon* polygon)
{
    return polygon ? kv_points_signed_area(polygon->points, polygon->count) : 0;
}

std::int32_t kv_points_signed_area(const kv_point* points, std::int32_t n)
{
    // The area of 16-bit points fits in 32 bits except for polygons spanning
    // most of the coordinate range; those saturate.
    const std::int64_t area = signed_area(points, n);
    if (area > INT32_MAX)
        return INT32_MAX;
    if (area < -INT32_MAX)
        return -INT32_MAX;
    return static_cast<std::int32_t>(area);
}

std::uint32_t kv_polygon_centroid(const kv_polygon* polygon)
{
    if (!polygon || polygon->count < 1 || !polygon->points)
        return 0;
    std::int64_t sx = 0, sy = 0;
    for (std::int32_t i = 0; i < polygon->count; ++i) {
        sx += polygon->points[i].x;
        sy += polygon->points[i].y;
    }
    // Mean of the vertices, not the area centroid, truncated toward zero and packed x low, y high:
    // (2,3) and (4,6) give 3 and 4, i.e. 0x00040003; negative means keep their 16-bit two's
    // complement.
    const auto mx = static_cast<std::uint16_t>(sx / polygon->count);
    const auto my = static_cast<std::uint16_t>(sy / polygon->count);
    return static_cast<std::uint32_t>(mx) | (static_cast<std::uint32_t>(my) << 16);
}

std::int32_t kv_point_cross_half(kv_point a, kv_point b)
{
    return static_cast<std::int32_t>(cross_half(a, b));
}

// ---------------------------------------------------------------------------
// Tests
// ---------------------------------------------------------------------------

int kv_point_in_circle(kv_point point, kv_circle circle)
{
    const std::int64_t dx = point.x - circle.x;
    const std::int64_t dy = point.y - circle.y;
    // Strict comparison: a point exactly on the circle returns 0.
    return dx * dx + dy * dy < std::int64_t{circle.radius} * circle.radius ? 1 : 0;
}

int kv_point_in_polygon(kv_point point, const kv_point* points, std::int32_t n)
{
    if (!points || n < 3)
        return 0;
    // A point equal to a vertex counts as inside before any ray test.
    for (std::int32_t i = 0; i < n; ++i)
        if (same(points[i], point))
            return 1;
    // The ray runs along the point's row to x = 32767, the largest 16-bit coordinate.
    const kv_point far{32767, point.y};
    int crossings = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const kv_point a = points[i];
        const kv_point b = points[i + 1 < n ? i + 1 : 0];
        // An edge whose ends lie strictly on both sides of the ray's line and
        // whose line separates the point from the ray's far end.
        if (sign(a.y - point.y) * sign(b.y - point.y) < 0 &&
            sign(triangle_area(a, b, point)) * sign(triangle_area(a, b, far)) < 0) {
            ++crossings;
            continue;
        }
        // Any other edge counts when its upper end (the second on a level
        // edge) lies on the ray.
        const kv_point upper = a.y > b.y ? a : b;
        // An edge with one end on the ray's line has a zero sign and skips the first test.
        // Counting only upper ends makes a vertex on the ray between a rising and a falling edge
        // count once, a peak twice and a valley not at all, so parity holds.
        if (upper.y == point.y && upper.x > point.x && upper.x != 32767)
            ++crossings;
    }
    // Odd crossings mean inside.
    return crossings & 1;
}

int kv_polygon_contains(kv_point point, const kv_polygon* polygon)
{
    return polygon ? kv_point_in_polygon(point, polygon->points, polygon->count) : 0;
}

// ---------------------------------------------------------------------------
// Hull
// ---------------------------------------------------------------------------

int kv_hull_point_compare(const void* p, const void* q)
{
    kv_hull_candidate a, b;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, q, sizeof b);
    // Byte angles differ by at most 255; the 64-bit distance difference is clamped, leaving only
    // its sign meaningful.
    if (a.angle != b.angle)
        return a.angle - b.angle;
    const std::int64_t d = a.distance - b.distance;
    if (d > INT_MAX)
        return INT_MAX;
    if (d < INT_MIN)
        return INT_MIN;
    return static_cast<int>(d);
}

kv_polygon kv_convex_hull(const kv_point* points, std::int32_t n)
{
    kv_polygon hull{nullptr, 0, 0};
    // Null input, fewer than two points or more than kMaxPoints gives an empty hull with no
    // buffer.
    if (!points || n < 2 || n > kMaxPoints)
        return hull;

    // Lowest y, then lowest x: every other point has dy >= 0, so its byte angle lies in 0..128 and
    // the angle sort sweeps counterclockwise.
    std::int32_t pivot = 0;
    for (std::int32_t i = 1; i < n; ++i)
        if (points[i].y < points[pivot].y || (points[i].y == points[pivot].y && points[i].x < points[pivot].x))
            pivot = i;
    const kv_point origin = points[pivot];

    auto* candidates = static_cast<kv_hull_candidate*>(kv_malloc(static_cast<std::size_t>(n - 1) *
                                                                   sizeof(kv_hull_candidate)));
    auto* out = static_cast<kv_point*>(kv_malloc(static_cast<std::size_t>(n) * sizeof(kv_point)));
    if (kv_check_allocs(candidates, out, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != KV_OK)
        return hull;

    std::int32_t m = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        if (i == pivot)
            continue;
        const std::int32_t dx = points[i].x - origin.x;
        const std::int32_t dy = points[i].y - origin.y;
        candidates[m].index = i;
        // kv_atan2_8's low 8 bits are the byte angle.
        candidates[m].angle = kv_atan2_8(dy, dx) & 0xFF;
        candidates[m].distance = std::int64_t{dx} * dx + std::int64_t{dy} * dy;
        ++m;
    }
    // Points sharing one of the 256 angle steps come nearest first; copies of the pivot get angle
    // 0 and distance 0.
    kv_sort(candidates, static_cast<std::uint32_t>(m), sizeof(kv_hull_candidate), kv_hull_point_compare);

    std::int32_t k = 0;
    out[k++] = origin;
    out[k++] = points[candidates[0].index];
    for (std::int32_t c = 1; c < m; ++c) {
        const kv_point p = points[candidates[c].index];
        // Drop points that make a clockwise turn; the pivot and one point stay.
        while (k > 2 && triangle_area(out[k - 2], out[k - 1], p) < 0)
            --k;
        // A zero area does not pop, so collinear points stay on hull edges.
        out[k++] = p;
    }
    kv_free(candidates);
    hull.points = out;
    hull.count = k;
    // Matches the n-point buffer allocated for out.
    hull.capacity = static_cast<std::uint16_t>(n);
    return hull;
}

void kv_convex_hull(kv_polygon* out, const kv_point* points, std::int32_t n)
{
    // Overwrites every field of *out.
    if (out)
        *out = kv_convex_hull(points, n);
}

// ---------------------------------------------------------------------------
// Intersection
// ---------------------------------------------------------------------------

namespace {

// Side of c against the clip edge from p to q, from 16-bit differences.
int edge_side(kv_point p, kv_point q, kv_point c)
{
    // Differences are wrapped to 16 bits; the sign is +1 when c lies left of p -> q
    // (counterclockwise, y up), e.g. p (0,0), q (10,0), c (5,5) gives 5 * 10 - (-5) * 0 = 50.
    const auto d1 = static_cast<std::int16_t>(c.y - q.y);
    const auto d2 = static_cast<std::int16_t>(q.x - p.x);
    const auto d3 = static_cast<std::int16_t>(c.x - q.x);
    const auto d4 = static_cast<std::int16_t>(q.y - p.y);
    return sign(std::int64_t{d1} * d2 - std::int64_t{d3} * d4);
}

// One Sutherland-Hodgman pass: the part of subject on the inside of the edge
// p -> q, where a side other than `outside` counts as inside.
kv_status clip_pass(const kv_polygon* subject, kv_point p, kv_point q, int outside, kv_polygon* result)
{
    // Reuses result's buffer; subject must hold at least one point.
    result->count = 0;
    const std::int32_t m = subject->count;
    // The walk starts from the last point, which goes out first if inside, so the result begins
    // with it.
    kv_point prev = subject->points[m - 1];
    int prev_side = edge_side(p, q, prev);
    // Any push failure, the point limit included, is reported as KV_ERR_NO_MEMORY.
    if (prev_side != outside && kv_polygon_push(result, prev) != KV_OK)
        return KV_ERR_NO_MEMORY;
    const std::int64_t ex = q.x - p.x, ey = q.y - p.y;
    for (std::int32_t i = 0; i < m; ++i) {
        const kv_point c = subject->points[i];
        const int side = edge_side(p, q, c);
        // Only strictly opposite sides make a cut; a point on the line never does.
        if (prev_side * side < 0) {
            const std::int64_t sx = c.x - prev.x, sy = c.y - prev.y;
            const std::int64_t divisor = sx * ey - sy * ex;
            if (divisor != 0) {
                // t is the crossing along prev -> c in 1/4096 units, from t (s x e) = (p - prev) x
                // e. Edge (-10,0) -> (10,0) and segment (0,-5) -> (0,5) give -100 * 4096 / -200 =
                // 2048, cut at (0,0).
                const std::int64_t t = ((ey * (p.x - prev.x) - ex * (p.y - prev.y)) * 4096) / divisor;
                // Crossings up to about 1.5 % beyond the segment's ends.
                if (t >= -63 && t <= 4159) {
                    const kv_point cut{static_cast<std::int16_t>(prev.x + ((sx * t) >> 12)),
                                       static_cast<std::int16_t>(prev.y + ((sy * t) >> 12))};
                    if (kv_polygon_push(result, cut) != KV_OK)
                        return KV_ERR_NO_MEMORY;
                }
            }
        }
        // On the final step the last point is already at the front, so only the cut before it is
        // added.
        if (i != m - 1 && side != outside && kv_polygon_push(result, c) != KV_OK)
            return KV_ERR_NO_MEMORY;
        prev = c;
        prev_side = side;
    }
    return KV_OK;
}

// Removes consecutive duplicates, the last point counting as the first's
// predecessor; one point of each run stays.
void remove_repeats(kv_polygon* polygon)
{
    const std::int32_t n = polygon->count;
    if (n < 2)
        return;
    kv_point* pts = polygon->points;
    const kv_point last = pts[n - 1];
    // Starting from the last point drops a first point equal to it: A, A, B, A becomes B, A.
    kv_point before = last;
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const kv_point c = pts[i];
        if (!same(c, before))
            pts[kept++] = c;
        before = c;
    }
    if (kept == 0)  // every point the same
        kept = 1;
    polygon->count = kept;
}

}  // namespace

kv_polygon* kv_convex_intersect(const kv_polygon* a, const kv_polygon* b)
{
    // Both inputs need a buffer whenever they hold points.
    if (!a || !b || a->count > kMaxPoints || (a->count > 0 && !a->points) || (b->count > 0 && !b->points))
        return nullptr;
    kv_polygon* current = kv_polygon_create();
    kv_polygon* spare = kv_polygon_create();
    if (kv_check_allocs(current, spare, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != KV_OK)
        return nullptr;
    if (a->count > 0 && kv_polygon_append(current, a->points, static_cast<std::uint16_t>(a->count)) != KV_OK) {
        kv_polygon_free(current);
        kv_polygon_free(spare);
        return nullptr;
    }

    const std::int32_t nb = b->count;
    // b's orientation from its first three points; the outside of each edge
    // is the side that matches it.
    int outside = 0;
    if (nb >= 3) {
        const kv_point* q = b->points;
        const std::int64_t turn = std::int64_t{q[1].x - q[0].x} * (q[2].y - q[1].y) -
                                  std::int64_t{q[1].y - q[0].y} * (q[2].x - q[1].x);
        // turn is the cross product of b's first two edges; a counterclockwise start makes the
        // right side (-1) outside, a clockwise one the left. With 0, points exactly on an edge's
        // line are dropped.
        outside = turn < 0 ? 1 : (turn > 0 ? -1 : 0);
    }
    // Clips against b's edges in order, the closing edge first, stopping once nothing remains;
    // with fewer than two points in b the result is a copy of a.
    for (std::int32_t e = 0; nb > 1 && e < nb && current->count > 0; ++e) {
        const kv_point p = b->points[e == 0 ? nb - 1 : e - 1];
        const kv_point q = b->points[e];
        if (clip_pass(current, p, q, outside, spare) != KV_OK) {
            kv_polygon_free(current);
            kv_polygon_free(spare);
            return nullptr;
        }
        // Swaps so each pass reads the previous result and reuses the other buffer.
        kv_polygon* t = current;
        current = spare;
        spare = t;
    }
    kv_polygon_free(spare);
    // The caller owns the result, possibly empty, and frees it with kv_polygon_free.
    remove_repeats(current);
    return current;
}

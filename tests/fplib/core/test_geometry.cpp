/*
 * Tests the polygon helpers: a growable kv_polygon point array, areas built from halved cross
 * products, centroid, point-in-circle and point-in-polygon, the convex hull, and clipping one
 * convex polygon against another. Created polygons live in a unique_ptr with a freeing deleter.
 * Hulls returned by value own a point array that the test frees with std::free. pairs turns points
 * into comparable vectors, and sorted is used where the clip result's first vertex or direction is
 * not fixed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/kv_geometry.h"

namespace {
// Deleter so every created polygon is freed at scope exit.
struct FreePolygon {
    void operator()(kv_polygon* p) const { kv_polygon_free(p); }
};
using Polygon = std::unique_ptr<kv_polygon, FreePolygon>;

// Copies n points into (x, y) pairs so EXPECT_EQ can compare and print them.
std::vector<std::pair<int, int>> pairs(const kv_point* points, std::int32_t n)
{
    std::vector<std::pair<int, int>> v;
    for (std::int32_t i = 0; i < n; ++i)
        v.emplace_back(points[i].x, points[i].y);
    return v;
}

std::vector<std::pair<int, int>> pairs(const kv_polygon* p)
{
    return pairs(p->points, p->count);
}

// Sorting makes the comparison ignore the starting vertex and winding.
std::vector<std::pair<int, int>> sorted(std::vector<std::pair<int, int>> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Builds the polygon with one append. A failed append is reported, but the polygon is still
// returned.
Polygon polygon_of(std::vector<kv_point> points)
{
    Polygon p(kv_polygon_create());
    EXPECT_EQ(kv_polygon_append(p.get(), points.data(), static_cast<std::uint16_t>(points.size())), KV_OK);
    return p;
}

using Pairs = std::vector<std::pair<int, int>>;
}  // namespace

TEST(Geometry, GrowablePolygon)
{
    Polygon p(kv_polygon_create());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->points, nullptr);
    EXPECT_EQ(p->count, 0);
    EXPECT_EQ(p->capacity, 0);

    // The capacity grows to the largest of capacity + 1, twice it and 4 once
    // count + 1 reaches it.
    const std::uint16_t expected_capacity[] = {4, 4, 4, 8, 8, 8, 8, 16, 16};
    // Trace: the first push (count 0 + 1 reaches capacity 0) grows to max(1, 0, 4) = 4. The fourth
    // push (3 + 1 = 4) grows to 8 although four points would fit, and the eighth grows to 16.
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(
            kv_polygon_push(p.get(), kv_point{static_cast<std::int16_t>(i), static_cast<std::int16_t>(-i)}),
            KV_OK);
        EXPECT_EQ(p->capacity, expected_capacity[i]) << i;
    }
    EXPECT_EQ(p->count, 9);

    // Appending n: the largest of twice the capacity, 4 and capacity + n.
    std::vector<kv_point> many(40, kv_point{7, 7});
    // Count 9, capacity 16, adding 40: max(32, 4, 16 + 40) = 56.
    ASSERT_EQ(kv_polygon_append(p.get(), many.data(), 40), KV_OK);
    EXPECT_EQ(p->count, 49);
    EXPECT_EQ(p->capacity, 56);

    // Removing index 0 returns 1 and shifts the rest down, so x now runs 1 to 8 before the 7s.
    // Index 48 equals the new count and returns 0.
    EXPECT_EQ(kv_polygon_remove(p.get(), 0), 1);
    EXPECT_EQ(kv_polygon_remove(p.get(), 48), 0);  // beyond the last point
    EXPECT_EQ(p->count, 48);
    EXPECT_EQ(p->points[0].x, 1);
    EXPECT_EQ(p->points[7].x, 8);
    EXPECT_EQ(p->points[8].x, 7);

    // A null polygon is rejected on push, and freeing null is allowed.
    EXPECT_EQ(kv_polygon_push(nullptr, kv_point{0, 0}), KV_ERR_BAD_ARGUMENT);
    kv_polygon_free(nullptr);
}

TEST(Geometry, PolygonStopsAtItsLargestSize)
{
    Polygon p(kv_polygon_create());
    // Counts are 16-bit, so one append to an empty polygon stops at exactly 65535. Any further
    // point fails with KV_ERR_RANGE and leaves the count unchanged.
    std::vector<kv_point> block(65535, kv_point{1, 2});
    ASSERT_EQ(kv_polygon_append(p.get(), block.data(), 65535), KV_OK);
    EXPECT_EQ(p->count, 65535);
    EXPECT_EQ(p->capacity, 65535);
    EXPECT_EQ(kv_polygon_push(p.get(), kv_point{3, 4}), KV_ERR_RANGE);
    EXPECT_EQ(kv_polygon_append(p.get(), block.data(), 1), KV_ERR_RANGE);
    EXPECT_EQ(p->count, 65535);
}

TEST(Geometry, Areas)
{
    Polygon ccw = polygon_of({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    Polygon cw = polygon_of({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    // The unsigned area ignores winding. The signed area is positive for (0,0), (10,0), (10,10)
    // order and negative for the reverse.
    EXPECT_EQ(kv_polygon_area(ccw.get()), 100);
    EXPECT_EQ(kv_polygon_area(cw.get()), 100);
    EXPECT_EQ(kv_polygon_signed_area(ccw.get()), 100);
    EXPECT_EQ(kv_polygon_signed_area(cw.get()), -100);

    // Each term is halved and truncated on its own: (3*3 - 0) / 2 = 4.
    const kv_point triangle[] = {{0, 0}, {3, 0}, {0, 3}};
    EXPECT_EQ(kv_points_signed_area(triangle, 3), 4);
    // Shifted, the same triangle: (1 - 4)/2 + (1 - 4)/2 + (16 - 1)/2 = -1 - 1 + 7.
    const kv_point shifted[] = {{1, 1}, {4, 1}, {1, 4}};
    EXPECT_EQ(kv_points_signed_area(shifted, 3), 5);
    // Two points span no area, and a null polygon gives 0.
    EXPECT_EQ(kv_points_signed_area(triangle, 2), 0);
    Polygon two = polygon_of({{0, 0}, {5, 5}});
    EXPECT_EQ(kv_polygon_area(two.get()), 0);
    EXPECT_EQ(kv_polygon_area(nullptr), 0);

    // Half the cross product, truncated toward zero: (3·2 - 1·1)/2 = 5/2 gives 2, and the swap
    // gives -2.
    EXPECT_EQ(kv_point_cross_half(kv_point{3, 1}, kv_point{1, 2}), 2);
    EXPECT_EQ(kv_point_cross_half(kv_point{1, 2}, kv_point{3, 1}), -2);

    // The mean x goes in the low 16 bits and the mean y in the high 16: (20/4, 20/4) = (5, 5).
    EXPECT_EQ(kv_polygon_centroid(ccw.get()), 5u | (5u << 16));
    // Means -1.5 and -2.5 truncate to -1 and -2, kept as 16-bit words.
    Polygon negative = polygon_of({{-3, -5}, {0, 0}});
    EXPECT_EQ(kv_polygon_centroid(negative.get()), 0xFFFEFFFFu);
    Polygon empty(kv_polygon_create());
    // An empty polygon gives 0 instead of dividing by zero.
    EXPECT_EQ(kv_polygon_centroid(empty.get()), 0u);
}

TEST(Geometry, PointInCircle)
{
    const kv_circle c{10, 10, 5};
    EXPECT_EQ(kv_point_in_circle(kv_point{10, 10}, c), 1);
    // Strictly inside: the squared distance must be below r^2.
    EXPECT_EQ(kv_point_in_circle(kv_point{13, 13}, c), 1);  // 18 < 25
    EXPECT_EQ(kv_point_in_circle(kv_point{13, 14}, c), 0);  // exactly on: 25
    EXPECT_EQ(kv_point_in_circle(kv_point{15, 10}, c), 0);
    // The squared distance 2·65535^2 exceeds r^2 = 65535^2, so the result is 0; both values need
    // more than 32 bits.
    EXPECT_EQ(kv_point_in_circle(kv_point{-32768, -32768}, kv_circle{32767, 32767, 65535}), 0);
}

TEST(Geometry, PointInPolygon)
{
    const kv_point square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const kv_point diamond[] = {{5, 0}, {10, 5}, {5, 10}, {0, 5}};
    const kv_point ell[] = {{0, 0}, {10, 0}, {10, 5}, {5, 5}, {5, 10}, {0, 10}};
    struct Case {
        const kv_point* poly;
        std::int32_t n;
        kv_point p;
        int inside;
    };
    const Case cases[] = {
        {square, 4, {5, 5}, 1},
        {square, 4, {10, 10}, 1},  // a vertex
        {square, 4, {0, 0}, 1},
        {square, 4, {-5, 5}, 0},
        {square, 4, {20, 30}, 0},
        {square, 4, {5, -1}, 0},
        {square, 4, {5, 11}, 0},
        // Edges: the bottom, top and left edges count as inside, the right one not.
        {square, 4, {5, 0}, 1},
        {square, 4, {5, 10}, 1},
        {square, 4, {0, 5}, 1},
        {square, 4, {10, 5}, 0},
        // The ray passes through vertices of the diamond.
        {diamond, 4, {-5, 5}, 0},
        {diamond, 4, {5, 5}, 1},
        {diamond, 4, {12, 5}, 0},
        {ell, 6, {7, 7}, 0},
        {ell, 6, {2, 7}, 1},
        {ell, 6, {7, 2}, 1},
        {ell, 6, {2, 2}, 1},
        {square, 2, {5, 0}, 0},  // fewer than 3 points
    };
    // The same point can be inside or out depending only on which edge it lies on, so boundary
    // cases are pinned one by one.
    for (const Case& c : cases)
        EXPECT_EQ(kv_point_in_polygon(c.p, c.poly, c.n), c.inside) << c.p.x << "," << c.p.y << " n" << c.n;

    Polygon p = polygon_of({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    // Checks the polygon's own points and count; a null polygon gives 0.
    EXPECT_EQ(kv_polygon_contains(kv_point{3, 3}, p.get()), 1);
    EXPECT_EQ(kv_polygon_contains(kv_point{13, 3}, p.get()), 0);
    EXPECT_EQ(kv_polygon_contains(kv_point{3, 3}, nullptr), 0);
}

TEST(Geometry, ConvexHull)
{
    struct Case {
        std::vector<kv_point> in;
        Pairs hull;
    };
    // The hull starts at the pivot (lowest y, then lowest x) and runs counterclockwise, keeping
    // collinear boundary points.
    const Case cases[] = {
        // The centre of the square is dropped; the hull runs from the lowest point.
        {{{10, 10}, {0, 10}, {5, 5}, {0, 0}, {10, 0}}, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
        // Three collinear points are all kept.
        {{{4, 4}, {0, 0}, {2, 2}}, {{0, 0}, {2, 2}, {4, 4}}},
        {{{3, 7}, {1, 2}}, {{1, 2}, {3, 7}}},
        // Interior points of a triangle are dropped.
        {{{0, 0}, {20, 0}, {10, 20}, {10, 5}, {8, 3}, {12, 10}}, {{0, 0}, {20, 0}, {10, 20}}},
        // Lowest y, then lowest x picks the pivot.
        {{{5, -3}, {-5, -3}, {0, 9}}, {{-5, -3}, {5, -3}, {0, 9}}},
    };
    for (const Case& c : cases) {
        const auto n = static_cast<std::int32_t>(c.in.size());
        kv_polygon hull = kv_convex_hull(c.in.data(), n);
        EXPECT_EQ(pairs(&hull), c.hull);
        // The returned point array is sized for all n inputs, not just the hull's vertices.
        EXPECT_EQ(hull.capacity, n);
        std::free(hull.points);

        Polygon created(kv_polygon_create_hull(c.in.data(), n));
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(pairs(created.get()), c.hull);

        kv_polygon out{};
        kv_convex_hull(&out, c.in.data(), n);
        EXPECT_EQ(pairs(&out), c.hull);
        std::free(out.points);
    }

    const kv_point one[] = {{4, 4}};
    // Zero or one point gives an empty hull with no storage, so nothing has to be freed.
    for (std::int32_t n : {0, 1}) {
        kv_polygon hull = kv_convex_hull(one, n);
        EXPECT_EQ(hull.points, nullptr);
        EXPECT_EQ(hull.count, 0);
        EXPECT_EQ(hull.capacity, 0);
    }
}

TEST(Geometry, HullCandidatesOrder)
{
    const kv_hull_candidate a{0, 10, 50}, b{1, 10, 80}, c{2, 12, 1};
    // Candidates are ordered by the second field and, only when that ties, by the third. On a tie
    // the result is the third-field difference, 80 - 50 = 30.
    EXPECT_LT(kv_hull_point_compare(&a, &b), 0);
    EXPECT_EQ(kv_hull_point_compare(&b, &a), 30);  // difference of the distances
    EXPECT_GT(kv_hull_point_compare(&c, &b), 0);
    EXPECT_EQ(kv_hull_point_compare(&a, &a), 0);
}

TEST(Geometry, ConvexIntersection)
{
    Polygon square = polygon_of({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    // Clipping a polygon by itself returns its vertices in the same order.
    Polygon self(kv_convex_intersect(square.get(), square.get()));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(pairs(self.get()), (Pairs{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));

    const Pairs overlap{{5, 5}, {5, 10}, {10, 5}, {10, 10}};
    Polygon ccw = polygon_of({{5, 5}, {15, 5}, {15, 15}, {5, 15}});
    Polygon cw = polygon_of({{5, 5}, {5, 15}, {15, 15}, {15, 5}});
    // Both windings of b give the same vertex set. The area is 26, not 25, because each halved
    // term truncates on its own.
    for (const kv_polygon* b : {ccw.get(), cw.get()}) {
        Polygon cut(kv_convex_intersect(square.get(), b));
        ASSERT_NE(cut, nullptr);
        EXPECT_EQ(sorted(pairs(cut.get())), overlap);
        // Truncated half terms: -12 - 12 + 25 + 25 in one order, alike in the other.
        EXPECT_EQ(kv_polygon_area(cut.get()), 26);
    }

    // Disjoint polygons give an empty polygon, not null.
    Polygon apart = polygon_of({{20, 20}, {30, 20}, {30, 30}, {20, 30}});
    Polygon none(kv_convex_intersect(square.get(), apart.get()));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->count, 0);

    // A triangle whose tip sticks out of the square is cut at y = 10. The
    // crossing on (8, 2) -> (5, 14) has t = 80 * 4096 / 120 = 2730, so it lands
    // at (8 + (-3 * 2730 >> 12), 2 + (12 * 2730 >> 12)) = (6, 9); the one on
    // (5, 14) -> (2, 2) has t = 1365 and lands at (4, 10).
    Polygon tri = polygon_of({{2, 2}, {8, 2}, {5, 14}});
    // The two base vertices stay, and the tip (5, 14) is replaced by the two crossings.
    Polygon tip(kv_convex_intersect(tri.get(), square.get()));
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(sorted(pairs(tip.get())), (Pairs{{2, 2}, {4, 10}, {6, 9}, {8, 2}}));

    // A polygon wholly inside b stays as it is.
    Polygon inner = polygon_of({{2, 2}, {4, 2}, {3, 4}});
    Polygon kept(kv_convex_intersect(inner.get(), square.get()));
    EXPECT_EQ(sorted(pairs(kept.get())), (Pairs{{2, 2}, {3, 4}, {4, 2}}));

    // A null polygon on either side gives null.
    EXPECT_EQ(kv_convex_intersect(nullptr, square.get()), nullptr);
    EXPECT_EQ(kv_convex_intersect(square.get(), nullptr), nullptr);
}

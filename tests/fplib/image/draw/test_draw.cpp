#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "image/draw/kv_draw.h"

namespace {
using Bytes = std::vector<uint8_t>;
using Points = std::set<std::pair<int, int>>;  // (x, y)

// A raster of 0 with a guard of 0 before and after it, so a write outside
// the raster shows.
struct Canvas {
    int rows, cols;
    Bytes buffer;
    Canvas(int r, int c) : rows(r), cols(c), buffer(std::size_t(r * c + 64), 0) {}
    uint8_t* raster() { return buffer.data() + 32; }
    Points set_points(uint8_t value) const
    {
        Points p;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                if (buffer[std::size_t(32 + y * cols + x)] == value)
                    p.insert({x, y});
        return p;
    }
    bool guards_clear() const
    {
        for (int i = 0; i < 32; ++i)
            if (buffer[std::size_t(i)] || buffer[buffer.size() - 1 - std::size_t(i)])
                return false;
        return true;
    }
};
}  // namespace

TEST(DrawLine, StepsAndClipping)
{
    struct Case {
        int x0, y0, x1, y1;
        Points points;
    };
    const Case cases[] = {
        {0, 0, 3, 1, {{0, 0}, {3, 1}, {1, 0}, {2, 0}}},
        {3, 1, 0, 0, {{0, 0}, {3, 1}, {1, 0}, {2, 0}}},  // ordered from the upper end
        {5, 5, 5, 5, {{5, 5}}},
        {1, 0, 1, 3, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}},
        {0, 0, 2, 5, {{0, 0}, {0, 1}, {0, 2}, {1, 3}, {1, 4}, {2, 5}}},  // steep: k * 2 / 5
        {3, 0, 0, 2, {{3, 0}, {2, 0}, {1, 1}, {0, 2}}},                  // dx < 0: k * 2 / 3
        {-2, 1, 2, 1, {{0, 1}, {1, 1}, {2, 1}}},                         // clipped on the left
        {-100000, -5, -90000, 7, {}},                                    // wholly outside
    };
    for (const Case& c : cases) {
        Canvas canvas(6, 6);
        kv_raster_draw_line(canvas.raster(), 6, 6, c.x0, c.y0, c.x1, c.y1, 9);
        EXPECT_EQ(canvas.set_points(9), c.points) << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
        EXPECT_TRUE(canvas.guards_clear());
    }
    Canvas canvas(6, 6);
    kv_raster_draw_triangle(canvas.raster(), 6, 6, 0, 0, 4, 0, 0, 4, 3);
    EXPECT_EQ(
        canvas.set_points(3),
        (Points{
            {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {3, 1}, {2, 2}, {1, 3}}));
}

TEST(DrawOctagon, RingsBySize)
{
    struct Case {
        uint32_t s;
        Points points;
    };
    const Case cases[] = {
        {0, {}},
        {1, {{5, 5}}},
        {2, {{5, 5}, {6, 5}, {5, 6}, {6, 6}}},
        {3, {{5, 4}, {4, 5}, {6, 5}, {5, 6}}},
        {4, {{5, 4}, {6, 4}, {5, 7}, {6, 7}, {4, 5}, {4, 6}, {7, 5}, {7, 6}}},
        {5, {{4, 3}, {5, 3}, {6, 3}, {4, 7}, {5, 7}, {6, 7}, {3, 4}, {3, 5}, {3, 6}, {7, 4}, {7, 5}, {7, 6}}},
        // Edges of 3 and one diagonal pixel a corner.
        {7,
         {{4, 2},
          {5, 2},
          {6, 2},
          {4, 8},
          {5, 8},
          {6, 8},
          {2, 4},
          {2, 5},
          {2, 6},
          {8, 4},
          {8, 5},
          {8, 6},
          {3, 3},
          {7, 3},
          {3, 7},
          {7, 7}}},
    };
    for (const Case& c : cases) {
        Canvas canvas(11, 11);
        kv_raster_draw_octagon(canvas.raster(), 11, 11, c.s, 5, 5, 1);
        EXPECT_EQ(canvas.set_points(1), c.points) << c.s;
    }
    // Size 11: edges of 5, diagonals of two pixels joining them.
    Canvas big(13, 13);
    kv_raster_draw_octagon(big.raster(), 13, 13, 11, 6, 6, 1);
    const Points ring = big.set_points(1);
    for (const auto& p :
         Points{{1, 4}, {2, 3}, {3, 2}, {4, 1}, {11, 4}, {10, 3}, {9, 2}, {8, 1}, {2, 9}, {3, 10}})
        EXPECT_EQ(ring.count(p), 1u) << p.first << "," << p.second;
    EXPECT_EQ(ring.size(), 4u * 5 + 4 * 2);
    // Partly outside: only the inside parts of a ring of 5 at (0, 0).
    Canvas corner(5, 5);
    kv_raster_draw_octagon(corner.raster(), 5, 5, 5, 0, 0, 1);
    EXPECT_EQ(corner.set_points(1), (Points{{2, 0}, {2, 1}, {0, 2}, {1, 2}}));
    EXPECT_TRUE(corner.guards_clear());
}

TEST(DrawNumber, DigitsZerosAndSign)
{
    // Columns touched (as the set of x with any pixel changed) and the number
    // of colour pixels, from the glyph table.
    struct Case {
        int32_t number;
        uint8_t min_digits;
        int first_x, last_x;  // extent of the changed columns, -1 when none
        std::size_t colour_pixels;
    };
    const int x = 3;
    const Case cases[] = {
        {7, 3, x - 1, x + 14, 14 + 14 + 10},  // "007": 15 columns of digits
        {7, 1, x - 1, x + 4, 10},
        {0, 0, -1, -1, 0},
        {0, 1, x - 1, x + 4, 14},
        {120, 1, x - 1, x + 14, 11 + 12 + 14},        // inner zero always drawn
        {-5, 1, x, x + 9, 2 + 13},                    // minus sign, then the glyph 5 columns on
        {1000000000, 1, x - 1, x + 49, 11 + 9 * 14},  // ten digits
    };
    for (const Case& c : cases) {
        Canvas canvas(12, 60);
        std::fill(canvas.raster(), canvas.raster() + 12 * 60, uint8_t(77));
        kv_raster_draw_number(canvas.raster(), 12, 60, c.number, c.min_digits, x, 2, 255);
        int first = -1, last = -1;
        std::size_t colour = 0;
        for (int yy = 0; yy < 12; ++yy)
            for (int xx = 0; xx < 60; ++xx) {
                const uint8_t p = canvas.raster()[yy * 60 + xx];
                if (p != 77) {
                    first = first < 0 ? xx : std::min(first, xx);
                    last = std::max(last, xx);
                }
                colour += p == 255;
            }
        EXPECT_EQ(first, c.first_x) << c.number << "/" << int(c.min_digits);
        EXPECT_EQ(last, c.last_x) << c.number << "/" << int(c.min_digits);
        EXPECT_EQ(colour, c.colour_pixels) << c.number << "/" << int(c.min_digits);
    }
    // The glyph 7 in white on black: its cells exactly.
    Canvas canvas(9, 6);
    kv_raster_draw_number(canvas.raster(), 9, 6, 7, 1, 1, 1, 255);
    EXPECT_EQ(canvas.set_points(255),
              (Points{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {4, 2}, {3, 3}, {2, 4}, {2, 5}, {2, 6}, {2, 7}}));
    // Boxes reaching past the raster are clipped.
    Canvas small(4, 4);
    kv_raster_draw_number(small.raster(), 4, 4, -88, 5, -2, -3, 0);
    EXPECT_TRUE(small.guards_clear());
}

TEST(DrawDirectionMarks, RingsAndArmsOnALightenedCopy)
{
    const Bytes src(40 * 40, 100);
    const kv_direction_mark points[2] = {
        {20 * 40 + 20, 0, 64, {0, 0}},   // a quarter turn: the arm points up
        {30 * 40 + 10, 255, 0, {0, 0}},  // three arms: right, and a third of a turn either way
    };
    uint8_t* out = nullptr;
    uint8_t* picture = kv_raster_draw_direction_marks(src.data(), 40, 40, points, 2, &out);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(out, picture);
    const auto at = [&](int x, int y) { return int(picture[y * 40 + x]); };
    EXPECT_EQ(at(0, 0), 177);  // 100 + (155 * 50) / 100
    EXPECT_EQ(at(22, 20), 0);  // the ring of 5
    for (int y = 4; y <= 20; ++y)
        EXPECT_EQ(at(20, y), 0) << y;  // from the point, 16 pixels up
    EXPECT_EQ(at(20, 3), 177);
    EXPECT_EQ(at(26, 30), 0);  // the arm to the right of the second point
    EXPECT_EQ(at(27, 30), 177);
    int upper_left = 0, lower_left = 0;  // the arms at 120 and 240 degrees
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 8; ++x) {
            upper_left += y < 28 && at(x, y) == 0;
            lower_left += y > 32 && at(x, y) == 0;
        }
    EXPECT_GT(upper_left, 4);
    EXPECT_GT(lower_left, 4);
    EXPECT_EQ(Bytes(src), Bytes(40 * 40, 100));  // the source is untouched
    std::free(picture);
}

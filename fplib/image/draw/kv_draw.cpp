/*
 * Provides drawing primitives on 8-bit rasters, all writing through a canvas that drops or clamps
 * pixels outside the raster, so shapes may extend past the edges. Lines step along their longer
 * axis; triangles are three lines; octagons are four edges joined by diagonal corners; numbers are
 * drawn from the digit glyph table on a background box. kv_raster_draw_direction_marks combines
 * these: it copies and lightens a raster, then draws an octagon and one or three direction lines
 * per point.
 */
#include "core/kv_kept.h"
#include "image/draw/kv_draw.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/kv_fixed.h"
#include "image/contrast/kv_stretch.h"

// Each entry gives a count and cell indices; kv_raster_draw_number reads a cell as column cell % 4
// and row cell / 4 from the digit's top-left corner.
const kv_digit_glyph kv_digit_glyphs[10] = {
    {14, {1, 2, 4, 7, 8, 11, 12, 15, 16, 19, 20, 23, 25, 26}},
    {11, {2, 5, 6, 10, 14, 18, 22, 24, 25, 26, 27}},
    {12, {1, 2, 4, 7, 11, 14, 17, 20, 24, 25, 26, 27}},
    {12, {1, 2, 4, 7, 11, 14, 16, 19, 20, 23, 25, 26}},
    {13, {3, 6, 7, 9, 11, 12, 15, 16, 17, 18, 19, 23, 27}},
    {13, {0, 1, 2, 3, 4, 8, 13, 14, 19, 23, 24, 25, 26}},
    {14, {1, 2, 4, 7, 8, 12, 13, 14, 16, 19, 20, 23, 25, 26}},
    {10, {0, 1, 2, 3, 7, 10, 13, 17, 21, 25}},
    {14, {1, 2, 4, 7, 8, 11, 13, 14, 16, 19, 20, 23, 25, 26}},
    {14, {1, 2, 4, 7, 8, 11, 13, 14, 15, 19, 20, 23, 25, 26}},
};

namespace {

// Coordinates are 64-bit, so offsets added to 32-bit positions cannot overflow before clipping.
struct canvas {
    uint8_t* raster;
    int64_t rows, cols;

    void plot(int64_t x, int64_t y, uint8_t value) const
    {
        // Pixels outside the raster are dropped one at a time.
        if (x >= 0 && y >= 0 && x < cols && y < rows)
            raster[y * cols + x] = value;
    }
    void fill(int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t value) const
    {
        // Corners are inclusive and clamped to the raster, so a rectangle partly outside is filled
        // only where it overlaps.
        for (int64_t y = std::max<int64_t>(y0, 0); y <= std::min(y1, rows - 1); ++y)
            for (int64_t x = std::max<int64_t>(x0, 0); x <= std::min(x1, cols - 1); ++x)
                raster[y * cols + x] = value;
    }
};

// Steps k = 1 .. n - 1 whose coordinate start + sign * k lies in [0, size).
void step_range(int64_t start, int64_t sign, int64_t n, int64_t size, int64_t& first, int64_t& last)
{
    first = 1;
    last = n - 1;
    if (sign > 0) {
        // Example: start -5, size 100, n 20 gives steps 5 to 19; only the stepping axis is
        // clipped, and plot handles the other one.
        first = std::max(first, -start);
        last = std::min(last, size - 1 - start);
    } else {
        first = std::max(first, start - (size - 1));
        last = std::min(last, start);
    }
}

}  // namespace

void kv_raster_draw_line(uint8_t* raster, int32_t rows, int32_t cols, int32_t x0, int32_t y0, int32_t x1,
                         int32_t y1, uint8_t value)
{
    const canvas c{raster, rows, cols};
    // Both endpoints are drawn here, which is why the loops run only over k from 1 to n - 1 and
    // why a zero-length line is a single pixel.
    c.plot(x0, y0, value);
    c.plot(x1, y1, value);
    // After the swap dy is never negative, so only the horizontal branch needs a backward
    // direction.
    if (y1 < y0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0;
    int64_t first, last;
    // Steps along the longer axis so that no gaps appear; a vertical line (dx 0) takes this
    // branch, and equal |dx| and dy take the horizontal one.
    if (dy > (dx < 0 ? -dx : dx)) {
        step_range(y0, 1, dy, rows, first, last);
        for (int64_t k = first; k <= last; ++k)
            c.plot(x0 + (k * dx) / dy, y0 + k, value);
    } else if (dx > 0) {
        step_range(x0, 1, dx, cols, first, last);
        for (int64_t k = first; k <= last; ++k)
            c.plot(x0 + k, y0 + (k * dy) / dx, value);
    } else if (dx < 0) {
        step_range(x0, -1, -dx, cols, first, last);
        for (int64_t k = first; k <= last; ++k)
            c.plot(x0 - k, y0 + (k * dy) / -dx, value);
    }
}

void kv_raster_draw_triangle(uint8_t* raster, int32_t rows, int32_t cols, int32_t x0, int32_t y0, int32_t x1,
                             int32_t y1, int32_t x2, int32_t y2, uint8_t value)
{
    kv_raster_draw_line(raster, rows, cols, x0, y0, x1, y1, value);
    kv_raster_draw_line(raster, rows, cols, x1, y1, x2, y2, value);
    kv_raster_draw_line(raster, rows, cols, x2, y2, x0, y0, value);
}

void kv_raster_draw_octagon(uint8_t* raster, int32_t rows, int32_t cols, uint32_t s, int32_t x, int32_t y,
                            uint8_t value)
{
    const canvas c{raster, rows, cols};
    // Sizes 0 to 2 are special-cased because the general formula needs at least 3.
    if (s == 0)
        return;
    if (s == 1) {
        c.plot(x, y, value);
        return;
    }
    if (s == 2) {
        // Size 2 is the 2 x 2 block whose top-left pixel is (x, y).
        c.fill(x, y, int64_t{x} + 1, int64_t{y} + 1, value);
        return;
    }
    static constexpr int64_t kEdgeExtra[4] = {0, 0, 1, -1};
    // For even sizes a shifts the square by one, so the centre pixel sits left of and above the
    // middle.
    const int64_t S = s, h = S / 2, a = S % 2 == 0 ? 1 : 0;
    const int64_t left = x - h + a, top = y - h + a;
    const int64_t right = left + S - 1, bottom = top + S - 1;
    // Example: S 7 gives h 3 and e 3, so each edge is 3 pixels long from x - 1 or y - 1, and the
    // square runs from x - 3 to x + 3.
    const int64_t e = h + kEdgeExtra[(S - 3) % 4];
    const int64_t b = e % 2 == 0 ? 1 : 0;
    const int64_t hx = x - e / 2 + b, vy = y - e / 2 + b;  // first column and row of the edges
    for (int64_t k = 0; k < e; ++k) {
        c.plot(hx + k, top, value);
        c.plot(hx + k, bottom, value);
        c.plot(left, vy + k, value);
        c.plot(right, vy + k, value);
    }
    // Corners: from the pixel diagonally outside each end of a vertical edge
    // toward the end of the horizontal edge.
    const int64_t diagonal = ((S + 2 - e) >> 1) - 2;
    const int64_t vend = vy + e - 1;
    for (int64_t k = 0; k < diagonal; ++k) {
        c.plot(left + 1 + k, vy - 1 - k, value);
        c.plot(right - 1 - k, vy - 1 - k, value);
        c.plot(left + 1 + k, vend + 1 + k, value);
        c.plot(right - 1 - k, vend + 1 + k, value);
    }
}

void kv_raster_draw_number(uint8_t* raster, int32_t rows, int32_t cols, int32_t number, uint8_t min_digits,
                           int32_t x, int32_t y, uint8_t colour)
{
    const canvas c{raster, rows, cols};
    // Each digit cell is first cleared to the opposite grey so the number stays readable on any
    // image.
    const uint8_t background = uint8_t(255 - colour);
    int64_t n = number, X = x;
    const int64_t Y = y;
    if (n < 0) {
        c.fill(X, Y + 2, X + 3, Y + 2, background);
        c.fill(X, Y + 4, X + 3, Y + 4, background);
        c.plot(X, Y + 3, background);
        c.plot(X + 1, Y + 3, colour);
        c.plot(X + 2, Y + 3, colour);
        c.plot(X + 3, Y + 3, background);
        // Taken in 64 bits, so the most negative int32 turns positive without overflow.
        n = -n;
        X += 5;
    }
    // Nine positions take the leading zeros; a tenth serves the numbers of
    // ten digits, which nine positions would not cover.
    const uint32_t min_positions = std::min<uint32_t>(min_digits, 9);
    bool drawn = false;
    int64_t power = 1000000000;
    for (uint32_t position = 10; position >= 1; --position, power /= 10) {
        const int64_t d = n / power;
        // A zero with min_digits 0 is skipped at every position and draws nothing; 42 with
        // min_digits 3 draws 042.
        if (d == 0 && !drawn && position > min_positions)
            continue;
        drawn = true;
        // The box reaches one pixel around the glyph cell, so neighbouring digits placed 5 apart
        // share their border column.
        c.fill(X - 1, Y - 1, X + 4, Y + 7, background);
        const kv_digit_glyph& g = kv_digit_glyphs[d];
        for (uint32_t i = 0; i < g.count; ++i)
            c.plot(X + g.cells[i] % 4, Y + g.cells[i] / 4, colour);
        X += 5;
        // Once a digit is drawn the flag stays set, so inner zeros such as the 0 in 105 are always
        // drawn.
        n -= d * power;
    }
}

uint8_t* kv_raster_draw_direction_marks(const uint8_t* raster, int32_t rows, int32_t cols,
                                        const kv_direction_mark* points, uint32_t count, uint8_t** picture_out)
{
    // Non-positive sizes give n 0: a one-byte picture is still allocated and returned, but nothing
    // is copied or drawn.
    const std::size_t n = rows > 0 && cols > 0 ? std::size_t(rows) * std::size_t(cols) : 0;
    auto* picture = static_cast<uint8_t*>(kv_malloc(n ? n : 1));
    if (picture_out)
        *picture_out = picture;
    if (!picture)
        return nullptr;
    if (n) {
        std::memcpy(picture, raster, n);
        // Lightened by 50 percent so that marks drawn in 0 stand out against the copy.
        kv_raster_lighten(picture, uint32_t(rows), uint32_t(cols), 50, picture);
    }
    for (uint32_t i = 0; n && i < count; ++i) {
        const int32_t row = int32_t(points[i].index / uint32_t(cols));
        const int32_t column = int32_t(points[i].index % uint32_t(cols));
        kv_raster_draw_octagon(picture, rows, cols, 5, column, row, 0);
        // Points of type 255 get three arms, 85 byte-angle steps apart (about a third of a turn);
        // other points get one.
        const int arms = points[i].type == 255 ? 3 : 1;
        for (int arm = 0; arm < arms; ++arm) {
            // Byte angle to Q16 radians: 411774 / 256 = 205887 / 128.
            const int32_t radians = ((int32_t{points[i].angle} + 85 * arm) * 205887) >> 7;
            kv_raster_draw_line(picture, rows, cols, column, row, column + kv_cos_rad16(radians) / 1024,
                                row - kv_sin_rad16(radians) / 1024, 0);
        }
    }
    return picture;
}

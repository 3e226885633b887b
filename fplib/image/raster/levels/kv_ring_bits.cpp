/*
 * Sorts each pixel of a signed 16-bit image into one of two packed bitmaps by comparing its centre
 * pixels with a surrounding ring, and unpacks such bitmaps to one byte per pixel. A steering
 * raster of the same size chooses, pixel by pixel, between the 5x5 square test and a wider
 * knight-move pattern. Both tests use 9 inner and 16 outer pixels and the same 16 inner - 9 outer
 * rule.
 */
#include "image/raster/levels/kv_ring_bits.h"

#include <cstring>

namespace {

// Steering values from this one on use the wide pattern.
constexpr uint16_t kWideSteering = 2304;

struct offset {
    int dy, dx;
};

// The wide pattern: 9 inner pixels (the centre and the knight's moves) and
// 16 outer pixels.
constexpr offset kWideInner[9] = {{0, 0},  {-2, -1}, {-2, 1}, {2, -1}, {2, 1},
                                  {-1, -2}, {1, -2}, {-1, 2}, {1, 2}};
constexpr offset kWideOuter[16] = {{-4, -4}, {-4, 4}, {4, -4}, {4, 4},  {-5, -2}, {-5, 0}, {-5, 2}, {5, -2},
                                   {5, 0},   {5, 2},  {-2, -5}, {0, -5}, {2, -5}, {-2, 5}, {0, 5},  {2, 5}};

}  // namespace

void kv_raster_centre_ring_bits(const int16_t* src, uint32_t rows, uint32_t cols, const uint16_t* steering,
                                uint8_t* a, uint8_t* b)
{
    const std::size_t row_bytes = kv_bits_row_bytes(cols);
    // The loop only ORs bits in, so clearing both maps first is what makes each pixel end up in
    // exactly one of them.
    std::memset(a, 0, row_bytes * rows);
    std::memset(b, 0, row_bytes * rows);
    const int64_t R = rows, C = cols;
    for (int64_t y = 0; y < R; ++y)
        for (int64_t x = 0; x < C; ++x) {
            // p reads at an offset from (y, x) with no bounds check, so margin must hold for the
            // largest offset before p is used.
            const auto p = [&](int dy, int dx) -> int32_t { return src[(y + dy) * C + x + dx]; };
            const auto margin = [&](int64_t m) { return y >= m && x >= m && y + m < R && x + m < C; };
            const bool wide = steering[y * C + x] >= kWideSteering;
            bool brighter = false;
            if (!wide && margin(2)) {
                int32_t inner = 0, outer = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) {
                        if (dy >= -1 && dy <= 1 && dx >= -1 && dx <= 1)
                            inner += p(dy, dx);
                        else
                            outer += p(dy, dx);
                    }
                // Compares the two means without dividing: inner / 9 > outer / 16 is the same as
                // 16 inner > 9 outer. For example, an inner sum of 90 (all 10) and an outer sum of
                // 80 (all 5) give 1440 - 720 > 0, so the pixel goes to b.
                brighter = 16 * inner - 9 * outer > 0;
            } else if (wide && margin(5)) {
                int32_t inner = 0, outer = 0;
                for (const offset& o : kWideInner)
                    inner += p(o.dy, o.dx);
                for (const offset& o : kWideOuter)
                    outer += p(o.dy, o.dx);
                brighter = 16 * inner - 9 * outer > 0;
            }
            // A pixel that fails its margin check keeps brighter false and goes to a.
            uint8_t* bitmap = brighter ? b : a;
            // Pixel x = 10 sets 0x20 in byte 1 of its row.
            bitmap[std::size_t(y) * row_bytes + std::size_t(x / 8)] |= uint8_t(0x80u >> (x % 8));
        }
}

void kv_bits_unpack(const uint8_t* bitmap, uint32_t rows, uint32_t cols, uint8_t* dst)
{
    const std::size_t row_bytes = kv_bits_row_bytes(cols);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x)
            dst[std::size_t(y) * cols + x] = (bitmap[y * row_bytes + x / 8] >> (7 - x % 8)) & 1;
}

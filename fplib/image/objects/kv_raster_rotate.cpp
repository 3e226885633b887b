/*
 * Rotates 8-bit rasters, and one signed variant, by a byte angle. kv_rotation_bounds works out the
 * box that holds the turned raster and where the source origin lands in it. for_each_sample then
 * walks each destination pixel back through the inverse turn to a Q14 source position, which a
 * bilinear or nearest sampler reads. Pixels that fall outside the source keep the fill. The u8
 * entries can take multiples of 64 by exact re-orientation instead, with their own geometry. Every
 * entry clears its outputs first, so on failure the sizes and offsets read 0.
 */
#include "core/kv_kept.h"
#include "image/objects/kv_raster_rotate.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "core/kv_fixed.h"
#include "core/kv_image_raster.h"

namespace {

// Fixed-point one: positions and weights below are in Q14, so a product of two weights is Q28.
constexpr int64_t kOne = 16384;

// Quotient truncated toward zero, as the bounding box takes it.
int32_t q14(int64_t v)
{
    // Truncates toward zero, unlike a shift: -24575 gives -1, where a shift by 14 would give -2.
    return int32_t(v / kOne);
}

void clear_outputs(int32_t* rows_out, int32_t* cols_out, int32_t* row_offset, int32_t* column_offset)
{
    *rows_out = *cols_out = *row_offset = *column_offset = 0;
}

void report(const kv_rotation& g, int32_t* rows_out, int32_t* cols_out, int32_t* row_offset,
            int32_t* column_offset)
{
    *rows_out = g.rows;
    *cols_out = g.cols;
    *row_offset = g.row_offset;
    *column_offset = g.column_offset;
}

template <typename T>
T* allocate(const kv_rotation& g, kv_alloc_fn alloc)
{
    const std::size_t n = std::size_t(g.rows) * std::size_t(g.cols);
    // A zero-sized box still asks for one byte, so a null return only means the allocator failed.
    return static_cast<T*>((alloc ? alloc : kv_malloc)(n ? n * sizeof(T) : 1));
}

// The exact re-orientation of a multiple of a quarter turn, or -1.
int quarter_turn_mode(uint32_t angle)
{
    // The angle arrives masked to 0..255, so 320 becomes 64 and is a clockwise quarter turn.
    switch (angle) {
    case 0:
        return 0;
    case 64:
        return KV_REORIENT_CW;
    case 128:
        return KV_REORIENT_HALF_TURN;
    case 192:
        return KV_REORIENT_CCW;
    default:
        return -1;
    }
}

kv_rotation quarter_turn_geometry(uint32_t rows, uint32_t cols, int mode)
{
    const int32_t R = int32_t(rows), C = int32_t(cols);
    switch (mode) {
    case KV_REORIENT_CW:
        // A clockwise turn of R x C gives C x R with the source's first pixel at row 0, column R -
        // 1; e.g. 3 x 5 becomes 5 x 3 with it at (0, 2).
        return {C, R, 0, R - 1};
    case KV_REORIENT_HALF_TURN:
        return {R, C, R - 1, C - 1};
    case KV_REORIENT_CCW:
        return {C, R, C - 1, 0};
    default:
        return {R, C, 0, 0};
    }
}

// Walks every destination pixel with its source position (sx, sy) in Q14
// under the inverse turn.
template <typename Fn>
void for_each_sample(const kv_rotation& g, uint32_t angle, Fn fn)
{
    // The inverse turn uses 256 - angle, masked so that 0 stays 0 instead of becoming 256.
    const int64_t c2 = kv_cos8(int32_t((256 - angle) & 0xFF));
    const int64_t s2 = kv_sin8(int32_t((256 - angle) & 0xFF));
    for (int32_t r = 0; r < g.rows; ++r) {
        // Positions are taken relative to the origin's place in the box, so the destination
        // (row_offset, column_offset) samples source (0, 0).
        const int64_t y = r - g.row_offset;
        for (int32_t k = 0; k < g.cols; ++k) {
            const int64_t x = k - g.column_offset;
            fn(std::size_t(r) * std::size_t(g.cols) + std::size_t(k), c2 * x - s2 * y, s2 * x + c2 * y);
        }
    }
}

template <typename T>
void bilinear(const T* src, uint32_t rows, uint32_t cols, uint32_t angle, const kv_rotation& g, T* dst)
{
    for_each_sample(g, angle, [&](std::size_t i, int64_t sx, int64_t sy) {
        // Negative positions are rejected before the shift, because an arithmetic shift would
        // floor them to a valid-looking index.
        if (sx < 0 || sy < 0)
            return;
        const int64_t x0 = sx >> 14, y0 = sy >> 14;
        // Both right and lower neighbours are needed, so a position on the last source row or
        // column is rejected and keeps the fill.
        if (x0 + 1 >= int64_t{cols} || y0 + 1 >= int64_t{rows})
            return;
        // The weights on each axis sum to 16384; e.g. sx = 20480 (1.25) gives x0 = 1, wx0 = 12288
        // and wx1 = 4096.
        const int64_t wx0 = (x0 + 1) * kOne - sx, wx1 = sx - x0 * kOne;
        const int64_t wy0 = (y0 + 1) * kOne - sy, wy1 = sy - y0 * kOne;
        const T* p0 = src + std::size_t(y0) * cols + std::size_t(x0);
        const T* p1 = p0 + cols;
        // The sum is in Q28. Unsigned samples shift back by 28, and signed ones are divided so
        // that negative results truncate toward zero instead of flooring.
        const int64_t v = (p0[0] * wx0 + p0[1] * wx1) * wy0 + (p1[0] * wx0 + p1[1] * wx1) * wy1;
        dst[i] = T(std::is_signed_v<T> ? v / (int64_t{1} << 28) : v >> 28);
    });
}

void nearest(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t angle, const kv_rotation& g, uint8_t* dst)
{
    for_each_sample(g, angle, [&](std::size_t i, int64_t sx, int64_t sy) {
        // Nearest takes the floor cell, so unlike the bilinear sampler it does reach the last row
        // and column.
        if (sx < 0 || sy < 0 || (sx >> 14) >= int64_t{cols} || (sy >> 14) >= int64_t{rows})
            return;
        dst[i] = src[std::size_t(sy >> 14) * cols + std::size_t(sx >> 14)];
    });
}

// The exact quarter turns of the unsigned members: 0, or 9 with *dst null.
kv_status quarter_turn(const uint8_t* src, uint32_t rows, uint32_t cols, int mode, uint8_t** dst,
                       int32_t* rows_out, int32_t* cols_out, int32_t* row_offset, int32_t* column_offset,
                       kv_alloc_fn alloc)
{
    const kv_rotation g = quarter_turn_geometry(rows, cols, mode);
    uint8_t* out = allocate<uint8_t>(g, alloc);
    if (!out)
        return KV_ERR_NO_MEMORY;
    // Mode 0 is a plain copy; an empty raster copies nothing but still gets its one-byte buffer.
    if (mode == 0) {
        if (rows && cols)
            std::memcpy(out, src, std::size_t(rows) * cols);
    }
    else
        kv_raster_reorient(src, int32_t(rows), int32_t(cols), mode, out);
    *dst = out;
    report(g, rows_out, cols_out, row_offset, column_offset);
    return KV_OK;
}

using sampler_fn = void (*)(const uint8_t*, uint32_t, uint32_t, uint32_t, const kv_rotation&, uint8_t*);

kv_status rotate_u8(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t angle, bool exact, uint8_t fill,
                    sampler_fn sample, uint8_t** dst, int32_t* rows_out, int32_t* cols_out, int32_t* row_offset,
                    int32_t* column_offset, kv_alloc_fn alloc)
{
    *dst = nullptr;
    clear_outputs(rows_out, cols_out, row_offset, column_offset);
    const uint32_t a = uint32_t(angle) & 0xFF;
    // Only callers that ask for exactness take the quarter-turn path; every other angle is
    // sampled.
    const int mode = exact ? quarter_turn_mode(a) : -1;
    if (mode >= 0)
        return quarter_turn(src, rows, cols, mode, dst, rows_out, cols_out, row_offset, column_offset, alloc);
    const kv_rotation g = kv_rotation_bounds(rows, cols, angle);
    uint8_t* out = allocate<uint8_t>(g, alloc);
    if (!out)
        return KV_ERR_NO_MEMORY;
    // The fill covers the box wherever the sampler finds no source pixel.
    std::memset(out, fill, std::size_t(g.rows) * std::size_t(g.cols));
    sample(src, rows, cols, a, g, out);
    *dst = out;
    report(g, rows_out, cols_out, row_offset, column_offset);
    return KV_OK;
}

}  // namespace

kv_rotation kv_rotation_bounds(uint32_t rows, uint32_t cols, int32_t angle)
{
    const int64_t c = kv_cos8(angle), s = kv_sin8(angle);
    const int64_t R = rows, C = cols;
    // These are the four corners of the source, (0, 0), (C, 0), (C, R) and (0, R), turned by the
    // angle and truncated from Q14.
    const int32_t xs[4] = {0, q14(C * c), q14(C * c - R * s), q14(-(R * s))};
    const int32_t ys[4] = {0, q14(C * s), q14(C * s + R * c), q14(R * c)};
    const auto [xlo, xhi] = std::minmax_element(xs, xs + 4);
    const auto [ylo, yhi] = std::minmax_element(ys, ys + 4);
    // The box spans min to max inclusive, and the origin moves to minus the minima. An unturned 3
    // x 5 has xs {0, 5, 5, 0} and ys {0, 0, 3, 3}, so it gives a 4 x 6 box with offsets 0.
    return {*yhi - *ylo + 1, *xhi - *xlo + 1, -*ylo, -*xlo};
}

void kv_raster_rotate(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t angle, uint8_t** dst,
                      int32_t* rows_out, int32_t* cols_out, int32_t* row_offset, int32_t* column_offset,
                      kv_alloc_fn alloc)
{
    // White fill with exact quarter turns. The status is dropped, so callers judge failure by
    // *dst.
    rotate_u8(src, rows, cols, angle, true, 255, bilinear<uint8_t>, dst, rows_out, cols_out, row_offset,
              column_offset, alloc);
}

int8_t* kv_raster_rotate_i8(const int8_t* src, uint32_t rows, uint32_t cols, int32_t angle, int32_t* rows_out,
                            int32_t* cols_out, int32_t* row_offset, int32_t* column_offset, kv_alloc_fn alloc)
{
    clear_outputs(rows_out, cols_out, row_offset, column_offset);
    const kv_rotation g = kv_rotation_bounds(rows, cols, angle);
    int8_t* out = allocate<int8_t>(g, alloc);
    if (!out)
        return nullptr;
    // Signed rasters fill with 0 and never take the exact path, so their quarter turns are sampled
    // too.
    std::memset(out, 0, std::size_t(g.rows) * std::size_t(g.cols));
    bilinear(src, rows, cols, uint32_t(angle) & 0xFF, g, out);
    report(g, rows_out, cols_out, row_offset, column_offset);
    return out;
}

kv_status kv_raster_rotate_nearest(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t angle, uint8_t fill,
                                   uint8_t** dst, int32_t* rows_out, int32_t* cols_out, int32_t* row_offset,
                                   int32_t* column_offset, kv_alloc_fn alloc)
{
    return rotate_u8(src, rows, cols, angle, false, fill, nearest, dst, rows_out, cols_out, row_offset,
                     column_offset, alloc);
}

kv_status kv_raster_rotate_nearest_exact(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t angle,
                                         uint8_t fill, uint8_t** dst, int32_t* rows_out, int32_t* cols_out,
                                         int32_t* row_offset, int32_t* column_offset, kv_alloc_fn alloc)
{
    // Exact for multiples of 64 and nearest otherwise, with the caller's fill; kv_mask_rotate uses
    // this with fill 0.
    return rotate_u8(src, rows, cols, angle, true, fill, nearest, dst, rows_out, cols_out, row_offset,
                     column_offset, alloc);
}

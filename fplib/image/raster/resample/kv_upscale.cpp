#include "core/kv_kept.h"
#include "image/raster/resample/kv_upscale.h"
#include "core/kv_clones.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Where destination index D falls along one direction of n source samples:
// the cell (source index of its first corner) and the step inside it. The
// margins clamp to the first and last computed index; a direction of one
// sample has no cell and repeats it.
struct axis_pos {
    uint32_t cell;
    uint32_t next;  // the cell's second corner (the same sample when n is 1)
    uint32_t step;  // 0 .. f - 1
};

axis_pos locate(uint32_t D, uint32_t n, uint32_t f)
{
    if (n < 2)
        return {0, 0, 0};
    const uint64_t h = f / 2;
    const uint64_t first = h;
    const uint64_t last = uint64_t(n - 1) * f + h - 1;
    const uint64_t d = D < first ? first : (D > last ? last : D);
    const uint32_t cell = uint32_t((d - h) / f);
    return {cell, cell + 1, uint32_t((d - h) % f)};
}

// Factors below this keep every product of byte samples within 32 bits, so
// their divisions run on 32-bit operands (same quotients, fewer cycles).
constexpr uint32_t kNarrowFactor = 4096;

// Exact floor division of n in [0, limit] by a fixed d > 0 as a multiply
// and a shift. With m = ceil(2^s / d) and e = m d - 2^s (0 <= e < d),
// n m / 2^s = n / d + n e / (d 2^s); the floor stays that of n / d when the
// added part is below 1 / d, that is when n e < 2^s, which 2^s >= limit d
// guarantees. For the limits used here (at most 255 f^2 with f <= 255, or
// 255 f with f < 4096) n m stays far below 2^64.
struct exact_divider {
    uint64_t m = 1;
    uint32_t s = 0;
    exact_divider() = default;
    exact_divider(uint64_t limit, uint64_t d)
    {
        while ((uint64_t(1) << s) < limit * d)
            ++s;
        m = ((uint64_t(1) << s) + d - 1) / d;
    }
    uint32_t operator()(uint64_t n) const { return uint32_t((n * m) >> s); }
};

// Linear interpolation of the cell, in one division.
template <typename T>
struct linear_cell {
    static constexpr bool kBytes = sizeof(T) == 1 && T(-1) > T(0);
    T divide(int64_t sum, uint32_t f) const
    {
        if (kBytes && f < kNarrowFactor)
            return T(uint32_t(sum) / (f * f));
        const int64_t fi = f;
        return T(sum / (fi * fi));
    }
    T operator()(T p00, T p01, T p10, T p11, uint32_t i, uint32_t j, uint32_t f) const
    {
        const int64_t fi = f, ii = i, jj = j;
        const int64_t top = int64_t(p00) * (fi - jj) + int64_t(p01) * jj;
        const int64_t bottom = int64_t(p10) * (fi - jj) + int64_t(p11) * jj;
        return divide(top * (fi - ii) + bottom * ii, f);
    }
    // `count` pixels of one cell at steps j, j + 1, ... : the weighted sum
    // regrouped by columns, (p00 (f - i) + p10 i)(f - j) + (p01 (f - i) +
    // p11 i) j, which is the same integer, grows by the difference of the
    // two column blends from step to step.
    void span(T p00, T p01, T p10, T p11, uint32_t i, uint32_t j, uint32_t f, T* out, uint32_t count) const
    {
        const int64_t fi = f, ii = i;
        const int64_t left = int64_t(p00) * (fi - ii) + int64_t(p10) * ii;
        const int64_t right = int64_t(p01) * (fi - ii) + int64_t(p11) * ii;
        int64_t sum = left * (fi - int64_t(j)) + right * int64_t(j);
        const int64_t grow = right - left;
        for (uint32_t k = 0; k < count; ++k, sum += grow)
            out[k] = divide(sum, f);
    }
};

// Step k of f from a to b along the shorter arc of the byte cycle; `by_f`
// divides k span (k < f, span <= 255) by f exactly when given.
uint8_t arc_step(uint8_t a, uint8_t b, uint32_t k, uint32_t f, const exact_divider* by_f)
{
    const uint32_t d = uint8_t(b - a);
    const bool up = d < 128 || (d == 128 && a > b);  // half a turn: upward from the larger value
    const uint32_t span = up ? d : 256 - d;
    // k < f and span <= 255: the product fits 32 bits for narrow factors.
    const uint32_t move = by_f                ? (*by_f)(k * span)
                          : f < kNarrowFactor ? k * span / f
                                              : uint32_t(uint64_t(k) * span / f);
    return up ? uint8_t(a + move) : uint8_t(a - move);
}

// The cyclic interpolation of the cell; `divider`, when given, divides by f
// exactly (see arc_step).
struct cyclic_cell {
    const exact_divider* divider = nullptr;

    uint8_t operator()(uint8_t p00, uint8_t p01, uint8_t p10, uint8_t p11, uint32_t i, uint32_t j, uint32_t f) const
    {
        return arc_step(arc_step(p00, p01, j, f, divider), arc_step(p10, p11, j, f, divider), i, f, divider);
    }
    void span(uint8_t p00, uint8_t p01, uint8_t p10, uint8_t p11, uint32_t i, uint32_t j, uint32_t f, uint8_t* out,
              uint32_t count) const
    {
        for (uint32_t k = 0; k < count; ++k)
            out[k] = (*this)(p00, p01, p10, p11, i, j + k, f);
    }
};

template <typename T, typename Cell>
void upscale(const T* src, uint32_t rows, uint32_t cols, uint32_t f, T* dst, uint32_t drows, uint32_t dcols,
             const Cell& cell)
{
    if (f == 0 || rows == 0 || cols == 0)
        return;
    // A row goes by runs of pixels in one cell: the margins before the
    // first and after the last computed index repeat the clamped position,
    // and in between each cell takes its steps 0 .. f - 1 in turn.
    const uint64_t first = f / 2, last = uint64_t(cols - 1) * f + f / 2 - 1;
    for (uint32_t y = 0; y < drows; ++y) {
        const axis_pos py = locate(y, rows, f);
        const T* r0 = src + std::size_t(py.cell) * cols;
        const T* r1 = src + std::size_t(py.next) * cols;
        T* out = dst + std::size_t(y) * dcols;
        for (uint32_t x = 0; x < dcols;) {
            const axis_pos px = locate(x, cols, f);
            const T p00 = r0[px.cell], p01 = r0[px.next], p10 = r1[px.cell], p11 = r1[px.next];
            const uint32_t left = dcols - x;
            if (cols < 2 || x < first || x > last) {
                // One clamped position up to the first computed index, or
                // to the end of the row.
                const uint32_t run = cols >= 2 && x < first ? uint32_t(std::min<uint64_t>(first - x, left)) : left;
                const T v = cell(p00, p01, p10, p11, py.step, px.step, f);
                for (uint32_t k = 0; k < run; ++k)
                    out[x + k] = v;
                x += run;
            } else {
                const uint32_t run = uint32_t(std::min<uint64_t>({uint64_t(f - px.step), last - x + 1, left}));
                cell.span(p00, p01, p10, p11, py.step, px.step, f, out + x, run);
                x += run;
            }
        }
    }
}

// The byte upscale with the edge blends shared: a pixel's sum is
// top (f - i) + bottom i with top = p00 (f - j) + p01 j and bottom = p10
// (f - j) + p11 j, the same integer as linear_cell's, and top and bottom
// depend only on the cell row and the column, so they are computed once per
// cell row (for a stretch of columns at a time). The sum, at most 255 f^2,
// is divided by f^2 through the exact divider; for f <= 13 its product
// with the multiplier stays below 255 2^s + 255 f^2 < 130050 f^4 + 255 f^2
// < 2^32 and runs in 32-bit lanes. Factors 1 .. 255 only.
void upscale_linear_shared(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t f, uint8_t* dst,
                           uint32_t drows, uint32_t dcols, const exact_divider& by_square)
{
    if (f == 0 || rows == 0 || cols == 0)
        return;
    constexpr uint32_t kStretch = 512;
    uint32_t top[kStretch], bottom[kStretch];
    const uint32_t m = uint32_t(by_square.m), shift = by_square.s;
    for (uint32_t x0 = 0; x0 < dcols; x0 += kStretch) {
        const uint32_t n = std::min(kStretch, dcols - x0);
        uint32_t held = UINT32_MAX;  // cell row whose edge blends are in top and bottom
        for (uint32_t y = 0; y < drows; ++y) {
            const axis_pos py = locate(y, rows, f);
            if (py.cell != held) {
                const uint8_t* r0 = src + std::size_t(py.cell) * cols;
                const uint8_t* r1 = src + std::size_t(py.next) * cols;
                for (uint32_t k = 0; k < n; ++k) {
                    const axis_pos px = locate(x0 + k, cols, f);
                    top[k] = r0[px.cell] * (f - px.step) + r0[px.next] * px.step;
                    bottom[k] = r1[px.cell] * (f - px.step) + r1[px.next] * px.step;
                }
                held = py.cell;
            }
            const uint32_t i = py.step, wi = f - py.step;
            uint8_t* out = dst + std::size_t(y) * dcols + x0;
            if (f <= 13) {
                for (uint32_t k = 0; k < n; ++k)
                    out[k] = uint8_t(((top[k] * wi + bottom[k] * i) * m) >> shift);
            } else {
                for (uint32_t k = 0; k < n; ++k)
                    out[k] = uint8_t(by_square(uint64_t(top[k] * wi + bottom[k] * i)));
            }
        }
    }
}

// The cyclic upscale with the edge steps shared: a pixel's value is the
// step between the arcs along the top and the bottom edge of its cell, and
// those depend only on the cell row and the column, so they are computed
// once per cell row (for a stretch of columns at a time) and each pixel
// takes one step between them. Pixel by pixel the same values as upscale()
// with cyclic_cell: the margins repeat a clamped position, which locate()
// gives for every pixel of them.
void upscale_cyclic_shared(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t f, uint8_t* dst,
                           uint32_t drows, uint32_t dcols, const exact_divider* by_f)
{
    if (f == 0 || rows == 0 || cols == 0)
        return;
    constexpr uint32_t kStretch = 512;
    uint8_t top[kStretch], bottom[kStretch];
    for (uint32_t x0 = 0; x0 < dcols; x0 += kStretch) {
        const uint32_t n = std::min(kStretch, dcols - x0);
        uint32_t held = UINT32_MAX;  // cell row whose edge arcs are in top and bottom
        for (uint32_t y = 0; y < drows; ++y) {
            const axis_pos py = locate(y, rows, f);
            if (py.cell != held) {
                const uint8_t* r0 = src + std::size_t(py.cell) * cols;
                const uint8_t* r1 = src + std::size_t(py.next) * cols;
                for (uint32_t k = 0; k < n; ++k) {
                    const axis_pos px = locate(x0 + k, cols, f);
                    top[k] = arc_step(r0[px.cell], r0[px.next], px.step, f, by_f);
                    bottom[k] = arc_step(r1[px.cell], r1[px.next], px.step, f, by_f);
                }
                held = py.cell;
            }
            uint8_t* out = dst + std::size_t(y) * dcols + x0;
            if (by_f && f <= 64) {
                // arc_step with the row's step folded into the multiplier:
                // (step span) m >> s = span (step m) >> s, and for f <= 64
                // span (step m) < 128 (f - 1)(510 (f - 1) + 1) < 2^32, so
                // 32-bit lanes hold it.
                const uint32_t km = py.step * uint32_t(by_f->m), shift = by_f->s;
                for (uint32_t k = 0; k < n; ++k) {
                    const uint32_t a = top[k], b = bottom[k];
                    const uint32_t d = (b - a) & 255u;
                    const bool up = d < 128 || (d == 128 && a > b);
                    const uint32_t move = ((up ? d : 256 - d) * km) >> shift;
                    out[k] = uint8_t(up ? a + move : a - move);
                }
            } else {
                for (uint32_t k = 0; k < n; ++k)
                    out[k] = arc_step(top[k], bottom[k], py.step, f, by_f);
            }
        }
    }
}

}  // namespace

template <typename T>
void kv_raster_upscale(const T* src, uint32_t rows, uint32_t cols, uint32_t f, T* dst, uint32_t drows,
                       uint32_t dcols)
{
    upscale(src, rows, cols, f, dst, drows, dcols, linear_cell<T>{});
}

template void kv_raster_upscale<uint8_t>(const uint8_t*, uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t, uint32_t);
template void kv_raster_upscale<int8_t>(const int8_t*, uint32_t, uint32_t, uint32_t, int8_t*, uint32_t, uint32_t);
template void kv_raster_upscale<uint16_t>(const uint16_t*, uint32_t, uint32_t, uint32_t, uint16_t*, uint32_t,
                                          uint32_t);
template void kv_raster_upscale<int16_t>(const int16_t*, uint32_t, uint32_t, uint32_t, int16_t*, uint32_t, uint32_t);

KV_AVX2_CLONES_FLATTEN void kv_raster_upscale_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t f,
                                                 uint8_t* dst, uint32_t drows, uint32_t dcols)
{
    if (f >= 1 && f <= 255) {
        // Sums of at most 255 f^2 divided by f^2.
        upscale_linear_shared(src, rows, cols, f, dst, drows, dcols,
                              exact_divider(255ull * f * f, uint64_t(f) * f));
        return;
    }
    upscale(src, rows, cols, f, dst, drows, dcols, linear_cell<uint8_t>{});
}
void kv_raster_upscale_u8_plain(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t f, uint8_t* dst,
                                uint32_t drows, uint32_t dcols)
{
    upscale(src, rows, cols, f, dst, drows, dcols, linear_cell<uint8_t>{});
}
void kv_raster_upscale_i8(const int8_t* src, uint32_t rows, uint32_t cols, uint32_t f, int8_t* dst, uint32_t drows,
                          uint32_t dcols)
{
    kv_raster_upscale(src, rows, cols, f, dst, drows, dcols);
}
void kv_raster_upscale_u16(const uint16_t* src, uint32_t rows, uint32_t cols, uint32_t f, uint16_t* dst,
                           uint32_t drows, uint32_t dcols)
{
    kv_raster_upscale(src, rows, cols, f, dst, drows, dcols);
}
void kv_raster_upscale_i16(const int16_t* src, uint32_t rows, uint32_t cols, uint32_t f, int16_t* dst,
                           uint32_t drows, uint32_t dcols)
{
    kv_raster_upscale(src, rows, cols, f, dst, drows, dcols);
}

KV_AVX2_CLONES_FLATTEN void kv_raster_upscale_cyclic_u8(const uint8_t* src, uint32_t rows, uint32_t cols,
                                                        uint32_t f, uint8_t* dst, uint32_t drows,
                                                        uint32_t dcols)
{
    // Narrow factors divide products of at most 255 (f - 1) by f exactly.
    if (f >= 1 && f < kNarrowFactor) {
        const exact_divider by_f(255ull * (f - 1), f);
        upscale_cyclic_shared(src, rows, cols, f, dst, drows, dcols, &by_f);
        return;
    }
    upscale_cyclic_shared(src, rows, cols, f, dst, drows, dcols, nullptr);
}
void kv_raster_upscale_cyclic_u8_plain(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t f, uint8_t* dst,
                                       uint32_t drows, uint32_t dcols)
{
    upscale(src, rows, cols, f, dst, drows, dcols, cyclic_cell{});
}

kv_status kv_raster_upscale_signed_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t f, uint8_t* dst,
                                      uint32_t drows, uint32_t dcols, kv_alloc_fn alloc)
{
    const std::size_t n = std::size_t(rows) * cols;
    kv_work_mem work(alloc);
    uint8_t* doubled = work.take<uint8_t>(n);
    if (!doubled)
        return KV_ERR_NO_MEMORY;
    for (std::size_t i = 0; i < n; ++i)
        doubled[i] = uint8_t(2 * src[i] - 128);
    kv_raster_upscale_cyclic_u8(doubled, rows, cols, f, dst, drows, dcols);
    if (f && rows && cols)
        for (std::size_t i = 0; i < std::size_t(drows) * dcols; ++i)
            dst[i] = uint8_t((dst[i] >> 1) + 64);
    return KV_OK;
}

kv_status kv_raster_upscale_bordered_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t f,
                                        uint8_t border, uint8_t* dst, uint32_t drows, uint32_t dcols,
                                        kv_alloc_fn alloc)
{
    if (f == 0)
        return KV_OK;
    const uint64_t crows = uint64_t(rows) + 2, ccols = uint64_t(cols) + 2;
    const uint64_t wrows = uint64_t(drows) + 2ull * f, wcols = uint64_t(dcols) + 2ull * f;
    if (crows > UINT32_MAX || ccols > UINT32_MAX || wrows > UINT32_MAX || wcols > UINT32_MAX)
        return KV_ERR_RANGE;
    kv_work_mem work(alloc);
    uint8_t* canvas = work.take<uint8_t>(crows * ccols);
    uint8_t* up = work.take<uint8_t>(wrows * wcols);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    std::memset(canvas, border, crows * ccols);
    for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(canvas + (r + 1) * ccols + 1, src + std::size_t(r) * cols, cols);
    kv_raster_upscale_u8(canvas, uint32_t(crows), uint32_t(ccols), f, up, uint32_t(wrows), uint32_t(wcols));
    for (uint32_t r = 0; r < drows; ++r)
        std::memcpy(dst + std::size_t(r) * dcols, up + (r + f) * wcols + f, dcols);
    return KV_OK;
}

uint8_t* kv_raster_upscale_replicate(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t f,
                                     uint32_t* rows_out, uint32_t* cols_out)
{
    if (rows_out)
        *rows_out = 0;
    if (cols_out)
        *cols_out = 0;
    const uint64_t out_rows = uint64_t(rows) * f;
    const uint64_t out_cols = uint64_t(cols) * f;
    if (out_rows == 0 || out_cols == 0 || out_rows > UINT32_MAX || out_cols > UINT32_MAX ||
        out_rows * out_cols > std::numeric_limits<std::size_t>::max())
        return nullptr;
    auto* out = static_cast<uint8_t*>(kv_malloc(out_rows * out_cols));
    if (!out)
        return nullptr;
    for (uint64_t y = 0; y < out_rows; ++y)
        for (uint64_t x = 0; x < out_cols; ++x)
            out[y * out_cols + x] = src[(y / f) * cols + x / f];
    if (rows_out)
        *rows_out = uint32_t(out_rows);
    if (cols_out)
        *cols_out = uint32_t(out_cols);
    return out;
}

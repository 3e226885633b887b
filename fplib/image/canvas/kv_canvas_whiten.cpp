// Whitening outside a centred rectangle, and the bounds of the dark region.
#include <algorithm>
#include <cstring>

#include "core/kv_fixed.h"
#include "image/canvas/kv_canvas.h"
#include "image/filters/kv_median.h"

kv_status kv_raster_whiten_outside(const uint8_t* src, uint16_t rows, uint16_t cols, uint8_t p, uint8_t* dst,
                                   kv_alloc_fn alloc)
{
    if (p > 100)
        return KV_ERR_RANGE;
    const size_t n = size_t(rows) * cols;
    if (p == 0) {
        if (dst != src && n)
            std::memmove(dst, src, n);
        return KV_OK;
    }
    // The median's work raster first, so that a failure leaves dst as it was.
    kv_work_mem work(alloc);
    uint8_t* median = work.take<uint8_t>(n);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    if (dst != src && n)
        std::memmove(dst, src, n);

    // Kept rectangle of about (100 - p) percent of the area: s ~ 16 sqrt(100 - p).
    const int32_t s = int32_t(kv_isqrt_round(uint32_t(100 - p) << 8));
    const int32_t w = s * cols / 160, h = s * rows / 160;
    const int32_t left = (cols - w) / 2, top = (rows - h) / 2;
    const int32_t R = rows, C = cols;
    auto inside = [&](int32_t y, int32_t x) { return y >= 0 && y < R && x >= 0 && x < C; };
    auto px = [&](int32_t y, int32_t x) -> uint8_t& { return dst[size_t(y) * C + size_t(x)]; };

    for (int32_t y = 0; y < R; ++y)
        for (int32_t x = 0; x < C; ++x)
            if (y < top - 1 || y > top + h || x < left - 1 || x > left + w)
                px(y, x) = 255;

    // Soft border: the outer ring three quarters of the way to white, the
    // inner ring a quarter. Each ring is a set of pixels, each moved once.
    auto outer = [&](int32_t y, int32_t x) {
        if (inside(y, x))
            px(y, x) = uint8_t(px(y, x) + (((255 - px(y, x)) * 3) >> 2));
    };
    auto inner = [&](int32_t y, int32_t x) {
        if (inside(y, x))
            px(y, x) = uint8_t(px(y, x) + ((255 - px(y, x)) >> 2));
    };
    for (int32_t x = left - 1; x <= left + w; ++x) {
        outer(top - 1, x);
        outer(top + h, x);
    }
    for (int32_t y = top; y < top + h; ++y) {
        outer(y, left - 1);
        outer(y, left + w);
    }
    for (int32_t x = left + 1; x <= left + w - 2; ++x) {
        inner(top, x);
        if (h > 1)
            inner(top + h - 1, x);
    }
    for (int32_t y = top; y < top + h; ++y) {
        inner(y, left);
        if (w > 1)
            inner(y, left + w - 1);
    }

    // The two-pixel border of the kept area takes the 3x3 median.
    const kv_status st = kv_filter_median<uint8_t>(dst, rows, cols, median, kv_median_window::square, alloc);
    if (st != KV_OK)
        return st;
    for (int32_t y = std::max(top - 1, 0); y <= std::min(top + h, R - 1); ++y) {
        for (int32_t x = std::max(left - 1, 0); x <= std::min(left + w, C - 1); ++x) {
            if (y <= top || y >= top + h - 1 || x <= left || x >= left + w - 1)
                px(y, x) = median[size_t(y) * C + size_t(x)];
        }
    }
    return KV_OK;
}

void kv_raster_region_bounds(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t* height, int32_t* width,
                             int32_t* top, int32_t* left, kv_alloc_fn alloc)
{
    *height = int32_t(rows);
    *width = int32_t(cols);
    *top = 0;
    *left = 0;
    if (rows == 0 || cols == 0)
        return;
    kv_work_mem work(alloc);
    uint32_t* col_sum = work.take<uint32_t>(cols);
    uint32_t* row_sum = work.take<uint32_t>(rows);
    if (work.failed())
        return;
    std::fill_n(col_sum, cols, 0u);
    for (uint32_t y = 0; y < rows; ++y) {
        uint32_t sum = 0;
        for (uint32_t x = 0; x < cols; ++x) {
            sum += src[size_t(y) * cols + x];
            col_sum[x] += src[size_t(y) * cols + x];
        }
        row_sum[y] = sum;
    }
    // Low end: the last light line of the first half, less the margin; high
    // end: the first light line of the second half (past its middle line),
    // plus the margin.
    auto bounds = [](const uint32_t* sums, uint32_t n, uint32_t limit, int32_t& low, int32_t& high) {
        low = 0;
        for (uint32_t i = 0; i < n / 2; ++i)
            if (sums[i] > limit)
                low = std::max(int32_t(i) - 16, 0);
        high = int32_t(n) - 1;
        for (uint32_t i = n / 2 + 1; i < n; ++i) {
            if (sums[i] > limit) {
                high = std::min(int32_t(i) + 16, int32_t(n) - 1);
                break;
            }
        }
    };
    int32_t l, r, t, b;
    bounds(col_sum, cols, 211 * rows, l, r);
    bounds(row_sum, rows, 211 * cols, t, b);
    *height = b - t + 1;
    *width = r - l + 1;
    *top = t;
    *left = l;
}

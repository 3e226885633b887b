/*
 * Computes, for 8-bit rasters, the spread between the largest and smallest value over a disc
 * around each pixel, and the 3x3 local maxima, thinned so that a flat run keeps one pixel. Both
 * may write into their source, so each keeps the source values it still needs: a whole copy for
 * the range, two rolling rows for the maxima.
 */
#include "image/raster/stats/kv_local_extrema.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/kv_fixed.h"

kv_status kv_raster_local_range(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t r, uint8_t* dst,
                                kv_alloc_fn alloc)
{
    const std::size_t pixels = std::size_t(rows) * cols;
    if (pixels == 0)
        return KV_OK;
    kv_work_mem work(alloc);
    const uint8_t* in = src;
    if (dst == src) {
        // Without this copy, values already written would be read back as neighbours of later
        // pixels.
        uint8_t* copy = work.take<uint8_t>(pixels);
        if (!copy)
            return KV_ERR_NO_MEMORY;
        std::memcpy(copy, src, pixels);
        in = copy;
    }
    // Squared radius r (r + 1); with r = 2 it is 6, so rows dy = 0, 1, 2 get half widths 2, 2, 1
    // (integer square roots of 6, 5, 2).
    const uint64_t reach = uint64_t(r) * (r + 1);
    // The clamp bounds the row loop for huge r, and |dy| <= r keeps reach - dy * dy from going
    // below zero.
    const int64_t R = std::min<int64_t>(r, std::max(rows, cols));
    for (int64_t y = 0; y < rows; ++y)
        for (int64_t x = 0; x < cols; ++x) {
            // The centre row always scans the pixel itself, so hi >= lo when stored.
            uint8_t lo = 255, hi = 0;
            for (int64_t dy = -R; dy <= R; ++dy) {
                const int64_t yy = y + dy;
                if (yy < 0 || yy >= rows)
                    continue;
                // Half width of the disc on this row.
                const uint64_t left = reach - uint64_t(dy * dy);
                const int64_t w = std::min<int64_t>(kv_isqrt(uint32_t(std::min<uint64_t>(left, UINT32_MAX))), cols);
                const uint8_t* row = in + yy * cols;
                for (int64_t xx = std::max<int64_t>(x - w, 0); xx <= std::min<int64_t>(x + w, cols - 1); ++xx) {
                    lo = std::min(lo, row[xx]);
                    hi = std::max(hi, row[xx]);
                }
            }
            dst[y * cols + x] = uint8_t(hi - lo);
        }
    return KV_OK;
}

kv_status kv_raster_local_maxima(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t border, uint8_t* dst,
                                 uint32_t* count, kv_alloc_fn alloc)
{
    if (count)
        *count = 0;
    const uint64_t b = std::max<uint32_t>(border, 1);
    if (rows < 2 * b + 1 || cols < 2 * b + 1)
        return KV_OK;
    const std::size_t C = cols;
    kv_work_mem work(alloc);
    uint8_t* prev = work.take<uint8_t>(C);
    uint8_t* cur = work.take<uint8_t>(C);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    const uint64_t y_end = rows - b, x_end = cols - b;

    // Keep the pixels not smaller than their 8 neighbours (source values:
    // rows y-1 and y are copies, row y+1 is not written yet).
    std::memcpy(cur, src + (b - 1) * C, C);
    for (uint64_t y = b; y < y_end; ++y) {
        std::swap(prev, cur);
        std::memcpy(cur, src + y * C, C);
        // Row y + 1 is not written yet, so it is read from src even when dst is src.
        const uint8_t* down = src + (y + 1) * C;
        uint8_t* out = dst + y * C;
        for (uint64_t x = b; x < x_end; ++x) {
            const uint8_t p = cur[x];
            const bool peak = p != 0 && p >= prev[x - 1] && p >= prev[x] && p >= prev[x + 1] && p >= cur[x - 1] &&
                              p >= cur[x + 1] && p >= down[x - 1] && p >= down[x] && p >= down[x + 1];
            out[x] = peak ? p : 0;
        }
    }

    // Thin plateaus: a survivor gives way to one right of or below it.
    uint32_t survivors = 0;
    for (uint64_t y = b; y < y_end; ++y)
        for (uint64_t x = b; x < x_end; ++x) {
            uint8_t* p = dst + y * C + x;
            if (!*p)
                continue;
            // Right and lower neighbours are not visited yet and still hold first-pass values: of
            // two adjacent survivors in a row, the left one is cleared.
            if (p[1] || p[C - 1] || p[C] || p[C + 1])
                *p = 0;
            else
                ++survivors;
        }
    if (count)
        *count = survivors;
    return KV_OK;
}

kv_status kv_raster_stack_pairs(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t border, uint8_t* dst,
                                uint32_t* count)
{
    return kv_raster_local_maxima(src, rows, cols, border, dst, count);
}

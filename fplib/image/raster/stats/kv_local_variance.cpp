/*
 * Builds 64-bit integral images of the pixels and of their squares, then reads each pixel's window
 * variance from four corner lookups per image. Pixels whose full window fits take an inline path;
 * the edge strips of width r go through the helper, which clips the window and divides by the
 * clipped count. The adaptive smoothing weighs a box-smoothed copy against the source by that
 * variance map.
 */
#include "image/raster/stats/kv_local_variance.h"

#include <algorithm>
#include <cstring>

#include "image/filters/kv_smooth3x3.h"
#include "image/kv_raster_util.h"

namespace {

uint16_t window_variance(const uint64_t* sums, const uint64_t* squares, uint32_t stride, uint32_t y0, uint32_t y1,
                         uint32_t x0, uint32_t x1)
{
    const auto box = [&](const uint64_t* s) {
        return s[std::size_t(y1) * stride + x1] - s[std::size_t(y0) * stride + x1] -
               s[std::size_t(y1) * stride + x0] + s[std::size_t(y0) * stride + x0];
    };
    const uint64_t n = uint64_t(y1 - y0) * (x1 - x0);
    const uint64_t s1 = box(sums);
    const uint64_t s2 = box(squares);
    // Since floor(16 s1 / n) <= 16 s1 / n and s1 squared <= n s2, the subtraction never goes below
    // zero. Example: pixels 0 and 4, n = 2: s1 = 4, s2 = 16, 16 s1 / n = 32, (256 - 128) / 2 = 64,
    // / 16 = 4.
    return uint16_t(((16 * s2 - s1 * (16 * s1 / n)) / n) / 16);
}

}  // namespace

void kv_raster_local_variance_border(const uint64_t* sums, const uint64_t* squares, uint32_t col0, uint32_t col1,
                                     uint32_t row0, uint32_t row1, uint32_t rows, uint32_t cols, uint32_t r,
                                     uint16_t* out)
{
    const uint32_t stride = cols + 1;
    for (uint32_t y = row0; y < row1; ++y) {
        // 64-bit sums keep y + r + 1 from wrapping for large r; y0 <= y < y1 keeps the count above
        // zero.
        const uint32_t y0 = y > r ? y - r : 0;
        const uint32_t y1 = uint32_t(std::min<uint64_t>(uint64_t(y) + r + 1, rows));
        for (uint32_t x = col0; x < col1; ++x) {
            const uint32_t x0 = x > r ? x - r : 0;
            const uint32_t x1 = uint32_t(std::min<uint64_t>(uint64_t(x) + r + 1, cols));
            out[std::size_t(y) * cols + x] = window_variance(sums, squares, stride, y0, y1, x0, x1);
        }
    }
}

kv_status kv_raster_integral(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t r, uint16_t* out,
                             kv_alloc_fn alloc)
{
    if (rows == 0 || cols == 0)
        return KV_OK;
    const std::size_t stride = std::size_t(cols) + 1;
    const std::size_t cells = (std::size_t(rows) + 1) * stride;
    kv_work_mem work(alloc);
    uint64_t* sums = work.take<uint64_t>(cells);
    uint64_t* squares = work.take<uint64_t>(cells);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    // Row 0 and each row's column 0 stay zero so that a box touching the top or left edge can
    // still subtract its corners.
    std::memset(sums, 0, stride * sizeof(uint64_t));
    std::memset(squares, 0, stride * sizeof(uint64_t));
    for (uint32_t y = 0; y < rows; ++y) {
        uint64_t row_sum = 0, row_squares = 0;
        const uint64_t* s_above = sums + y * stride;
        const uint64_t* q_above = squares + y * stride;
        uint64_t* s = sums + (y + 1) * stride;
        uint64_t* q = squares + (y + 1) * stride;
        s[0] = q[0] = 0;
        for (uint32_t x = 0; x < cols; ++x) {
            const uint64_t p = src[std::size_t(y) * cols + x];
            row_sum += p;
            row_squares += p * p;
            // Each cell is the cell above plus the running sum of its own row: for rows 1 2 / 3 4
            // the integral rows are 0 0 0, 0 1 3, 0 4 10.
            s[x + 1] = s_above[x + 1] + row_sum;
            q[x + 1] = q_above[x + 1] + row_squares;
        }
    }

    // Inner pixels see the full window; the band of width r along the
    // border sees it clipped.
    const uint64_t side = 2 * uint64_t(r) + 1;
    // A window wider or taller than the raster is never whole, so every pixel goes through the
    // clipped helper.
    const bool has_inner = side <= rows && side <= cols;
    if (!has_inner) {
        kv_raster_local_variance_border(sums, squares, 0, cols, 0, rows, rows, cols, r, out);
        return KV_OK;
    }
    const uint64_t N = side * side;
    for (uint32_t y = r; y < rows - r; ++y)
        for (uint32_t x = r; x < cols - r; ++x) {
            const auto box = [&](const uint64_t* t) {
                const std::size_t y0 = y - r, y1 = y + r + 1, x0 = x - r, x1 = x + r + 1;
                return t[y1 * stride + x1] - t[y0 * stride + x1] - t[y1 * stride + x0] + t[y0 * stride + x0];
            };
            const uint64_t s1 = box(sums), s2 = box(squares);
            // A single pixel (r = 0) gives 16 p squared - p * 16 p = 0.
            out[std::size_t(y) * cols + x] = uint16_t(((16 * s2 - s1 * (16 * s1 / N)) / N) >> 4);
        }
    // The four strips cover exactly the pixels the inner loop skipped, without overlap: top and
    // bottom r rows at full width, then the left and right r columns of the rows between.
    kv_raster_local_variance_border(sums, squares, 0, cols, 0, r, rows, cols, r, out);
    kv_raster_local_variance_border(sums, squares, 0, cols, rows - r, rows, rows, cols, r, out);
    kv_raster_local_variance_border(sums, squares, 0, r, r, rows - r, rows, cols, r, out);
    kv_raster_local_variance_border(sums, squares, cols - r, cols, r, rows - r, rows, cols, r, out);
    return KV_OK;
}

kv_status kv_raster_adaptive_smooth(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t noise, int32_t n,
                                    uint8_t* dst, kv_alloc_fn alloc)
{
    const std::size_t pixels = std::size_t(rows) * cols;
    if (pixels == 0)
        return KV_OK;
    // A negative n gives 0 passes and radius 0, so v is all 0 and every pixel ends as its source
    // value.
    const uint32_t passes = n > 0 ? uint32_t(n) : 0;
    kv_work_mem work(alloc);
    uint8_t* m = work.take<uint8_t>(pixels);
    uint16_t* v = work.take<uint16_t>(pixels);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    std::memcpy(m, src, pixels);
    for (uint32_t k = 0; k < passes; ++k) {
        const kv_status status = kv_filter_smooth3x3(m, rows, cols, m, kv_smooth_kernel::box, alloc);
        if (status != KV_OK)
            return status;
    }
    const kv_status status = kv_raster_integral(src, rows, cols, passes, v, alloc);
    if (status != KV_OK)
        return status;
    if (noise < 0) {
        uint64_t sum = 0;
        for (std::size_t i = 0; i < pixels; ++i)
            sum += v[i];
        noise = uint16_t(sum / pixels);
    }
    for (std::size_t i = 0; i < pixels; ++i) {
        // Example: v = 40, noise = 10 gives keep 30 and w 40, so three quarters of src - m stay;
        // any v <= noise gives keep 0, the smoothed value.
        const int32_t w = std::max<int32_t>(v[i], noise);
        if (w == 0) {
            dst[i] = src[i];
            continue;
        }
        const int64_t detail = int64_t(src[i]) - m[i];
        const int64_t keep = std::max<int32_t>(v[i] - noise, 0);
        dst[i] = kv_clamp_u8(int32_t(m[i] + detail * keep / w));
    }
    return KV_OK;
}

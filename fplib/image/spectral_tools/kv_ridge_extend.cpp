#include <cstring>

#include "core/kv_image_raster.h"
#include "image/contrast/kv_stretch.h"
#include "image/fft/kv_fft_block.h"
#include "image/kv_histogram.h"
#include "image/spectral_tools/kv_spectral_tools.h"

namespace {
constexpr uint32_t kFrame = 8;   // extra canvas beyond the target on each side
constexpr uint32_t kReach = 16;  // how far the target size may differ from the image's

// Blend of an image pixel into the filtered canvas: weights (image, canvas).
inline uint8_t blend(uint8_t image, uint8_t canvas, int wi, int wc)
{
    return uint8_t((wi * image + wc * canvas) >> 2);
}
}  // namespace

kv_status kv_fft_block_ridge_analysis(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t canvas_rows,
                                      uint32_t canvas_cols, int32_t row_offset, int32_t col_offset, uint8_t* dst,
                                      kv_alloc_fn alloc)
{
    if (uint64_t(canvas_rows) + kReach < rows || canvas_rows > uint64_t(rows) + kReach ||
        uint64_t(canvas_cols) + kReach < cols || canvas_cols > uint64_t(cols) + kReach)
        return KV_ERR_UNSUPPORTED;
    const uint32_t R = canvas_rows + 2 * kFrame;
    const uint32_t C = canvas_cols + 2 * kFrame;
    // The image must lie inside the working canvas where it is placed.
    const int64_t top = int64_t(row_offset) + kFrame;
    const int64_t left = int64_t(col_offset) + kFrame;
    if (!src || !dst || rows == 0 || cols == 0 || top < 0 || left < 0 || top + rows > R || left + cols > C)
        return KV_ERR_RANGE;

    kv_work_mem mem(alloc);
    uint8_t* canvas = mem.take<uint8_t>(size_t(R) * C);
    uint8_t* filtered = mem.take<uint8_t>(size_t(R) * C);
    const uint32_t work_size = kv_fft_block_work_size(32);
    uint8_t* work = mem.take<uint8_t>(work_size);
    if (mem.failed())
        return KV_ERR_NO_MEMORY;

    // Checkerboard of 0 and 255 around the image.
    for (uint32_t y = 0; y < R; ++y)
        for (uint32_t x = 0; x < C; ++x)
            canvas[size_t(y) * C + x] = ((x ^ y) & 1) ? 0 : 255;
    for (uint32_t y = 0; y < rows; ++y)
        std::memcpy(canvas + size_t(top + y) * C + left, src + size_t(y) * cols, cols);

    kv_status st = kv_fft_engine_bind32(filtered, canvas, R, C, 16, work, work_size, kv_fft_cb_block_analysis,
                                        nullptr);
    if (st != KV_OK)
        return st;

    // Bring the filtered surroundings to the image's contrast: the limits of
    // the target window outside the image's (centred) place are stretched onto
    // the image's own 1 % percentiles.
    uint8_t lo = 0, hi = 0;
    kv_histogram_percentiles(src, rows, cols, 1, &lo, &hi);
    uint32_t hist[KV_HISTOGRAM_BINS] = {};
    const int64_t inner_row_end = int64_t(R) - top;
    const int64_t inner_col_end = int64_t(C) - left;
    for (uint32_t y = kFrame; y < canvas_rows + kFrame; ++y) {
        const bool row_inside = y >= top && y < inner_row_end;
        for (uint32_t x = kFrame; x < canvas_cols + kFrame; ++x) {
            if (row_inside && x >= left && x < inner_col_end)
                continue;
            ++hist[filtered[size_t(y) * C + x]];
        }
    }
    uint8_t a = 0, b = 0;
    kv_histogram_contrast_limits(hist, 20, &a, &b);
    st = kv_raster_stretch_range_scaled(filtered, R, C, a, b, lo, hi, filtered);
    if (st != KV_OK)
        return st;

    // Put the image back: its interior as it is, its two outer rows and
    // columns blended into the surroundings (rows first, then columns, so the
    // corners are blended twice).
    auto at = [&](uint32_t y, uint32_t x) -> uint8_t& { return filtered[size_t(top + y) * C + size_t(left + x)]; };
    auto pix = [&](uint32_t y, uint32_t x) { return src[size_t(y) * cols + x]; };
    for (uint32_t y = 2; y + 2 < rows; ++y)
        for (uint32_t x = 2; x + 2 < cols; ++x)
            at(y, x) = pix(y, x);
    struct Edge {
        uint32_t line;
        int wi, wc;
    };
    const Edge row_edges[4] = {{0, 1, 3}, {1, 3, 1}, {rows - 2, 3, 1}, {rows - 1, 1, 3}};
    const Edge col_edges[4] = {{0, 1, 3}, {1, 3, 1}, {cols - 2, 3, 1}, {cols - 1, 1, 3}};
    for (const Edge& e : row_edges) {
        if (e.line >= rows)  // images of fewer than two rows
            continue;
        for (uint32_t x = 0; x < cols; ++x)
            at(e.line, x) = blend(pix(e.line, x), at(e.line, x), e.wi, e.wc);
    }
    for (const Edge& e : col_edges) {
        if (e.line >= cols)
            continue;
        for (uint32_t y = 0; y < rows; ++y)
            at(y, e.line) = blend(pix(y, e.line), at(y, e.line), e.wi, e.wc);
    }

    kv_raster_copy_rect(filtered, int32_t(R), int32_t(C), int32_t(canvas_rows), int32_t(canvas_cols),
                        int32_t(kFrame), int32_t(kFrame), dst);
    return KV_OK;
}

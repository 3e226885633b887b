// Margins that continue an image outward: ring growth (also turned inward, to
// replace a raster's outer rings), maximum profiles, the extension to whole
// blocks that uses them, and the size of block padding.
#include <algorithm>
#include <cstring>

#include "core/kv_kept.h"
#include "image/canvas/kv_canvas.h"
#include "image/filters/kv_smooth3x3.h"
#include "image/kv_raster_util.h"

namespace {

bool lies_inside(uint32_t rows, uint32_t cols, uint32_t canvas_rows, uint32_t canvas_cols, uint32_t top,
                 uint32_t left)
{
    return rows > 0 && cols > 0 && uint64_t{top} + rows <= canvas_rows && uint64_t{left} + cols <= canvas_cols;
}

void place(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t canvas_cols, uint32_t top, uint32_t left,
           uint8_t* canvas)
{
    for (uint32_t y = 0; y < rows; ++y)
        std::memcpy(canvas + size_t(top + y) * canvas_cols + left, src + size_t(y) * cols, cols);
}

// A new line of n pixels (stride `step`) continuing the line `from`: the end
// pixels average two neighbours, the inner ones three. A line of one pixel is
// copied.
void continue_line(const uint8_t* from, uint8_t* to, size_t step, uint32_t n)
{
    if (n == 1) {
        to[0] = from[0];
        return;
    }
    to[0] = uint8_t((from[0] + from[step]) >> 1);
    for (uint32_t j = 1; j + 1 < n; ++j)
        to[j * step] = uint8_t((from[(j - 1) * step] + from[j * step] + from[(j + 1) * step]) / 3);
    to[(n - 1) * step] = uint8_t((from[(n - 2) * step] + from[(n - 1) * step]) >> 1);
}

// Grows the filled region of nr x nc pixels at (t, l) one ring at a time
// until it covers the canvas. Every piece of a ring is computed from the
// region as it stood at the start of the ring; none of them reads another
// piece of the same ring. The pixels diagonally outside a new row copy the
// region's corner next to them, the only pixel of the region they touch.
void grow_rings(uint8_t* canvas, uint32_t canvas_rows, uint32_t canvas_cols, uint32_t t, uint32_t l, uint32_t nr,
                uint32_t nc)
{
    const size_t stride = canvas_cols;
    auto at = [&](uint32_t y, uint32_t x) { return canvas + y * stride + x; };
    while (nr < canvas_rows || nc < canvas_cols) {
        const bool above = t > 0;
        const bool before = l > 0;
        const bool after = l + nc < canvas_cols;
        const bool below = t + nr < canvas_rows;
        if (above) {
            continue_line(at(t, l), at(t - 1, l), 1, nc);
            if (before)
                *at(t - 1, l - 1) = *at(t, l);
            if (after)
                *at(t - 1, l + nc) = *at(t, l + nc - 1);
        }
        if (before)
            continue_line(at(t, l), at(t, l - 1), stride, nr);
        if (after)
            continue_line(at(t, l + nc - 1), at(t, l + nc), stride, nr);
        if (below) {
            continue_line(at(t + nr - 1, l), at(t + nr, l), 1, nc);
            if (before)
                *at(t + nr, l - 1) = *at(t + nr - 1, l);
            if (after)
                *at(t + nr, l + nc) = *at(t + nr - 1, l + nc - 1);
        }
        nr += uint32_t(above) + uint32_t(below);
        nc += uint32_t(before) + uint32_t(after);
        t -= uint32_t(above);
        l -= uint32_t(before);
    }
}

}  // namespace

void kv_raster_pad_rings(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t canvas_rows,
                         uint32_t canvas_cols, uint32_t top, uint32_t left, uint8_t* canvas)
{
    if (!lies_inside(rows, cols, canvas_rows, canvas_cols, top, left))
        return;
    std::memset(canvas, 0, size_t(canvas_rows) * canvas_cols);
    place(src, rows, cols, canvas_cols, top, left, canvas);
    grow_rings(canvas, canvas_rows, canvas_cols, top, left, rows, cols);
}

uint32_t kv_raster_rings_inward(const uint8_t* raster, uint32_t rows, uint32_t columns, uint32_t n, uint8_t* out)
{
    // n must stay below the integer half of both sides, so that the kept
    // interior has at least 2 rows and 2 columns.
    const uint32_t half = std::min(rows, columns) / 2;
    if (n >= half)
        return half;
    if (out != raster)
        std::memcpy(out, raster, size_t(rows) * columns);
    // The interior keeps its pixels; ring n - 1 is grown from it, then ring
    // n - 2 from that one, out to the edge. It is the ring growth of the
    // margins above with the interior as the source: no ring reads a pixel of
    // the rings it replaces, so working in place gives the same result.
    grow_rings(out, rows, columns, n, n, rows - 2 * n, columns - 2 * n);
    return n;
}

kv_status kv_raster_pad_replicate_max(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t canvas_rows,
                                      uint32_t canvas_cols, uint32_t top, uint32_t left, uint8_t* canvas,
                                      kv_alloc_fn alloc)
{
    if (!lies_inside(rows, cols, canvas_rows, canvas_cols, top, left))
        return KV_ERR_RANGE;
    kv_work_mem work(alloc);
    uint8_t* upper = work.take<uint8_t>(cols);
    uint8_t* lower = work.take<uint8_t>(cols);
    uint8_t* first = work.take<uint8_t>(rows);
    uint8_t* last = work.take<uint8_t>(rows);
    if (work.failed())
        return KV_ERR_NO_MEMORY;

    // Profiles over the 8 outermost lines; a line among the first 8 belongs
    // to the top (left) profile only, also in images smaller than 16.
    const uint32_t depth_r = std::min(rows, 8u), depth_c = std::min(cols, 8u);
    const uint32_t from_r = std::max(depth_r, rows > 8 ? rows - 8 : 0u);
    const uint32_t from_c = std::max(depth_c, cols > 8 ? cols - 8 : 0u);
    for (uint32_t x = 0; x < cols; ++x) {
        uint8_t a = 0, b = 0;
        for (uint32_t y = 0; y < depth_r; ++y)
            a = std::max(a, src[size_t(y) * cols + x]);
        for (uint32_t y = from_r; y < rows; ++y)
            b = std::max(b, src[size_t(y) * cols + x]);
        upper[x] = a;
        lower[x] = b;
    }
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* row = src + size_t(y) * cols;
        first[y] = *std::max_element(row, row + depth_c);
        last[y] = from_c < cols ? *std::max_element(row + from_c, row + cols) : 0;
    }
    kv_bytes_group_max(upper, int32_t(cols), 8);
    kv_bytes_group_max(lower, int32_t(cols), 8);
    kv_bytes_group_max(first, int32_t(rows), 8);
    kv_bytes_group_max(last, int32_t(rows), 8);

    const size_t stride = canvas_cols;
    std::memset(canvas, 0, size_t(canvas_rows) * stride);
    place(src, rows, cols, canvas_cols, top, left, canvas);
    const uint32_t right = left + cols;
    const uint32_t bottom = top + rows;
    const uint8_t corner_tl = uint8_t((first[0] + upper[0]) >> 1);
    const uint8_t corner_tr = uint8_t((last[0] + upper[cols - 1]) >> 1);
    const uint8_t corner_bl = uint8_t((lower[0] + first[rows - 1]) >> 1);
    const uint8_t corner_br = uint8_t((last[rows - 1] + lower[cols - 1]) >> 1);
    for (uint32_t y = 0; y < canvas_rows; ++y) {
        uint8_t* row = canvas + y * stride;
        if (y < top || y >= bottom) {
            const bool up = y < top;
            std::memset(row, up ? corner_tl : corner_bl, left);
            std::memcpy(row + left, up ? upper : lower, cols);
            std::memset(row + right, up ? corner_tr : corner_br, canvas_cols - right);
        } else {
            std::memset(row, first[y - top], left);
            std::memset(row + right, last[y - top], canvas_cols - right);
        }
    }

    for (int pass = 0; pass < 2; ++pass) {
        const kv_status st = kv_filter_smooth3x3<uint8_t>(canvas, canvas_rows, canvas_cols, canvas,
                                                          kv_smooth_kernel::binomial, alloc);
        if (st != KV_OK)
            return st;
    }
    // Only a 2-pixel rim of the image itself stays smoothed.
    if (rows > 4 && cols > 4) {
        for (uint32_t y = 2; y + 2 < rows; ++y)
            std::memcpy(canvas + size_t(top + y) * stride + left + 2, src + size_t(y) * cols + 2, cols - 4);
    }
    return KV_OK;
}

kv_status kv_raster_pad_to_blocks(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t block, uint32_t mode,
                                  uint8_t** out, uint32_t* rows_out, uint32_t* cols_out, int32_t* row_offset,
                                  int32_t* col_offset, kv_alloc_fn alloc)
{
    *out = nullptr;
    *rows_out = *cols_out = 0;
    *row_offset = *col_offset = 0;
    if (block == 0 || uint64_t{rows} < 3ull * block || uint64_t{cols} < 3ull * block)
        return KV_ERR_RANGE;
    // A side that is not a whole number of blocks grows to the next one; the
    // smaller half of the margin goes first.
    auto extend = [block](uint32_t n, uint32_t& size, int32_t& offset) {
        const uint32_t r = n % block;
        size = r ? n + (block - r) : n;
        offset = r ? -int32_t((block - r) / 2) : 0;
    };
    uint32_t pr, pc;
    int32_t oy, ox;
    extend(rows, pr, oy);
    extend(cols, pc, ox);
    if (uint64_t{pr} * pc > SIZE_MAX)
        return KV_ERR_RANGE;
    uint8_t* raster = static_cast<uint8_t*>((alloc ? alloc : kv_malloc)(size_t(pr) * pc));
    if (!raster)
        return KV_ERR_NO_MEMORY;
    if (pr == rows && pc == cols) {
        std::memcpy(raster, src, size_t(rows) * cols);
    } else if (mode == 0) {
        kv_raster_pad_rings(src, rows, cols, pr, pc, uint32_t(-oy), uint32_t(-ox), raster);
    } else if (mode == 1) {
        const kv_status st = kv_raster_pad_replicate_max(src, rows, cols, pr, pc, uint32_t(-oy), uint32_t(-ox),
                                                         raster, alloc);
        if (st != KV_OK) {
            kv_free(raster);
            return st;
        }
    } else {
        std::memset(raster, 0, size_t(pr) * pc);
    }
    *out = raster;
    *rows_out = pr;
    *cols_out = pc;
    *row_offset = oy;
    *col_offset = ox;
    return KV_OK;
}

uint32_t kv_raster_block_pad_extra(uint32_t rows, uint32_t cols, uint32_t block, uint32_t scale)
{
    if (block == 0 || scale == 0)
        return 0;
    const uint64_t m = 8 / scale;
    const uint64_t area = uint64_t{block} * block * ((rows + m) / block) * ((cols + m) / block);
    const uint64_t have = uint64_t{rows} * cols;
    return area > have ? uint32_t(std::min<uint64_t>(area - have, UINT32_MAX)) : 0;
}

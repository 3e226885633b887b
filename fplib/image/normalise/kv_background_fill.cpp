#include <algorithm>
#include <cstring>

#include "image/filters/kv_smooth3x3.h"
#include "image/normalise/kv_block_normalise.h"
#include "image/raster/resample/kv_upscale.h"

namespace {
constexpr uint32_t kCell = 8;
constexpr uint32_t kMaxCellsPerSide = 255;

// Calls fn(value) for each of the eight neighbours of (y, x) inside h x w.
template <typename Fn>
void for_neighbours(const uint8_t* map, uint32_t h, uint32_t w, uint32_t y, uint32_t x, Fn fn)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            if (dy == 0 && dx == 0)
                continue;
            const int64_t yy = int64_t(y) + dy, xx = int64_t(x) + dx;
            if (yy < 0 || xx < 0 || yy >= h || xx >= w)
                continue;
            fn(map[size_t(yy) * w + size_t(xx)]);
        }
}
}  // namespace

kv_status kv_quality_block_maps8(const uint8_t* raster, uint16_t rows, uint16_t cols, const uint8_t* mask,
                                 uint8_t* out, kv_alloc_fn alloc)
{
    if (!raster || !mask || !out)
        return KV_ERR_RANGE;
    const uint32_t crows = (rows + kCell - 1) / kCell, ccols = (cols + kCell - 1) / kCell;
    if (crows > kMaxCellsPerSide || ccols > kMaxCellsPerSide)
        return KV_ERR_RANGE;
    if (rows == 0 || cols == 0)
        return KV_OK;
    const size_t n = size_t(rows) * cols;
    const size_t cells = size_t(crows) * ccols;
    kv_work_mem mem(alloc);
    uint8_t* cell = mem.take<uint8_t>(cells);
    uint8_t* grown = mem.take<uint8_t>(cells);
    uint8_t* work = mem.take<uint8_t>(n);
    uint8_t* scratch = mem.take<uint8_t>(n);
    if (mem.failed())
        return KV_ERR_NO_MEMORY;
    // The image is filled in a work copy and handed out only when every step
    // has succeeded, so a failure leaves out (and the raster) as they were.
    std::memcpy(work, raster, n);

    // Largest grey of the foreground border pixels in each cell.
    std::memset(cell, 0, cells);
    for (uint32_t y = 1; y + 1 < rows; ++y)
        for (uint32_t x = 1; x + 1 < cols; ++x) {
            if (!mask[size_t(y) * cols + x])
                continue;
            bool border = false;
            for_neighbours(mask, rows, cols, y, x, [&](uint8_t m) { border |= m == 0; });
            if (!border)
                continue;
            uint8_t& c = cell[size_t(y / kCell) * ccols + x / kCell];
            c = std::max(c, work[size_t(y) * cols + x]);
        }

    // Grow the border values outward, each pass reading the cells as they
    // were before it.
    for (bool changed = true; changed;) {
        changed = false;
        std::memcpy(grown, cell, cells);
        for (uint32_t y = 0; y < crows; ++y)
            for (uint32_t x = 0; x < ccols; ++x) {
                if (cell[size_t(y) * ccols + x])
                    continue;
                uint8_t best = 0;
                for_neighbours(cell, crows, ccols, y, x, [&](uint8_t v) { best = std::max(best, v); });
                if (best) {
                    grown[size_t(y) * ccols + x] = best;
                    changed = true;
                }
            }
        std::memcpy(cell, grown, cells);
    }

    kv_status st = kv_filter_smooth3x3<uint8_t>(cell, crows, ccols, cell, kv_smooth_kernel::box, alloc);
    if (st != KV_OK)
        return st;
    kv_raster_upscale_u8(cell, crows, ccols, kCell, scratch, rows, cols);
    for (size_t i = 0; i < n; ++i)
        if (!mask[i])
            work[i] = scratch[i];

    // Smooth the seam: background pixels next to the foreground take the 3x3
    // mean of the filled image.
    st = kv_filter_smooth3x3<uint8_t>(work, rows, cols, scratch, kv_smooth_kernel::box, alloc);
    if (st != KV_OK)
        return st;
    for (uint32_t y = 1; y + 1 < rows; ++y)
        for (uint32_t x = 1; x + 1 < cols; ++x) {
            const size_t i = size_t(y) * cols + x;
            if (mask[i])
                continue;
            bool seam = false;
            for_neighbours(mask, rows, cols, y, x, [&](uint8_t m) { seam |= m != 0; });
            if (seam)
                work[i] = scratch[i];
        }
    std::memcpy(out, work, n);
    return KV_OK;
}

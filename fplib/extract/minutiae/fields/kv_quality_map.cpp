#include "core/kv_kept.h"
#include "extract/minutiae/fields/kv_quality_map.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/kv_clones.h"
#include "image/filters/kv_median.h"
#include "image/raster/resample/kv_upscale.h"

namespace {

// One row: v -> (v * 99 >> 8) + 1 where the foreground flag is 1, 0 where
// it is 0.
KV_AVX2_CLONES void scale_row(uint8_t* __restrict line, const uint8_t* __restrict foreground, uint32_t count)
{
    for (uint32_t c = 0; c < count; ++c)
        line[c] = uint8_t((((line[c] * 99) >> 8) + 1) & (0u - foreground[c]));
}

}  // namespace

// As the plain form below, with each block row's foreground flags spread
// over the pixel columns once (with the plain form's block of every column)
// and every row mapped in one loop over its whole width.
kv_status kv_quality_map(const uint8_t* coherence, const uint8_t* block_map, uint32_t gr, uint32_t gc,
                         uint32_t block, uint8_t* quality, uint32_t rows, uint32_t columns, kv_alloc_fn alloc)
{
    kv_work_mem work(alloc);
    uint8_t* median = work.take<uint8_t>(std::size_t(gr) * gc + columns);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    uint8_t* foreground = median + std::size_t(gr) * gc;
    kv_status st = kv_filter_median<uint8_t>(coherence, gr, gc, median, kv_median_window::square, alloc);
    if (st != KV_OK)
        return st;
    st = kv_raster_upscale_bordered_u8(median, gr, gc, block, 0, quality, rows, columns, alloc);
    if (st != KV_OK)
        return st;
    const uint8_t* spread = nullptr;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* blocks = block_map + std::size_t(std::min(r / block, gr - 1)) * gc;
        if (blocks != spread) {
            // Block column by block column: columns bc B .. (bc + 1) B - 1
            // read block bc, the last block also every column past the grid.
            uint32_t c = 0;
            for (uint32_t bc = 0; c < columns; ++bc) {
                const uint32_t end =
                    bc + 1 < gc ? uint32_t(std::min<uint64_t>(columns, uint64_t(bc + 1) * block)) : columns;
                const uint8_t flag = blocks[bc] != 0;
                for (; c < end; ++c)
                    foreground[c] = flag;
            }
            spread = blocks;
        }
        scale_row(quality + std::size_t(r) * columns, foreground, columns);
    }
    return KV_OK;
}

// The map as first written, block column by block column: the reference of
// the equality test.
kv_status kv_quality_map_plain(const uint8_t* coherence, const uint8_t* block_map, uint32_t gr, uint32_t gc,
                               uint32_t block, uint8_t* quality, uint32_t rows, uint32_t columns,
                               kv_alloc_fn alloc)
{
    kv_work_mem work(alloc);
    uint8_t* median = work.take<uint8_t>(std::size_t(gr) * gc);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    kv_status st = kv_filter_median<uint8_t>(coherence, gr, gc, median, kv_median_window::square, alloc);
    if (st != KV_OK)
        return st;
    st = kv_raster_upscale_bordered_u8(median, gr, gc, block, 0, quality, rows, columns, alloc);
    if (st != KV_OK)
        return st;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* blocks = block_map + std::size_t(std::min(r / block, gr - 1)) * gc;
        uint8_t* line = quality + std::size_t(r) * columns;
        // Block column by block column: columns bc B .. (bc + 1) B - 1 read
        // block bc, the last block also every column past the grid, which
        // is min(c / B, gc - 1) without a division per pixel.
        uint32_t c = 0;
        for (uint32_t bc = 0; c < columns; ++bc) {
            const uint32_t end = bc + 1 < gc ? uint32_t(std::min<uint64_t>(columns, uint64_t(bc + 1) * block)) : columns;
            if (blocks[bc])
                for (; c < end; ++c)
                    line[c] = uint8_t(((line[c] * 99) >> 8) + 1);
            else
                for (; c < end; ++c)
                    line[c] = 0;
        }
    }
    return KV_OK;
}

kv_status kv_zonal_quality_grid(const uint8_t* quality, uint32_t input_rows, uint32_t input_columns,
                                uint32_t working_rows, uint32_t working_columns, int32_t row_offset,
                                int32_t column_offset, uint32_t cell_height, uint32_t cell_width, kv_cell_map* zonal)
{
    if (!zonal || cell_height == 0 || cell_width == 0 || cell_height > 255 || cell_width > 255)
        return KV_ERR_RANGE;
    const uint32_t gr = input_rows / cell_height + 1, gc = input_columns / cell_width + 1;
    if (gr > 255 || gc > 255)
        return KV_ERR_RANGE;
    if (!zonal->cells || zonal->rows != gr || zonal->columns != gc) {
        auto* cells = static_cast<uint8_t*>(kv_malloc(std::size_t(gr) * gc));
        if (!cells)
            return KV_ERR_NO_MEMORY;
        kv_free(zonal->cells);
        zonal->cells = cells;
    }
    std::memset(zonal->cells, 0, std::size_t(gr) * gc);
    zonal->rows = uint8_t(gr);
    zonal->columns = uint8_t(gc);
    zonal->cell_height = uint8_t(cell_height);
    zonal->cell_width = uint8_t(cell_width);

    const int64_t oy = std::max(row_offset, 0), ox = std::max(column_offset, 0);
    for (uint32_t r = 0; r < gr; ++r) {
        const int64_t y = int64_t{r} * cell_height + cell_height / 2 - oy;
        if (y < 0 || y >= working_rows)
            continue;
        for (uint32_t c = 0; c < gc; ++c) {
            const int64_t x = int64_t{c} * cell_width + cell_width / 2 - ox;
            if (x >= 0 && x < working_columns)
                zonal->cells[std::size_t(r) * gc + c] = quality[std::size_t(y) * working_columns + std::size_t(x)];
        }
    }
    return KV_OK;
}

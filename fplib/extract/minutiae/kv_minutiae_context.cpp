#include "core/kv_kept.h"
#include "extract/minutiae/kv_minutiae_context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

kv_minutiae_context* kv_minutiae_context_create()
{
    return static_cast<kv_minutiae_context*>(kv_calloc(1, sizeof(kv_minutiae_context)));
}

namespace {

void free_cells(uint8_t*& p)
{
    kv_free(p);
    p = nullptr;
}

void free_fine(kv_cell_map& grid)
{
    kv_free(const_cast<uint8_t*>(grid.extension));
    grid.extension = nullptr;
}

// The cells of the grid from row sy and column sx on, in a new buffer of
// (rows - sy) x (columns - sx) cells at the given cells-per-block factor
// (1 for the grid, 3 for its fine grid). Null when memory is short; an
// empty result is a one-byte buffer.
uint8_t* cropped(const uint8_t* cells, uint32_t rows, uint32_t columns, uint32_t sy, uint32_t sx)
{
    const uint32_t nr = rows > sy ? rows - sy : 0;
    const uint32_t nc = columns > sx ? columns - sx : 0;
    auto* out = static_cast<uint8_t*>(kv_malloc(std::max<std::size_t>(std::size_t(nr) * nc, 1)));
    if (!out)
        return nullptr;
    for (uint32_t r = 0; r < nr; ++r)
        std::memcpy(out + std::size_t(r) * nc, cells + std::size_t(r + sy) * columns + sx, nc);
    return out;
}

struct grid_crop {
    kv_cell_map* grid;
    uint8_t* cells;
    uint8_t* fine;
};

}  // namespace

void kv_minutiae_context_free(kv_minutiae_context* context)
{
    if (!context)
        return;
    free_cells(context->zonal_quality.cells);
    free_cells(context->orientation.cells);
    free_cells(context->frequency.cells);
    free_fine(context->orientation);
    free_fine(context->frequency);
    free_cells(context->work);
    // The curvature data belong to the context as well; clearing each
    // pointer keeps a second release from freeing them again.
    for (kv_curvature_entry& e : context->curvature) {
        kv_free(e.data);
        e.data = nullptr;
        e.length = 0;
    }
    kv_free(context);
}

kv_status kv_context_bounding_box(kv_minutiae_context* context)
{
    if (!context)
        return KV_ERR_BAD_ARGUMENT;
    kv_minutiae_record& rec = context->record;
    const int n = rec.count;
    if (n == 0 || (rec.height <= KV_CARD_COORDINATE_LIMIT && rec.width <= KV_CARD_COORDINATE_LIMIT))
        return KV_OK;

    int32_t min_y = INT32_MAX, max_y = INT32_MIN, min_x = INT32_MAX, max_x = INT32_MIN;
    for (int i = 0; i < n; ++i) {
        const int32_t y = int16_t(rec.minutiae[i].y), x = int16_t(rec.minutiae[i].x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
    }
    if (max_y <= KV_CARD_COORDINATE_LIMIT && max_x <= KV_CARD_COORDINATE_LIMIT)
        return KV_OK;
    if (max_y - min_y > KV_CARD_COORDINATE_LIMIT || max_x - min_x > KV_CARD_COORDINATE_LIMIT)
        return KV_OK;

    const int32_t cell = context->orientation.rows ? context->orientation.cell_height : 1;
    if (cell == 0)
        return KV_OK;
    // Whole cells, enough to bring the largest value to the limit or below;
    // an axis that already fits stays where it is.
    const auto shift = [cell](int32_t largest) {
        return largest > KV_CARD_COORDINATE_LIMIT ? (largest - KV_CARD_COORDINATE_LIMIT) / cell + 1 : 0;
    };
    const int32_t sy = shift(max_y), sx = shift(max_x);
    const int32_t dy = sy * cell, dx = sx * cell;

    // New grid buffers first, so that a shortage of memory changes nothing.
    grid_crop crops[2] = {{&context->orientation, nullptr, nullptr}, {&context->frequency, nullptr, nullptr}};
    bool failed = false;
    for (grid_crop& g : crops) {
        if (!g.grid->rows || !g.grid->cells)
            continue;
        g.cells = cropped(g.grid->cells, g.grid->rows, g.grid->columns, uint32_t(sy), uint32_t(sx));
        failed |= !g.cells;
        if (g.grid->extension) {
            g.fine = cropped(g.grid->extension, 3u * g.grid->rows, 3u * g.grid->columns, 3u * uint32_t(sy),
                             3u * uint32_t(sx));
            failed |= !g.fine;
        }
    }
    if (failed) {
        for (grid_crop& g : crops) {
            kv_free(g.cells);
            kv_free(g.fine);
        }
        return KV_ERR_NO_MEMORY;
    }

    for (int i = 0; i < n; ++i) {
        rec.minutiae[i].y = uint16_t(rec.minutiae[i].y - dy);
        rec.minutiae[i].x = uint16_t(rec.minutiae[i].x - dx);
    }
    for (kv_singular_list* list : {&context->cores, &context->deltas})
        for (int i = 0; i < std::min<int>(list->count, KV_MAX_SINGULAR); ++i) {
            list->entries[i].y = uint16_t(list->entries[i].y - dy);
            list->entries[i].x = uint16_t(list->entries[i].x - dx);
        }
    for (grid_crop& g : crops) {
        if (!g.cells)
            continue;
        kv_cell_map& grid = *g.grid;
        kv_free(grid.cells);
        grid.cells = g.cells;
        if (g.fine) {
            kv_free(const_cast<uint8_t*>(grid.extension));
            grid.extension = g.fine;
        }
        grid.rows = uint8_t(grid.rows > sy ? grid.rows - sy : 0);
        grid.columns = uint8_t(grid.columns > sx ? grid.columns - sx : 0);
    }
    rec.height = uint16_t(rec.height - dy);
    rec.width = uint16_t(rec.width - dx);
    return KV_OK;
}

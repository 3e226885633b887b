// The cell grid object and the default extraction parameters.
#include "core/kv_kept.h"
#include "extract/cellgrid/kv_cell_grid.h"

#include <cstdlib>

kv_cell_grid* kv_cell_grid_create(uint8_t rows, uint8_t columns, int8_t column_offset, int8_t row_offset)
{
    const std::size_t cells = std::size_t(rows) * columns * KV_CELL_BYTES;
    auto* grid = static_cast<kv_cell_grid*>(kv_calloc(1, sizeof(kv_cell_grid) + cells));
    if (!grid)
        return nullptr;
    grid->magic = KV_CELL_GRID_MAGIC;
    grid->version = KV_CELL_GRID_VERSION;
    grid->cell_size = 0;
    grid->rows = rows;
    grid->columns = columns;
    grid->row_offset = row_offset;
    grid->column_offset = column_offset;
    grid->features = KV_CELL_GRID_FEATURES;
    grid->cells = reinterpret_cast<uint8_t*>(grid + 1);
    return grid;
}

void kv_cell_grid_free(kv_cell_grid* grid)
{
    kv_free(grid);
}

void kv_minutiae_params_default(kv_cell_grid_params* params)
{
    if (!params)
        return;
    *params = kv_cell_grid_params{
        4,     // cell size
        16,    // minimum variance
        4608,  // longest ridge period: 18 pixels
        1208,  // shortest ridge period: about 4.72 pixels
        7000,  // variance giving contrast 255
        500,   // variance giving contrast 0
        {8, 8, 6, 6, 4, 4},
        {1, 1, 1, 2, 3, 3},
    };
}

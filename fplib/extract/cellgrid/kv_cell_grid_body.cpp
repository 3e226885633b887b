// Extraction of a cell grid from an 8-bit image and its encoding.
#include <cstdlib>
#include <memory>

#include "extract/cellgrid/kv_cell_grid_extract.h"
#include "extract/minutiae/fields/kv_working_raster.h"

// Cuts or pads the image to whole cells, analyses it into a grid and encodes that grid; rasters
// and grid are freed on every return.
kv_status kv_minutiae_extract_body(const uint8_t* pixels, const uint8_t* mask, uint32_t rows, uint32_t columns,
                                   uint8_t** bytes, uint16_t* size, const kv_cell_grid_params* params)
{
    // Outputs are cleared first, so every failure leaves *bytes null and *size 0.
    if (bytes)
        *bytes = nullptr;
    if (size)
        *size = 0;
    if (!pixels || !bytes || !size)
        return KV_ERR_BAD_ARGUMENT;
    kv_cell_grid_params defaults;
    if (!params) {
        kv_minutiae_params_default(&defaults);
        params = &defaults;
    }
    // Zero is refused because every later cell count divides by it.
    const uint32_t z = params->cell_size;
    if (z == 0)
        return KV_ERR_RANGE;

    // Whole cells: a small remainder is cut, a larger one padded; the image
    // and its mask alike.
    using buffer = kv_malloc_ptr<uint8_t>;
    uint8_t* out = nullptr;
    uint32_t prows = 0, pcols = 0;
    int32_t row_offset = 0, column_offset = 0;
    kv_status status =
        kv_raster_process_blocks(pixels, rows, columns, z, 0, &out, &prows, &pcols, &row_offset, &column_offset);
    if (status != KV_OK)
        return status;
    // Owning the raster from here frees it on each early return below, a mask failure included.
    buffer raster(out);
    buffer mask_raster;
    if (mask) {
        uint32_t mr = 0, mc = 0;
        int32_t mro = 0, mco = 0;
        status = kv_raster_process_blocks(mask, rows, columns, z, 0, &out, &mr, &mc, &mro, &mco);
        if (status != KV_OK)
            return status;
        mask_raster.reset(out);
    }
    // The record holds the cell counts in bytes.
    if (prows / z > 255 || pcols / z > 255)
        return KV_ERR_RANGE;

    // Offsets go column first, as kv_cell_grid_create takes them; 300 by 200 prepared pixels with
    // cell size 4 give 75 rows and 50 columns.
    kv_cell_grid_ptr grid(
        kv_cell_grid_create(uint8_t(prows / z), uint8_t(pcols / z), int8_t(column_offset), int8_t(row_offset)));
    if (!grid)
        return KV_ERR_NO_MEMORY;
    // kv_cell_grid_create leaves the cell size 0, and stage 2 writes it into header byte 3.
    grid->cell_size = uint8_t(z);
    status = kv_cell_grid_analyse(raster.get(), mask_raster.get(), prows, pcols, params, grid.get());
    if (status != KV_OK)
        return status;
    return kv_minutiae_extract_stage2(grid.get(), bytes, size, params);
}

// Filling a cell grid from a prepared raster.
#include "core/kv_kept.h"
#include "extract/cellgrid/kv_cell_grid_extract.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "image/orient/kv_orient_blocks.h"

namespace {

// Variance mapped between the two limits onto 0..255.
uint8_t contrast_of(int32_t variance, const kv_cell_grid_params* p)
{
    const int32_t lo = p->variance_lower, hi = p->variance_upper;
    if (hi <= lo)
        return variance >= hi ? 255 : 0;
    const int32_t v = std::min(std::max(variance, lo), hi);
    return uint8_t((v - lo) * 255 / (hi - lo));
}

}  // namespace

kv_status kv_cell_grid_analyse(const uint8_t* raster, const uint8_t* mask, uint32_t rows, uint32_t columns,
                               const kv_cell_grid_params* params, kv_cell_grid* grid)
{
    const int32_t z = params->cell_size;
    const int32_t before = (32 - z) / 2;  // window pixels before the cell's corner
    kv_malloc_ptr<kv_cell_peak_work> work(static_cast<kv_cell_peak_work*>(kv_malloc(sizeof(kv_cell_peak_work))));
    kv_malloc_ptr<uint8_t> coherence(static_cast<uint8_t*>(kv_malloc(std::size_t(grid->rows) * grid->columns + 1)));
    if (!work || !coherence)
        return KV_ERR_NO_MEMORY;
    // The window totals only where the grid's windows begin and end: a
    // table of the whole raster would be large enough for the allocator to
    // hand it back to the system after every extraction.
    kv_cell_window_grid sums{};
    if (kv_cell_window_grid_build(raster, mask, rows, columns, grid->rows, grid->columns, z, before, &sums) !=
        KV_OK)
        return KV_ERR_NO_MEMORY;
    std::unique_ptr<kv_cell_window_grid, decltype(&kv_cell_window_grid_free)> sums_owner(&sums,
                                                                                       &kv_cell_window_grid_free);

    // The cells that pass the window tests are analysed eight at a time, in
    // grid order; every cell's result depends on its own window alone.
    struct pending {
        uint8_t* cell;
        uint8_t contrast;
    };
    pending batch[8];
    int32_t tops[8], lefts[8], means[8];
    uint32_t n = 0;
    const auto analyse_batch = [&] {
        bool found[8];
        kv_cell_peak peaks[8];
        kv_cell_spectral_peaks_x8(raster, rows, columns, tops, lefts, means, n, params, work.get(), found, peaks);
        for (uint32_t i = 0; i < n; ++i) {
            if (!found[i])
                continue;
            uint8_t* cell = batch[i].cell;
            cell[KV_CELL_ORIENTATION] = peaks[i].orientation;
            cell[KV_CELL_FREQUENCY] = peaks[i].frequency;
            cell[KV_CELL_DOMINANCE] = peaks[i].dominance;
            cell[KV_CELL_STRENGTH] = peaks[i].strength;
            cell[KV_CELL_CONTRAST] = batch[i].contrast;
            cell[KV_CELL_VALID] = 1;
        }
        n = 0;
    };
    for (uint32_t r = 0; r < grid->rows; ++r)
        for (uint32_t c = 0; c < grid->columns; ++c) {
            uint8_t* cell = kv_cell_grid_cell(grid, r, c);
            for (uint32_t k = 0; k < KV_CELL_BYTES; ++k)
                cell[k] = 0;
            const int32_t top = int32_t(r) * z - before, left = int32_t(c) * z - before;
            kv_cell_window w;
            kv_cell_window_grid_stats(&sums, top, left, &w);
            // At least half of the window's pixels inside the raster valid,
            // and enough grey-level variation.
            if (w.inside == 0 || w.valid * 256 / w.inside < 128 || w.variance < params->min_variance)
                continue;
            batch[n] = {cell, contrast_of(w.variance, params)};
            tops[n] = top;
            lefts[n] = left;
            means[n] = w.mean;
            if (++n == 8)
                analyse_batch();
        }
    if (n > 0)
        analyse_batch();

    // Coherence of every cell's block, valid or not.
    const kv_status status = kv_orient_block_coherence(raster, rows, columns, coherence.get(), nullptr, grid->rows,
                                                       grid->columns, uint32_t(z), 1);
    if (status != KV_OK)
        return status;
    for (uint32_t i = 0; i < uint32_t(grid->rows) * grid->columns; ++i)
        grid->cells[i * KV_CELL_BYTES + KV_CELL_COHERENCE] = coherence.get()[i];
    return KV_OK;
}

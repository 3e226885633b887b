// Extraction of a cell grid from an image: per cell the spectral analysis
// of the 32 x 32 window around it, then the block coherence, then the
// type-77 encoding.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"
#include "extract/cellgrid/kv_cell_grid.h"
#include "image/spectral/kv_spectral_peak.h"

// Running totals over the raster for the window statistics: entry (r, c) of
// each (rows + 1) x (columns + 1) table holds the valid pixels (bit 7 of the
// mask; all without a mask), their grey sum and their sum of squares over
// rows < r and columns < c.
struct kv_cell_window_sums {
    uint32_t rows;
    uint32_t columns;
    uint32_t* valid;
    uint32_t* sum;
    uint64_t* squares;
};
// 0; 9 when memory is short (nothing is left allocated).
kv_status kv_cell_window_sums_build(const uint8_t* raster, const uint8_t* mask, uint32_t rows, uint32_t columns,
                                    kv_cell_window_sums* sums);
void kv_cell_window_sums_free(kv_cell_window_sums* sums);

// Statistics of the 32 x 32 window whose first row and column are (top,
// left): pixels inside the raster, the valid ones among them, and their
// rounded mean and variance (0 without any).
struct kv_cell_window {
    uint32_t inside;
    uint32_t valid;
    int32_t mean;
    int32_t variance;
};
void kv_cell_window_stats(const kv_cell_window_sums* sums, int32_t top, int32_t left, kv_cell_window* out);

// The same totals kept only where the windows of a grid of cells begin and
// end (so a few thousand entries in the place of one per pixel): the
// windows at (r z - before, c z - before) for grid rows r < grid_rows and
// columns c < grid_columns. One heap block holds everything.
struct kv_cell_window_grid {
    uint32_t rows;
    uint32_t columns;
    uint32_t row_marks;     // rows of the tables
    uint32_t column_marks;  // columns of the tables
    int32_t* row_index;     // raster row 0..rows -> table row, -1 where no window begins or ends
    int32_t* column_index;  // the same for columns
    uint32_t* valid;        // row_marks x column_marks each
    uint32_t* sum;
    uint64_t* squares;
    void* block;
};
// 0; 9 when memory is short (nothing is left allocated).
kv_status kv_cell_window_grid_build(const uint8_t* raster, const uint8_t* mask, uint32_t rows, uint32_t columns,
                                    uint32_t grid_rows, uint32_t grid_columns, int32_t z, int32_t before,
                                    kv_cell_window_grid* sums);
// The plain form of kv_cell_window_grid_build: the same tables, built row
// by row along the raster.
kv_status kv_cell_window_grid_build_plain(const uint8_t* raster, const uint8_t* mask, uint32_t rows,
                                          uint32_t columns, uint32_t grid_rows, uint32_t grid_columns, int32_t z,
                                          int32_t before, kv_cell_window_grid* sums);
void kv_cell_window_grid_free(kv_cell_window_grid* sums);
// kv_cell_window_stats of one of the grid's windows (top = r z - before,
// left = c z - before), with the same results; any other window, whose
// edges the tables do not hold, gives the empty window (all zeros).
void kv_cell_window_grid_stats(const kv_cell_window_grid* sums, int32_t top, int32_t left, kv_cell_window* out);

// The accepted peak of a window.
struct kv_cell_peak {
    uint8_t orientation;
    uint8_t frequency;
    uint8_t dominance;
    uint8_t strength;
};

// Spectral analysis of the window at (top, left) around its mean: true and
// the peak when one is accepted.
bool kv_cell_spectral_peak(const uint8_t* raster, uint32_t rows, uint32_t columns, int32_t top, int32_t left,
                           int32_t mean, const kv_cell_grid_params* params, kv_window32_work* work,
                           kv_cell_peak* out);

// Work memory of eight windows' analyses.
struct kv_cell_peak_work {
    kv_window32_work_x8 window;
    kv_centred_power_x8 power;
};

// kv_cell_spectral_peak of the windows at (top[i], left[i]) around mean[i],
// i < count (at most 8), analysed together: found[i] is what the single form
// returns, out[i] its peak when found.
void kv_cell_spectral_peaks_x8(const uint8_t* raster, uint32_t rows, uint32_t columns, const int32_t* top,
                               const int32_t* left, const int32_t* mean, uint32_t count,
                               const kv_cell_grid_params* params, kv_cell_peak_work* work, bool* found,
                               kv_cell_peak* out);

// Fills every cell of the grid (whose rows and columns cover the raster in
// cells of the parameters' size) from the prepared raster and its mask
// (bit 7 valid; null: all valid), coherence included. 0; 9 when memory is
// short; the coherence's status.
kv_status kv_cell_grid_analyse(const uint8_t* raster, const uint8_t* mask, uint32_t rows, uint32_t columns,
                               const kv_cell_grid_params* params, kv_cell_grid* grid);

// Extracts a grid from an 8-bit image and its mask byte map (bit 7 set =
// valid pixel, null = all valid) and encodes it into a new type-77 body
// (malloc; the caller frees it). *bytes and *size are cleared first. 14 for
// an image under three cells or over 255 cells in a direction, 9 when memory
// is short, 2 for missing arguments; the coherence's or the encoder's
// status. Null parameters take the defaults.
kv_status kv_minutiae_extract_body(const uint8_t* pixels, const uint8_t* mask, uint32_t rows, uint32_t columns,
                                   uint8_t** bytes, uint16_t* size, const kv_cell_grid_params* params);

// The spectral cell grid ('M' feature): a finger image described as a dense
// grid of small square cells, each holding the dominant ridge wave of the
// local spectrum around it (orientation and frequency), how clearly that wave
// stands out, its strength, the local orientation coherence and the local
// contrast; and its compact template of type 77.
//
// Template body (a byte string):
//   0  magic 0x5BDB, most significant byte first
//   2  version 1
//   3  cell size, rows, columns (one byte each)
//   6  row offset, column offset (signed bytes)
//   8  features (6)
//   9  bit stream, most significant bit of each byte first:
//      one valid bit a cell (row by row); then per feature k = 0..5 (cell
//      byte k) a 4-bit bit count b, a 3-bit group size g, an 8-bit minimum and
//      an 8-bit maximum, followed by one b-bit value for each g x g group of
//      cells (groups row by row) that holds a valid cell; then 32 zero bits
//      and zero bits up to a whole byte.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"

inline constexpr uint16_t KV_CELL_GRID_MAGIC = 0x5BDB;
inline constexpr uint8_t KV_CELL_GRID_VERSION = 1;
inline constexpr uint8_t KV_CELL_GRID_FEATURES = 6;
inline constexpr uint32_t KV_CELL_GRID_HEADER_BYTES = 9;

// Bytes of one cell.
enum kv_cell_byte : uint32_t {
    KV_CELL_ORIENTATION = 0,  // doubled direction of the wave vector, 256 to a turn of the doubled angle
    KV_CELL_FREQUENCY = 1,    // wave vector length in 1/32 bin of the 32-point spectrum (1024 / period)
    KV_CELL_DOMINANCE = 2,    // how far the chosen peak stands above the next candidate, 0..255
    KV_CELL_COHERENCE = 3,    // orientation coherence of the cell's block (set for every cell)
    KV_CELL_STRENGTH = 4,     // enhanced spectral value of the peak >> 17, 255 when it does not fit
    KV_CELL_CONTRAST = 5,     // grey-level variance mapped between two limits, 0..255
    KV_CELL_VALID = 6,        // 1 when a peak was accepted
    KV_CELL_BYTES = 7,
};

// One heap block: this header, then rows x columns cells of KV_CELL_BYTES
// bytes, row by row; `cells` points right behind the header.
struct kv_cell_grid {
    uint16_t magic;
    uint8_t version;
    uint8_t cell_size;     // side of a cell in pixels
    uint8_t rows;
    uint8_t columns;
    int8_t row_offset;     // first raster row in image rows: > 0 rows cut off, < 0 rows of padding
    int8_t column_offset;  // the same for columns
    uint8_t features;
    uint8_t* cells;
};

// Extraction and encoding parameters.
struct kv_cell_grid_params {
    uint16_t cell_size;        // cell side in pixels; also the block of raster preparation and coherence
    uint16_t min_variance;     // windows with a lower grey-level variance give no peak
    uint16_t longest_period;   // 1/256 pixel
    uint16_t shortest_period;  // 1/256 pixel
    uint16_t variance_upper;   // contrast 255 at and above
    uint16_t variance_lower;   // contrast 0 at and below
    uint8_t max_bits[KV_CELL_GRID_FEATURES];    // per feature in the template
    uint8_t group_size[KV_CELL_GRID_FEATURES];  // square groups of cells sharing one value
};

// A zero-filled grid with the header set (cell size 0); null when memory is
// short. Note the order of the offsets: column first.
kv_cell_grid* kv_cell_grid_create(uint8_t rows, uint8_t columns, int8_t column_offset, int8_t row_offset);
// Frees the grid; null is ignored.
void kv_cell_grid_free(kv_cell_grid* grid);
using kv_cell_grid_ptr = std::unique_ptr<kv_cell_grid, kv_release_deleter<kv_cell_grid_free>>;

// Cell (row, column) of a grid.
inline uint8_t* kv_cell_grid_cell(const kv_cell_grid* grid, uint32_t row, uint32_t column)
{
    return grid->cells + (row * grid->columns + column) * KV_CELL_BYTES;
}

// Cell size 4, minimum variance 16, periods 18 and about 4.72 pixels,
// variance limits 7000 and 500, bits 8 8 6 6 4 4, groups 1 1 1 2 3 3.
void kv_minutiae_params_default(kv_cell_grid_params* params);

// Encodes a grid into a new type-77 body (malloc; the caller frees it).
// *bytes and *size are cleared first. 2 for a missing argument; 14 for a
// group size of 0, a bit count of 0 or a body over 65535 bytes; 9 when
// memory is short. Null parameters take the defaults.
kv_status kv_minutiae_extract_stage2(const kv_cell_grid* grid, uint8_t** bytes, uint16_t* size,
                                     const kv_cell_grid_params* params);

// Decodes a type-77 body of `size` bytes into a new grid (free it with
// kv_cell_grid_free). Reads nothing past the body. 3 for a wrong magic,
// version or feature count, a group size of 0, a bit count of 0 with a
// maximum other than the minimum, or a body that ends early; 2 for a missing
// argument; 9 when memory is short. *grid is written only on success.
kv_status kv_minutiae_match_stage2(const uint8_t* bytes, uint32_t size, kv_cell_grid** grid);

// Cell grids built by hand for the encoder, decoder and matcher tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "extract/cellgrid/kv_cell_grid.h"

namespace cell_test {

using Bytes = std::vector<uint8_t>;
using GridPtr = std::unique_ptr<kv_cell_grid, decltype(&kv_cell_grid_free)>;

struct Cell {
    uint8_t orientation, frequency, dominance, coherence, strength, contrast, valid;
};

inline GridPtr make_grid(uint8_t rows, uint8_t columns, const std::function<Cell(int r, int c)>& fill,
                         uint8_t cell_size = 4)
{
    GridPtr g(kv_cell_grid_create(rows, columns, 0, 0), &kv_cell_grid_free);
    g->cell_size = cell_size;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const Cell v = fill(r, c);
            uint8_t* cell = kv_cell_grid_cell(g.get(), r, c);
            const uint8_t bytes[KV_CELL_BYTES] = {v.orientation, v.frequency, v.dominance, v.coherence,
                                                  v.strength,    v.contrast,  v.valid};
            for (uint32_t k = 0; k < KV_CELL_BYTES; ++k)
                cell[k] = bytes[k];
        }
    return g;
}

// A textured grid: orientations and frequencies that differ from cell to
// cell in a way no shift or small turn reproduces.
inline Cell textured(int r, int c)
{
    uint32_t h = uint32_t(r) * 7919u + uint32_t(c) * 104729u + 12345u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return {uint8_t(h & 0xFF),
            uint8_t(20 + ((h >> 8) % 40)),
            uint8_t(40 + ((h >> 16) % 100)),
            uint8_t(150 + ((h >> 20) % 60)),
            uint8_t(30 + ((h >> 24) % 20)),
            uint8_t(100 + ((h >> 4) % 80)),
            1};
}

inline Bytes encode(const kv_cell_grid* grid)
{
    uint8_t* bytes = nullptr;
    uint16_t size = 0;
    if (kv_minutiae_extract_stage2(grid, &bytes, &size, nullptr) != KV_OK)
        return {};
    Bytes out(bytes, bytes + size);
    std::free(bytes);
    return out;
}

inline GridPtr decode(const Bytes& body)
{
    kv_cell_grid* g = nullptr;
    // An exact-size copy, so that a read past the body is caught.
    Bytes exact(body);
    if (kv_minutiae_match_stage2(exact.data(), uint32_t(exact.size()), &g) != KV_OK)
        return GridPtr(nullptr, &kv_cell_grid_free);
    return GridPtr(g, &kv_cell_grid_free);
}

}  // namespace cell_test

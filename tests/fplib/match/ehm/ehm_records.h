// Byte-string helpers of the cell-grid record tests: grids, records written
// by hand, and heap copies of exact size so that AddressSanitizer reports any
// read past the end.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "support/exact_bytes.h"

namespace ehm_test {

using Bytes = std::vector<uint8_t>;

using exact_bytes::Exact;
using exact_bytes::take;

// A grid of w x h two-byte cells, row by row.
struct Grid {
    uint32_t w = 0;
    uint32_t h = 0;
    Bytes cells;

    Grid() = default;
    Grid(uint32_t w_, uint32_t h_) : w(w_), h(h_), cells(2 * w_ * h_, 0) {}
    uint8_t* at(uint32_t x, uint32_t y) { return &cells[2 * (y * w + x)]; }
    const uint8_t* at(uint32_t x, uint32_t y) const { return &cells[2 * (y * w + x)]; }
    void set(uint32_t x, uint32_t y, uint8_t orientation, uint8_t frequency)
    {
        at(x, y)[0] = orientation;
        at(x, y)[1] = frequency;
    }
    uint32_t valid() const
    {
        uint32_t n = 0;
        for (uint32_t i = 0; i < w * h; ++i)
            n += cells[2 * i + 1] != 0;
        return n;
    }
};

// Deterministic pseudo-random cells: every cell valid, orientations anywhere,
// frequencies 40..167, so that only the true placement agrees everywhere.
inline Grid random_grid(uint32_t w, uint32_t h, uint32_t seed)
{
    Grid g(w, h);
    uint32_t x = seed * 2654435761u + 12345;
    for (uint32_t i = 0; i < w * h; ++i) {
        x = x * 1103515245u + 12345;
        g.cells[2 * i] = static_cast<uint8_t>(x >> 16);
        x = x * 1103515245u + 12345;
        g.cells[2 * i + 1] = static_cast<uint8_t>(40 + ((x >> 16) & 127));
    }
    return g;
}

// A smooth, non-periodic field, as ridge orientations and frequencies are:
// cell (x, y) of the grid is the field at (x + x0, y + y0). Neighbouring
// placements agree in part, the true one everywhere, so a search can climb
// to it.
inline void field(int32_t x, int32_t y, uint8_t* cell)
{
    cell[0] = static_cast<uint8_t>(5 * x + 3 * y + ((x * y) >> 2));
    const int32_t f = 100 + 2 * x + 3 * y;
    cell[1] = static_cast<uint8_t>(f < 1 ? 1 : (f > 255 ? 255 : f));
}

inline Grid smooth_grid(uint32_t w, uint32_t h, int32_t x0 = 0, int32_t y0 = 0)
{
    Grid g(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            field(static_cast<int32_t>(x) + x0, static_cast<int32_t>(y) + y0, g.at(x, y));
    return g;
}

// A record with resolution, cell size, the coarse grid and the optional
// parts; check bytes 0.
struct RecordSpec {
    uint8_t cell = 8;
    uint16_t resolution = 500;
    const Grid* fine = nullptr;
    const uint8_t* summary = nullptr;  // 4 bytes
    const uint8_t* flag = nullptr;
};

inline Bytes record(const Grid& g, const RecordSpec& spec = {})
{
    Bytes r = {0x5B,
               0xDA,
               2,
               spec.cell,
               static_cast<uint8_t>(spec.resolution >> 8),
               static_cast<uint8_t>(spec.resolution),
               static_cast<uint8_t>(g.w),
               static_cast<uint8_t>(g.h),
               0,
               0};
    r.insert(r.end(), g.cells.begin(), g.cells.end());
    if (spec.fine)
        r.insert(r.end(), spec.fine->cells.begin(), spec.fine->cells.end());
    if (spec.summary)
        r.insert(r.end(), spec.summary, spec.summary + 4);
    if (spec.flag)
        r.push_back(*spec.flag);
    return r;
}

// Each coarse cell repeated on its nine sub-cells.
inline Grid spread_fine(const Grid& g)
{
    Grid f(3 * g.w, 3 * g.h);
    for (uint32_t y = 0; y < f.h; ++y)
        for (uint32_t x = 0; x < f.w; ++x)
            f.set(x, y, g.at(x / 3, y / 3)[0], g.at(x / 3, y / 3)[1]);
    return f;
}

}  // namespace ehm_test

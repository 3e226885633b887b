// Singular points of the orientation field: cores (the ridge orientation
// turns by half a turn around the point), double cores (a full turn) and
// deltas (minus half a turn). The Poincare index on the pixel orientation
// map (orientations repeat every 128 units), the direction estimate with
// fixed 9 x 9 kernels, and the distribution into a context's core and delta
// lists.
#pragma once

#include <array>
#include <cstdint>

#include "core/formats/kv_minutiae_record.h"
#include "core/kv_work_mem.h"

inline constexpr int8_t KV_SINGULAR_DOUBLE_CORE = -2;
inline constexpr int8_t KV_SINGULAR_CORE = -3;
inline constexpr int8_t KV_SINGULAR_DELTA = -1;

struct kv_singular_candidate {
    uint32_t index;      // row * columns + column
    int8_t kind;         // -3 core, -2 double core, -1 delta
    uint8_t direction;   // byte angle
};

// Four 9 x 9 kernels indexed [di + 4][dj + 4] for row offset di and column
// offset dj: with r = sqrt(di^2 + dj^2), delta X = -256 dj / r, delta Y =
// -256 di / r, core X = delta X, core Y = +256 di / r, each rounded to the
// nearest integer (halves away from zero), 0 at the centre.
struct kv_singular_kernels {
    int16_t delta_x[9][9];
    int16_t delta_y[9][9];
    int16_t core_x[9][9];
    int16_t core_y[9][9];
};
extern const kv_singular_kernels kv_singular_tables;

// Poincare code of the pixel: the wrapped orientation steps summed once
// round its eight neighbours, clockwise from the north-west one: -2 for a
// sum of 255..257, -3 for 127..129, -1 for -129..-127, 1 for -1..1, else 0.
// The pixel must not lie on the map's border.
int kv_orient_poincare_sum(const uint8_t* orientation, uint32_t columns, uint32_t index);

// Scans the interior top down, left to right for pixels of quality above 40
// with a singular code, at most one per run of neighbouring pixels (the
// columns beside a candidate and the pixels below them are passed over),
// estimates each one's direction, and orders the candidates by the quality
// at their pixel, highest first (stable). 0; 9 when its work rows cannot be
// allocated (count 0 then).
kv_status kv_singular_detect(const uint8_t* orientation, const uint8_t* quality, uint32_t rows, uint32_t columns,
                             kv_singular_candidate* candidates, uint32_t* count, uint32_t capacity,
                             kv_alloc_fn alloc = nullptr);
// The scan as first written, pixel by pixel: the reference of the equality
// test.
kv_status kv_singular_detect_plain(const uint8_t* orientation, const uint8_t* quality, uint32_t rows,
                                   uint32_t columns, kv_singular_candidate* candidates, uint32_t* count,
                                   uint32_t capacity, kv_alloc_fn alloc = nullptr);

// Clears the counts of both lists and fills them in candidate order, up to
// four entries each: a delta with its three arms a, a + 85, a - 86, a core
// or double core with its direction. A null list takes nothing.
void kv_minutiae_singular_lists(const kv_singular_candidate* candidates, uint32_t count, uint32_t columns,
                                kv_singular_list* cores, kv_singular_list* deltas);

// Candidates from a response map: interior pixels whose response is at least
// 129 and not below any of their eight neighbours and whose Poincare code is
// singular, up to the capacity; index and kind only (direction 0).
kv_status kv_singular_candidates(const uint8_t* response, const uint8_t* orientation, uint32_t rows,
                                 uint32_t columns, kv_singular_candidate* candidates, uint32_t* count,
                                 uint32_t capacity);

// Clean-up of 16-bit fields estimated block by block in 1/256 units, 0
// meaning "no value": a cross filter that drops isolated estimates and
// replaces the others by a trimmed mean of themselves and their valid side
// neighbours, and the gap filler that grows the valid area into the gaps and
// smooths the result.
#ifndef KV_FIELD_FILL_H
#define KV_FIELD_FILL_H

#include <cstdint>

#include "core/kv_work_mem.h"

// In place. A non-zero cell with no non-zero side neighbour becomes 0; with
// one, the mean (floor) of the two; with more, the mean (floor) of itself and
// its non-zero side neighbours without the largest and the smallest. All
// values are read from a copy taken first. 9 when it cannot be allocated.
kv_status kv_filter_u16(uint16_t* field, uint32_t rows, uint32_t cols, kv_alloc_fn alloc = nullptr);

// Runs the cross filter. Without an output raster that is all. Otherwise it
// filters a second time, puts 2560 (10 units) into the first cell of an
// all-zero field, fills the zero cells pass by pass with the mean (floor) of
// the non-zero cells of their 3x3 neighbourhood until none is left, smooths
// the field with the 3x3 binomial and writes each cell in whole units,
// (cell + 128) >> 8 (at most 255), to the output. 9 when work memory cannot be allocated.
kv_status kv_field_fill_gaps_u16(uint16_t* field, uint32_t rows, uint32_t cols, uint8_t* out,
                                 kv_alloc_fn alloc = nullptr);

#endif

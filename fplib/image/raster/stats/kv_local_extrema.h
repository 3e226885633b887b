// Local extremes of 8-bit rasters: the range over a disc and the 3x3 local
// maxima with plateau thinning (used on detector response maps).
#ifndef KV_LOCAL_EXTREMA_H
#define KV_LOCAL_EXTREMA_H

#include <cstdint>

#include "core/kv_work_mem.h"

// Every pixel becomes max - min over the pixels of the raster within the
// disc (y' - y)^2 + (x' - x)^2 <= r (r + 1), the pixel included. The
// destination may be the source (a copy is then taken: 9 when it cannot be
// allocated, before anything is written).
kv_status kv_raster_local_range(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t r, uint8_t* dst,
                                kv_alloc_fn alloc = nullptr);

// Over the band of rows and columns b .. size - b - 1 (b = max(border, 1)):
// a pixel stays when it is non-zero and not smaller than any of its 8
// neighbours (source values), else becomes 0; then, top down and left to
// right, a survivor with a non-zero right, lower-left, lower or lower-right
// neighbour in the destination is cleared, so of a plateau only the
// lowest-rightmost pixel remains. The rest of the destination is not written
// (it may be the source). The survivors are counted into count (0 for an
// empty band). 9 when the two work rows cannot be allocated, before anything
// is written.
kv_status kv_raster_local_maxima(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t border, uint8_t* dst,
                                 uint32_t* count, kv_alloc_fn alloc = nullptr);
// The same function under the name feature extraction uses.
kv_status kv_raster_stack_pairs(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t border, uint8_t* dst,
                                uint32_t* count);

#endif

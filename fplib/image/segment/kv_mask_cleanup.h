// Clean-up of a foreground block map (0 background, 1 foreground) into one
// solid region: isolated cells, thin border cells and detached islands go,
// enclosed holes and bays open to one side only are filled, and the outline
// is smoothed.
#ifndef KV_MASK_CLEANUP_H
#define KV_MASK_CLEANUP_H

#include <cstdint>

#include "core/kv_work_mem.h"

// Largest side of a map the clean-up takes.
inline constexpr uint32_t KV_MASK_CLEANUP_MAX_SIDE = 255;

// Cleans the map in place, in this order: isolated cells; corner cells
// without all three neighbours set; cells of the first and last row (then
// column) with fewer than 3 of their 5 neighbours set; every 4-connected
// region but the largest (the first met in raster order among equals); every
// 8-connected background region touching at most one side of the map is
// filled; opening; 3x3 majority. 0, 9 when work memory runs out (the map may
// then be partly cleaned), 14 for a side above 255 (the map untouched). An
// empty map is left alone.
kv_status kv_block_mask_cleanup(uint8_t* map, uint32_t rows, uint32_t cols, kv_alloc_fn alloc = nullptr);

#endif

// The full ridge tracer: the ring scan of the lite tracer (curvature
// summary) and, in addition, every line traced from a free end or between
// branch points classified into point lists (ends, branches, samples along
// them, bends, straight stretches), which go into the context's curvature
// entries: entry base + class id, 3 bytes a node (column * S, row * S, each
// kept to 8 bits, and the direction). The pipeline's card writer frees
// those entries.
#pragma once

#include <cstdint>

#include "core/kv_work_mem.h"
#include "extract/minutiae/kv_minutiae_context.h"
#include "extract/thin/kv_ridge_curvature.h"

// True when a skeleton pixel with exactly three skeleton neighbours
// (bits clockwise from north: N, NE, E, SE, S, SW, W, NW) is not a branch
// point: the three neighbours are three neighbouring places of that ring,
// so the pixel is a corner of a 2 x 2 clump or the stub of a bar, and no
// three lines leave it.
bool kv_branch_point_excluded(uint8_t neighbours);

// A kv_ridge_tracer. The quality map is not read. 0; 2 for a null pointer;
// 14 when the entry base leaves no room for the 29 classes in the context's
// 57 entries; 9 when memory is short (the entries are then untouched and
// everything the tracer allocated is freed).
kv_status kv_minutiae_trace_ridges(const kv_raster_desc* raster, uint8_t* skeleton, const uint8_t* block_map,
                                   uint32_t block, uint32_t selector, const uint8_t* quality,
                                   kv_minutiae_context* context, uint32_t entry_base);
// The same with an allocation seam for every array, list and entry.
kv_status kv_minutiae_trace_ridges_ex(const kv_raster_desc* raster, uint8_t* skeleton, const uint8_t* block_map,
                                      uint32_t block, uint32_t selector, kv_minutiae_context* context,
                                      uint32_t entry_base, kv_alloc_fn alloc);

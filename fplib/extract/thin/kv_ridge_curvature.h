// Ridge curvature along the skeleton lines: the bend of fixed windows of a
// traced line (curvature entries) and the lite ridge tracer, which traces
// every line from its free end, ring by ring from the raster's edge inwards,
// and sums the bends into a 4-byte curvature summary of the context.
#pragma once

#include <cstdint>

#include "core/kv_work_mem.h"
#include "extract/minutiae/kv_minutiae_context.h"
#include "image/raster/trace/kv_skeleton_trace.h"

// The working raster handed to the ridge tracers: its rows and columns.
struct kv_raster_desc {
    const uint8_t* pixels;    // not read by the tracers
    uint32_t rows;
    uint32_t columns;
};

// A ridge tracer of the pipeline: (working raster, skeleton map, block map,
// block size, margin selector, quality map, context, entry base). It may
// write 255 into the skeleton map for pixels it has visited or excluded.
using kv_ridge_tracer = kv_status (*)(const kv_raster_desc* raster, uint8_t* skeleton, const uint8_t* block_map,
                                      uint32_t block, uint32_t selector, const uint8_t* quality,
                                      kv_minutiae_context* context, uint32_t entry_base);

// One bend: the bend vector's row and column components (rows counted
// downwards), its magnitude and the class word 5.
struct kv_curvature_sample {
    int32_t row;
    int32_t column;
    uint8_t magnitude;
    uint32_t kind;
};

// A growing array of bends (100 at a time).
struct kv_curvature_list {
    kv_curvature_sample* samples;
    uint32_t count;
    uint32_t capacity;
};
void kv_curvature_list_free(kv_curvature_list* list);

// Windows of L records starting at 0, step, 2 step, ... while they fit: the
// bend vector from the window's middle record to the mean of its records
// (scaled by 1800 / L) and the chord from its first to its last record
// (the record after the window when the two share a column). A bend
// shorter than 256 over a chord longer than 18 step is appended along the
// chord's normal closer to the bend vector. 0; 9 when the list cannot grow.
kv_status kv_segment_turn_test(const kv_trace_record* records, uint32_t count, uint32_t window, uint32_t step,
                               kv_curvature_list* entries, kv_alloc_fn alloc = nullptr);

// The summary of the bends: dominant direction (atan2 of the summed
// components), its spread, the mean magnitude and its spread; 0, 128, 0,
// 255 without bends.
void kv_curvature_summary(const kv_curvature_list* entries, uint8_t summary[4]);

// What a tracer adds to the ring scan below: a routine for every line
// traced from a free end (after its bends were measured) and one for every
// skeleton pixel with exactly four skeleton pixels in its 3 x 3
// neighbourhood (itself included). `neighbours` has bit k set for the
// skeleton neighbour k, clockwise from north (N, NE, E, SE, S, SW, W, NW).
// A status other than 0 ends the scan with that status.
struct kv_ridge_scan_hooks {
    void* user;
    kv_status (*line)(void* user, kv_trace_list* line);
    kv_status (*junction)(void* user, uint32_t row, uint32_t column, uint8_t neighbours);
};

// The ring scan shared by the tracers: visits the raster ring by ring from
// one pixel inside the edge inwards (window L = min(rows / 2, columns / 2)
// rings), sets excluded pixels (within the margin selector / S of the edge,
// or in or next to background blocks) to 255, traces every line from its
// free end, measures its bends (window L, step 2 / S) and, when all went
// well, stores the curvature summary in the context. Hooks may be null and
// must not write the skeleton. 9 when its work tables cannot be allocated
// (the summary is then the empty one).
kv_status kv_ridge_ring_scan(const kv_raster_desc* raster, uint8_t* skeleton, const uint8_t* block_map,
                             uint32_t block, uint32_t selector, kv_minutiae_context* context, kv_alloc_fn alloc,
                             const kv_ridge_scan_hooks* hooks);
// The scan visiting every pixel of the rings as first written: the
// reference of the equality test.
kv_status kv_ridge_ring_scan_plain(const kv_raster_desc* raster, uint8_t* skeleton, const uint8_t* block_map,
                                   uint32_t block, uint32_t selector, kv_minutiae_context* context,
                                   kv_alloc_fn alloc, const kv_ridge_scan_hooks* hooks);

// The lite tracer (a kv_ridge_tracer): fills the context's curvature
// summary; the entry base is not used.
kv_status kv_minutiae_trace_ridges_lite(const kv_raster_desc* raster, uint8_t* skeleton, const uint8_t* block_map,
                                        uint32_t block, uint32_t selector, const uint8_t* quality,
                                        kv_minutiae_context* context, uint32_t entry_base);
// The same with an allocation seam for the trace and bend arrays.
kv_status kv_minutiae_trace_ridges_lite_ex(const kv_raster_desc* raster, uint8_t* skeleton,
                                           const uint8_t* block_map, uint32_t block, uint32_t selector,
                                           kv_minutiae_context* context, kv_alloc_fn alloc);

// Following one line of a thinned ridge image (a skeleton) from a start pixel
// to its end or to the next junction, recording the pixels passed.
//
// In the skeleton a pixel value of 0 is a free line pixel; anything else is
// background or already visited, and visiting sets a pixel to 255. Pixels
// outside the raster count as background: every step is checked against the
// raster's bounds, so lines may touch its edges.
#ifndef KV_SKELETON_TRACE_H
#define KV_SKELETON_TRACE_H

#include <cstdint>

#include "core/kv_work_mem.h"

inline constexpr uint32_t KV_TRACE_POINT = 5;     // a point on the line
inline constexpr uint32_t KV_TRACE_JUNCTION = 4;  // last point of a line that ends at a junction

struct kv_trace_record {
    uint32_t row;
    uint32_t col;
    uint8_t flag;  // always 0
    uint8_t reserved[3];
    uint32_t kind;
};
static_assert(sizeof(kv_trace_record) == 16);

// The caller's list; empty: no array, count and capacity 0. It grows by 100
// records at a time.
struct kv_trace_list {
    kv_trace_record* records;
    uint32_t count;
    uint32_t capacity;
};

// Frees the record array and empties the list.
void kv_trace_list_free(kv_trace_list* list);

// Walks from (row, col): appends the pixel, marks it 255 and moves to its
// only free neighbour (looking N, NE, E, SE, S, SW, W, NW) until there is
// none. A pixel with several free neighbours ends the walk: when no two of
// them touch along an edge it is a junction; otherwise the line is thick
// there and the walk steps once more, to the first free pixel of the 3x3
// neighbourhood whose free neighbours are separated. Such an end gives the
// last record kind 4 and sets the pixels of the last two records free again
// so that other lines can still reach the junction.
// 0; 9 when the list cannot grow (the records appended so far stay); 14 when
// the start lies outside the raster or the raster is empty.
kv_status kv_skeleton_trace_line(uint8_t* skeleton, uint32_t rows, uint32_t cols, uint32_t row, uint32_t col,
                                 kv_trace_list* list, kv_alloc_fn alloc = nullptr);
// The walk as first written, every neighbour checked against the bounds:
// the reference of the equality test.
kv_status kv_skeleton_trace_line_plain(uint8_t* skeleton, uint32_t rows, uint32_t cols, uint32_t row,
                                       uint32_t col, kv_trace_list* list, kv_alloc_fn alloc = nullptr);

#endif

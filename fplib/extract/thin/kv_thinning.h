// Contour-following thinning of a two-level map to a one-pixel skeleton.
//
// The map is addressed through a table of row pointers and changed in
// place: 0 is an object pixel, 1 background, and during the thinning 2
// marks object pixels on a traced contour. Contours are followed clockwise
// and stored as chain codes in one buffer of rows x columns bytes shared by
// all contours; each pass deletes contour pixels by their neighbourhood,
// restores those whose deletion would cut the object, and re-traces only the
// contours that still change.
#pragma once

#include <array>
#include <cstdint>

#include "core/kv_work_mem.h"

// Neighbour code of a pixel: one bit per neighbour that is not background
// (value other than 1): bit 7 north-west, 6 north, 5 north-east, 4 west,
// 3 east, 2 south-west, 1 south, 0 south-east (north is the previous row).
// Neighbours outside the map count as background.
uint8_t kv_neighbour_code(uint8_t* const* rows, uint32_t row_count, uint32_t columns, int32_t row, int32_t column);

// True when the pixel is not background and all eight neighbours are.
bool kv_is_one_pixel_hole(uint8_t* const* rows, uint32_t row_count, uint32_t columns, int32_t row, int32_t column);

// The two decision tables, indexed by the neighbour code: a contour pixel
// whose deletion entry is 1 is removed; a removed pixel whose restore entry
// is 1 (exactly two object neighbours that do not touch each other) is put
// back.
struct kv_thinning_tables {
    std::array<uint8_t, 256> deletion;
    std::array<uint8_t, 256> restore;
};
extern const kv_thinning_tables kv_thinning_table;

// Chain code of a step: (column step + 1) * 4 + (row step + 1); 5 (no step)
// opens every contour.
inline constexpr uint8_t KV_CHAIN_OPEN = 5;
inline constexpr int32_t kv_chain_row_step(uint8_t code) { return int32_t(code % 4) - 1; }
inline constexpr int32_t kv_chain_column_step(uint8_t code) { return int32_t(code / 4 % 4) - 1; }

// Backtrack of a contour start: the background neighbour the trace comes
// from. The sweep for the first step begins at the next neighbour
// clockwise.
enum kv_backtrack : uint8_t {
    KV_BACKTRACK_NORTH = 1,
    KV_BACKTRACK_EAST = 3,
    KV_BACKTRACK_SOUTH = 5,
    KV_BACKTRACK_WEST = 7,
};

// Follows the border of the object through (row, column) clockwise
// (Moore-neighbour tracing over the pixels that are not background),
// writing 5 and then one chain code a step at *offset and marking every
// pixel reached 2. Ends when the buffer is full (capacity), when the next
// step would repeat the first (the step back into the start is then taken
// off the chain, so the start is listed once), or at once when the start
// has no object neighbour. Nothing is written when *offset has reached the
// capacity.
void kv_contour_trace(uint8_t* const* rows, uint32_t row_count, uint32_t columns, int32_t row, int32_t column,
                      kv_backtrack backtrack, uint32_t capacity, uint8_t* chain, uint32_t* offset);

// Thins the map in place: objects become a skeleton of 0 pixels, everything
// else 1. Maps of fewer than 4 rows are left as they are. 0; 9 when the
// chain buffer or a contour node cannot be allocated (the map is then
// partly thinned, with no pixel left marked 2). Works on a framed copy of
// the map with a table of neighbour codes kept up to date as pixels are
// removed and restored.
kv_status kv_skeleton_thin(uint8_t* const* rows, uint32_t row_count, uint32_t columns, kv_alloc_fn alloc = nullptr);

// The same thinning in place on the map, every neighbour code computed when
// it is needed: the reference form of kv_skeleton_thin, with the same
// results and statuses.
kv_status kv_skeleton_thin_plain(uint8_t* const* rows, uint32_t row_count, uint32_t columns,
                                 kv_alloc_fn alloc = nullptr);

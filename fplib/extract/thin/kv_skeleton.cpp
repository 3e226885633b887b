// Neighbours, steps and pixel removal on skeleton maps.
#include "extract/thin/kv_skeleton.h"

namespace {

// A neighbour's row and column offset, with the direction code of a step onto it.
struct offset {
    int32_t dr, dc;
    uint8_t direction;
};

// Neighbour order of the listing.
constexpr offset kNeighbours[8] = {
    {-1, -1, KV_DIR_NORTH_WEST}, {-1, 0, KV_DIR_NORTH},     {-1, 1, KV_DIR_NORTH_EAST}, {0, -1, KV_DIR_WEST},
    {0, 1, KV_DIR_EAST},         {1, -1, KV_DIR_SOUTH_WEST}, {1, 0, KV_DIR_SOUTH},      {1, 1, KV_DIR_SOUTH_EAST},
};

// Indexed by direction code, so kOf[d] is the offset of a step in direction d; entry 0
// (KV_DIR_NONE) is the zero offset and is never stepped to.
constexpr offset kOf[9] = {
    {0, 0, KV_DIR_NONE},         {-1, 0, KV_DIR_NORTH},      {1, 0, KV_DIR_SOUTH},      {0, -1, KV_DIR_WEST},
    {0, 1, KV_DIR_EAST},         {-1, -1, KV_DIR_NORTH_WEST}, {-1, 1, KV_DIR_NORTH_EAST}, {1, -1, KV_DIR_SOUTH_WEST},
    {1, 1, KV_DIR_SOUTH_EAST},
};

// Continuations of a line by the direction of its last move.
constexpr uint8_t kSteps[9][5] = {
    {0},
    {KV_DIR_NORTH, KV_DIR_NORTH_WEST, KV_DIR_NORTH_EAST},
    {KV_DIR_SOUTH, KV_DIR_SOUTH_WEST, KV_DIR_SOUTH_EAST},
    {KV_DIR_WEST, KV_DIR_NORTH_WEST, KV_DIR_SOUTH_WEST},
    {KV_DIR_EAST, KV_DIR_NORTH_EAST, KV_DIR_SOUTH_EAST},
    {KV_DIR_NORTH, KV_DIR_WEST, KV_DIR_NORTH_WEST, KV_DIR_NORTH_EAST, KV_DIR_SOUTH_WEST},
    {KV_DIR_NORTH, KV_DIR_EAST, KV_DIR_NORTH_WEST, KV_DIR_NORTH_EAST, KV_DIR_SOUTH_EAST},
    {KV_DIR_WEST, KV_DIR_SOUTH, KV_DIR_NORTH_WEST, KV_DIR_SOUTH_WEST, KV_DIR_SOUTH_EAST},
    {KV_DIR_EAST, KV_DIR_SOUTH, KV_DIR_NORTH_EAST, KV_DIR_SOUTH_WEST, KV_DIR_SOUTH_EAST},
};

inline bool inside(uint32_t rows, uint32_t columns, int32_t r, int32_t c)
{
    // Negative coordinates are rejected before the casts, so the unsigned comparisons cannot wrap
    // a negative value into range.
    return r >= 0 && c >= 0 && uint32_t(r) < rows && uint32_t(c) < columns;
}

inline bool on_skeleton(const uint8_t* skeleton, uint32_t rows, uint32_t columns, int32_t r, int32_t c)
{
    // Only 0 is skeleton: pixels the tracers set to 255 and pixels outside the map both count as
    // background.
    return inside(rows, columns, r, c) && skeleton[std::size_t(r) * columns + c] == 0;
}

}  // namespace

uint32_t kv_skeleton_neighbours(const uint8_t* skeleton, uint32_t rows, uint32_t columns, uint32_t index,
                                uint32_t out_index[8], uint8_t out_direction[8])
{
    // The index is split back into row and column, so neighbours across a row boundary are tested
    // by coordinates, not by index plus or minus one.
    const int32_t r = int32_t(index / columns), c = int32_t(index % columns);
    uint32_t n = 0;
    for (const offset& o : kNeighbours)
        if (on_skeleton(skeleton, rows, columns, r + o.dr, c + o.dc)) {
            // Outputs fill in kNeighbours order; the caller's arrays need room for eight.
            out_index[n] = uint32_t((r + o.dr) * int32_t(columns) + c + o.dc);
            out_direction[n] = o.direction;
            ++n;
        }
    return n;
}

uint32_t kv_skeleton_count(const uint8_t* skeleton, uint32_t rows, uint32_t columns, uint32_t index)
{
    const int32_t r = int32_t(index / columns), c = int32_t(index % columns);
    uint32_t n = 0;
    for (const offset& o : kNeighbours)
        n += on_skeleton(skeleton, rows, columns, r + o.dr, c + o.dc);
    return n;
}

bool kv_skeleton_step(const uint8_t* skeleton, uint32_t rows, uint32_t columns, uint32_t* position,
                      uint8_t* direction)
{
    // Codes above 8 are rejected here; KV_DIR_NONE passes but finds only the padding 0 in
    // kSteps[0] and returns false.
    if (*direction > KV_DIR_SOUTH_EAST)
        return false;
    const int32_t r = int32_t(*position / columns), c = int32_t(*position % columns);
    // Rows of kSteps are zero-padded: an axis move has three candidates, a diagonal move five, and
    // the first 0 ends the list.
    for (uint8_t d : kSteps[*direction]) {
        if (d == KV_DIR_NONE)
            break;
        const int32_t y = r + kOf[d].dr, x = c + kOf[d].dc;
        // The first match wins, so each row's order sets the preference when several candidates
        // are on the skeleton.
        if (on_skeleton(skeleton, rows, columns, y, x)) {
            *position = uint32_t(y * int32_t(columns) + x);
            *direction = d;
            return true;
        }
    }
    return false;
}

void kv_skeleton_remove_pixel(uint8_t* skeleton, uint8_t* labels, uint32_t rows, uint32_t columns, uint32_t row,
                              uint32_t column)
{
    const std::size_t index = std::size_t(row) * columns + column;
    // The pixel becomes background before its neighbours are updated, so a recount no longer
    // counts it.
    skeleton[index] = 1;
    labels[index] = 0;
    for (const offset& o : kNeighbours) {
        const int32_t y = int32_t(row) + o.dr, x = int32_t(column) + o.dc;
        if (!on_skeleton(skeleton, rows, columns, y, x))
            continue;
        const std::size_t i = std::size_t(y) * columns + x;
        // A line pixel is recounted from scratch, for example to 1 when the removed pixel was one
        // of its two neighbours; other nonzero labels drop by one, and a label of 1 becomes 0.
        if (labels[i] == 2)
            labels[i] = uint8_t(kv_skeleton_count(skeleton, rows, columns, uint32_t(i)));
        else if (labels[i] != 0)
            --labels[i];
    }
}

// Small operations on a skeleton map (one byte a pixel, 0 on the skeleton,
// 1 elsewhere; the ridge tracers also write 255 for pixels they have visited
// or excluded) and on the label raster of the minutiae detection, which
// holds for each skeleton pixel the number of skeleton pixels among its
// eight neighbours (1 an end, 2 a line, 3 or more a branch). Pixels are
// addressed by index (row * columns + column); pixels outside the map count
// as background.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Directions of a step: north is the previous row.
enum kv_skeleton_direction : uint8_t {
    KV_DIR_NONE = 0,
    KV_DIR_NORTH = 1,
    KV_DIR_SOUTH = 2,
    KV_DIR_WEST = 3,
    KV_DIR_EAST = 4,
    KV_DIR_NORTH_WEST = 5,
    KV_DIR_NORTH_EAST = 6,
    KV_DIR_SOUTH_WEST = 7,
    KV_DIR_SOUTH_EAST = 8,
};

// Lists the skeleton neighbours of a pixel in the order north-west, north,
// north-east, west, east, south-west, south, south-east, with the direction
// of each; returns their number.
uint32_t kv_skeleton_neighbours(const uint8_t* skeleton, uint32_t rows, uint32_t columns, uint32_t index,
                                uint32_t out_index[8], uint8_t out_direction[8]);

// Number of skeleton pixels among the eight neighbours.
uint32_t kv_skeleton_count(const uint8_t* skeleton, uint32_t rows, uint32_t columns, uint32_t index);

// One step along a line from *position, whose last move went in
// *direction: the first skeleton pixel among the candidates of that
// direction (straight on first, then the turns) becomes the position and
// its direction the new direction. Returns false and changes nothing when
// there is none.
bool kv_skeleton_step(const uint8_t* skeleton, uint32_t rows, uint32_t columns, uint32_t* position,
                      uint8_t* direction);

// Removes a pixel from the skeleton: it becomes 1 and its label 0; every
// skeleton neighbour with a label is updated, a line pixel (2) recounted
// from its neighbours, any other label lowered by one.
void kv_skeleton_remove_pixel(uint8_t* skeleton, uint8_t* labels, uint32_t rows, uint32_t columns, uint32_t row,
                              uint32_t column);

// Bit k set where row[k] is 0 (a skeleton pixel), for the `count` (at most
// 16) pixels from row; sixteen are read at once.
inline uint32_t kv_skeleton_bits16(const uint8_t* row, uint32_t count)
{
#if defined(__SSE2__)
    if (count == 16)
        return uint32_t(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)), _mm_setzero_si128())));
#endif
    uint32_t bits = 0;
    for (uint32_t k = 0; k < count; ++k)
        bits |= uint32_t(row[k] == 0) << k;
    return bits;
}

// Pixel coherence map of an orientation image: how far the orientations
// around each pixel disagree, 0 where they all agree.
#ifndef KV_ORIENT_COHERENCE_MAP_H
#define KV_ORIENT_COHERENCE_MAP_H

#include <cstdint>

#include "core/kv_work_mem.h"

// From the doubled-angle unit vectors (Q14 cosines and sines) of every pixel:
// Sc and Ss, the sums of the vectors over the pixel's 3x3 neighbourhood (2x3
// on the first and last rows, 3x2 on the first and last columns) shifted
// right by 2, give m = kv_isqrt_floor_q14(Sc^2 + Ss^2) and the alignment
// q = floor((256 m + 144) / 288) inside, floor((256 m + 96) / 192) on the
// border, 256 for a neighbourhood of equal vectors. The map holds 256 - q,
// 0 for full agreement and 128 for half; vectors that cancel out completely
// (q = 0) give 255. Each corner takes the mean of its two neighbours along
// the border. 14, writing nothing, when rows or cols is below 2.
kv_status kv_orient_coherence(const int16_t* cosines, const int16_t* sines, uint32_t rows, uint32_t cols,
                              uint8_t* map);

// The same from an orientation image of codes 0..127 (half a turn): each code
// o becomes the vector (kv_cos8(2 o), kv_sin8(2 o)). 9 when the two vector
// images cannot be allocated, writing nothing.
kv_status kv_orient_to_vectors(const uint8_t* orientation, uint32_t rows, uint32_t cols, uint8_t* map,
                               kv_alloc_fn alloc = nullptr);

#endif

// Minutiae on a skeleton: a branch point of the valley skeleton is a ridge
// ending (type 1), a branch point of the ridge skeleton a bifurcation
// (type 2). Short spurs and branches that cross the ridge flow are removed
// first; the three branches of a candidate give the minutia its direction
// and, when the shortest is short for the local quality, lower its quality.
#pragma once

#include <cstdint>

#include "core/formats/kv_minutiae_record.h"

inline constexpr uint32_t KV_MAX_CANDIDATES = 255;

// Minimum squared branch length and length n by the quality q at a
// candidate: below 16: 100 and 10; 16..40: 81 and 9; 41..60: 9 and 3; from
// 61: 4 and 2.
struct kv_branch_length {
    uint32_t min_squared;
    uint32_t n;
};
kv_branch_length kv_branch_length_for(uint8_t quality);

// Appends the minutiae of one skeleton to the list (up to 255 in all);
// *count is the list's count in and out. The skeleton loses its spurs and
// cross-ridge branches; the label raster (rows x columns, cleared first)
// keeps the labels of this skeleton. Orientation bytes (ridge normal; the
// ridge runs along o + 64) and quality (1..100) are per pixel; S is 1 or 2.
// The period map is accepted and not read.
void kv_minutiae_detect(uint8_t* skeleton, const uint8_t* period, const uint8_t* orientation, uint32_t rows,
                        uint32_t columns, bool valley, const uint8_t* quality, kv_minutia* minutiae,
                        uint32_t* count, uint8_t* labels, uint32_t scale);
// The same with the skeleton scanned one pixel at a time, as first
// written: the reference of the equality test.
void kv_minutiae_detect_plain(uint8_t* skeleton, const uint8_t* period, const uint8_t* orientation, uint32_t rows,
                              uint32_t columns, bool valley, const uint8_t* quality, kv_minutia* minutiae,
                              uint32_t* count, uint8_t* labels, uint32_t scale);

// Block analysis and curve features of the finger-image classifier. The
// analysis turns a copy of the image into a region image: block orientation,
// coherence and ridge period on blocks of 16 x 16 pixels, the largest
// connected area of good blocks kept, its ridges binarised block by block and
// both the dark and the bright pixels thinned to one-pixel curves. The curve
// features follow those curves and describe the grey values along them.
//
// Block grid: nb_r = (rows + 15) >> 4 by nb_c = (cols + 15) >> 4 blocks,
// clipped to the image. Orientations are whole degrees 1 .. 180 (0: none),
// ridge periods sixteenths of a pixel. Region image bits: 1 inside the
// region, 2 dark layer, 4 bright layer (128 marks a pixel during thinning).
#ifndef KV_CLASSIFIER_BLOCKS_H
#define KV_CLASSIFIER_BLOCKS_H

#include <cstdint>

inline constexpr uint8_t KV_REGION_INSIDE = 1;
inline constexpr uint8_t KV_REGION_DARK = 2;
inline constexpr uint8_t KV_REGION_BRIGHT = 4;

// Turns the copy into the region image in place; O gets the block
// orientations of the kept area (0 elsewhere), P the ridge periods, Q the
// smoothed coherence.
void kv_classifier_analyse_blocks(uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* O, uint8_t* P, uint8_t* Q,
                                  uint32_t nb_r, uint32_t nb_c);
// Smoothed orientation O, coherence Q and raw orientation P of every block.
void kv_classifier_stage2(const uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* O, uint8_t* Q, uint8_t* P,
                          uint32_t nb_r, uint32_t nb_c);
// Ridge period P of every block with an orientation (160 elsewhere).
void kv_classifier_oriented_signature(const uint8_t* image, uint32_t rows, uint32_t cols, const uint8_t* O,
                                      uint8_t* P, uint32_t nb_r, uint32_t nb_c);
// Binarises the ridges of every block with an orientation to 0 and 255.
void kv_classifier_stage3(uint8_t* image, uint32_t rows, uint32_t cols, const uint8_t* O, const uint8_t* P,
                          uint32_t nb_r, uint32_t nb_c);
// Otsu threshold of n byte values (the later of equal scores), 0 when none.
uint8_t kv_otsu_threshold_u8(const uint8_t* values, uint32_t n);
// Labels the valid blocks (P = 1) in 4-connected components (at most 99
// labels, union-find by level), keeps the component with the most blocks
// (the smaller root label on equal counts) as P = 1, clears P and O of every
// other block; false when no block is left.
bool kv_classifier_keep_largest_area(uint8_t* O, uint8_t* P, uint32_t nb_r, uint32_t nb_c);
// Two-subiteration thinning of one layer bit of the region image.
void kv_classifier_thin_layer(uint8_t* region, uint32_t rows, uint32_t cols, uint8_t bit);

// Curve features of the dark layer (entries 640 .. 673, with the dark-curve
// events) and of the bright layer (674 .. 687). The layer's bits are cleared
// along the curves they follow.
void kv_classifier_texture_features(const uint8_t* pixels, uint8_t* region, uint32_t rows, uint32_t cols,
                                    int32_t* record);
void kv_classifier_pattern_features(const uint8_t* pixels, uint8_t* region, uint32_t rows, uint32_t cols,
                                    int32_t* record);

#endif

// The compute operations behind the descriptor types' compute slots. Each
// processes every record of the set; status 2 for a missing set or image or
// an empty image, 13 for a set whose types mask names two types of one slot
// or type 128, 9 when work memory runs out (records already processed keep
// their new descriptors), or the status of a failing smoothing pass.
#ifndef KV_DESCRIPTOR_COMPUTE_H
#define KV_DESCRIPTOR_COMPUTE_H

#include <array>
#include <cstdint>

#include "extract/keypoints/kv_keypoint.h"

// Rotated pair tests with P16 into desc_16.
kv_status kv_descriptor_compute_16(kv_keypoint_set* set, const uint8_t* pixels, const uint8_t* mask,
                                   uint32_t rows, uint32_t columns);
// Rotated pair tests with P2 (types 2 and 64) or P32 into desc_2_32_64, with
// the validity of every pair in mask_64; only type 64 takes the mask image.
kv_status kv_descriptor_compute_2(kv_keypoint_set* set, const uint8_t* pixels, const uint8_t* mask,
                                  uint32_t rows, uint32_t columns);
kv_status kv_descriptor_compute_32(kv_keypoint_set* set, const uint8_t* pixels, const uint8_t* mask,
                                   uint32_t rows, uint32_t columns);
kv_status kv_descriptor_compute_64(kv_keypoint_set* set, const uint8_t* pixels, const uint8_t* mask,
                                   uint32_t rows, uint32_t columns);
// The rotated pair tests of type 16, 2, 32 or 64 (type_id) as first written,
// the reference of the equality test; 2 for another type.
kv_status kv_descriptor_compute_rotated_plain(kv_keypoint_set* set, const uint8_t* pixels, const uint8_t* mask,
                                              uint32_t rows, uint32_t columns, uint32_t type_id);
// Unrotated pair tests with mirrored sample positions, P8, into desc_8.
kv_status kv_descriptor_compute_8(kv_keypoint_set* set, const uint8_t* pixels, const uint8_t* mask,
                                  uint32_t rows, uint32_t columns);
// Gradient-orientation histogram against thresholds into desc_1; counts the
// projection buckets into the set's projection_counts.
kv_status kv_descriptor_compute_1(kv_keypoint_set* set, const uint8_t* pixels, const uint8_t* mask,
                                  uint32_t rows, uint32_t columns);
// Cell census histogram into desc_4_256 with the cell validity in extra_256
// (types 4 and 256 compute the same).
kv_status kv_descriptor_compute_4(kv_keypoint_set* set, const uint8_t* pixels, const uint8_t* mask,
                                  uint32_t rows, uint32_t columns);

// The checks every compute makes first: 0, 2 or 13 as above.
kv_status kv_descriptor_compute_check(const kv_keypoint_set* set, const uint8_t* pixels, uint32_t rows,
                                      uint32_t columns);

// The type-1 tables, exposed for tests.
extern const uint8_t kv_orient_hist_weights[16][16];
extern const std::array<uint8_t, 128> kv_orient_hist_thresholds;
extern const std::array<int8_t, 128> kv_orient_hist_projection;

#endif

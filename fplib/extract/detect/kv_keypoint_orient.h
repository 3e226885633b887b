// Orientation of keypoint candidates: from the structure tensor of the
// gradients around a point (axis of the strongest gradient, turned towards
// the mean gradient or across it), from a weighted histogram of gradient
// directions, and from the intensity centroid. Angles are byte angles (256
// to a turn, 0 along +x, 64 along +y, rows growing downwards).
#ifndef KV_KEYPOINT_ORIENT_H
#define KV_KEYPOINT_ORIENT_H

#include <cstdint>

#include "core/kv_work_mem.h"
#include "extract/keypoints/kv_keypoint.h"

struct kv_context;

// Orient operation of the response-map detectors: for each candidate the
// directed tensor angle over the disc of radius 4 (dx^2 + dy^2 <= 20) of the
// image's gradients. 9 when the gradient maps cannot be allocated.
kv_status kv_keypoints_orient_tensor(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                     uint32_t columns, kv_keypoint_candidate* candidates, uint32_t count);
// The same by a chosen road, for the equality tests: the build the processor
// runs, its baseline build whatever the processor, or the plain clipped sums
// of every candidate. All three give the same angles.
enum kv_orient_road { KV_ORIENT_ROAD_CHOSEN, KV_ORIENT_ROAD_BASELINE, KV_ORIENT_ROAD_PLAIN };
kv_status kv_keypoints_orient_tensor_road(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                          uint32_t columns, kv_keypoint_candidate* candidates, uint32_t count,
                                          kv_orient_road road);

// Sums over the disc dx^2 + dy^2 <= r (r + 1) around (x, y), clipped to the
// image, of the signed byte gradient maps gx and gy:
//  - kv_orient_at_point: the ridge direction, the tensor's axis angle plus a
//    quarter turn: ((atan2_8(2 Sxy, Sxx - Syy) mod 256) >> 1) + 64;
//  - kv_orient_at_point_directed: the tensor's axis angle t, turned by half
//    a turn when t + 128 lies within a quarter turn of the mean gradient
//    direction atan2_8(Sy, Sx).
uint8_t kv_orient_at_point(const int8_t* gx, const int8_t* gy, uint32_t rows, uint32_t columns, int32_t y,
                           int32_t x, int32_t radius);
uint8_t kv_orient_at_point_directed(const int8_t* gx, const int8_t* gy, uint32_t rows, uint32_t columns,
                                    int32_t y, int32_t x, int32_t radius);

// Direction from the disc's intensity centroid back to its centre:
// atan2_8(-sum dy p, -sum dx p) over the pixels p at offsets (dx, dy) of the
// disc dx^2 + dy^2 <= r (r + 1) around (x, y). The second argument is not
// used; the image has no row count here, so the caller keeps the disc
// inside the image.
uint8_t kv_orient_centroid(const uint8_t* pixels, uint32_t unused, uint32_t row_length, int32_t y, int32_t x,
                           int32_t radius);

// Sets every candidate's angle to the peak of its gradient-direction
// histogram: 32 bins of 8 byte-angle units over the 11x11 window, each
// pixel's magnitude weighted by a bell-shaped table, the peak refined
// between its neighbours. Note the argument order: columns, rows. 9 when
// the direction and magnitude maps cannot be allocated.
kv_status kv_keypoints_orient_histogram(const uint8_t* pixels, uint32_t columns, uint32_t rows,
                                        kv_keypoint_candidate* candidates, uint32_t count,
                                        kv_alloc_fn alloc = nullptr);

// The angle of a 32-bin direction histogram: the first of the largest bins
// strictly above both cyclic neighbours (none: bin 0 taken as 0) at its
// centre, moved towards the vertex of the parabola through it and its two
// neighbours, rounded to whole byte-angle units.
uint8_t kv_orient_histogram_angle(const uint32_t bins[32]);

#endif

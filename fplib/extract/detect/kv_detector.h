// Keypoint detectors: each turns an 8-bit image (already stretched and
// resampled by the extraction) into an array of candidates with position,
// response, class and orientation.
//
// Detector entries all share one signature. The response-map detectors
// (FAST-circle, FAST-response, intensity, extremum) are built from an
// operation object {pipeline, detect, orient}: the pipeline prepares the
// pixels, lets detect write a response map, collects the 3x3 maxima of the
// map as candidates and lets orient turn them. The corner detectors are
// entries of their own with a fixed pipeline and a strictness level.
//
// Settings come from the algorithm's context (see the keys below). Candidate
// arrays are allocated with malloc; the caller owns them and frees them with
// free. On failure no array is returned and nothing stays allocated.
#ifndef KV_DETECTOR_H
#define KV_DETECTOR_H

#include <cstdint>

#include "core/kv_settings.h"
#include "core/kv_work_mem.h"
#include "extract/keypoints/kv_keypoint.h"

struct kv_context;

// Distance from the image edge inside which the response-map detectors
// collect candidates.
inline constexpr uint32_t KV_DETECTOR_BORDER = 4;

// A detector entry: candidates of the image, owned by the caller. 2 for a
// missing output or missing pixels of a non-empty image.
typedef kv_status (*kv_detector_entry)(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                       uint32_t columns, kv_keypoint_candidate** out, uint32_t* count);

// Writes the responses of the pixels it scores into a zeroed map of the
// image's size (0 = no response). Always 0.
typedef kv_status (*kv_detect_fn)(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                  uint32_t columns, uint8_t* response);
// Sets the angle of every candidate from the image.
typedef kv_status (*kv_orient_fn)(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                  uint32_t columns, kv_keypoint_candidate* candidates, uint32_t count);
// Runs a detector: prepares the pixels, detects, collects, orients. Work
// memory comes from alloc (malloc when null).
typedef kv_status (*kv_detect_pipeline_fn)(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                           uint32_t columns, kv_detect_fn detect, kv_orient_fn orient,
                                           kv_keypoint_candidate** out, uint32_t* count, kv_alloc_fn alloc);

struct kv_detector_ops {
    kv_detect_pipeline_fn pipeline;
    kv_detect_fn detect;
    kv_orient_fn orient;
};

// The plain pipeline: detects on a copy smoothed once, classifies and
// orients on the pixels as given.
kv_status kv_detect_pipeline_plain(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                   uint32_t columns, kv_detect_fn detect, kv_orient_fn orient,
                                   kv_keypoint_candidate** out, uint32_t* count, kv_alloc_fn alloc);
// The blurred pipeline: detects on a copy smoothed corner_blurs times,
// classifies on the pixels as given and orients on a copy smoothed
// direction_blurs times.
kv_status kv_detect_pipeline_blurred(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                     uint32_t columns, kv_detect_fn detect, kv_orient_fn orient,
                                     kv_keypoint_candidate** out, uint32_t* count, kv_alloc_fn alloc);

extern const kv_detector_ops kv_detector_ops_circles;        // blurred, circles, tensor
extern const kv_detector_ops kv_detector_ops_fast;           // plain, fast, tensor
extern const kv_detector_ops kv_detector_ops_fast_blurred;   // blurred, fast, tensor
extern const kv_detector_ops kv_detector_ops_intensity;      // blurred, intensity, tensor
extern const kv_detector_ops kv_detector_ops_extremum;       // blurred, extremum, tensor

// Runs the object's pipeline with its detect and orient operations.
kv_status kv_detector_create(const kv_detector_ops* ops, const kv_context* context, const uint8_t* pixels,
                             uint32_t rows, uint32_t columns, kv_keypoint_candidate** out, uint32_t* count,
                             kv_alloc_fn alloc = nullptr);

// Detector entries.
kv_status kv_detector_create_circles(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                     uint32_t columns, kv_keypoint_candidate** out, uint32_t* count);
kv_status kv_detector_create_fast(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                  uint32_t columns, kv_keypoint_candidate** out, uint32_t* count);
kv_status kv_detector_create_fast_blurred(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                          uint32_t columns, kv_keypoint_candidate** out, uint32_t* count);
kv_status kv_detector_create_intensity(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                       uint32_t columns, kv_keypoint_candidate** out, uint32_t* count);
kv_status kv_detector_create_extremum(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                      uint32_t columns, kv_keypoint_candidate** out, uint32_t* count);
// Corner detectors of strictness level 2, 0 and 1.
kv_status kv_detector_detect_corner(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                    uint32_t columns, kv_keypoint_candidate** out, uint32_t* count);
kv_status kv_detector_detect_corner_l0(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                       uint32_t columns, kv_keypoint_candidate** out, uint32_t* count);
kv_status kv_detector_detect_corner_l1(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                       uint32_t columns, kv_keypoint_candidate** out, uint32_t* count);

// Detect operations (kv_detector_circles.cpp, kv_detector_intensity.cpp).
// FAST-circle: FAST score on C1, or the circle score with 2 or 3 circles.
kv_status kv_detector_detect_circles(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                     uint32_t columns, uint8_t* response);
// FAST-response: the extremum score, below 32 raised to the circle score / 8.
kv_status kv_detector_detect_fast(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                  uint32_t columns, uint8_t* response);
kv_status kv_detector_detect_extremum(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                      uint32_t columns, uint8_t* response);
// The two above by a chosen road, for the equality tests: the row pass the
// processor runs, its baseline build whatever the processor, or the plain
// pixel-by-pixel score from the C1 tests. All three give the same response.
enum kv_circle_road { KV_CIRCLE_ROAD_CHOSEN, KV_CIRCLE_ROAD_BASELINE, KV_CIRCLE_ROAD_PLAIN };
kv_status kv_detector_detect_circles_road(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                          uint32_t columns, uint8_t* response, kv_circle_road road);
kv_status kv_detector_detect_fast_road(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                       uint32_t columns, uint8_t* response, kv_circle_road road);
kv_status kv_detector_detect_intensity(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                       uint32_t columns, uint8_t* response);

// Collection: keeps the 3x3 maxima of the response map (in place, plateaus
// thinned to their lowest-rightmost pixel) inside the border and makes each
// a candidate {x, y, angle 0, attr = response, class on pixels, flag 0};
// with ignore_valley class-1 maxima are left out. 9 when memory runs out.
kv_status kv_keypoints_collect(const uint8_t* pixels, uint8_t* response, uint32_t rows, uint32_t columns,
                               uint32_t border, int ignore_valley, kv_keypoint_candidate** out,
                               uint32_t* count, kv_alloc_fn alloc = nullptr);

// Class of the point (x, y): n = pixels of its 3x3 window (clipped) at or
// above the truncated mean of its 11x11 window (clipped); 1 (valley) for
// n >= 8, 2 (ridge) for n <= 1, 3 (mixed) otherwise.
uint8_t kv_keypoint_classify(const uint8_t* pixels, uint32_t rows, uint32_t columns, uint32_t x, uint32_t y);
// The same, window sums pixel by pixel: the reference of the equality test.
uint8_t kv_keypoint_classify_plain(const uint8_t* pixels, uint32_t rows, uint32_t columns, uint32_t x, uint32_t y);

// Corner response (smaller eigenvalue of the smoothed structure tensor of a
// twice-smoothed copy), for 2 <= y < rows - 2 and 2 <= x < columns - 2,
// zero elsewhere. smoothed (rows x columns) receives the twice-smoothed
// copy when given. 9 when memory runs out.
kv_status kv_corner_response(const uint8_t* pixels, uint32_t rows, uint32_t columns, int16_t* response,
                             uint8_t* smoothed, kv_alloc_fn alloc = nullptr);

// The strict local maxima of a corner response over 4 <= y < rows - 4,
// 4 <= x < columns - 4, strongest first: at level 0 above the four direct
// neighbours, at level 1 also above the diagonal ones, at level 2 also above
// every other point of the disc dx^2 + dy^2 <= 13. Candidates {x, y, angle 0,
// attr = (response / 16) mod 256, class on pixels, flag 0}. 9 when memory
// runs out (no candidates then). Note the argument order: columns, rows.
kv_status kv_select_local_maxima(const uint8_t* pixels, const int16_t* response, uint32_t columns,
                                 uint32_t rows, int level, kv_keypoint_candidate** out, uint32_t* count,
                                 kv_alloc_fn alloc = nullptr);

// The corner detector of a level with its work memory from alloc.
kv_status kv_corner_detect(const uint8_t* pixels, uint32_t rows, uint32_t columns, int level,
                           kv_keypoint_candidate** out, uint32_t* count, kv_alloc_fn alloc = nullptr);

#endif

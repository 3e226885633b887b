// The keypoint verifier's alignment engines. From two keypoint template
// bodies (type 79) they find the rigid transform that carries the reference
// keypoints onto the probe keypoints by random consensus over descriptor-
// matched pairs, refine it by least squares, measure how the two frames
// overlap and return one score. All integer arithmetic; the random
// generator is seeded from the matched keypoints, so the same inputs always
// give the same transform and score.
//
// kv_cardo_ransac is the main engine; kv_cardo_ransac_alt differs in its
// candidate search (nearest neighbours of the 64-bit type) and in its
// geometric inlier step.
#ifndef KV_RANSAC_H
#define KV_RANSAC_H

#include <cstdint>

#include "match/keypoint/kv_keypoint_match.h"

// The eleven settings a verify operation hands to an engine.
struct kv_ransac_settings {
    int32_t ignore_valley;       // drop class-1 keypoints when parsing
    int32_t alignment_inliers;   // 0: inliers among the candidates; else the geometric search
    int32_t keypoint_limit;      // keep the strongest this many (0: all)
    int32_t iterations;          // bound on accepted hypotheses (0: none)
    int32_t descriptor_mask;     // descriptor type ids compared
    int32_t descriptor_bits;     // bits compared (0: the type's length)
    int32_t reduced_score;       // score from mutual pairs of agreeing orientation
    int32_t invert_invariant;    // polarity-invariant candidate search
    int32_t forced_distance;     // d > 0: inlier threshold d^2 instead of the table
    int32_t weighted;            // 1: inliers weigh by their closeness
    int32_t angle_spread;        // reject samples whose orientation spreads differ this much
};

// Squared pixel threshold of an inlier from the smaller keypoint count.
int32_t kv_ransac_inlier_threshold(int32_t ref_count, int32_t probe_count);

// The threshold of a call: the forced distance squared when one is set,
// else the table's.
int32_t kv_ransac_threshold(const kv_ransac_settings* settings, int32_t ref_count, int32_t probe_count);

// Tries limit L (0: none) and draws limit D of the consensus over n pairs.
void kv_ransac_bounds(uint32_t n, int32_t iterations, uint32_t* tries, uint32_t* draws);

// Keeps, in order, the pairs whose distance is at most the truncated mean;
// returns their number (n > 0 keeps at least one).
uint32_t kv_pairs_below_mean(const kv_keypoint_pair* pairs, uint32_t n, kv_keypoint_pair* out);

// A pair of pairs for a hypothesis: the two reference keypoints and the two
// probe keypoints. 1 when it may form a hypothesis: both spans longer than
// 15 (squared), squared lengths within 99 of each other, and orientation
// spreads differing by less than spread_limit.
struct kv_ransac_sample {
    int32_t ax1, ay1, ax2, ay2;  // reference keypoints
    int32_t bx1, by1, bx2, by2;  // probe keypoints
    uint8_t aa1, aa2, ba1, ba2;  // their byte angles
};
int kv_ransac_sample_usable(const kv_ransac_sample* s, int32_t spread_limit);
// The hypothesis of a usable sample: the rotation between the two spans and
// the mean of the two translations.
kv_rigid_q14 kv_ransac_hypothesis(const kv_ransac_sample* s);

// A point pair of the consensus: reference and probe positions and whether
// neither keypoint is flagged.
struct kv_ransac_point {
    int32_t x1, y1, x2, y2;
    int32_t usable;
};
// Support of a hypothesis: pairs it maps within thr2 (flagged ones not
// counted near the identity), each counting 1, or thr2 + 1 - d2 weighted.
int64_t kv_ransac_count_inliers(const kv_ransac_point* points, uint32_t n, const kv_rigid_q14* h, int32_t thr2,
                                int weighted);

// The points as columns (the consensus's own layout), probe coordinates
// x2, y2 within 0..65535 as keypoints have them.
struct kv_ransac_columns {
    const int32_t* x1;
    const int32_t* y1;
    const int32_t* x2;
    const int32_t* y2;
    const int32_t* usable;
};
// kv_ransac_count_inliers over columns, for a hypothesis that only matters
// when its support passes `best`: the support when it does; when it cannot,
// the count may stop early and the answer is some value not above `best`.
// INT64_MIN counts every point.
int64_t kv_ransac_count_inliers_columns(const kv_ransac_columns* points, uint32_t n, const kv_rigid_q14* h,
                                        int32_t thr2, int weighted, int64_t best);
// The same in the baseline's loop whatever the processor, for the tests.
int64_t kv_ransac_count_inliers_columns_baseline(const kv_ransac_columns* points, uint32_t n, const kv_rigid_q14* h,
                                                 int32_t thr2, int weighted, int64_t best);

// Random consensus over the n filtered pairs, starting from *t; *t becomes
// the best hypothesis. 9 when memory runs out (t unchanged).
kv_status kv_ransac_iterate(const kv_keypoint_set* ref, const kv_keypoint_set* probe, const kv_keypoint_pair* pairs,
                            uint32_t n, int32_t iterations, int32_t thr2, int32_t weighted, int32_t spread_limit,
                            kv_rigid_q14* t, kv_alloc_fn alloc = nullptr);
// The length tests of kv_ransac_sample_usable on m (1..8) draws, eight
// entries each in i1 and i2 (those past m index row 0), over rows of six
// words {x1, y1, x2, y2, angle 1, angle 2} with positions in 0..65535: bit k
// set when draw k passes. vector 0 asks for the baseline's loop; otherwise
// the processor's form (eight draws at once with AVX2) where there is one.
uint32_t kv_ransac_draw_lengths(const int32_t* rows, const uint32_t* i1, const uint32_t* i2, uint32_t m,
                                int vector);
// The same with the draws' length tests in the baseline's loop whatever the
// processor, for the tests.
kv_status kv_ransac_iterate_baseline(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                     const kv_keypoint_pair* pairs, uint32_t n, int32_t iterations,
                                     int32_t thr2, int32_t weighted, int32_t spread_limit, kv_rigid_q14* t,
                                     kv_alloc_fn alloc = nullptr);
// kv_ransac_iterate as first written (each draw through kv_random_u20 and a
// sample record): the reference of the equality tests.
kv_status kv_ransac_iterate_plain(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                  const kv_keypoint_pair* pairs, uint32_t n, int32_t iterations, int32_t thr2,
                                  int32_t weighted, int32_t spread_limit, kv_rigid_q14* t,
                                  kv_alloc_fn alloc = nullptr);

// Candidate pairs that the transform maps within thr2, appended in order;
// with d2_out (room for n) their squared distances. Fills the first three
// statistics; *weighted_sum = sum of thr2 + 1 - d2 when weighted, else 0.
uint32_t kv_ransac_collect_inliers(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                   const kv_keypoint_pair* pairs, uint32_t n, const kv_rigid_q14* t, int32_t thr2,
                                   int weighted, kv_keypoint_pair* out, int32_t* weighted_sum,
                                   kv_alignment_stats* stats);

// Least-squares rigid fit of k >= 6 inliers; *t is replaced.
void kv_ransac_refit(const kv_keypoint_set* ref, const kv_keypoint_set* probe, const kv_keypoint_pair* inliers,
                     uint32_t k, kv_rigid_q14* t);

// Statistics 3 to 5: keypoints of each set inside the other's frame, and the
// share of the reference frame covered by the probe frame.
kv_status kv_alignment_overlap(const kv_keypoint_set* ref, const kv_keypoint_set* probe, const kv_rigid_q14* t,
                               int32_t thr2, kv_alignment_stats* stats);

// Percentage of the 8 x 8 cells of the frame holding a keypoint; 100 when the
// counters cannot be allocated, 0 for a frame narrower or lower than 8. A
// cell's keypoints are counted in a byte, so 256 of them (or any multiple)
// leave it empty. Its memory stays within 64 KB or 4 bytes a keypoint
// whatever frame the set declares; the plain form counts in one byte per
// cell of the frame, kept as the reference of the tests.
int32_t kv_keypoint_density_percent(const kv_keypoint_set* set, kv_alloc_fn alloc = nullptr);
int32_t kv_keypoint_density_percent_plain(const kv_keypoint_set* set, kv_alloc_fn alloc = nullptr);
// Nominal keypoint count of an area: area / 25, at most 350.
int32_t kv_cardo_area_keypoints(int64_t area);

// Final scores; 0 without inliers or when the norm is 0.
uint16_t kv_ransac_score(uint32_t k, const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                         const kv_alignment_stats* stats, int32_t weighted_sum);
uint16_t kv_ransac_score_reduced(const kv_keypoint_pair* inliers, uint32_t k, const kv_keypoint_set* ref,
                                 const kv_keypoint_set* probe, const kv_alignment_stats* stats,
                                 const kv_rigid_q14* t);

// The engines. scores needs room for one score; *count becomes 1 on
// success. *t holds the first hypothesis and receives the result; it is
// left as it was on failure. Statuses: the parser's, 13 (a type of the mask
// missing from a set, an empty or unusable mask, descriptor bits the types
// refuse, polarity inversion with a type that has none, no candidate pair;
// the second engine also any mask other than 16), 9 when memory runs out,
// 2 for a missing argument.
kv_status kv_cardo_ransac(const uint8_t* ref_body, uint32_t ref_size, const uint8_t* probe_body, uint32_t probe_size,
                          const kv_ransac_settings* settings, uint16_t* scores, uint8_t* count, kv_rigid_q14* t,
                          kv_alloc_fn alloc = nullptr);
kv_status kv_cardo_ransac_alt(const uint8_t* ref_body, uint32_t ref_size, const uint8_t* probe_body,
                              uint32_t probe_size, const kv_ransac_settings* settings, uint16_t* scores,
                              uint8_t* count, kv_rigid_q14* t, kv_alloc_fn alloc = nullptr);

// The engines on keypoint sets already parsed with the settings'
// ignore_valley and keypoint_limit (what the engines above do first with
// the bodies); the same statuses after parsing, 2 for a missing set.
// probe_grid: the probe set's kept cell lists for the geometric inliers
// (kv_keypoint_grid_create), or null to build them per call.
kv_status kv_cardo_ransac_sets(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                               const kv_ransac_settings* settings, uint16_t* scores, uint8_t* count,
                               kv_rigid_q14* t, kv_alloc_fn alloc = nullptr,
                               const kv_keypoint_grid* probe_grid = nullptr);
kv_status kv_cardo_ransac_alt_sets(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                   const kv_ransac_settings* settings, uint16_t* scores, uint8_t* count,
                                   kv_rigid_q14* t, kv_alloc_fn alloc = nullptr,
                                   const kv_keypoint_grid* probe_grid = nullptr);

#endif

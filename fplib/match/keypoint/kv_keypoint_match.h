// Keypoint-to-keypoint machinery of the keypoint verifier: the working rigid
// transform and its point mappings, the rule of which keypoint classes may be
// compared, the searches for candidate pairs by descriptor distance (plain,
// polarity-invariant, and the nearest-neighbour search of the 64-bit type),
// the search for geometric inliers under a transform, and the histogram
// scores of the pre-alignment verifier.
//
// Candidate tables. A search fills a table of reference count + probe count
// pairs: entry i holds the best probe keypoint found for reference keypoint
// i, entry reference count + j the best reference keypoint for probe
// keypoint j; a distance of 0xFFFF or more means "no partner". Compaction
// keeps the entries that have a partner, reference part first, each part in
// index order, so a pair that is the best match in both directions occurs
// twice; the scores rely on these duplicates. The full table is kept beside
// the compacted list because the inlier search reads each keypoint's own
// entry from it.
//
// Work memory goes through an allocation seam (kv_malloc unless a test
// passes a failing one); every function frees what it took on every path.
#ifndef KV_KEYPOINT_MATCH_H
#define KV_KEYPOINT_MATCH_H

#include <cstdint>

#include "core/kv_kept.h"
#include "core/kv_work_mem.h"
#include "extract/keypoints/descriptors/kv_descriptor_type.h"
#include "extract/keypoints/kv_keypoint.h"

struct kv_keypoint_brief;

// Maps a reference position p onto the probe frame as R p + (dx, dy),
// R = (cos, -sin; sin, cos) in Q14; dx, dy in whole pixels of the keypoint
// frame; the byte angle lives in the low byte of `angle`.
struct kv_rigid_q14 {
    int32_t dx;
    int32_t dy;
    int32_t cos;
    int32_t sin;
    uint32_t angle;
};
static_assert(sizeof(kv_rigid_q14) == 20);

inline constexpr kv_rigid_q14 KV_RIGID_Q14_IDENTITY = {0, 0, 16384, 0, 0};

// {distance, reference index (`first`), probe index (`second`)}: the layout
// of the 64-bit type's nearest-neighbour entries.
using kv_keypoint_pair = kv_nn_entry;
static_assert(sizeof(kv_keypoint_pair) == 8);
inline constexpr uint32_t KV_PAIR_NONE = 0xFFFF;  // this distance or more: no partner

struct kv_alignment_stats {
    uint16_t inliers;
    uint16_t outliers;
    uint16_t mean_residual;    // mean squared residual, 65535 without inliers
    uint16_t ref_overlap;      // reference keypoints inside the probe frame
    uint16_t probe_overlap;    // probe keypoints inside the reference frame
    uint16_t overlap_percent;  // share of the reference frame covered by the probe frame
};

// ---------------------------------------------------------------------------
// Transform
// ---------------------------------------------------------------------------

// Forward and inverse mapping of a point, each coordinate rounded half away
// from zero from its Q14 value. The forward mapping runs once per keypoint
// in the inlier and consensus loops, so it is inline.
inline int32_t kv_round_q14_away(int64_t v)
{
    return v > 0 ? int32_t((v + 8192) >> 14) : int32_t(-((-v + 8192) >> 14));
}
inline void kv_point_transform_q14(const kv_rigid_q14* t, int32_t x, int32_t y, int32_t* x_out, int32_t* y_out)
{
    const int64_t vx = int64_t{t->cos} * x - int64_t{t->sin} * y + int64_t{t->dx} * 16384;
    const int64_t vy = int64_t{t->sin} * x + int64_t{t->cos} * y + int64_t{t->dy} * 16384;
    *x_out = kv_round_q14_away(vx);
    *y_out = kv_round_q14_away(vy);
}
void kv_point_transform_inverse_q14(const kv_rigid_q14* t, int32_t x, int32_t y, int32_t* x_out,
                                    int32_t* y_out);
// 1 when the byte angle lies within 8 of 0.
int kv_transform_angle_small(const kv_rigid_q14* t);
// Near identity: dx^2 + dy^2 <= 16 and a small angle. Near identity the
// keypoints whose flag is set are never counted as matches (a self-match
// through the mask's marks would count for nothing real).
int kv_transform_near_identity(const kv_rigid_q14* t);

// ---------------------------------------------------------------------------
// Classes
// ---------------------------------------------------------------------------

// A reference keypoint of class c may meet a probe keypoint of class k
// (1..7) when they agree above the two lowest bits and share one of them:
// 1 meets 1 and 3, 2 meets 2 and 3, 3 meets 1..3; 5..7 alike; 0, 4 and
// classes above 7 meet nothing.
inline bool kv_keypoint_classes_meet(uint32_t c, uint32_t k)
{
    return k >= 1 && k <= 7 && ((c ^ k) & ~3u) == 0 && (c & k & 3u) != 0;
}

// Index ranges of the classes 1..7 from the set's class counts:
// [start[k], end[k]) with class 1 starting at 0 (class 0 is not counted).
struct kv_class_ranges {
    int32_t start[KV_KEYPOINT_CLASSES];
    int32_t end[KV_KEYPOINT_CLASSES];
};
kv_class_ranges kv_keypoint_class_ranges(const kv_keypoint_set* set);

// ---------------------------------------------------------------------------
// Candidate searches
// ---------------------------------------------------------------------------

// Plain search over the types of the list: table (reference count + probe
// count entries) filled as described above, not compacted. 13 for a type
// without operations or descriptor bits the types refuse, 9 when memory
// runs out.
kv_status kv_keypoint_candidates(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                 const kv_descriptor_list* types, uint32_t bits, kv_keypoint_pair* table,
                                 kv_alloc_fn alloc = nullptr);

// Polarity-invariant search: the probe's descriptors are also compared
// inverted (ridge and valley exchanged; only type 32 has such a form, any
// other type gives 13), and the cheaper of the two passes over the dominant
// class decides the polarity for the rest. Full table as above; *inverted
// 1 when the inverted descriptors won.
kv_status kv_keypoint_correspondences_table(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                            const kv_descriptor_list* types, uint32_t bits,
                                            kv_keypoint_pair* table, int* inverted,
                                            kv_alloc_fn alloc = nullptr);
// The same, compacted into pairs (room for reference count + probe count).
kv_status kv_keypoint_correspondences(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                      const kv_descriptor_type* const* types, int32_t type_count, uint32_t bits,
                                      kv_keypoint_pair* pairs, uint32_t* count, int* inverted,
                                      kv_alloc_fn alloc = nullptr);

// The same two searches through the per-type distance rows only: the plain
// form of the fused row the searches use for a single plain 16-byte type,
// kept as the reference of the equality tests.
kv_status kv_keypoint_candidates_plain(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                       const kv_descriptor_list* types, uint32_t bits, kv_keypoint_pair* table,
                                       kv_alloc_fn alloc = nullptr);
kv_status kv_keypoint_correspondences_table_plain(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                                  const kv_descriptor_list* types, uint32_t bits,
                                                  kv_keypoint_pair* table, int* inverted,
                                                  kv_alloc_fn alloc = nullptr);

// The fused row, as first written: reference descriptor `query` against the
// probe descriptors s..e-1 of `probe` (16-byte stride), the distance being
// the differing bits of the first 8 bytes (half) or of all 16. For each j in
// order: when the distance is below *best it becomes *best and j *best_j;
// when it is below dist[j], it becomes dist[j] and i who[j]. Strict updates:
// the first minimum stays. The reference of kv_keypoint_rows_search.
void kv_keypoint_row_search_baseline(const uint8_t* query, const uint8_t* probe, int32_t s, int32_t e,
                                     int half, int32_t i, int32_t* dist, int32_t* who, uint32_t* best,
                                     uint32_t* best_j);
// One to four rows at once: queries i .. i + rows - 1 (16 bytes apart)
// over the same probe range, best[r] and best_j[r] the minima of row r;
// the same results as the rows of i, i + 1, ... in turn. count is the
// number of descriptors at probe. prepared is null or the probe as
// kv_keypoint_rows_prepare made it (kv_keypoint_rows_prepared_size(count)
// bytes); with it the processor's form reads and writes whole steps of
// eight aligned on multiples of 8, so dist and who then hold count
// rounded up to a multiple of 8 entries (those outside s..e-1 are stored
// back unchanged). kv_keypoint_rows_prepare answers 0 (and writes nothing)
// when the processor's form does not use a prepared probe.
size_t kv_keypoint_rows_prepared_size(int32_t count);
int kv_keypoint_rows_prepare(const uint8_t* probe, int32_t count, uint8_t* out);
void kv_keypoint_rows_search(const uint8_t* query, int rows, const uint8_t* probe, const uint8_t* prepared,
                             int32_t count, int32_t s, int32_t e, int half, int32_t i, int32_t* dist, int32_t* who,
                             uint32_t* best, uint32_t* best_j);
void kv_keypoint_rows_search_baseline(const uint8_t* query, int rows, const uint8_t* probe,
                                      const uint8_t* prepared, int32_t count, int32_t s, int32_t e, int half,
                                      int32_t i, int32_t* dist, int32_t* who, uint32_t* best, uint32_t* best_j);

// Nearest neighbours of the 64-bit type (the mask must be exactly 16, else
// 13). Full table as above.
kv_status kv_keypoint_nn_candidates(const kv_keypoint_set* ref, const kv_keypoint_set* probe, uint32_t mask,
                                    kv_keypoint_pair* table);

// Copies the entries with a partner, in order, to out (which may be the
// table itself); returns their number.
uint32_t kv_keypoint_pairs_compact(const kv_keypoint_pair* table, uint32_t n, kv_keypoint_pair* out);

// ---------------------------------------------------------------------------
// Geometric inliers
// ---------------------------------------------------------------------------

// Pairs of keypoints that the transform brings within 4 pixels of each
// other (squared distance at most 24, the nearest in both directions
// through a 5-pixel grid over the probe frame), tested against their
// descriptor distance: with a candidate table (full, not compacted) a pair
// may not be much worse than the keypoint's own best candidate; without one
// the two classes must be equal. Inliers go to `inliers` (room for
// reference count + probe count pairs) as {descriptor distance, i, j};
// weighted receives the closeness-weighted sum; stats its first three
// fields. 13 for an empty type list or descriptor bits the types refuse, 9
// when a descriptor set or work memory cannot be had.
// probe_grid: the probe's cell lists kept from kv_keypoint_grid_create; used
// only when built from this very probe set, else they are built per call.
struct kv_keypoint_grid;
kv_status kv_alignment_inliers(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                               const kv_keypoint_pair* candidate_table, const kv_rigid_q14* t,
                               const kv_descriptor_list* types, uint32_t bits, int inverted,
                               kv_alignment_stats* stats, kv_keypoint_pair* inliers, uint16_t* count,
                               int32_t* weighted, kv_alloc_fn alloc = nullptr,
                               const kv_keypoint_grid* probe_grid = nullptr);

// The geometric pairs both variants judge: g_table[i] the nearest probe
// keypoint of reference keypoint i under t, g_table[ref count + j] the
// nearest moved reference keypoint of probe keypoint j, as {squared
// distance, i, j} (KV_PAIR_NONE and index 1000 where none is near).
// plain != 0: the form that reads the keypoint records from a grid over
// every cell of the frame (memory after the declared frame), for the tests;
// the other form's memory follows the keypoint count.
// 2 for a missing argument, 9 without work memory.
kv_status kv_alignment_geometric_pairs(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                       const kv_rigid_q14* t, kv_keypoint_pair* g_table, int plain,
                                       kv_alloc_fn alloc = nullptr, const kv_keypoint_grid* probe_grid = nullptr);

// A probe set's cell lists built once (they depend on nothing but the set:
// its frame size and keypoint positions), for every comparison of that set
// while it lives; null without memory (alloc: kv_malloc unless a test
// passes another; the grid is released with kv_free). Only the cells the
// keypoints occupy are stored, so its size follows the keypoint count
// whatever frame the set declares. The set must outlive the grid and stay
// unchanged.
kv_keypoint_grid* kv_keypoint_grid_create(const kv_keypoint_set* probe, kv_alloc_fn alloc = nullptr);
void kv_keypoint_grid_free(kv_keypoint_grid* grid);

// The second engine's variant: same grid search, no class test; the
// descriptor distance is the 64-bit Hamming distance of the pair, accepted
// when d + 3 <= 62 and weighted by it.
kv_status kv_alignment_inliers_64(const kv_keypoint_set* ref, const kv_keypoint_set* probe, const kv_rigid_q14* t,
                                  kv_alignment_stats* stats, kv_keypoint_pair* inliers, uint16_t* count,
                                  int32_t* weighted, kv_alloc_fn alloc = nullptr,
                                  const kv_keypoint_grid* probe_grid = nullptr);

// ---------------------------------------------------------------------------
// Pre-alignment
// ---------------------------------------------------------------------------

// scores[0]: the best intersection of the two sets' angle/attribute
// histograms over the 16 turns of a sixteenth; scores[1]: the intersection
// of their projection counts. count 2, status 0 (2 for a missing argument).
kv_status kv_keypoint_prealign(const kv_keypoint_set* ref, const kv_keypoint_set* probe, uint16_t scores[2],
                               uint8_t* count);
// The same scores with the reference in its brief form (the angles and
// strengths a parse keeps, and its projection counts).
kv_status kv_keypoint_prealign_brief(const kv_keypoint_brief* ref, const kv_keypoint_set* probe,
                                     uint16_t scores[2], uint8_t* count);

#endif

// The cell-grid matcher: compares a reference type-77 body with a probe body
// through their decoded cell grids. It starts from an alignment found by an
// earlier stage, refines it by a bounded local search over rotation and
// translation, and reports 27 raw scores of the best pose with the refined
// alignment.
//
// Units. A pose is (a, t1, t2): a in 1/512 turn (a rotation by a adds a to
// every cell orientation, which holds a doubled angle with 256 to a turn),
// t1 along the probe's columns and t2 along its rows, both in 1/32 cell. The
// pose places the reference grid, rotated about its centre, with its centre
// at the probe grid's centre moved by (t1, t2). The alignment handed in and
// out is a byte angle and a translation in pixels that maps reference image
// positions onto probe image positions.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"
#include "extract/cellgrid/kv_cell_grid.h"

inline constexpr uint8_t KV_CELL_SCORE_COUNT = 27;

// Matcher parameters, eleven signed 16-bit words in this order.
struct kv_cell_match_params {
    int16_t min_dominance;          // both cells need this dominance to enter the final scores
    int16_t coherence_tolerance;
    int16_t strength_tolerance;
    int16_t angle_range;            // search range around the start angle, 1/512 turn
    int16_t translation_bound;      // largest searched distance from the start per axis, 1/32 cell
    int16_t render_size;            // rendered reference side = larger reference side * this / 256
    int16_t min_overlap;            // fewest compared cells for a pose and for scores
    int16_t frequency_tolerance;
    int16_t orientation_tolerance;
    int16_t dominance_tolerance;
    int16_t contrast_tolerance;
};
static_assert(sizeof(kv_cell_match_params) == 22);

// The search's defaults, and the same with angle range and translation
// bound 0 (the start pose only).
extern const kv_cell_match_params kv_cell_match_defaults;
extern const kv_cell_match_params kv_cell_match_variant;

// Alignment read and rewritten by the matcher: byte angle and the
// translation in pixels along the columns (d1) and the rows (d2).
struct kv_cell_alignment {
    uint8_t angle;
    int32_t d1;
    int32_t d2;
};

// The matcher. scores receives the 27 values; count must hold 27 on entry
// and holds 27 again on success; the alignment is read and rewritten. Null
// parameters take the defaults. 13 for missing outputs, a count other than
// 27 or grids of different cell sizes; a decoding failure's status (3
// malformed body, 9 memory); 9 when memory is short. scores and count are
// cleared first; the alignment changes only on success.
kv_status kv_minutiae_match_body(const uint8_t* reference, uint32_t reference_size, const uint8_t* probe,
                                 uint32_t probe_size, uint16_t* scores, uint8_t* count,
                                 kv_cell_alignment* alignment, const kv_cell_match_params* params);

// ---------------------------------------------------------------------------
// Supporting operations
// ---------------------------------------------------------------------------

// A rendered grid: rows x columns entries {orientation, frequency}, each row
// `stride` entries apart (rows padded to a multiple of 8 bytes), with the
// box of the rendered area.
struct kv_cell_render {
    uint8_t* entries;
    uint32_t rows;
    uint32_t columns;
    uint32_t stride;
    int32_t first_row;
    int32_t last_row;
    int32_t first_column;
    int32_t last_column;
};

// Row stride, in entries, of a rendered array with that many columns.
inline uint32_t kv_cell_render_stride(uint32_t columns)
{
    return ((2 * columns + 7) & ~7u) / 2;
}

// Where array entry (i, j) samples the source grid, in 1/4096 cell:
// x = x0 + c j + s i, y = y0 - s j + c i.
struct kv_cell_pose_coeffs {
    int32_t c;
    int32_t s;
    int32_t x0;
    int32_t y0;
};

// Coefficients for an array of array_rows x array_columns placed at pose
// (a, t1, t2) over a grid of grid_rows x grid_columns.
void kv_cell_pose_coefficients(int32_t a, int32_t t1, int32_t t2, uint32_t array_rows, uint32_t array_columns,
                               uint32_t grid_rows, uint32_t grid_columns, kv_cell_pose_coeffs* out);

// Source cell of a position in 1/4096 cell, rounded to whole cells.
inline int32_t kv_cell_round(int32_t v)
{
    return (v + 2048) >> 12;
}

// Renders the grid at the pose into the array (whose rows, columns, stride
// and entries are set): each entry takes the source cell's orientation + a
// (modulo 256) and frequency, or {0, 0} outside the grid. The box becomes
// the whole array.
void kv_cell_grid_render(const kv_cell_grid* grid, int32_t a, int32_t t1, int32_t t2, kv_cell_render* array);

// The 32 most recent renderings of the reference, keyed by (t1 mod 32,
// t2 mod 32, a).
struct kv_cell_render_cache;
// A cache of arrays of side x side entries of the grid (which it borrows);
// null when memory is short.
kv_cell_render_cache* kv_cell_render_cache_create(const kv_cell_grid* grid, uint32_t side);
void kv_cell_render_cache_free(kv_cell_render_cache* cache);
// The reference rendered at the pose's fractions and angle.
const kv_cell_render* kv_cell_render_cache_get(kv_cell_render_cache* cache, int32_t a, int32_t t1, int32_t t2);
void kv_cell_render_cache_counters(const kv_cell_render_cache* cache, uint32_t* hits, uint32_t* misses);

// The last 16 poses evaluated, as differences from the start pose.
struct kv_cell_pose_ring {
    int32_t pose[16][3];
    uint32_t filled;
    uint32_t next;
};
// 1 when the pose (differences from the start) is in the ring; otherwise it
// enters the ring and 0 is returned.
int kv_cell_pose_seen(kv_cell_pose_ring* ring, int32_t da, int32_t dt1, int32_t dt2);

// Score of the pose whose reference rendering is q, against the probe
// rendered at the identity: pairs of entries with non-zero frequencies in
// the overlap, each adding max(0, 21 - dO) * max(0, 21 - dF). Writes the
// pair count.
uint32_t kv_cell_pose_score(const kv_cell_render* q, const kv_cell_render* probe, int32_t t1, int32_t t2,
                            uint32_t* count);

// What the pose scores add up over the compared pairs of cells: their
// count, the sums of the pair terms and the histograms of orientations and
// differences.
struct kv_cell_score_sums {
    uint32_t n = 0;
    uint64_t s_of = 0, s_o_f = 0, d_fo = 0, s_o = 0, s_f = 0, s_d = 0, s_c = 0, s_e = 0, s_k = 0;
    uint64_t k_k = 0, d_d = 0, e_e = 0, c_c = 0;
    uint32_t hist_probe[32] = {}, hist_ref[32] = {}, hist_df[22] = {}, hist_do[22] = {}, hist_of[22] = {};
};

// The 27 scores from the sums of a pose (scores already cleared): nothing
// is written below the minimum overlap.
void kv_cell_scores_from_sums(const kv_cell_score_sums& sums, const kv_cell_match_params* params,
                              uint16_t* scores);

// The 27 scores of the pose (a, t1, t2) of the reference over the probe.
void kv_cell_pose_scores(const kv_cell_grid* reference, const kv_cell_grid* probe, int32_t a, int32_t t1,
                         int32_t t2, const kv_cell_match_params* params, uint16_t* scores);

// 1000 * log2(p / 1000) for a share p of 0..1000 per mille on the cell
// grid's own knots, round(1000 * log2(p / 1000)) exactly (-9966 ... -152 at
// 900, 0), interpolated as kv_log2_permille does.
int32_t kv_cell_log2_permille(int32_t p);
// Entropy of a histogram of `bins` bins taken in runs of `group` bins (0
// counts as 1), in hundredths of a bit, on the cell grid's knots
// (kv_histogram_entropy_grouped); at most 65535.
uint16_t kv_cell_grid_entropy(const uint32_t* histogram, uint32_t bins, uint32_t group);
// Median of a 22-bin histogram in 1/16 bin; 0 for an empty one.
uint16_t kv_cell_histogram_median(const uint32_t* histogram);

// The probe side of the matcher, kept from one comparison to the next: the
// decoded grid and its rendering at the identity, which depend on the probe's
// body alone (render.entries is null until the first match with a search
// makes it).
struct kv_cell_probe {
    kv_cell_grid* grid;
    kv_cell_render render;
};

// Decodes a probe body into a new prepared probe (free it with
// kv_cell_probe_free); the decoder's statuses, 9 when memory is short. *probe
// is written only on success.
kv_status kv_cell_probe_prepare(const uint8_t* body, uint32_t size, kv_cell_probe** probe);
void kv_cell_probe_free(kv_cell_probe* probe);

// The matcher on a decoded reference and a prepared probe, as
// kv_minutiae_match_body after decoding both bodies (13 also for a missing
// grid); the probe's rendering is made here when a search needs it and it is
// missing.
kv_status kv_minutiae_match_prepared(const kv_cell_grid* reference, kv_cell_probe* probe, uint16_t* scores,
                                     uint8_t* count, kv_cell_alignment* alignment,
                                     const kv_cell_match_params* params);

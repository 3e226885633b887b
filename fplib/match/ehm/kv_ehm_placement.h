// Pieces shared by the placement scoring and the statistics of the record
// matcher: the window of probe cells a placement compares, the score of a
// sum of agreements, and the sums behind the statistics block.
#pragma once

#include <cstdint>

#include "match/ehm/kv_ehm_match.h"

// Probe cells [first_row, end_row) x [first_column, end_column) compared at
// one placement; the reference partner of probe cell (x, y) is (x - c, y - t).
struct kv_ehm_window {
    int32_t first_row;
    int32_t end_row;
    int32_t first_column;
    int32_t end_column;
};

// The overlap of the two grids at (c, t), in probe cells; its area.
uint32_t kv_ehm_overlap(uint32_t probe_columns, uint32_t probe_rows, uint32_t w, uint32_t h, int32_t c, int32_t t,
                        kv_ehm_window* window);

// Narrows an overlap to the rows spanned by both boxes and, for mode 0, to
// their columns too. False when the boxes' modes differ or nothing is left.
bool kv_ehm_narrow(const kv_grid_box* probe_box, const kv_grid_box* reference_box, int32_t c, int32_t t,
                   kv_ehm_window* window);

// Agreement of two valid cells: w0 = max(0, 21 - |d0|) with d0 the
// orientation difference as a signed byte, w1 = max(0, 21 - |d1|).
constexpr int32_t kv_ehm_orientation_delta(uint8_t probe, uint8_t reference)
{
    return static_cast<int8_t>(static_cast<uint8_t>(probe - reference));
}
constexpr uint32_t kv_ehm_weight(int32_t d)
{
    const int32_t a = d < 0 ? -d : d;
    return a < 21 ? static_cast<uint32_t>(21 - a) : 0u;
}

// Placement score from the sum S of w0 * w1 over n sampled pairs, with
// estimate the pair count the factor uses (n itself without subsampling).
uint32_t kv_ehm_placement_score(uint32_t sum, uint32_t n, uint32_t estimate, uint32_t k);

// Everything the statistics block is made of, summed over the valid cell
// pairs of one placement.
struct kv_ehm_sums {
    uint32_t n;
    uint32_t agreement;        // sum of w0 * w1
    uint32_t weights;          // sum of w0 + w1
    uint32_t deviation_product;// sum of |d0| * |d1|
    uint32_t deviation0;       // sum of |d0|
    uint32_t deviation1;       // sum of |d1|
    uint32_t probe_orientation[32];
    uint32_t reference_orientation[32];
    uint32_t w1[22];
    uint32_t w0[22];
    uint32_t product[22];      // (w0 * w1) / 21
};

// Clears the sums and adds every valid pair of the window.
void kv_ehm_collect(const uint8_t* probe, uint32_t probe_columns, const uint8_t* reference, uint32_t w, int32_t c,
                    int32_t t, const kv_ehm_window& window, kv_ehm_sums* sums);

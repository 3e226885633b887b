// The record matcher: compares a reference compact cell record (A) with a
// probe record (B). It resamples the reference grid into probe-sized cells,
// searches the rotation and shift under which it agrees best with the probe
// grid, refines the placement down to a third of a cell, and reports a score,
// sixteen statistics of the best placement, a decision at a level and the
// alignment. Integer arithmetic only; no memory beyond the caller's work area.
//
// Rotations r count 512 to a full turn (the unit of cell orientations, which
// cover a half turn in 256): a rotation adds r to every orientation modulo
// 256 and turns positions by r * 128 in 65536 units. Alignments are byte
// angles (256 to a turn), that is r / 2.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"

// Options of kv_ehm_record_match (a bit set).
inline constexpr uint32_t KV_EHM_OPT_USE_ALIGNMENT = 0x1;   // evaluate the given alignment, no search
inline constexpr uint32_t KV_EHM_OPT_SQUARE = 0x2;          // square working grid, boxes narrow rows only
inline constexpr uint32_t KV_EHM_OPT_ALL_ROTATIONS = 0x4;   // 24 rotation candidates, second threshold table
inline constexpr uint32_t KV_EHM_OPT_STATISTICS = 0x8;      // fill the statistics block
inline constexpr uint32_t KV_EHM_OPT_RAW_SCORE = 0x10;      // report the score without the flag-byte scaling
inline constexpr uint32_t KV_EHM_OPT_WIDE_FINE = 0x20;      // fine stage searches +-2 instead of +-1
inline constexpr uint32_t KV_EHM_OPT_NO_SUBSAMPLE = 0x40;   // always visit every cell of a placement
inline constexpr uint32_t KV_EHM_OPT_LOW_LATENCY = 0x100;   // stricter rotation gates

// Statistics block: nineteen 16-bit words. The caller sets word 1 to 18 and
// word 2 to 0; the matcher sets word 2 to 1 when it takes the block and to 17
// when it has filled words 3..18.
inline constexpr int KV_EHM_STATS_WORDS = 19;
inline constexpr uint16_t KV_EHM_STATS_CAPACITY = 18;
inline constexpr uint16_t KV_EHM_STATS_TAKEN = 1;
inline constexpr uint16_t KV_EHM_STATS_FILLED = 17;

inline constexpr int KV_EHM_MAX_LEVEL = 12;
// Decision thresholds by level 0..12; the second table serves option 0x4.
extern const uint16_t kv_ehm_thresholds[2][KV_EHM_MAX_LEVEL + 1];

// The alignment, in and out: byte angle (read modulo 256 on the way in) and
// shift. In: the reference grid's placement over the probe grid in probe
// pixels. Out: the same in pixels at 500 dpi.
struct kv_ehm_alignment {
    int32_t angle;
    int32_t dx;
    int32_t dy;
};

// Bounding box of the valid cells of a grid; empty (area 0) when it holds
// fewer than two valid cells or reaches row 80. The mode (0 or 2) it was
// computed with decides how placements narrow their window: rows and columns
// with 0, rows only with 2.
struct kv_grid_box {
    int32_t first_row;
    int32_t last_row;
    int32_t first_column;
    int32_t last_column;
    uint32_t area;
    int32_t mode;
};

// Work-area size for matching reference A against probe B with these
// options: max(48, 2 W' H') with W' x H' the working grid (of the tripled
// reference when it has a fine grid); 1 when a side is 0; 0 for an invalid
// record or a pair whose working grid would not fit its byte-sized fields.
uint16_t kv_ehm_record_check_pair(const uint8_t* reference, uint32_t reference_length, const uint8_t* probe,
                                  uint32_t probe_length, uint32_t options);

// Matches the reference record against the probe record at a level 0..12.
// decision (0 at level 0, 1 accepted, 2 rejected), the block's word 0 (the
// score) and the alignment are written when given. Status 1 for a level above
// 12, an invalid record, a pair too large for the working grid or a work
// area that is too small; 0 otherwise (also, with nothing found, for grids
// without cells).
kv_status kv_ehm_record_match(void* work, uint32_t work_size, const uint8_t* reference, uint32_t reference_length,
                              const uint8_t* probe, uint32_t probe_length, uint32_t level, uint16_t* block,
                              int32_t* decision, kv_ehm_alignment* alignment, uint32_t options);

// Aspect term q of the probe grid (not empty): (min side * 54) / max side - 3,
// kept within 12..21. The overlap required at 90 degrees is q / (q + 100) of
// the cells of both grids.
int32_t kv_ehm_aspect_term(uint32_t columns, uint32_t rows);

// Resamples the source grid (w x h) into the destination (dw x dh), rotated
// by r, shifted by (ox, oy) in 1/32 of a destination cell and scaled by
// 32 / scale (the reference cell in probe cells, in 1/32). Destination cells
// outside the source are (0, 0).
void kv_ehm_grid_rotate(const uint8_t* source, uint32_t w, uint32_t h, uint8_t* destination, uint32_t dw,
                        uint32_t dh, int32_t r, int32_t ox, int32_t oy, uint32_t scale_x, uint32_t scale_y);

// The box of the grid's valid cells, computed with mode 0 or 2; its area.
uint32_t kv_grid_bounding_box(const uint8_t* cells, uint32_t columns, uint32_t rows, kv_grid_box* box,
                              int32_t mode);

// Scores one placement: reference cell (x, y) lies on probe cell (x + c,
// y + t). Writes the score (0..32767) and the count of cell pairs (the
// estimated count when subsampled) and returns the count.
uint32_t kv_ehm_record_match_stage(const uint8_t* probe, uint32_t probe_columns, uint32_t probe_rows,
                                   const kv_grid_box* probe_box, const uint8_t* reference, uint32_t w, uint32_t h,
                                   const kv_grid_box* reference_box, int32_t c, int32_t t, uint32_t* score,
                                   uint32_t* count, uint32_t min_overlap, int subsample, uint32_t k);

// A piecewise linear 1000 * log2(p / 1000) over the share p in per mille:
// its values at the knots p = 1, 10, 20, 40, 80, 120, 200, 300, ..., 900, 1000.
#define KV_LOG2_KNOTS 15
inline constexpr int32_t kv_log2_knot_shares[KV_LOG2_KNOTS] = {1,   10,  20,  40,  80,  120, 200, 300,
                                                               400, 500, 600, 700, 800, 900, 1000};
struct kv_log2_knots {
    int32_t value[KV_LOG2_KNOTS];
};
// Interpolated linearly within the segment (knot i - 1, knot i] that holds
// p, the first segment serving every p up to 10; divisions truncate toward 0.
int32_t kv_log2_permille(int32_t p, const kv_log2_knots& knots);
// Entropy of a histogram of `bins` bins taken in runs of `group` bins (0
// counts as 1; the last run may be shorter), in hundredths of a bit: each run
// of share p per mille adds (-p * log2(p)) / 10000; at most 65535.
uint32_t kv_histogram_entropy_grouped(const uint32_t* counts, uint32_t bins, uint32_t group,
                                      const kv_log2_knots& knots);
// The same, bin by bin, on the record matcher's knots.
uint32_t kv_histogram_entropy(const uint32_t* counts, int bins);
uint32_t kv_histogram_entropy22(const uint32_t* counts);

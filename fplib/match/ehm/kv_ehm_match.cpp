// The record matcher's search: resampled reference grid, coarse search over
// rotation candidates and shifts, angle refinement, fine and sub-cell stages,
// statistics of the best placement, decision and alignment.
#include <algorithm>
#include <cstdlib>

#include "core/kv_fixed.h"
#include "match/ehm/kv_ehm_match.h"
#include "match/ehm/kv_ehm_placement.h"
#include "match/ehm/kv_ehm_record.h"

// Decision thresholds indexed by level. Row 1 is used with KV_EHM_OPT_ALL_ROTATIONS and row 0
// otherwise, and a score strictly above the entry is accepted. Level 0's entry, 32768, lies above
// the stage's highest score of 32767, so no stage at level 0 ever ends the search early.
const uint16_t kv_ehm_thresholds[2][KV_EHM_MAX_LEVEL + 1] = {
    {32768, 6078, 7050, 8630, 9147, 10137, 10507, 11253, 11523, 12119, 12316, 12669, 12776},
    {32768, 6699, 7536, 8972, 9453, 10385, 10728, 11420, 11698, 12277, 12475, 12843, 12962},
};

namespace {

// Rotation candidates in search order; without the all-rotations option only
// the first three are tried.
constexpr int kCandidates = 24;
// Rotations in 512-to-a-turn units, so each step of about 21 is about 15 degrees and -256 is a
// half turn. Signs alternate so that rotations nearer 0 are tried first.
constexpr int32_t kRotations[kCandidates] = {0,    21,  -21, 43,  -43, 64,  -64, 85,  -85, 107, -107, 128,
                                             -128, 149, -149, 171, -171, 192, -192, 213, -213, 235, -235, -256};
// The default search tries only 0, 21 and -21.
constexpr int kFewRotations = 3;

// Angle refinement offsets of about 5 and 10 degrees around the coarse rotation.
constexpr int32_t kRefineSteps[5] = {0, -7, 7, -14, 14};
constexpr int32_t kFineSteps[3] = {0, -3, 3};
// Offsets in 1/32 of a working cell, so ±16 shifts the reference by half a cell.
constexpr int32_t kSubCellSteps[3] = {0, -16, 16};

// The working grid must stay below this many cells a side: its row length
// and sizes travel in bytes.
constexpr uint32_t kMaxWorkingSide = 128;
// Tripled source grids must still keep each side within a byte.
constexpr uint32_t kMaxGridSide = 255;

// Floor of the work-area size, both as reported by kv_ehm_record_check_pair and as required by the
// matcher.
constexpr uint32_t kMinWork = 48;

// Cells are two bytes each. A cell counts as valid when its second byte is nonzero.
uint32_t count_valid(const uint8_t* cells, uint32_t n)
{
    uint32_t valid = 0;
    for (uint32_t i = 0; i < n; ++i)
        valid += cells[2 * i + 1] != 0;
    return valid;
}

// Cell factor of the placement score.
uint32_t cell_factor(uint32_t probe_cell, uint32_t reference_resolution)
{
    // Adds half of 13 * resolution before dividing by 13, which rounds the result to the nearest
    // whole number. Example: cell 4 at resolution 500 gives (128000 + 3250) / 13 = 10096, then
    // 10096 / 500 = 20.
    return ((probe_cell * 32000 + (13 * reference_resolution) / 2) / 13) / reference_resolution;
}

// Rounds up only for positive b and a greater than -b. Here it only gets positive overlaps and
// widths, e.g. ceil_div(7, 3) = 3.
int32_t ceil_div(int32_t a, int32_t b) { return (a + b - 1) / b; }

// Nearest whole number of a / b (b > 0), halves away from zero.
int64_t round_div(int64_t a, int64_t b)
{
    // Example: round_div(7, 2) = 16 / 4 = 4, and round_div(-5, 2) = -(12 / 4) = -3.
    return a >= 0 ? (2 * a + b) / (2 * b) : -((-2 * a + b) / (2 * b));
}

// The reference grid resampled into probe-sized cells.
struct pair_geometry {
    uint32_t scale;    // reference cell in probe cells, 1/32
    uint32_t w;        // working grid
    uint32_t h;
};

// scale gives the reference cell in probe cells, in 1/32. Example: reference cells of 12 and probe
// cells of 8, both at 500, give 12 * 32 * 500 / 8 / 500 = 48, that is 1.5 probe cells, so 40
// columns become (40 * 48) >> 5 = 60.
pair_geometry working_grid(uint32_t columns, uint32_t rows, const kv_ehm_record_view& a,
                           const kv_ehm_record_view& b, uint32_t options)
{
    pair_geometry g;
    g.scale = ((uint32_t{a.cell_size} * 32 * b.resolution) / b.cell_size) / a.resolution;
    if (options & KV_EHM_OPT_SQUARE) {
        // A square grid takes the longer source side for both sides, so that any rotation stays
        // inside it.
        g.w = g.h = (std::max(columns, rows) * g.scale) >> 5;
    } else {
        g.w = (columns * g.scale) >> 5;
        g.h = (rows * g.scale) >> 5;
    }
    return g;
}

// A pair whose working grids (coarse and, with a fine reference, fine) or
// tripled grids would not fit their byte-sized fields.
bool pair_too_large(const kv_ehm_record_view& a, const kv_ehm_record_view& b, uint32_t options)
{
    const pair_geometry coarse = working_grid(a.columns, a.rows, a, b, options);
    // The coarse working grid must stay under 128 a side.
    if (coarse.w >= kMaxWorkingSide || coarse.h >= kMaxWorkingSide) return true;
    if (a.fine) {
        // A fine reference is resampled from its tripled grid, so its working grid is checked as
        // well.
        const pair_geometry fine = working_grid(3u * a.columns, 3u * a.rows, a, b, options);
        if (fine.w >= kMaxWorkingSide || fine.h >= kMaxWorkingSide) return true;
        if (3u * a.columns > kMaxGridSide || 3u * a.rows > kMaxGridSide) return true;
    }
    // The probe's fine grid is only used when both records have one.
    if (a.fine && b.fine && (3u * b.columns > kMaxGridSide || 3u * b.rows > kMaxGridSide)) return true;
    return false;
}

// One candidate placement. r is the rotation in 512 units. Reference cell (x, y) lies on probe
// cell (x + c, y + t). fx and fy are the sub-cell shift, in 1/32 of a cell, that is passed to
// rotate.
struct placement {
    uint32_t score;
    int32_t r;
    int32_t c;
    int32_t t;
    int32_t fx;
    int32_t fy;
};

// Everything one match works with. The grids switch to the fine ones in the
// fine stage.
struct matcher {
    // Probe.
    const uint8_t* probe;
    int32_t pw;
    int32_t ph;
    // Probe cell size in probe pixels. The alignment is converted with it, and the fine stage
    // divides it by 3.
    uint32_t probe_cell;
    uint16_t probe_resolution;
    kv_grid_box probe_box;
    // Reference source grid and its working grid.
    const uint8_t* source;
    uint32_t sw;
    uint32_t sh;
    // The working grid lives in the caller's work area. Each rotate overwrites it, so it always
    // holds the last placement tried.
    uint8_t* grid;
    int32_t w;
    int32_t h;
    uint32_t scale;
    kv_grid_box box;
    // Cell factor handed to each scoring call. The fine stage recomputes it.
    uint32_t k;

    void rotate(int32_t r, int32_t ox, int32_t oy)
    {
        kv_ehm_grid_rotate(source, sw, sh, grid, static_cast<uint32_t>(w), static_cast<uint32_t>(h), r, ox, oy,
                           scale, scale);
    }
    // Rotates the reference and computes its box with the probe box's mode;
    // false when the box is empty.
    bool place(int32_t r, int32_t ox, int32_t oy)
    {
        rotate(r, ox, oy);
        return kv_grid_bounding_box(grid, static_cast<uint32_t>(w), static_cast<uint32_t>(h), &box,
                                    probe_box.mode) != 0;
    }
    // Only the score is kept; the pair count the stage writes is dropped. Placements overlapping
    // fewer than min_overlap pairs are left to the stage to handle.
    uint32_t score(int32_t c, int32_t t, uint32_t min_overlap, int subsample) const
    {
        uint32_t s;
        uint32_t n;
        kv_ehm_record_match_stage(probe, static_cast<uint32_t>(pw), static_cast<uint32_t>(ph), &probe_box, grid,
                                  static_cast<uint32_t>(w), static_cast<uint32_t>(h), &box, c, t, &s, &n,
                                  min_overlap, subsample, k);
        return s;
    }
    void compute_probe_box(int32_t mode)
    {
        kv_grid_bounding_box(probe, static_cast<uint32_t>(pw), static_cast<uint32_t>(ph), &probe_box, mode);
    }
};

// Summary gate: how far the two ridge-curvature summaries disagree under
// rotation r, in percent of their tolerances (two terms).
int32_t summary_distance(const uint8_t* a, const uint8_t* b, int32_t r)
{
    // Bytes 3 and 1 of each summary are summed into the tolerances. A zero sum becomes 1 so that
    // the divisions below stay defined.
    int32_t tol_global = a[3] + b[3];
    int32_t tol_direction = a[1] + b[1];
    if (tol_global == 0) tol_global = 1;
    if (tol_direction == 0) tol_direction = 1;
    const int32_t global = std::abs(int32_t{a[2]} - int32_t{b[2]});
    // r / 2 turns the rotation into byte-angle units, and the difference wraps as a signed byte.
    // Example: 10 - 250 = -240 wraps to 16. With a global difference of 5 over a tolerance of 10
    // and a direction of 16 over 32, the distance is 50 + 50 = 100.
    const int32_t direction = std::abs(int32_t{static_cast<int8_t>(static_cast<uint8_t>(a[0] - b[0] + r / 2))});
    return (global * 100) / tol_global + (direction * 100) / tol_direction;
}

// Ties go to the lowest bin, and an all-zero histogram gives 0.
uint32_t most_frequent(const uint32_t* counts, int bins)
{
    int best = 0;
    for (int i = 1; i < bins; ++i)
        if (counts[i] > counts[best]) best = i;
    return static_cast<uint32_t>(best);
}

// Computes isqrt(|e1 - e2| * 65536 / (e1 + e2 + 1)). Example: e1 = 300 and e2 = 100 give
// isqrt(13107200 / 401) = isqrt(32686), about 180.
uint16_t entropy_spread(uint32_t e1, uint32_t e2)
{
    const int32_t d = std::abs(static_cast<int32_t>(e1) - static_cast<int32_t>(e2));
    return static_cast<uint16_t>(
        kv_isqrt(static_cast<uint32_t>((d * 65536) / (static_cast<int32_t>(e1 + e2) + 1))));
}

// Fills words 3..18 from the pairs of the best placement and returns its score.
uint32_t fill_statistics(const matcher& m, const placement& best, uint16_t* block)
{
    // The sums start at zero. If the placement has no overlap, or the boxes leave nothing, no
    // pairs are collected and every statistic is computed from n = 0.
    kv_ehm_sums sums{};
    kv_ehm_window win;
    if (kv_ehm_overlap(static_cast<uint32_t>(m.pw), static_cast<uint32_t>(m.ph), static_cast<uint32_t>(m.w),
                       static_cast<uint32_t>(m.h), best.c, best.t, &win) != 0 &&
        kv_ehm_narrow(&m.probe_box, &m.box, best.c, best.t, &win))
        kv_ehm_collect(m.probe, static_cast<uint32_t>(m.pw), m.grid, static_cast<uint32_t>(m.w), best.c, best.t, win,
                       &sums);

    const uint32_t n = sums.n;
    // Dividing by at least 20 keeps averages over very few pairs small.
    const uint32_t div = std::max<uint32_t>(n, 20);
    block[3] = static_cast<uint16_t>(n);
    block[4] = static_cast<uint16_t>(sums.agreement / div);
    block[5] = static_cast<uint16_t>(sums.weights / div);
    block[6] = static_cast<uint16_t>(kv_isqrt((sums.deviation_product * 64) / div));
    block[7] = static_cast<uint16_t>(kv_isqrt((sums.deviation0 * 256) / div));
    block[8] = static_cast<uint16_t>(kv_isqrt((sums.deviation1 * 256) / div));

    const uint32_t e1 = kv_histogram_entropy(sums.probe_orientation, 32);
    const uint32_t e2 = kv_histogram_entropy(sums.reference_orientation, 32);
    block[9] = entropy_spread(e1, e2);
    block[10] = static_cast<uint16_t>(std::min(e1, e2));
    uint32_t probe8[8] = {};
    uint32_t reference8[8] = {};
    // Folds the 32 orientation bins into 8 runs of 4 for the coarser entropies.
    for (int i = 0; i < 32; ++i) {
        probe8[i / 4] += sums.probe_orientation[i];
        reference8[i / 4] += sums.reference_orientation[i];
    }
    const uint32_t e1_8 = kv_histogram_entropy(probe8, 8);
    const uint32_t e2_8 = kv_histogram_entropy(reference8, 8);
    block[11] = entropy_spread(e1_8, e2_8);
    block[12] = static_cast<uint16_t>(std::min(e1_8, e2_8));
    block[13] = static_cast<uint16_t>(kv_histogram_entropy22(sums.w1));
    block[14] = static_cast<uint16_t>(kv_histogram_entropy22(sums.w0));
    block[15] = static_cast<uint16_t>(kv_histogram_entropy22(sums.product));
    block[16] = static_cast<uint16_t>(most_frequent(sums.w1, 22));
    block[17] = static_cast<uint16_t>(most_frequent(sums.w0, 22));
    block[18] = static_cast<uint16_t>(most_frequent(sums.product, 22));
    block[2] = KV_EHM_STATS_FILLED;
    // The returned score is recomputed over every pair, with the estimate equal to n, and replaces
    // the search's possibly subsampled score.
    return kv_ehm_placement_score(sums.agreement, n, n, m.k);
}

}  // namespace

int32_t kv_ehm_aspect_term(uint32_t columns, uint32_t rows)
{
    const auto w = static_cast<int32_t>(columns);
    const auto h = static_cast<int32_t>(rows);
    // Example: a 30 x 40 probe gives 1620 / 40 - 3 = 37, which is clamped to 21. A 20 x 60 probe
    // gives 18 - 3 = 15.
    return std::clamp((std::min(w, h) * 54) / std::max(w, h) - 3, 12, 21);
}

uint16_t kv_ehm_record_check_pair(const uint8_t* reference, uint32_t reference_length, const uint8_t* probe,
                                  uint32_t probe_length, uint32_t options)
{
    kv_ehm_record_view a;
    kv_ehm_record_view b;
    if (kv_ehm_record_read(reference, reference_length, &a) != KV_OK) return 0;
    if (kv_ehm_record_read(probe, probe_length, &b) != KV_OK) return 0;
    if (pair_too_large(a, b, options)) return 0;
    const uint32_t tripled = a.fine ? 3 : 1;
    const pair_geometry g = working_grid(tripled * a.columns, tripled * a.rows, a, b, options);
    // An empty working grid is reported as 1, which is distinct from 0 for a rejected pair.
    if (g.w == 0 || g.h == 0) return 1;
    // Both sides are below 128, so 2 * w * h is at most 32258 and fits the return type.
    return static_cast<uint16_t>(std::max(kMinWork, 2 * g.w * g.h));
}

kv_status kv_ehm_record_match(void* work, uint32_t work_size, const uint8_t* reference, uint32_t reference_length,
                              const uint8_t* probe, uint32_t probe_length, uint32_t level, uint16_t* block,
                              int32_t* decision, kv_ehm_alignment* alignment, uint32_t options)
{
    // Outputs are cleared first, so every early return leaves decision 0 and score 0.
    if (decision) *decision = 0;
    if (block) block[0] = 0;
    if (level > KV_EHM_MAX_LEVEL) return KV_EHM_INVALID;
    const uint32_t threshold = kv_ehm_thresholds[(options & KV_EHM_OPT_ALL_ROTATIONS) ? 1 : 0][level];
    const int candidates = (options & KV_EHM_OPT_ALL_ROTATIONS) ? kCandidates : kFewRotations;

    kv_ehm_record_view a;
    kv_ehm_record_view b;
    kv_status status = kv_ehm_record_read(reference, reference_length, &a);
    if (status != KV_OK) return status;
    status = kv_ehm_record_read(probe, probe_length, &b);
    if (status != KV_OK) return status;
    // An empty reference finds nothing, but it is not an error.
    if (a.columns == 0 || a.rows == 0) return KV_OK;

    // Working grid and work area.
    if (pair_too_large(a, b, options)) return KV_EHM_INVALID;
    const pair_geometry g = working_grid(a.columns, a.rows, a, b, options);
    uint32_t need = std::max(kMinWork, 2 * g.w * g.h);
    // The fine stage triples both working sides, which needs 9 times the coarse area.
    if (a.fine) need = std::max(need, std::max(kMinWork, 18 * g.w * g.h));
    if (!work || work_size < need) return KV_EHM_INVALID;

    // The block is used only when the caller announced its capacity and left word 2 at 0. Marking
    // it taken keeps a second match on the same block from using it.
    const bool statistics = block && (options & KV_EHM_OPT_STATISTICS) && block[1] == KV_EHM_STATS_CAPACITY &&
                            block[2] == 0;
    if (statistics) block[2] = KV_EHM_STATS_TAKEN;

    const uint32_t cells_a = uint32_t{a.columns} * a.rows;
    const uint32_t cells_b = uint32_t{b.columns} * b.rows;
    const uint32_t n_a = count_valid(a.coarse, cells_a);
    // Valid reference cells converted to probe-cell area: scale is in 1/32, so its square is
    // divided by 1024. Example: 100 cells at scale 48 give 100 * 2304 / 1024 = 225.
    const auto area_a = static_cast<uint16_t>((uint64_t{n_a} * g.scale * g.scale) / 1024);
    if (cells_b == 0) return KV_OK;
    const uint32_t n_b = count_valid(b.coarse, cells_b);
    if (area_a == 0 || n_b == 0) return KV_OK;

    // Minimum overlaps: m0 at 0 and 180 degrees, m90 at 90 degrees, between
    // them linearly by the rotation.
    const int32_t total = int32_t{area_a} + static_cast<int32_t>(n_b);
    // Example: total 600 gives m0 = 12600 / 121 = 104. For m90, q = 21 gives 21 * 600 / 121 = 104
    // and q = 12 gives 64, so m90 never exceeds m0.
    const int32_t m0 = (21 * total) / 121;
    const int32_t wb = b.columns;
    const int32_t hb = b.rows;
    const int32_t q = kv_ehm_aspect_term(b.columns, b.rows);
    const int32_t m90 = (q * total) / (q + 100);
    // The coarse shifts are visited every second cell for small references and every third
    // otherwise.
    const int32_t step = area_a < 169 ? 2 : 3;
    // Subsampling applies only when both sides hold at least 169 cells, and never with
    // KV_EHM_OPT_NO_SUBSAMPLE.
    const int subsample = !(options & KV_EHM_OPT_NO_SUBSAMPLE) && area_a >= 169 && n_b >= 169;

    matcher m{};
    m.probe = b.coarse;
    m.pw = wb;
    m.ph = hb;
    m.probe_cell = b.cell_size;
    m.probe_resolution = b.resolution;
    m.source = a.coarse;
    m.sw = a.columns;
    m.sh = a.rows;
    m.grid = static_cast<uint8_t*>(work);
    m.w = static_cast<int32_t>(g.w);
    m.h = static_cast<int32_t>(g.h);
    m.scale = g.scale;
    m.k = cell_factor(b.cell_size, a.resolution);

    placement best{0, 0, 0, 0, 0, 0};
    // The overlap required in the later stages. It stays m0 when the search ends before angle
    // refinement.
    int32_t m_best = m0;

    const auto search = [&]() -> void {
        // When the required overlap is 0 or cannot be reached even with full overlap of the
        // narrower grids, no placement is searched. best stays at score 0, but the probe box is
        // still computed for the statistics.
        if (m0 == 0 || m90 == 0 || std::min(m.w, wb) * std::min(m.h, hb) < m0) {
            m.compute_probe_box(0);
            return;
        }
        m.compute_probe_box((options & KV_EHM_OPT_SQUARE) ? 2 : 0);

        // A given alignment is evaluated as it is.
        if ((options & KV_EHM_OPT_USE_ALIGNMENT) && alignment) {
            const int32_t c = static_cast<int32_t>(m.probe_cell);
            // The given shift plus the offset that rotating about the grid centres adds. This
            // inverts the alignment output at the end, apart from its 500 dpi scaling.
            const int32_t angle = alignment->angle & 0xFF;
            const int64_t cr = kv_cos16(angle * 256);
            const int64_t sr = kv_sin16(angle * 256);
            const int64_t x = int64_t{a.columns} * c - 1;
            const int64_t y = int64_t{a.rows} * c - 1;
            const int64_t px = alignment->dx + (cr * x - sr * y - (int64_t{m.w} * c - 1) * 16384) / 32768;
            const int64_t py = alignment->dy + (sr * x + cr * y - (int64_t{m.h} * c - 1) * 16384) / 32768;
            // Splits the pixel shift into whole cells and a remainder in 1/32 cell. Example: cell
            // 8 and px = 21 give column 3 and fx = (-3 * 32) / 8 = -12.
            const int64_t column = round_div(px, c);
            const int64_t row = round_div(py, c);
            // A byte angle is doubled into 512 units.
            best.r = 2 * angle;
            best.fx = static_cast<int32_t>(((px - column * c) * 32) / c);
            best.fy = static_cast<int32_t>(((py - row * c) * 32) / c);
            // Far outside any overlap is as good as anywhere beyond it.
            best.c = static_cast<int32_t>(std::clamp<int64_t>(column, -1024, 1024));
            best.t = static_cast<int32_t>(std::clamp<int64_t>(row, -1024, 1024));
            // With statistics, the score comes from fill_statistics after the search instead.
            if (!statistics) {
                m.place(best.r, best.fx, best.fy);
                best.score = m.score(best.c, best.t, 1, 0);
            }
            return;
        }

        // Coarse search. Rotations are gated by the overlap of the orientation
        // histograms and by the ridge-curvature summaries.
        uint32_t hist_a[KV_EHM_HIST_BINS];
        uint32_t hist_b[KV_EHM_HIST_BINS];
        kv_ehm_orientation_histogram(a.coarse, cells_a, hist_a);
        kv_ehm_orientation_histogram(b.coarse, cells_b, hist_b);
        uint32_t overlap[KV_EHM_HIST_BINS];
        uint32_t overlap_max = 0;
        // overlap[j] is the agreement of the two orientation histograms at bin shift j, as
        // returned by kv_ehm_histogram_overlap.
        for (int j = 0; j < KV_EHM_HIST_BINS; ++j) {
            overlap[j] = kv_ehm_histogram_overlap(hist_a, hist_b, j);
            overlap_max = std::max(overlap_max, overlap[j]);
        }
        const bool low_latency = options & KV_EHM_OPT_LOW_LATENCY;
        // A rotation is dropped when its bin's overlap falls below half the best overlap, or below
        // 5/6 of it under low latency.
        const uint32_t overlap_gate = low_latency ? (overlap_max * 50) / 60 : (overlap_max * 50) / 100;
        const int32_t summary_gate = low_latency ? 90 : 180;
        const bool summaries = a.summary && b.summary;

        const int32_t min_columns = std::min(m.w, wb);
        // The fewest rows that can hold m0 cells at the narrower width. Example: m0 = 104 over 30
        // columns needs 4 rows, so t runs from 4 - h + 1 to hb - 4.
        const int32_t g_rows = ceil_div(m0, min_columns);
        const int32_t t_first = g_rows - m.h + 1;
        const int32_t t_last = hb - g_rows;
        for (int i = 0; i < candidates; ++i) {
            const int32_t r = kRotations[i];
            // Negative rotations are taken modulo 256, as orientations are, before looking up
            // their bin.
            if (overlap[kv_ehm_orientation_bin(static_cast<uint32_t>(r < 0 ? r + 256 : r))] < overlap_gate) continue;
            if (summaries && summary_distance(a.summary, b.summary, r) > summary_gate) continue;
            if (!m.place(r, 0, 0)) continue;
            if (t_first > t_last) continue;
            // The required overlap falls linearly from m0 at r = 0 and ±256 to m90 at ±128.
            // Example: m0 = 104, m90 = 64 and r = 64 give 64 * 40 / 128 + 64 = 84.
            const int32_t m_r = ((std::abs(128 - std::abs(r)) * (m0 - m90)) >> 7) + m90;
            int row_index = 0;
            for (int32_t t = t_first; t <= t_last; t += step, ++row_index) {
                // v is the rows the grids share at shift t, and u is the columns needed to reach
                // m_r over them.
                const int32_t v = std::min({hb - t, m.h + t, std::min(m.h, hb)});
                const int32_t u = ceil_div(m_r, v);
                // The starting column shifts by one each row, so the strided grid of visited
                // shifts is staggered.
                const int32_t phase = (1 + row_index) % step;
                const int32_t c_low = u - m.w;
                const int32_t c_end = wb - u;
                const auto in_columns = [&](int32_t c) { return c >= c_low && c < c_end; };
                const auto in_rows = [&](int32_t row) { return row >= g_rows - m.h && row < hb - g_rows; };
                for (int32_t c = c_low + phase; c <= c_end; c += step) {
                    const uint32_t s = m.score(c, t, static_cast<uint32_t>(m_r), subsample);
                    // Only scores above 80% of the best so far go on to have their four neighbours
                    // tried, which fills in the cells the stride skipped.
                    if (100 * s <= 80 * best.score) continue;
                    if (s > best.score) best = placement{s, r, c, t, 0, 0};
                    const auto try_neighbour = [&](int32_t nc, int32_t nt) {
                        const uint32_t ns = m.score(nc, nt, static_cast<uint32_t>(m_r), subsample);
                        if (ns > best.score) best = placement{ns, r, nc, nt, 0, 0};
                    };
                    if (in_rows(t)) {
                        if (in_columns(c - 1)) try_neighbour(c - 1, t);
                        if (in_columns(c + 1)) try_neighbour(c + 1, t);
                    }
                    if (in_columns(c)) {
                        if (in_rows(t - 1)) try_neighbour(c, t - 1);
                        if (in_rows(t + 1)) try_neighbour(c, t + 1);
                    }
                }
            }
        }

        // Angle refinement around the best of the coarse search.
        const int32_t r_abs = std::abs(best.r);
        // m_best is interpolated from m0 at |r| = 0 to m90 at 256. Example: r = 21 with m0 = 104
        // and m90 = 64 gives (1344 + 24440) >> 8 = 100.
        m_best = (r_abs * m90 + (256 - r_abs) * m0) >> 8;
        // The coarse result is kept fixed as the centre while best moves.
        const placement coarse = best;
        for (int32_t dr : kRefineSteps) {
            const int32_t r = coarse.r + dr;
            if (!m.place(r, 0, 0)) continue;
            for (int32_t t = coarse.t - 2; t <= coarse.t + 2; ++t) {
                for (int32_t c = coarse.c - 2; c <= coarse.c + 2; ++c) {
                    const uint32_t s = m.score(c, t, static_cast<uint32_t>(m_best), subsample);
                    if (s <= best.score) continue;
                    best = placement{s, r, c, t, 0, 0};
                    // An accepted score ends the whole search, skipping the fine and sub-cell
                    // stages.
                    if (best.score > threshold) return;
                }
            }
        }

        // Fine stage: on the fine grids when both records carry one.
        int32_t range = 1;
        // Both grids switch to their tripled fine versions. A coarse shift maps to 3c + 1, the
        // middle fine cell, and the required overlap, being an area, grows ninefold.
        if (a.fine && b.fine) {
            m.probe = b.fine;
            m.pw = 3 * wb;
            m.ph = 3 * hb;
            m.probe_cell = b.cell_size / 3u;
            m.source = a.fine;
            m.sw = 3u * a.columns;
            m.sh = 3u * a.rows;
            m.w *= 3;
            m.h *= 3;
            m.k = cell_factor(m.probe_cell, a.resolution) + 1;
            m_best *= 9;
            best.c = 3 * best.c + 1;
            best.t = 3 * best.t + 1;
            // The probe box is recomputed on the fine probe grid with the same mode.
            m.compute_probe_box(m.probe_box.mode);
            range = (options & KV_EHM_OPT_WIDE_FINE) ? 2 : 1;
        }
        // The score is reset so that this stage's unsubsampled scores, possibly on fine grids, are
        // not compared against the coarse-stage score.
        best.score = 0;
        const placement before_fine = best;
        for (int32_t dr : kFineSteps) {
            const int32_t r = before_fine.r + dr;
            if (!m.place(r, 0, 0)) continue;
            for (int32_t t = before_fine.t - range; t <= before_fine.t + range; ++t) {
                for (int32_t c = before_fine.c - range; c <= before_fine.c + range; ++c) {
                    const uint32_t s = m.score(c, t, static_cast<uint32_t>(m_best), 0);
                    if (s <= best.score) continue;
                    best = placement{s, r, c, t, 0, 0};
                    if (best.score > threshold) return;
                }
            }
        }

        // Sub-cell stage: the best placement with the reference shifted by
        // half a cell either way; rows and columns narrow alike from here.
        if (m.probe_box.mode == 2) m.compute_probe_box(0);
        const placement before_sub = best;
        for (int32_t oy : kSubCellSteps) {
            for (int32_t ox : kSubCellSteps) {
                // The reference is re-rotated at the best angle with half-cell offsets, and only
                // the best shift is scored.
                if (!m.place(before_sub.r, ox, oy)) continue;
                const uint32_t s = m.score(before_sub.c, before_sub.t, static_cast<uint32_t>(m_best), 0);
                if (s <= best.score) continue;
                best = placement{s, before_sub.r, before_sub.c, before_sub.t, ox, oy};
                if (best.score > threshold) return;
            }
        }
    };
    search();

    if (statistics) {
        // The working grid holds the last placement tried, so the best one is rotated back in
        // before its pairs are summed.
        m.place(best.r, best.fx, best.fy);
        best.score = fill_statistics(m, best, block);
    }

    // Level 0 writes no decision, and the decision pointer keeps its cleared 0.
    if (decision && level != 0) *decision = best.score > threshold ? 1 : 2;
    if (block) {
        if (options & KV_EHM_OPT_RAW_SCORE) {
            block[0] = static_cast<uint16_t>(best.score);
        } else {
            const int32_t flag = std::max(a.flag, b.flag);
            // The score is divided by isqrt(t * 1024), which is about 32 * sqrt(t). Example: t =
            // 40 gives isqrt(40960) = 202, so a score of 10000 becomes 2370000 / 202 = 11732.
            const int32_t t = std::max(40, flag - 35);
            const uint32_t scaled = (237 * best.score) / kv_isqrt(static_cast<uint32_t>(t) * 1024);
            block[0] = static_cast<uint16_t>(std::min(65535u, scaled));
        }
    }
    if (alignment) {
        const int64_t c = m.probe_cell;
        const int64_t cr = kv_cos16(best.r * 128);
        const int64_t sr = kv_sin16(best.r * 128);
        const int64_t x = int64_t{m.sw} * c - 1;
        const int64_t y = int64_t{m.sh} * c - 1;
        // ex and ey are the offset added by rotating about the grid centres. In the fine stage the
        // sizes and the cell are the fine ones, so the result stays in probe pixels.
        const int64_t ex = (cr * x - sr * y - (int64_t{m.w} * c - 1) * 16384) / 32768;
        const int64_t ey = (sr * x + cr * y - (int64_t{m.h} * c - 1) * 16384) / 32768;
        // The cell shift plus the sub-cell shift in pixels, less that offset, converted to 500
        // dpi. Example: c = 3, fx = -12 and cell 8 give 84 * 8 / 32 = 21 pixels before subtracting
        // ex.
        const int64_t dx = (((int64_t{best.c} * 32 + best.fx) * c) / 32 - ex) * 500 / m.probe_resolution;
        const int64_t dy = (((int64_t{best.t} * 32 + best.fy) * c) / 32 - ey) * 500 / m.probe_resolution;
        // Rotations in 512 units halve into byte angles.
        alignment->angle = best.r / 2;
        alignment->dx = static_cast<int32_t>(dx);
        alignment->dy = static_cast<int32_t>(dy);
    }
    return KV_OK;
}

// Working grids of the record matcher: resampling the reference grid, the box
// of a grid's valid cells, and scoring one placement of the reference grid
// over the probe grid.
#include <algorithm>
#include <cstring>

#include "core/kv_fixed.h"
#include "match/ehm/kv_ehm_placement.h"

namespace {

// Boxes whose valid cells reach this row count as empty.
constexpr int32_t kBoxRowLimit = 80;

// Agreements by difference, so that the placement loop looks them up:
// orientation by the difference modulo 256, frequency by the difference
// plus 255.
struct weight_tables {
    // Indexed by (probe orientation − reference orientation) wrapped to a byte, so one lookup
    // covers every pair; entry i holds the weight of the orientation delta between i and 0.
    uint8_t orientation[256];
    // Indexed by 255 plus the frequency difference, which runs from −255 to 255, so indices
    // 0..510; e.g. probe 10, reference 12 gives index 253.
    uint8_t frequency[511];
};
// Evaluated at compile time into kWeights, so the placement loop does no weight arithmetic.
constexpr weight_tables make_weight_tables()
{
    weight_tables t{};
    for (int i = 0; i < 256; ++i)
        t.orientation[i] = static_cast<uint8_t>(kv_ehm_weight(kv_ehm_orientation_delta(static_cast<uint8_t>(i), 0)));
    for (int i = 0; i < 511; ++i) t.frequency[i] = static_cast<uint8_t>(kv_ehm_weight(i - 255));
    return t;
}
constexpr weight_tables kWeights = make_weight_tables();

// Adds the valid pairs of every second row and every second column starting
// at the given offsets from the window's corner.
void sample(const uint8_t* probe, uint32_t probe_columns, const uint8_t* reference, uint32_t w, int32_t c,
            int32_t t, const kv_ehm_window& win, int32_t row_offset, int32_t column_offset, int32_t stride,
            uint32_t* n, uint32_t* sum)
{
    // Columns start at the window's corner plus the offset; an offset that lands at or past the
    // window's end column samples nothing.
    const int32_t x_start = win.first_column + column_offset;
    if (x_start >= win.end_column) return;
    const int32_t span = win.end_column - x_start;
    for (int32_t y = win.first_row + row_offset; y < win.end_row; y += stride) {
        // Cells are two bytes, orientation then frequency, and a zero second byte marks a cell as
        // invalid. The reference cell under probe cell (x, y) is (x − c, y − t); the window keeps
        // both inside their grids.
        const uint8_t* pb = probe + 2 * (static_cast<uint32_t>(y) * probe_columns + static_cast<uint32_t>(x_start));
        const uint8_t* pa = reference + 2 * (static_cast<uint32_t>(y - t) * w + static_cast<uint32_t>(x_start - c));
        uint32_t row_n = 0;
        uint32_t row_sum = 0;
        for (int32_t i = 0; i < span; i += stride) {
            const uint8_t* b = pb + 2 * i;
            const uint8_t* a = pa + 2 * i;
            // Branch-free: the weight is computed for every pair and masked by 0u − valid, which
            // is all ones for a valid pair and zero otherwise. The inner w here is that weight,
            // not the reference width used above.
            const uint32_t valid = (b[1] != 0) & (a[1] != 0);
            const uint32_t w = uint32_t{kWeights.orientation[static_cast<uint8_t>(b[0] - a[0])]} *
                               kWeights.frequency[255 + b[1] - a[1]];
            row_n += valid;
            row_sum += w & (0u - valid);
        }
        *n += row_n;
        *sum += row_sum;
    }
}

}  // namespace

void kv_ehm_grid_rotate(const uint8_t* source, uint32_t w, uint32_t h, uint8_t* destination, uint32_t dw,
                        uint32_t dh, int32_t r, int32_t ox, int32_t oy, uint32_t scale_x, uint32_t scale_y)
{
    // Zeroing first leaves every destination cell that maps outside the source invalid, and
    // returns an all-invalid grid when a size or scale is zero, which also keeps the divisions
    // below from dividing by zero.
    std::memset(destination, 0, size_t{2} * dw * dh);
    if (dw == 0 || dh == 0 || scale_x == 0 || scale_y == 0) return;
    const int32_t cr = kv_cos16(r * 128);
    const int32_t sr = kv_sin16(r * 128);
    const int32_t sx = static_cast<int32_t>(scale_x);
    const int32_t sy = static_cast<int32_t>(scale_y);
    // Source positions in 1/4096 of a source cell, centred grid on grid.
    const int32_t ax = (cr * 8) / sx;
    const int32_t bx = (sr * 8) / sx;
    const int32_t ay = (-sr * 8) / sy;
    const int32_t by = (cr * 8) / sy;
    // u and v are half the destination size in 1/32 of a cell plus the offsets ox, oy; x0 and y0
    // place that point on the source's centre, (w − 1) * 2048 being half the source width in
    // 1/4096 cells, e.g. 8192 (two cells) for w = 5.
    const int32_t u = (static_cast<int32_t>(dw) - 1) * 16 + ox;
    const int32_t v = (static_cast<int32_t>(dh) - 1) * 16 + oy;
    const int32_t x0 = (-ax * u - bx * v) / 32 + (static_cast<int32_t>(w) - 1) * 2048;
    const int32_t y0 = (-by * v - ay * u) / 32 + (static_cast<int32_t>(h) - 1) * 2048;
    const int32_t iw = static_cast<int32_t>(w);
    const int32_t ih = static_cast<int32_t>(h);
    uint8_t* out = destination;
    for (uint32_t j = 0; j < dh; ++j) {
        int32_t x = x0 + static_cast<int32_t>(j) * bx;
        int32_t y = y0 + static_cast<int32_t>(j) * by;
        for (uint32_t i = 0; i < dw; ++i, x += ax, y += ay, out += 2) {
            // Adding 2048 before the shift rounds to the nearest cell; the arithmetic shift floors
            // negatives, so x = −2049 gives column −1 and the cell is skipped.
            const int32_t col = (x + 2048) >> 12;
            const int32_t row = (y + 2048) >> 12;
            if (col < 0 || col >= iw || row < 0 || row >= ih) continue;
            const uint8_t* cell = source + 2 * (row * iw + col);
            // The orientation byte is turned by r and wraps modulo 256; the second byte is copied
            // unchanged.
            out[0] = static_cast<uint8_t>(cell[0] + r);
            out[1] = cell[1];
        }
    }
}

uint32_t kv_grid_bounding_box(const uint8_t* cells, uint32_t columns, uint32_t rows, kv_grid_box* box, int32_t mode)
{
    int32_t first_row = -1, last_row = -1;
    int32_t first_column = static_cast<int32_t>(columns), last_column = -1;
    uint32_t valid = 0;
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* row = cells + 2 * y * columns;
        for (uint32_t x = 0; x < columns; ++x) {
            if (row[2 * x + 1] == 0) continue;
            ++valid;
            if (first_row < 0) first_row = static_cast<int32_t>(y);
            last_row = static_cast<int32_t>(y);
            first_column = std::min(first_column, static_cast<int32_t>(x));
            last_column = std::max(last_column, static_cast<int32_t>(x));
        }
    }
    box->mode = mode;
    // Fewer than two valid cells, or a valid cell in row 80 or beyond, yields an empty box whose
    // last row and column precede its first; kv_ehm_narrow then rejects every window. The mode is
    // stored either way.
    if (valid < 2 || last_row >= kBoxRowLimit) {
        // Spans nothing, so no window survives narrowing by it.
        box->first_row = 0;
        box->last_row = -1;
        box->first_column = 0;
        box->last_column = -1;
        box->area = 0;
        return 0;
    }
    box->first_row = first_row;
    box->last_row = last_row;
    box->first_column = first_column;
    box->last_column = last_column;
    // Bounds are inclusive: rows 3..5 and columns 2..7 give 3 * 6 = 18.
    box->area = static_cast<uint32_t>((last_row - first_row + 1) * (last_column - first_column + 1));
    return box->area;
}

uint32_t kv_ehm_overlap(uint32_t probe_columns, uint32_t probe_rows, uint32_t w, uint32_t h, int32_t c, int32_t t,
                        kv_ehm_window* window)
{
    // The reference grid sits with its corner at column c, row t of the probe; the window is their
    // intersection with exclusive ends. E.g. 10 probe columns, w = 6, c = 7 gives columns 7..9,
    // three wide.
    window->first_column = std::max(0, c);
    window->end_column = std::min(static_cast<int32_t>(probe_columns), static_cast<int32_t>(w) + c);
    window->first_row = std::max(0, t);
    window->end_row = std::min(static_cast<int32_t>(probe_rows), static_cast<int32_t>(h) + t);
    if (window->end_column <= window->first_column || window->end_row <= window->first_row) return 0;
    return static_cast<uint32_t>((window->end_column - window->first_column) *
                                 (window->end_row - window->first_row));
}

bool kv_ehm_narrow(const kv_grid_box* probe_box, const kv_grid_box* reference_box, int32_t c, int32_t t,
                   kv_ehm_window* window)
{
    // Boxes of different modes never match. Rows are always narrowed to both boxes, the reference
    // box shifted by t; columns only when the mode is 0. The +1 turns an inclusive last into an
    // exclusive end.
    if (probe_box->mode != reference_box->mode) return false;
    window->first_row = std::max({window->first_row, probe_box->first_row, reference_box->first_row + t});
    window->end_row = std::min({window->end_row, probe_box->last_row + 1, reference_box->last_row + 1 + t});
    if (window->end_row <= window->first_row) return false;
    if (probe_box->mode == 0) {
        window->first_column =
            std::max({window->first_column, probe_box->first_column, reference_box->first_column + c});
        window->end_column =
            std::min({window->end_column, probe_box->last_column + 1, reference_box->last_column + 1 + c});
        if (window->end_column <= window->first_column) return false;
    }
    return true;
}

uint32_t kv_ehm_placement_score(uint32_t sum, uint32_t n, uint32_t estimate, uint32_t k)
{
    // Fewer than 20 pairs count as 20, which lowers the mean of sparse placements; a sum of 441
    // per pair over 20 pairs gives 32768.
    const int64_t mean = (int64_t{sum} * 32768) / (int64_t{441} * std::max<uint32_t>(n, 20));
    // f grows with the fourth root of the pair estimate and the square root of k.
    const int64_t f = kv_isqrt(kv_isqrt(estimate * 4096u) * k);
    const int64_t product = f * mean;
    // 8388607 >> 8 is 32767, so the score saturates at 32767.
    return product > 8388607 ? 32767u : static_cast<uint32_t>(product >> 8);
}

uint32_t kv_ehm_record_match_stage(const uint8_t* probe, uint32_t probe_columns, uint32_t probe_rows,
                                   const kv_grid_box* probe_box, const uint8_t* reference, uint32_t w, uint32_t h,
                                   const kv_grid_box* reference_box, int32_t c, int32_t t, uint32_t* score,
                                   uint32_t* count, uint32_t min_overlap, int subsample, uint32_t k)
{
    *score = 0;
    *count = 0;
    // Outputs are zeroed first, so every early return reports score 0 and count 0.
    kv_ehm_window win;
    if (kv_ehm_overlap(probe_columns, probe_rows, w, h, c, t, &win) < min_overlap) return 0;
    if (!kv_ehm_narrow(probe_box, reference_box, c, t, &win)) return 0;

    uint32_t n = 0;
    uint32_t sum = 0;
    if (!subsample) {
        sample(probe, probe_columns, reference, w, c, t, win, 0, 0, 1, &n, &sum);
        *score = kv_ehm_placement_score(sum, n, n, k);
        *count = n;
        return n;
    }
    // Four passes over every second row and column; the column offsets are 0
    // and 2, so odd columns are never visited. Enough pairs end it early.
    uint32_t passes = 0;
    // The passes take row offsets 0, 0, 1, 1 and column offsets 0, 2, 0, 2, stopping once more
    // than 31 pairs are found and 4n reaches min_overlap times the passes made.
    for (int32_t p = 0; p < 4; ++p) {
        sample(probe, probe_columns, reference, w, c, t, win, p / 2, 2 * (p % 2), 2, &n, &sum);
        ++passes;
        if (n > 31 && uint64_t{4} * n >= uint64_t{min_overlap} * passes) break;
    }
    // Scales the sampled pairs by 4 / passes, rounding up: two passes with n = 40 give (1 + 160) /
    // 2 = 80.
    const uint32_t estimate = (passes - 1 + 4 * n) / passes;
    *score = kv_ehm_placement_score(sum, n, estimate, k);
    *count = estimate;
    return estimate;
}

void kv_ehm_collect(const uint8_t* probe, uint32_t probe_columns, const uint8_t* reference, uint32_t w, int32_t c,
                    int32_t t, const kv_ehm_window& win, kv_ehm_sums* sums)
{
    // Unlike the sampled score, this visits every cell of the window and keeps running sums and
    // histograms over the valid pairs only.
    std::memset(sums, 0, sizeof *sums);
    for (int32_t y = win.first_row; y < win.end_row; ++y) {
        for (int32_t x = win.first_column; x < win.end_column; ++x) {
            const uint8_t* pb = probe + 2 * (static_cast<uint32_t>(y) * probe_columns + static_cast<uint32_t>(x));
            const uint8_t* pa = reference + 2 * (static_cast<uint32_t>(y - t) * w + static_cast<uint32_t>(x - c));
            if (pb[1] == 0 || pa[1] == 0) continue;
            const int32_t d0 = kv_ehm_orientation_delta(pb[0], pa[0]);
            const int32_t d1 = int32_t{pb[1]} - int32_t{pa[1]};
            const uint32_t a0 = static_cast<uint32_t>(d0 < 0 ? -d0 : d0);
            const uint32_t a1 = static_cast<uint32_t>(d1 < 0 ? -d1 : d1);
            const uint32_t w0 = kv_ehm_weight(d0);
            const uint32_t w1 = kv_ehm_weight(d1);
            ++sums->n;
            sums->agreement += w0 * w1;
            sums->weights += w0 + w1;
            sums->deviation_product += a0 * a1;
            sums->deviation0 += a0;
            sums->deviation1 += a1;
            // Shifting by 3 puts each orientation byte into one of 32 bins.
            ++sums->probe_orientation[pb[0] >> 3];
            ++sums->reference_orientation[pa[0] >> 3];
            ++sums->w1[w1];
            ++sums->w0[w0];
            ++sums->product[(w0 * w1) / 21];
        }
    }
}

// The spectral analysis of one cell: the statistics of the 32 x 32 window
// around the cell, and the first peak of its power spectrum that describes a
// ridge wave of plausible period.
#include <algorithm>
#include <cstdlib>

#include "core/kv_clones.h"
#include "core/kv_kept.h"
#include "extract/cellgrid/kv_cell_grid_extract.h"

kv_status kv_cell_window_sums_build(const uint8_t* raster, const uint8_t* mask, uint32_t rows, uint32_t columns,
                                    kv_cell_window_sums* sums)
{
    const std::size_t stride = std::size_t(columns) + 1, n = stride * (std::size_t(rows) + 1);
    sums->rows = rows;
    sums->columns = columns;
    sums->valid = static_cast<uint32_t*>(kv_calloc(n, sizeof(uint32_t)));
    sums->sum = static_cast<uint32_t*>(kv_calloc(n, sizeof(uint32_t)));
    sums->squares = static_cast<uint64_t*>(kv_calloc(n, sizeof(uint64_t)));
    if (!sums->valid || !sums->sum || !sums->squares) {
        kv_cell_window_sums_free(sums);
        return KV_ERR_NO_MEMORY;
    }
    // Entry (r, c) holds the totals over rows < r and columns < c.
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* px = raster + std::size_t(r) * columns;
        const uint8_t* mk = mask ? mask + std::size_t(r) * columns : nullptr;
        uint32_t valid = 0, sum = 0;
        uint64_t squares = 0;
        const std::size_t above = std::size_t(r) * stride, here = above + stride;
        for (uint32_t c = 0; c < columns; ++c) {
            if (!mk || (mk[c] & 0x80)) {
                ++valid;
                sum += px[c];
                squares += uint32_t(px[c]) * px[c];
            }
            sums->valid[here + c + 1] = sums->valid[above + c + 1] + valid;
            sums->sum[here + c + 1] = sums->sum[above + c + 1] + sum;
            sums->squares[here + c + 1] = sums->squares[above + c + 1] + squares;
        }
    }
    return KV_OK;
}

void kv_cell_window_sums_free(kv_cell_window_sums* sums)
{
    kv_free(sums->valid);
    kv_free(sums->sum);
    kv_free(sums->squares);
    sums->valid = nullptr;
    sums->sum = nullptr;
    sums->squares = nullptr;
}

namespace {

// The window statistics from the totals at its four corners (a top left,
// b top right, c bottom left, d bottom right) of a table of running totals;
// `inside` is the count of its pixels within the raster.
template <typename Sums>
void window_of_corners(const Sums& sums, std::size_t a, std::size_t b, std::size_t c, std::size_t d,
                       uint32_t inside, kv_cell_window* out)
{
    const int64_t n = int64_t(sums.valid[d]) - sums.valid[b] - sums.valid[c] + sums.valid[a];
    const int64_t sum = int64_t(sums.sum[d]) - sums.sum[b] - sums.sum[c] + sums.sum[a];
    const int64_t squares = int64_t(sums.squares[d] - sums.squares[b] - sums.squares[c] + sums.squares[a]);
    out->inside = inside;
    out->valid = uint32_t(n);
    out->mean = n ? int32_t((sum + n / 2) / n) : 0;
    out->variance = n ? int32_t(((16 * squares - (16 * sum / n) * sum) / n) >> 4) : 0;
}

}  // namespace

void kv_cell_window_stats(const kv_cell_window_sums* sums, int32_t top, int32_t left, kv_cell_window* out)
{
    const int32_t r0 = std::max(top, 0), r1 = std::min(top + 32, int32_t(sums->rows));
    const int32_t c0 = std::max(left, 0), c1 = std::min(left + 32, int32_t(sums->columns));
    if (r1 <= r0 || c1 <= c0) {
        *out = {0, 0, 0, 0};
        return;
    }
    const std::size_t stride = std::size_t(sums->columns) + 1;
    const std::size_t a = std::size_t(r0) * stride + c0, b = std::size_t(r0) * stride + c1;
    const std::size_t c = std::size_t(r1) * stride + c0, d = std::size_t(r1) * stride + c1;
    window_of_corners(*sums, a, b, c, d, uint32_t((r1 - r0) * (c1 - c0)), out);
}

namespace {

// The cell's bytes from an accepted peak.
kv_cell_peak cell_peak_of(const kv_spectral_peak& peak)
{
    // The period is at least the shortest limit (1208 by default); below
    // 1027 the frequency would pass 255 and keeps only its low byte.
    kv_cell_peak out;
    out.orientation = peak.direction;
    out.frequency = uint8_t((peak.period / 2 + 262144) / peak.period);
    const int64_t e8 = peak.response >> 8, next8 = peak.next_response >> 8;
    out.dominance = e8 ? uint8_t((e8 - next8) * 255 / e8) : 0;
    out.strength = peak.response < (int64_t{1} << 25) ? uint8_t(peak.response >> 17) : 255;
    return out;
}

// A weak candidate ends the search even near the centre; candidates whose
// period lies outside the limits are passed over for the next.
kv_spectral_peak_rules rules_of(const kv_cell_grid_params* params)
{
    return {true, params->shortest_period, params->longest_period};
}

}  // namespace

namespace {

// Marks the first and the end row (or column) of every window inside the
// raster's extent n and numbers the marks in order; the count of marks.
uint32_t mark_window_edges(uint32_t cells, int32_t z, int32_t before, uint32_t n, int32_t* index)
{
    for (uint32_t i = 0; i <= n; ++i)
        index[i] = -1;
    for (uint32_t k = 0; k < cells; ++k) {
        const int64_t start = int64_t(k) * z - before;
        const int64_t first = std::max<int64_t>(start, 0), end = std::min<int64_t>(start + 32, n);
        if (end <= first)
            continue;
        index[first] = 0;
        index[end] = 0;
    }
    uint32_t marks = 0;
    for (uint32_t i = 0; i <= n; ++i)
        if (index[i] == 0)
            index[i] = int32_t(marks++);
    return marks;
}

}  // namespace

// The plain form of kv_cell_window_grid_build below (the reference of its
// tests): the marked columns of every row's running totals, added up row by
// row.
kv_status kv_cell_window_grid_build_plain(const uint8_t* raster, const uint8_t* mask, uint32_t rows,
                                          uint32_t columns,
                                          uint32_t grid_rows, uint32_t grid_columns, int32_t z, int32_t before,
                                          kv_cell_window_grid* sums)
{
    *sums = {};
    sums->rows = rows;
    sums->columns = columns;
    // Index tables, then the worst case of marks: two per window edge.
    const std::size_t max_rows = std::min<std::size_t>(2 * std::size_t(grid_rows), std::size_t(rows) + 1);
    const std::size_t max_columns = std::min<std::size_t>(2 * std::size_t(grid_columns), std::size_t(columns) + 1);
    const std::size_t cells = max_rows * max_columns;
    const std::size_t bytes = (std::size_t(rows) + 1 + std::size_t(columns) + 1) * sizeof(int32_t) +
                              cells * (2 * sizeof(uint32_t) + sizeof(uint64_t)) +
                              3 * max_columns * sizeof(uint64_t);
    uint64_t* block = static_cast<uint64_t*>(kv_malloc(bytes + sizeof(uint64_t)));
    if (!block)
        return KV_ERR_NO_MEMORY;
    sums->block = block;
    // 64-bit tables first, then the 32-bit ones.
    sums->squares = block;
    uint64_t* acc_squares = sums->squares + cells;
    uint32_t* acc = reinterpret_cast<uint32_t*>(acc_squares + max_columns);
    uint32_t* acc_valid = acc;
    uint32_t* acc_sum = acc + max_columns;
    sums->valid = acc + 2 * max_columns;
    sums->sum = sums->valid + cells;
    sums->row_index = reinterpret_cast<int32_t*>(sums->sum + cells);
    sums->column_index = sums->row_index + (std::size_t(rows) + 1);
    sums->row_marks = mark_window_edges(grid_rows, z, before, rows, sums->row_index);
    sums->column_marks = mark_window_edges(grid_columns, z, before, columns, sums->column_index);
    const uint32_t marks = sums->column_marks;
    for (uint32_t j = 0; j < marks; ++j) {
        acc_valid[j] = 0;
        acc_sum[j] = 0;
        acc_squares[j] = 0;
    }
    // The marked columns of the running totals over rows < r, taken down at
    // every marked row r; the pixels right of the last marked column count
    // nowhere.
    uint32_t last = 0;  // column after the last marked one
    for (uint32_t c = 0; c <= columns; ++c)
        if (sums->column_index[c] >= 0)
            last = c;
    for (uint32_t r = 0; r <= rows; ++r) {
        const int32_t at = sums->row_index[r];
        if (at >= 0)
            for (uint32_t j = 0; j < marks; ++j) {
                sums->valid[std::size_t(at) * marks + j] = acc_valid[j];
                sums->sum[std::size_t(at) * marks + j] = acc_sum[j];
                sums->squares[std::size_t(at) * marks + j] = acc_squares[j];
            }
        if (r == rows)
            break;
        const uint8_t* px = raster + std::size_t(r) * columns;
        const uint8_t* mk = mask ? mask + std::size_t(r) * columns : nullptr;
        uint32_t valid = 0, sum = 0;
        uint64_t squares = 0;
        for (uint32_t c = 0; c <= last; ++c) {
            const int32_t j = sums->column_index[c];
            if (j >= 0) {
                acc_valid[j] += valid;
                acc_sum[j] += sum;
                acc_squares[j] += squares;
            }
            if (c == last)
                break;
            if (!mk || (mk[c] & 0x80)) {
                ++valid;
                sum += px[c];
                squares += uint32_t(px[c]) * px[c];
            }
        }
    }
    return KV_OK;
}

// The column pass of kv_cell_window_grid_build is built for the baseline
// and for AVX2 on x86-64, and the loader picks the one the processor runs;
// both compute the same integers.

namespace {

// Adds the valid pixels of one raster row, columns 0 .. n-1, to the columns'
// running totals (every pixel valid without a mask).
template <typename Square>
inline void add_row_to_columns(const uint8_t* __restrict px, const uint8_t* __restrict mk, uint32_t n,
                               uint32_t* __restrict valid, uint32_t* __restrict sum, Square* __restrict squares)
{
    if (mk) {
        for (uint32_t c = 0; c < n; ++c) {
            const uint32_t keep = mk[c] >> 7, p = px[c] * keep;
            valid[c] += keep;
            sum[c] += p;
            squares[c] += Square(p * p);
        }
    } else {
        for (uint32_t c = 0; c < n; ++c) {
            const uint32_t p = px[c];
            valid[c] += 1;
            sum[c] += p;
            squares[c] += Square(p * p);
        }
    }
}

// The 32-bit squares of the columns hold up to 66051 rows of 255^2.
constexpr uint32_t kRowsOf32BitSquares = 66051;

KV_AVX2_CLONES
void add_row_to_columns32(const uint8_t* px, const uint8_t* mk, uint32_t n, uint32_t* valid, uint32_t* sum,
                          uint32_t* squares)
{
    add_row_to_columns(px, mk, n, valid, sum, squares);
}

}  // namespace

// The same totals taken the other way round: every column's running totals
// over the rows above (one pass per row that vectorises), summed along the
// row at each marked row up to each marked column. The integers are the same
// sums in another order; the rows below the last marked one and the columns
// right of the last marked one count nowhere and are not read.
kv_status kv_cell_window_grid_build(const uint8_t* raster, const uint8_t* mask, uint32_t rows, uint32_t columns,
                                    uint32_t grid_rows, uint32_t grid_columns, int32_t z, int32_t before,
                                    kv_cell_window_grid* sums)
{
    *sums = {};
    sums->rows = rows;
    sums->columns = columns;
    // Index tables, then the worst case of marks: two per window edge.
    const std::size_t max_rows = std::min<std::size_t>(2 * std::size_t(grid_rows), std::size_t(rows) + 1);
    const std::size_t max_columns = std::min<std::size_t>(2 * std::size_t(grid_columns), std::size_t(columns) + 1);
    const std::size_t cells = max_rows * max_columns;
    const std::size_t bytes = (std::size_t(rows) + 1 + std::size_t(columns) + 1) * sizeof(int32_t) +
                              cells * (2 * sizeof(uint32_t) + sizeof(uint64_t)) +
                              std::size_t(columns) * (3 * sizeof(uint32_t) + sizeof(uint64_t));
    uint64_t* block = static_cast<uint64_t*>(kv_malloc(bytes + sizeof(uint64_t)));
    if (!block)
        return KV_ERR_NO_MEMORY;
    sums->block = block;
    // 64-bit tables first, then the 32-bit ones.
    sums->squares = block;
    uint64_t* column_squares = sums->squares + cells;
    uint32_t* column_valid = reinterpret_cast<uint32_t*>(column_squares + columns);
    uint32_t* column_sum = column_valid + columns;
    uint32_t* column_squares32 = column_sum + columns;
    sums->valid = column_squares32 + columns;
    sums->sum = sums->valid + cells;
    sums->row_index = reinterpret_cast<int32_t*>(sums->sum + cells);
    sums->column_index = sums->row_index + (std::size_t(rows) + 1);
    sums->row_marks = mark_window_edges(grid_rows, z, before, rows, sums->row_index);
    sums->column_marks = mark_window_edges(grid_columns, z, before, columns, sums->column_index);
    const uint32_t marks = sums->column_marks;
    uint32_t last = 0, last_row = 0;  // the last marked column and row
    for (uint32_t c = 0; c <= columns; ++c)
        if (sums->column_index[c] >= 0)
            last = c;
    for (uint32_t r = 0; r <= rows; ++r)
        if (sums->row_index[r] >= 0)
            last_row = r;
    // Below 66051 rows every column's squares fit 32 bits.
    const bool narrow = last_row < kRowsOf32BitSquares;
    for (uint32_t c = 0; c < last; ++c) {
        column_valid[c] = 0;
        column_sum[c] = 0;
        column_squares[c] = 0;
        column_squares32[c] = 0;
    }
    for (uint32_t r = 0; r <= rows; ++r) {
        const int32_t at = sums->row_index[r];
        if (at >= 0) {
            uint32_t* valid = sums->valid + std::size_t(at) * marks;
            uint32_t* sum = sums->sum + std::size_t(at) * marks;
            uint64_t* squares = sums->squares + std::size_t(at) * marks;
            uint32_t v = 0, s = 0;
            uint64_t q = 0;
            for (uint32_t c = 0;; ++c) {
                const int32_t j = sums->column_index[c];
                if (j >= 0) {
                    valid[j] = v;
                    sum[j] = s;
                    squares[j] = q;
                }
                if (c >= last)
                    break;
                v += column_valid[c];
                s += column_sum[c];
                q += narrow ? column_squares32[c] : column_squares[c];
            }
        }
        if (r >= last_row)
            break;
        const uint8_t* px = raster + std::size_t(r) * columns;
        const uint8_t* mk = mask ? mask + std::size_t(r) * columns : nullptr;
        if (narrow)
            add_row_to_columns32(px, mk, last, column_valid, column_sum, column_squares32);
        else
            add_row_to_columns(px, mk, last, column_valid, column_sum, column_squares);
    }
    return KV_OK;
}

void kv_cell_window_grid_free(kv_cell_window_grid* sums)
{
    kv_free(sums->block);
    *sums = {};
}

void kv_cell_window_grid_stats(const kv_cell_window_grid* sums, int32_t top, int32_t left, kv_cell_window* out)
{
    const int32_t r0 = std::max(top, 0), r1 = std::min(top + 32, int32_t(sums->rows));
    const int32_t c0 = std::max(left, 0), c1 = std::min(left + 32, int32_t(sums->columns));
    if (r1 <= r0 || c1 <= c0) {
        *out = {0, 0, 0, 0};
        return;
    }
    // Only the grid's windows begin and end on marked rows and columns;
    // any other window has no totals in the tables and counts as empty.
    if (sums->row_index[r0] < 0 || sums->row_index[r1] < 0 || sums->column_index[c0] < 0 ||
        sums->column_index[c1] < 0) {
        *out = {0, 0, 0, 0};
        return;
    }
    const std::size_t stride = sums->column_marks;
    const std::size_t i0 = std::size_t(sums->row_index[r0]), i1 = std::size_t(sums->row_index[r1]);
    const std::size_t j0 = std::size_t(sums->column_index[c0]), j1 = std::size_t(sums->column_index[c1]);
    const std::size_t a = i0 * stride + j0, b = i0 * stride + j1;
    const std::size_t c = i1 * stride + j0, d = i1 * stride + j1;
    window_of_corners(*sums, a, b, c, d, uint32_t((r1 - r0) * (c1 - c0)), out);
}

bool kv_cell_spectral_peak(const uint8_t* raster, uint32_t rows, uint32_t columns, int32_t top, int32_t left,
                           int32_t mean, const kv_cell_grid_params* params, kv_window32_work* work,
                           kv_cell_peak* out)
{
    kv_centred_power power;
    kv_window32_power(raster, rows, columns, top, left, mean, work, &power);
    const kv_spectral_peak peak = kv_spectral_peak_find(power, rules_of(params));
    if (!peak.found)
        return false;
    *out = cell_peak_of(peak);
    return true;
}

void kv_cell_spectral_peaks_x8(const uint8_t* raster, uint32_t rows, uint32_t columns, const int32_t* top,
                               const int32_t* left, const int32_t* mean, uint32_t count,
                               const kv_cell_grid_params* params, kv_cell_peak_work* work, bool* found,
                               kv_cell_peak* out)
{
    count = std::min(count, 8u);
    kv_window32_power_x8(raster, rows, columns, top, left, mean, count, &work->window, &work->power);
    kv_spectral_peak peaks[8];
    kv_spectral_peak_find_x8(work->power, rules_of(params), count, peaks);
    for (uint32_t i = 0; i < count; ++i) {
        found[i] = peaks[i].found;
        if (found[i])
            out[i] = cell_peak_of(peaks[i]);
    }
}

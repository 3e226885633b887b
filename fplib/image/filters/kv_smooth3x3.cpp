/*
 * Computes clipped 3x3 box and binomial smoothing for integer rasters, plus a frame-only box mean,
 * a vertical [1 2 1] on rows chosen by parity, and an interpolation of sparse signed-byte samples.
 * Each raster filter gives kv_walk_rows3 a callback that receives one row with its neighbours
 * (null beyond the raster) and writes one output row. For smoothing, kv_smooth3x3_row sends rows
 * that have both neighbours and at least 2 columns to fixed-weight inner kernels; bytes take a
 * 16-bit kernel built in baseline and AVX2 forms. All other rows go to smooth_row, which works out
 * the clipped weight for each pixel. The template is instantiated here for six element types, and
 * the typed entry points only choose the kernel.
 */
#include "image/filters/kv_smooth3x3.h"
#include "core/kv_clones.h"

#include <algorithm>
#include <type_traits>

namespace {

// Column sum of one output column: up, mid and down weighted by the kernel's
// vertical taps (down or up absent at the first or last row).
template <typename T>
struct column_taps {
    // up and down are null where the raster ends; at() then leaves them out and weight() drops
    // their share.
    const T* up;
    const T* mid;
    const T* down;
    kv_sum_t<T> w_side;  // weight of the rows above and below
    kv_sum_t<T> w_mid;   // weight of the output row itself

    // Each tap is cast to the sum type before weighting. Box (1, 1) gives up + mid + down;
    // binomial (1, 2) gives up + 2 * mid + down.
    kv_sum_t<T> at(uint32_t c) const
    {
        using S = kv_sum_t<T>;
        S s = w_mid * S(mid[c]);
        if (up)
            s += w_side * S(up[c]);
        if (down)
            s += w_side * S(down[c]);
        return s;
    }
    // Weight of the rows present: binomial gives 2 + 1 = 3 on the first row and 4 inside.
    kv_sum_t<T> weight() const { return w_mid + (up ? w_side : 0) + (down ? w_side : 0); }
};

// One output row of a separable 3x3 kernel [side mid side] x [side mid side],
// clipped to the raster. The sum over three columns is carried from pixel to
// pixel: one new column sum per pixel, one division.
template <typename T>
void smooth_row(const column_taps<T>& taps, uint32_t cols, kv_sum_t<T> w_side, kv_sum_t<T> w_mid, T* out)
{
    using S = kv_sum_t<T>;
    // The vertical weight is the same for every pixel of the row, so it is computed once; only the
    // horizontal weight changes at the ends.
    const S vertical = taps.weight();
    S left = 0;
    S centre = taps.at(0);
    for (uint32_t c = 0; c < cols; ++c) {
        const bool has_right = c + 1 < cols;
        const S right = has_right ? taps.at(c + 1) : 0;
        // left and right are 0 where absent, so the sum omits them, while horizontal drops their
        // weight.
        const S sum = w_side * left + w_mid * centre + w_side * right;
        const S horizontal = w_mid + (c > 0 ? w_side : 0) + (has_right ? w_side : 0);
        // Divides by the product of the two weights. For example, a binomial corner gives 3 * 3 =
        // 9, and a box pixel on the first row gives 2 * 3 = 6; for a one-column raster, horizontal
        // is just w_mid.
        out[c] = T(sum / (vertical * horizontal));
        left = centre;
        centre = right;
    }
}

// The same for a row with rows above and below it and at least 2 columns,
// with the weights fixed at compile time: the inner pixels divide by a
// constant (16 or 9). Each pixel sums its three columns afresh rather than
// carrying them along, so that the compiler works several pixels at once.
template <typename T, int Mid>
void smooth_inner_row(const T* __restrict up, const T* __restrict mid, const T* __restrict down, uint32_t cols,
                      T* __restrict out)
{
    using S = kv_sum_t<T>;
    // Mid 2 gives vertical 4, edge 4 * 3 = 12 and inner 16; Mid 1 gives 3, 6 and 9. These are the
    // clipped weights for the first and last columns and for the rest.
    constexpr S vertical = Mid + 2;
    constexpr S edge = vertical * (Mid + 1);
    constexpr S inner = vertical * vertical;
    const auto column = [&](uint32_t c) { return S(up[c]) + Mid * S(mid[c]) + S(down[c]); };
    // The first column has no left neighbour, so it takes Mid times its own column plus the column
    // to its right.
    out[0] = T((Mid * column(0) + column(1)) / edge);
    // With cols == 2 this loop is empty, and only the two edge formulas run.
    for (uint32_t c = 1; c + 1 < cols; ++c)
        out[c] = T((column(c - 1) + Mid * column(c) + column(c + 1)) / inner);
    // Mirror of the first column. It needs cols >= 2 so that cols - 2 is a real column; every
    // caller checks this.
    out[cols - 1] = T((column(cols - 2) + Mid * column(cols - 1)) / edge);
}

// Byte rows: every sum stays below 2^12 (at most 16 * 255), so the sums are
// formed in 16 bits, twice as many pixels per vector instruction as in 32;
// the same quotients as smooth_inner_row<uint8_t, Mid>.
template <int Mid>
inline void smooth_inner_row_u8(const uint8_t* __restrict up, const uint8_t* __restrict mid,
                                const uint8_t* __restrict down, uint32_t cols, uint8_t* __restrict out)
{
    constexpr uint16_t vertical = Mid + 2;
    constexpr uint16_t edge = vertical * (Mid + 1);
    constexpr uint16_t inner = vertical * vertical;
    // For example, a binomial column of three 255s is 1020; the first-column sum is 2 * 1020 +
    // 1020 = 3060, and 3060 / 12 gives 255.
    const auto column = [&](uint32_t c) { return uint16_t(up[c] + Mid * mid[c] + down[c]); };
    out[0] = uint8_t(uint16_t(Mid * column(0) + column(1)) / edge);
    for (uint32_t c = 1; c + 1 < cols; ++c)
        out[c] = uint8_t(uint16_t(column(c - 1) + Mid * column(c) + column(c + 1)) / inner);
    out[cols - 1] = uint8_t(uint16_t(column(cols - 2) + Mid * column(cols - 1)) / edge);
}

// Built for the baseline and for AVX2; the loader picks one, both give the
// same bytes.
KV_AVX2_CLONES_FLATTEN void smooth_inner_row_u8_chosen(const uint8_t* up, const uint8_t* mid,
                                                       const uint8_t* down, uint32_t cols, bool binomial,
                                                       uint8_t* out)
{
    if (binomial)
        smooth_inner_row_u8<2>(up, mid, down, cols, out);
    else
        smooth_inner_row_u8<1>(up, mid, down, cols, out);
}

}  // namespace

void kv_smooth3x3_row_u8_baseline(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t cols,
                                  kv_smooth_kernel kernel, uint8_t* out)
{
    // These rows reach smooth_row through kv_smooth3x3_row, just as in the dispatched path, so
    // only full rows are computed differently.
    if (!(up && down && cols >= 2)) {
        kv_smooth3x3_row(up, mid, down, cols, kernel, out);
        return;
    }
    // Calls the inner kernel directly rather than through smooth_inner_row_u8_chosen, so the
    // processor-selected clone is bypassed.
    if (kernel == kv_smooth_kernel::binomial)
        smooth_inner_row_u8<2>(up, mid, down, cols, out);
    else
        smooth_inner_row_u8<1>(up, mid, down, cols, out);
}

void kv_smooth3x3_row_u8_plain(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t cols,
                               kv_smooth_kernel kernel, uint8_t* out)
{
    // Same split as the baseline form, but full rows sum in kv_sum_t<uint8_t> instead of 16 bits.
    if (!(up && down && cols >= 2)) {
        kv_smooth3x3_row(up, mid, down, cols, kernel, out);
        return;
    }
    if (kernel == kv_smooth_kernel::binomial)
        smooth_inner_row<uint8_t, 2>(up, mid, down, cols, out);
    else
        smooth_inner_row<uint8_t, 1>(up, mid, down, cols, out);
}

template <typename T>
void kv_smooth3x3_row(const T* up, const T* mid, const T* down, uint32_t cols, kv_smooth_kernel kernel, T* out)
{
    using S = kv_sum_t<T>;
    const bool binomial = kernel == kv_smooth_kernel::binomial;
    // The first and last rows and single-column rasters fail this test and go through smooth_row.
    if (up && down && cols >= 2) {
        // Byte rasters use the clone-selected 16-bit kernel. For uint8_t, the generic calls below
        // are compiled but never reached.
        if constexpr (std::is_same_v<T, uint8_t>) {
            smooth_inner_row_u8_chosen(up, mid, down, cols, binomial, out);
            return;
        }
        if (binomial)
            smooth_inner_row<T, 2>(up, mid, down, cols, out);
        else
            smooth_inner_row<T, 1>(up, mid, down, cols, out);
        return;
    }
    // Side 1 with centre 1 or 2 gives the box and binomial weights. The same pair goes to
    // column_taps for the vertical pass and to smooth_row for the horizontal one.
    const S side = 1;
    const S centre = binomial ? 2 : 1;
    smooth_row(column_taps<T>{up, mid, down, side, centre}, cols, side, centre, out);
}

template <typename T>
kv_status kv_filter_smooth3x3(const T* src, uint32_t rows, uint32_t cols, T* dst, kv_smooth_kernel kernel,
                              kv_alloc_fn alloc)
{
    // The row index is unused: the null neighbour pointers show whether a row is first or last.
    return kv_walk_rows3(src, rows, cols, dst, alloc, [&](const T* up, const T* cur, const T* down, uint32_t, T* out) {
        kv_smooth3x3_row(up, cur, down, cols, kernel, out);
    });
}

// The template bodies live only in this file, so each element type the header names must be
// instantiated here for callers to link.
#define KV_SMOOTH_INSTANCES(T)                                                                                 \
    template void kv_smooth3x3_row<T>(const T*, const T*, const T*, uint32_t, kv_smooth_kernel, T*);           \
    template kv_status kv_filter_smooth3x3<T>(const T*, uint32_t, uint32_t, T*, kv_smooth_kernel, kv_alloc_fn);
KV_SMOOTH_INSTANCES(int8_t)
KV_SMOOTH_INSTANCES(uint8_t)
KV_SMOOTH_INSTANCES(int16_t)
KV_SMOOTH_INSTANCES(uint16_t)
KV_SMOOTH_INSTANCES(int32_t)
KV_SMOOTH_INSTANCES(uint32_t)

kv_status kv_filter_mean3x3_i8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst)
{
    return kv_filter_smooth3x3(src, rows, cols, dst, kv_smooth_kernel::box);
}
kv_status kv_filter_mean3x3_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst)
{
    return kv_filter_smooth3x3(src, rows, cols, dst, kv_smooth_kernel::box);
}
kv_status kv_filter_mean3x3_i16(const int16_t* src, uint32_t rows, uint32_t cols, int16_t* dst)
{
    return kv_filter_smooth3x3(src, rows, cols, dst, kv_smooth_kernel::box);
}
kv_status kv_filter_mean3x3_u16(const uint16_t* src, uint32_t rows, uint32_t cols, uint16_t* dst)
{
    return kv_filter_smooth3x3(src, rows, cols, dst, kv_smooth_kernel::box);
}
kv_status kv_filter_mean3x3_i32(const int32_t* src, uint32_t rows, uint32_t cols, int32_t* dst)
{
    return kv_filter_smooth3x3(src, rows, cols, dst, kv_smooth_kernel::box);
}

kv_status kv_filter_binomial3x3_i8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst)
{
    return kv_filter_smooth3x3(src, rows, cols, dst, kv_smooth_kernel::binomial);
}
kv_status kv_filter_binomial3x3_i8u8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst)
{
    return kv_filter_binomial3x3_i8(src, rows, cols, dst);
}
kv_status kv_filter_binomial3x3_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst)
{
    return kv_filter_smooth3x3(src, rows, cols, dst, kv_smooth_kernel::binomial);
}
kv_status kv_filter_binomial3x3_i16(const int16_t* src, uint32_t rows, uint32_t cols, int16_t* dst)
{
    return kv_filter_smooth3x3(src, rows, cols, dst, kv_smooth_kernel::binomial);
}
kv_status kv_filter_binomial3x3_u16(const uint16_t* src, uint32_t rows, uint32_t cols, uint16_t* dst)
{
    return kv_filter_smooth3x3(src, rows, cols, dst, kv_smooth_kernel::binomial);
}
kv_status kv_filter_binomial3x3_i32(const int32_t* src, uint32_t rows, uint32_t cols, int32_t* dst)
{
    return kv_filter_smooth3x3(src, rows, cols, dst, kv_smooth_kernel::binomial);
}

kv_status kv_filter_mean3x3_border_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t width,
                                      uint8_t outside, uint8_t* dst, kv_alloc_fn alloc)
{
    // Width 0 returns before kv_walk_rows3, so no work memory is requested.
    if (width == 0)
        return KV_OK;
    return kv_walk_rows3(src, rows, cols, dst, alloc,
                         [&](const uint8_t* up, const uint8_t* cur, const uint8_t* down, uint32_t r, uint8_t* out) {
                             // min keeps the subtraction from wrapping when the frame is wider
                             // than the raster. With rows 5 and width 7, rows - 5 = 0, so every
                             // row is whole.
                             const bool whole_row = r < width || r >= rows - std::min(width, rows);
                             const auto tap = [&](const uint8_t* row, int64_t c) -> uint32_t {
                                 // Columns are widened to int64_t so that c - 1 at column 0 is -1.
                                 // A null row or an out-of-range column gives the outside value
                                 // instead of being clipped.
                                 return row && c >= 0 && c < int64_t(cols) ? row[c] : outside;
                             };
                             for (uint32_t c = 0; c < cols; ++c) {
                                 // In the inner rows only the first and last width columns are
                                 // computed. For example, width 1 with cols 5 keeps columns 0 and
                                 // 4, and out[1..3] are not written.
                                 if (!whole_row && c >= width && c < cols - std::min(width, cols))
                                     continue;
                                 uint32_t sum = 0;
                                 for (int64_t dc = -1; dc <= 1; ++dc)
                                     sum += tap(up, c + dc) + tap(cur, c + dc) + tap(down, c + dc);
                                 // The divisor is always 9 because outside taps count as values.
                                 // Nine taps of at most 255 sum to at most 2295.
                                 out[c] = uint8_t(sum / 9);
                             }
                         });
}

kv_status kv_filter_vertical121_rows_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t flags,
                                        uint8_t* dst, kv_alloc_fn alloc)
{
    return kv_walk_rows3(src, rows, cols, dst, alloc,
                         [&](const uint8_t* up, const uint8_t* cur, const uint8_t* down, uint32_t r, uint8_t* out) {
                             // For example, flags 2 smooths rows 1, 3 and 5 and copies the others.
                             const bool chosen = (r & 1u) ? (flags & 2u) : (flags & 1u);
                             for (uint32_t c = 0; c < cols; ++c) {
                                 // The sums are formed in int, so 255 + 2 * 255 + 255 = 1020
                                 // shifts to 255. A row with one neighbour averages the two, and a
                                 // one-row raster is copied.
                                 if (!chosen)
                                     out[c] = cur[c];
                                 else if (up && down)
                                     out[c] = uint8_t((up[c] + 2 * cur[c] + down[c]) >> 2);
                                 else if (up || down)
                                     out[c] = uint8_t(((up ? up[c] : down[c]) + cur[c]) >> 1);
                                 else
                                     out[c] = cur[c];
                             }
                         });
}

kv_status kv_filter_expand3x3_i8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst, kv_alloc_fn alloc)
{
    // Parity decides whether the last row and column hold samples. With an even count the last
    // index is odd, a gap with samples on one side only.
    const bool rows_even = rows % 2 == 0;
    const bool cols_even = cols % 2 == 0;
    return kv_walk_rows3(src, rows, cols, dst, alloc,
                         [&](const int8_t* up, const int8_t* cur, const int8_t* down, uint32_t r, int8_t* out) {
                             // Each column gets a vertical [1 2 1]; with the horizontal [1 2 1]
                             // below, the full weight is 16. A lone sample s at its own position
                             // sums 2 * 2 * s = 4s, and dividing by 4 returns s.
                             const column_taps<int8_t> taps{up, cur, down, 1, 2};
                             const bool last_row = r + 1 == rows;
                             int32_t left = 0;
                             int32_t centre = taps.at(0);
                             for (uint32_t c = 0; c < cols; ++c) {
                                 const bool last_col = c + 1 == cols;
                                 const int32_t right = last_col ? 0 : taps.at(c + 1);
                                 // A gap between samples a and b on one row gets 2a + 2b, divided
                                 // by 4 their mean. A gap among four diagonal samples gets a + b +
                                 // c + d, divided by 4.
                                 const int32_t sum = left + 2 * centre + right;
                                 int32_t divisor = 4;
                                 // For example, a gap after sample a in an odd-index last column
                                 // sums only 2a, and dividing by 2 gives a. At the bottom-right
                                 // with both counts even, only the diagonal sample a remains,
                                 // divided by 1.
                                 if (last_row && last_col)
                                     divisor = rows_even && cols_even ? 1 : (rows_even || cols_even ? 2 : 4);
                                 else if ((last_col && cols_even) || (last_row && rows_even))
                                     divisor = 2;
                                 // The bottom-right sum divided by 1 may exceed a byte: its
                                 // low 8 bits are kept.
                                 out[c] = int8_t(uint8_t(uint32_t(sum / divisor)));
                                 left = centre;
                                 centre = right;
                             }
                         });
}

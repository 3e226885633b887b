/*
 * Runs 3x3 morphology and majority filters over byte rasters, one output row at a time.
 * kv_filter_morph gives kv_walk_rows3 a callback that passes each row, with the rows above and
 * below it (null where the raster ends), to morph_row. morph_row picks the reducer: square_row for
 * square windows, which reduces each column of three once and slides along the row, or cross_row
 * for the cross. The two-pass filters run one pass into dst and then a second pass on dst in
 * place, and the named entry points only fix the operation. kv_filter_isolated_bin works on the
 * whole raster directly, with no row callback.
 */
#include "image/filters/kv_morphology.h"

#include <algorithm>

namespace {

// Reducers for square_row and cross_row. Each is commutative, so the order in which taps are
// combined does not change the result.
struct take_max {
    uint8_t operator()(uint8_t a, uint8_t b) const { return std::max(a, b); }
};
struct take_min {
    uint8_t operator()(uint8_t a, uint8_t b) const { return std::min(a, b); }
};
// Wraps at 256. It is used only for majority, where nine 0/1 values sum to at most 9.
struct take_sum {
    uint8_t operator()(uint8_t a, uint8_t b) const { return uint8_t(a + b); }
};
struct as_value {
    uint8_t operator()(uint8_t v) const { return v; }
};
// Maps every non-zero value to 1, so the binary ops treat any foreground value alike before taking
// the max or min.
struct as_flag {
    uint8_t operator()(uint8_t v) const { return v != 0; }
};

// Reduces the clipped 3x3 square of every pixel of a row: each column of
// three (mapped) values is reduced once and shared by the neighbouring
// pixels; finish(reduced, centre, taps) gives the output.
template <typename Map, typename Agg, typename Finish>
void square_row(const uint8_t* up, const uint8_t* cur, const uint8_t* down, uint32_t cols, uint8_t* out, Map map,
                Agg agg, Finish finish)
{
    // Combines the centre-row value with the rows above and below that exist. A null row adds
    // nothing, rather than counting as 0, and this is what keeps foreground at the border from
    // eroding.
    const auto column = [&](uint32_t c) {
        uint8_t v = map(cur[c]);
        if (up)
            v = agg(v, map(up[c]));
        if (down)
            v = agg(v, map(down[c]));
        return v;
    };
    // Rows in the window (1 to 3); it is used only for the tap count.
    const uint32_t rows_present = 1u + (up != nullptr) + (down != nullptr);
    // left is combined only once c > 0, when it holds the previous column's reduction; right is 0
    // past the end and is never combined.
    uint8_t left = 0;
    uint8_t centre = column(0);
    for (uint32_t c = 0; c < cols; ++c) {
        const bool has_right = c + 1 < cols;
        const uint8_t right = has_right ? column(c + 1) : 0;
        uint8_t v = centre;
        if (c > 0)
            v = agg(v, left);
        if (has_right)
            v = agg(v, right);
        // Window size after clipping: 3 * 3 = 9 inside, 2 * 3 = 6 on an edge, 2 * 2 = 4 at a
        // corner. Only majority uses it.
        const uint32_t taps = rows_present * (1u + (c > 0) + has_right);
        out[c] = finish(v, cur[c], taps);
        // Each column reduction is computed once, as right, and then reused as centre and left for
        // the next two pixels.
        left = centre;
        centre = right;
    }
}

template <typename Agg>
void cross_row(const uint8_t* up, const uint8_t* cur, const uint8_t* down, uint32_t cols, uint8_t* out, Agg agg)
{
    // The cross shares no column work: each pixel reads its up to five taps directly, leaving out
    // absent rows and columns.
    for (uint32_t c = 0; c < cols; ++c) {
        uint8_t v = cur[c];
        if (up)
            v = agg(v, up[c]);
        if (down)
            v = agg(v, down[c]);
        if (c > 0)
            v = agg(v, cur[c - 1]);
        if (c + 1 < cols)
            v = agg(v, cur[c + 1]);
        out[c] = v;
    }
}

void morph_row(kv_morph_op op, const uint8_t* up, const uint8_t* cur, const uint8_t* down, uint32_t cols,
               uint8_t* out)
{
    switch (op) {
    // any is 1 if some pixel in the window is foreground. A foreground centre keeps its own value,
    // and a 0 centre takes any.
    case kv_morph_op::dilate_bin:
        square_row(up, cur, down, cols, out, as_flag{}, take_max{},
                   [](uint8_t any, uint8_t centre, uint32_t) { return centre ? centre : any; });
        break;
    // all is 1 only when every window pixel present is foreground. Then the centre keeps its
    // value; otherwise it becomes 0.
    case kv_morph_op::erode_bin:
        square_row(up, cur, down, cols, out, as_flag{}, take_min{},
                   [](uint8_t all, uint8_t centre, uint32_t) { return all ? centre : uint8_t(0); });
        break;
    case kv_morph_op::dilate_grey:
        square_row(up, cur, down, cols, out, as_value{}, take_max{},
                   [](uint8_t v, uint8_t, uint32_t) { return v; });
        break;
    case kv_morph_op::erode_grey:
        square_row(up, cur, down, cols, out, as_value{}, take_min{},
                   [](uint8_t v, uint8_t, uint32_t) { return v; });
        break;
    case kv_morph_op::dilate_cross:
        cross_row(up, cur, down, cols, out, take_max{});
        break;
    case kv_morph_op::erode_cross:
        cross_row(up, cur, down, cols, out, take_min{});
        break;
    case kv_morph_op::majority:
        // Column counts of 0/1 values fit a byte. A corner window holds
        // only 4 pixels, so there all 4 must be set.
        square_row(up, cur, down, cols, out, as_value{}, take_sum{}, [](uint8_t count, uint8_t, uint32_t taps) {
            // An edge window of 6 pixels still needs 5 set, and an inner window needs 5 of 9.
            return uint8_t(count >= std::min<uint32_t>(5, taps));
        });
        break;
    }
}

}  // namespace

kv_status kv_filter_morph(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst, kv_morph_op op,
                          kv_alloc_fn alloc)
{
    // cols is captured from the outer call. The row index is ignored because no op depends on
    // which row it is.
    return kv_walk_rows3(src, rows, cols, dst, alloc,
                         [&](const uint8_t* up, const uint8_t* cur, const uint8_t* down, uint32_t, uint8_t* out) {
                             morph_row(op, up, cur, down, cols, out);
                         });
}

kv_status kv_filter_morph2(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst, kv_morph_op first,
                           kv_morph_op second, kv_alloc_fn alloc)
{
    const kv_status status = kv_filter_morph(src, rows, cols, dst, first, alloc);
    if (status != KV_OK)
        return status;
    // The second pass reads and writes dst. Open is erode then dilate; close is dilate then erode.
    return kv_filter_morph(dst, rows, cols, dst, second, alloc);
}

kv_status kv_filter_dilate_bin(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst)
{
    return kv_filter_morph(src, rows, cols, dst, kv_morph_op::dilate_bin);
}
kv_status kv_filter_erode_bin(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst)
{
    return kv_filter_morph(src, rows, cols, dst, kv_morph_op::erode_bin);
}
kv_status kv_filter_dilate_grey(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst)
{
    return kv_filter_morph(src, rows, cols, dst, kv_morph_op::dilate_grey);
}
kv_status kv_filter_erode_grey(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst)
{
    return kv_filter_morph(src, rows, cols, dst, kv_morph_op::erode_grey);
}
kv_status kv_filter_dilate_cross(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst)
{
    return kv_filter_morph(src, rows, cols, dst, kv_morph_op::dilate_cross);
}
kv_status kv_filter_erode_cross(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst)
{
    return kv_filter_morph(src, rows, cols, dst, kv_morph_op::erode_cross);
}
kv_status kv_filter_open_bin(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst)
{
    return kv_filter_morph2(src, rows, cols, dst, kv_morph_op::erode_bin, kv_morph_op::dilate_bin);
}
kv_status kv_filter_close_bin(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst)
{
    return kv_filter_morph2(src, rows, cols, dst, kv_morph_op::dilate_bin, kv_morph_op::erode_bin);
}
kv_status kv_filter_open_grey(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst)
{
    return kv_filter_morph2(src, rows, cols, dst, kv_morph_op::erode_grey, kv_morph_op::dilate_grey);
}
kv_status kv_filter_close_grey(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst)
{
    return kv_filter_morph2(src, rows, cols, dst, kv_morph_op::dilate_grey, kv_morph_op::erode_grey);
}
kv_status kv_filter_majority3x3_bin(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst)
{
    return kv_filter_morph(src, rows, cols, dst, kv_morph_op::majority);
}

void kv_filter_isolated_bin(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst)
{
    // Copying first gives the border rows and columns their source values, since the loops below
    // never visit them.
    kv_copy_raster(src, rows, cols, dst);
    if (rows < 3 || cols < 3)
        return;
    // Signed so that offsets such as -n - 1 stay negative; -cols on the unsigned cols would wrap.
    const std::ptrdiff_t n = cols;
    for (uint32_t r = 1; r + 1 < rows; ++r)
        for (uint32_t c = 1; c + 1 < cols; ++c) {
            const std::ptrdiff_t i = r * n + c;
            const uint8_t* p = src + i;
            // Neighbours come from src, not dst.
            const uint8_t around[8] = {p[-n - 1], p[-n], p[-n + 1], p[-1], p[1], p[n - 1], p[n], p[n + 1]};
            const bool all_zero = std::all_of(around, around + 8, [](uint8_t v) { return v == 0; });
            const bool all_one = std::all_of(around, around + 8, [](uint8_t v) { return v == 1; });
            // Only the exact value 1 counts. A pixel of 2 with all-zero neighbours stays 2, and a
            // pixel of 2 surrounded by 1s becomes 1.
            if (*p == 1 && all_zero)
                dst[i] = 0;
            else if (*p != 1 && all_one)
                dst[i] = 1;
        }
}

#include "image/filters/kv_median.h"

#include <algorithm>
#include <utility>

namespace {

template <typename T>
void order2(T& a, T& b)
{
    if (b < a)
        std::swap(a, b);
}

// One column of three values in order: lo <= mid <= hi.
template <typename T>
struct sorted3 {
    T lo, mid, hi;
    sorted3(T a, T b, T c)
    {
        order2(a, b);
        order2(b, c);
        order2(a, b);
        lo = a;
        mid = b;
        hi = c;
    }
};

template <typename T>
T max3(T a, T b, T c)
{
    return std::max(a, std::max(b, c));
}
template <typename T>
T min3(T a, T b, T c)
{
    return std::min(a, std::min(b, c));
}
template <typename T>
T median3(T a, T b, T c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The 5th smallest of nine values given as three ordered columns: the median
// of the largest low, the middle mid and the smallest high.
template <typename T>
T median9(const sorted3<T>& a, const sorted3<T>& b, const sorted3<T>& c)
{
    return median3(max3(a.lo, b.lo, c.lo), median3(a.mid, b.mid, c.mid), min3(a.hi, b.hi, c.hi));
}

template <typename T>
T half_sum(T a, T b)
{
    return T((kv_sum_t<T>(a) + kv_sum_t<T>(b)) / 2);
}

// Median of a few taps (border pixels only): insertion sort, then the
// central value or the mean of the two central values.
template <typename T>
T median_of(T* v, int n)
{
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && v[j] < v[j - 1]; --j)
            std::swap(v[j], v[j - 1]);
    return n % 2 ? v[n / 2] : half_sum(v[n / 2 - 1], v[n / 2]);
}

template <typename T>
void square_row(const T* up, const T* cur, const T* down, uint32_t cols, T* out)
{
    const bool inner_row = up && down;
    // Border pixels of the row: gather the clipped window.
    const auto border = [&](uint32_t c) {
        T v[9];
        int n = 0;
        const uint32_t c0 = c > 0 ? c - 1 : 0;
        const uint32_t c1 = c + 1 < cols ? c + 1 : c;
        for (uint32_t k = c0; k <= c1; ++k) {
            if (up)
                v[n++] = up[k];
            v[n++] = cur[k];
            if (down)
                v[n++] = down[k];
        }
        out[c] = median_of(v, n);
    };
    if (!inner_row || cols < 3) {
        for (uint32_t c = 0; c < cols; ++c)
            border(c);
        return;
    }
    border(0);
    // Inner pixels: every output orders its three columns with minima and
    // maxima alone and depends on nothing computed for its neighbours, so
    // the loop runs many pixels per vector instruction.
    for (uint32_t c = 1; c + 1 < cols; ++c) {
        const T al = std::min(up[c - 1], cur[c - 1]), ah = std::max(up[c - 1], cur[c - 1]);
        const T bl = std::min(up[c], cur[c]), bh = std::max(up[c], cur[c]);
        const T cl = std::min(up[c + 1], cur[c + 1]), ch = std::max(up[c + 1], cur[c + 1]);
        // Column k ordered: lo = min(kl, d), mid = max(kl, min(kh, d)), hi = max(kh, d).
        const T ad = down[c - 1], bd = down[c], cd = down[c + 1];
        const T lo = max3(std::min(al, ad), std::min(bl, bd), std::min(cl, cd));
        const T mid = median3(std::max(al, std::min(ah, ad)), std::max(bl, std::min(bh, bd)),
                              std::max(cl, std::min(ch, cd)));
        const T hi = min3(std::max(ah, ad), std::max(bh, bd), std::max(ch, cd));
        out[c] = median3(lo, mid, hi);
    }
    border(cols - 1);
}

template <typename T>
void cross_row(const T* up, const T* cur, const T* down, uint32_t cols, T* out)
{
    for (uint32_t c = 0; c < cols; ++c) {
        T v[5];
        int n = 0;
        v[n++] = cur[c];
        if (up)
            v[n++] = up[c];
        if (down)
            v[n++] = down[c];
        if (c > 0)
            v[n++] = cur[c - 1];
        if (c + 1 < cols)
            v[n++] = cur[c + 1];
        out[c] = n == 5 ? median3(std::max(std::min(v[0], v[1]), std::min(v[2], v[3])),
                                  std::min(std::max(v[0], v[1]), std::max(v[2], v[3])), v[4])
                        : median_of(v, n);
    }
}

}  // namespace

template <typename T>
kv_status kv_filter_median(const T* src, uint32_t rows, uint32_t cols, T* dst, kv_median_window window,
                           kv_alloc_fn alloc)
{
    if (window == kv_median_window::square && (rows == 1 || cols == 1)) {
        kv_copy_raster(src, rows, cols, dst);
        return KV_OK;
    }
    return kv_walk_rows3(src, rows, cols, dst, alloc,
                         [&](const T* up, const T* cur, const T* down, uint32_t, T* out) {
                             if (window == kv_median_window::square)
                                 square_row(up, cur, down, cols, out);
                             else
                                 cross_row(up, cur, down, cols, out);
                         });
}

#define KV_MEDIAN_MEMBERS(T, suffix)                                                                        \
    template kv_status kv_filter_median<T>(const T*, uint32_t, uint32_t, T*, kv_median_window, kv_alloc_fn); \
    kv_status kv_filter_median3x3_##suffix(const T* src, uint32_t rows, uint32_t cols, T* dst)             \
    {                                                                                                       \
        return kv_filter_median(src, rows, cols, dst, kv_median_window::square);                            \
    }                                                                                                       \
    kv_status kv_filter_median_cross_##suffix(const T* src, uint32_t rows, uint32_t cols, T* dst)          \
    {                                                                                                       \
        return kv_filter_median(src, rows, cols, dst, kv_median_window::cross);                             \
    }

KV_MEDIAN_MEMBERS(int8_t, i8)
KV_MEDIAN_MEMBERS(uint8_t, u8)
KV_MEDIAN_MEMBERS(int16_t, i16)
KV_MEDIAN_MEMBERS(uint16_t, u16)
KV_MEDIAN_MEMBERS(int32_t, i32)
KV_MEDIAN_MEMBERS(uint32_t, u32)

void kv_filter_median3x3_at_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t row, uint32_t col,
                               uint8_t* dst)
{
    if (row == 0 || col == 0 || row + 1 >= rows || col + 1 >= cols)
        return;
    const std::size_t i = std::size_t(row) * cols + col;
    const uint8_t* up = src + i - cols;
    const uint8_t* cur = src + i;
    const uint8_t* down = src + i + cols;
    // Rows ordered, then the median of the largest low, middle mid and
    // smallest high, as for three ordered columns.
    const sorted3<uint8_t> a(up[-1], up[0], up[1]);
    const sorted3<uint8_t> b(cur[-1], cur[0], cur[1]);
    const sorted3<uint8_t> c(down[-1], down[0], down[1]);
    dst[i] = median9(a, b, c);
}

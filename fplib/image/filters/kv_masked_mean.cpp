/*
 * Neighbourhood means in which only some pixels take part. The masked mean works on a result
 * buffer that starts as a copy of the source: only pixels that are not surrounded by valid ones
 * are replaced, and the buffer is copied to the destination at the end. The weighted mean goes row
 * by row through kv_walk_rows3 and keeps running three-column sums. The tolerance mean pads the
 * raster with 255 and scans a square window of any radius around each pixel. The macros
 * instantiate the templates and add typed wrappers for each element type.
 */
#include "image/filters/kv_masked_mean.h"

#include <cstring>
#include <type_traits>

template <typename T>
kv_status kv_filter_masked_mean3x3(const T* src, const uint8_t* mask, uint32_t rows, uint32_t cols, T* dst,
                                   kv_alloc_fn alloc)
{
    if (rows == 0 || cols == 0)
        return KV_OK;
    const std::size_t n = std::size_t(rows) * cols;
    kv_work_mem work(alloc);
    T* out = work.take<T>(n);
    if (!out)
        return KV_ERR_NO_MEMORY;
    // Pixels that the loop skips or cannot average keep their source value. Sums read src, never
    // out, so results do not cascade. dst is written only by the final memcpy, which is why dst
    // may be src.
    std::memcpy(out, src, n * sizeof(T));
    for (uint32_t r = 0; r < rows; ++r) {
        // The window is clipped to the raster: row 0 uses rows 0..1, and the last row uses its own
        // row and the one above.
        const uint32_t r0 = r > 0 ? r - 1 : 0;
        const uint32_t r1 = r + 1 < rows ? r + 1 : r;
        const bool inner_row = r > 0 && r + 1 < rows;
        for (uint32_t c = 0; c < cols; ++c) {
            const uint32_t c0 = c > 0 ? c - 1 : 0;
            const uint32_t c1 = c + 1 < cols ? c + 1 : c;
            const std::size_t i = std::size_t(r) * cols + c;
            // Only inner pixels can keep their value. A valid pixel on the border is always
            // replaced by the mean of its clipped window.
            if (mask[i] && inner_row && c > 0 && c + 1 < cols) {
                bool all_valid = true;
                for (uint32_t y = r0; y <= r1 && all_valid; ++y)
                    for (uint32_t x = c0; x <= c1; ++x)
                        all_valid = all_valid && mask[std::size_t(y) * cols + x];
                if (all_valid)
                    continue;
            }
            // The centre counts only when its mask is set. Valid values 10, 20, 30 and 41 give 101
            // / 4 = 25.
            kv_sum_t<T> sum = 0;
            int32_t count = 0;
            for (uint32_t y = r0; y <= r1; ++y)
                for (uint32_t x = c0; x <= c1; ++x) {
                    const std::size_t j = std::size_t(y) * cols + x;
                    if (mask[j]) {
                        sum += src[j];
                        ++count;
                    }
                }
            // With no valid pixel in the window, the pixel keeps the value copied from src.
            if (count)
                out[i] = T(sum / count);
        }
    }
    std::memcpy(dst, out, n * sizeof(T));
    return KV_OK;
}

template <typename T>
kv_status kv_filter_weighted_mean3x3(const T* src, uint32_t rows, uint32_t cols, const uint8_t* weights, T* dst,
                                     kv_alloc_fn alloc)
{
    using S = std::conditional_t<(sizeof(T) >= 4), int64_t, int32_t>;
    return kv_walk_rows3(src, rows, cols, dst, alloc, [&](const T* up, const T* cur, const T* down, uint32_t r, T* out) {
        const uint8_t* w_cur = weights + std::size_t(r) * cols;
        // A null neighbour row leaves both its values and its weights out. Weight rows are found
        // by offset from r.
        const uint8_t* w_up = up ? w_cur - cols : nullptr;
        const uint8_t* w_down = down ? w_cur + cols : nullptr;
        // Running three-column sums of weight * value and of the weights.
        const auto column = [&](uint32_t c, S& weight) {
            S sum = S(w_cur[c]) * S(cur[c]);
            weight = w_cur[c];
            if (up) {
                sum += S(w_up[c]) * S(up[c]);
                weight += w_up[c];
            }
            if (down) {
                sum += S(w_down[c]) * S(down[c]);
                weight += w_down[c];
            }
            return sum;
        };
        // left starts as an empty column of weight 0, and right is zeroed past the last column, so
        // the end columns average a clipped window. Each column sum is computed once and then
        // shifted left.
        S w_left = 0, w_centre = 0, w_right = 0;
        S left = 0;
        S centre = column(0, w_centre);
        for (uint32_t c = 0; c < cols; ++c) {
            S right = 0;
            w_right = 0;
            if (c + 1 < cols)
                right = column(c + 1, w_right);
            const S weight = w_left + w_centre + w_right;
            // With all weights 0 the pixel is 0 rather than a division by zero.
            out[c] = weight ? T((left + centre + right) / weight) : T(0);
            left = centre;
            w_left = w_centre;
            centre = right;
            w_centre = w_right;
        }
    });
}

// Instantiates the template for T and defines a typed wrapper that uses the default allocator.
#define KV_MASKED_MEMBER(T, suffix)                                                                            \
    template kv_status kv_filter_masked_mean3x3<T>(const T*, const uint8_t*, uint32_t, uint32_t, T*, kv_alloc_fn); \
    kv_status kv_filter_masked_mean3x3_##suffix(const T* src, const uint8_t* mask, uint32_t rows, uint32_t cols, \
                                                T* dst)                                                          \
    {                                                                                                            \
        return kv_filter_masked_mean3x3(src, mask, rows, cols, dst);                                             \
    }
#define KV_WEIGHTED_MEMBER(T, suffix)                                                                             \
    template kv_status kv_filter_weighted_mean3x3<T>(const T*, uint32_t, uint32_t, const uint8_t*, T*, kv_alloc_fn); \
    kv_status kv_filter_weighted_mean3x3_##suffix(const T* src, uint32_t rows, uint32_t cols, const uint8_t* weights, \
                                                  T* dst)                                                           \
    {                                                                                                               \
        return kv_filter_weighted_mean3x3(src, rows, cols, weights, dst);                                           \
    }

KV_MASKED_MEMBER(int8_t, i8)
KV_MASKED_MEMBER(uint8_t, u8)
KV_MASKED_MEMBER(int16_t, i16)
KV_MASKED_MEMBER(uint16_t, u16)
KV_WEIGHTED_MEMBER(int8_t, i8)
KV_WEIGHTED_MEMBER(int16_t, i16)
KV_WEIGHTED_MEMBER(uint16_t, u16)
KV_WEIGHTED_MEMBER(int32_t, i32)
KV_WEIGHTED_MEMBER(uint32_t, u32)

kv_status kv_filter_sigma_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t radius, uint8_t tolerance,
                             uint8_t* dst, kv_alloc_fn alloc)
{
    if (rows == 0 || cols == 0)
        return KV_OK;
    if (radius == 0) {
        kv_copy_raster(src, rows, cols, dst);
        return KV_OK;
    }
    const std::size_t R = radius;
    // Padding of R on every side keeps every window inside the buffer.
    const std::size_t stride = cols + 2 * R;
    kv_work_mem work(alloc);
    uint8_t* padded = work.take<uint8_t>((rows + 2 * R) * stride);
    if (!padded)
        return KV_ERR_NO_MEMORY;
    // The border is set to 255 first, and the copy then overwrites the centre with the raster.
    std::memset(padded, 255, (rows + 2 * R) * stride);
    for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(padded + (r + R) * stride + R, src + std::size_t(r) * cols, cols);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            // Padded row r + R holds source row r, so the window around source pixel (r, c) starts
            // at padded (r, c).
            const uint8_t* window = padded + std::size_t(r) * stride + c;  // top-left of the window
            const int32_t v = window[R * stride + R];
            uint32_t sum = 0;
            uint32_t count = 0;
            for (std::size_t y = 0; y <= 2 * R; ++y)
                for (std::size_t x = 0; x <= 2 * R; ++x) {
                    const int32_t p = window[y * stride + x];
                    // The test is written in both directions in signed arithmetic. With centre 100
                    // and tolerance 10, 95 is taken and 115 is not.
                    if (p - v <= tolerance && v - p <= tolerance) {
                        sum += uint32_t(p);
                        ++count;
                    }
                }
            // count is at least 1 because the centre always passes its own test. The sum is at
            // most 511 * 511 * 255, about 66.6 million, which fits uint32.
            dst[std::size_t(r) * cols + c] = uint8_t(sum / count);
        }
    return KV_OK;
}

/*
 * Sharpens 8-bit rasters in two ways: by subtracting the second difference, once or over up to
 * five passes, or by adding a scaled eight-neighbour detail term. Each function takes its work
 * raster from kv_work_mem before writing anything, so an allocation failure leaves the destination
 * untouched. subtract_clamped does the final combine and can work in place.
 */
#include "image/raster/neighbourhood/kv_sharpen.h"

#include <algorithm>
#include <cstring>

#include "image/kv_pixel_stats.h"
#include "image/kv_raster_util.h"
#include "image/raster/neighbourhood/kv_gradients.h"

namespace {

// Passes of the iterative sharpening.
constexpr int kMaxSharpenPasses = 5;

void subtract_clamped(const uint8_t* src, const int8_t* d, std::size_t n, uint8_t* dst)
{
    // d is signed, so subtracting a negative value brightens the pixel.
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = kv_clamp_u8(int32_t(src[i]) - d[i]);
}

}  // namespace

kv_status kv_raster_sharpen_laplace(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst,
                                    kv_alloc_fn alloc)
{
    const std::size_t n = std::size_t(rows) * cols;
    kv_work_mem work(alloc);
    int8_t* d = work.take<int8_t>(n);
    if (!d)
        return KV_ERR_NO_MEMORY;
    const kv_status status = kv_raster_second_difference(src, rows, cols, d);
    if (status != KV_OK)
        return status;
    // Element i of src is read before dst[i] is written, so dst may be src.
    subtract_clamped(src, d, n, dst);
    return KV_OK;
}

kv_status kv_raster_sharpen_iterative(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst,
                                      uint8_t threshold, kv_alloc_fn alloc)
{
    const std::size_t n = std::size_t(rows) * cols;
    kv_work_mem work(alloc);
    int8_t* d = work.take<int8_t>(n);
    if (!d)
        return KV_ERR_NO_MEMORY;
    // Copying first means dst already holds src when the first pass stops.
    kv_copy_raster(src, rows, cols, dst);
    for (int pass = 0; pass < kMaxSharpenPasses; ++pass) {
        // d is always computed from src. Only when dst is src does each pass see the previous
        // result; otherwise the same d is subtracted up to five times.
        const kv_status status = kv_raster_second_difference(src, rows, cols, d);
        if (status != KV_OK)
            return status;
        // (sum |d| * 16) / pixels, all bits set above 255.
        const uint32_t m = kv_raster_mean_abs_i8(d, rows, cols);
        // For example, threshold 40 and m = 30 stop before any subtraction, leaving dst a plain
        // copy of src.
        if (m <= 255 && threshold > m)
            break;
        subtract_clamped(dst, d, n, dst);
    }
    return KV_OK;
}

kv_status kv_raster_sharpen8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t strength, uint8_t* dst,
                             kv_alloc_fn alloc)
{
    if (rows == 0 || cols == 0)
        return KV_OK;
    kv_work_mem work(alloc);
    int16_t* detail = work.take<int16_t>(std::size_t(rows) * cols);
    if (!detail)
        return KV_ERR_NO_MEMORY;
    const int64_t R = rows, C = cols;
    // Clamping the coordinates repeats the nearest edge pixel outside the raster.
    const auto p = [&](int64_t y, int64_t x) -> int32_t {
        return src[std::clamp<int64_t>(y, 0, R - 1) * C + std::clamp<int64_t>(x, 0, C - 1)];
    };
    for (int64_t y = 0; y < R; ++y)
        for (int64_t x = 0; x < C; ++x) {
            const int32_t diagonals = p(y - 1, x - 1) + p(y - 1, x + 1) + p(y + 1, x - 1) + p(y + 1, x + 1);
            const int32_t sides = p(y - 1, x) + p(y + 1, x) + p(y, x - 1) + p(y, x + 1);
            // The weights sum to 12 - 4 - 8 = 0, so flat areas give 0. The range is ±12 * 255 =
            // ±3060, which fits int16.
            detail[y * C + x] = int16_t(12 * p(y, x) - diagonals - 2 * sides);
        }
    // Strength 128 adds the full detail, so detail 40 raises a pixel by 40. Multiplying before
    // dividing keeps precision, and the division truncates toward zero.
    for (int64_t i = 0; i < R * C; ++i)
        dst[i] = kv_clamp_u8(int32_t(src[i]) + detail[i] * int32_t(strength) / 128);
    return KV_OK;
}

/*
 * Computes Sobel derivatives and the second difference of 8-bit rasters into signed 8-bit rasters.
 * For the Sobel gradients, one shared row loop runs for each output requested, and a lambda over
 * three source rows supplies the derivative. The three public gradient entry points differ only in
 * which output they pass as null. The second difference writes every pixel, with separate
 * one-sided forms for the edges and corners.
 */
#include "image/raster/neighbourhood/kv_gradients.h"

#include <cstring>

namespace {

// One Sobel derivative into out: weights(up, mid, down, x) over the
// interior, 0 on the border. Rows go through restrict-qualified pointers so
// that the compiler may work several pixels at once (the outputs never
// share memory with the source).
template <typename Difference>
void sobel_one(const uint8_t* src, uint32_t rows, uint32_t cols, int8_t* out, Difference difference)
{
    // The row loop writes only inner pixels, so clearing first is what leaves the border at 0. A
    // raster with fewer than 3 rows or columns stays all zero.
    std::memset(out, 0, std::size_t(rows) * cols);
    if (rows < 3 || cols < 3)
        return;
    for (uint32_t y = 1; y + 1 < rows; ++y) {
        const uint8_t* __restrict up = src + std::size_t(y - 1) * cols;
        const uint8_t* __restrict mid = up + cols;
        const uint8_t* __restrict down = mid + cols;
        int8_t* __restrict row = out + std::size_t(y) * cols;
        // Each [1 2 1] sum is at most 4 * 255 = 1020, so the difference divided by 8 stays within
        // -127..127. Division truncates toward zero: -9 / 8 = -1.
        for (uint32_t x = 1; x + 1 < cols; ++x)
            row[x] = int8_t(difference(up, mid, down, x) / 8);
    }
}

void sobel(const uint8_t* src, uint32_t rows, uint32_t cols, int8_t* gx, int8_t* gy)
{
    if (gx)
        sobel_one(src, rows, cols, gx, [](const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t x) {
            // Columns x+1 and x-1 are weighted 1 2 1 down the three rows. The result is positive
            // where brightness rises to the right.
            const int32_t right = up[x + 1] + 2 * mid[x + 1] + down[x + 1];
            const int32_t left = up[x - 1] + 2 * mid[x - 1] + down[x - 1];
            return right - left;
        });
    if (gy)
        sobel_one(src, rows, cols, gy, [](const uint8_t* up, const uint8_t*, const uint8_t* down, uint32_t x) {
            // The middle row does not enter gy.
            const int32_t below = down[x - 1] + 2 * down[x] + down[x + 1];
            const int32_t above = up[x - 1] + 2 * up[x] + up[x + 1];
            return below - above;
        });
}

}  // namespace

void kv_raster_gradients(const uint8_t* src, uint32_t rows, uint32_t cols, int8_t* gx, int8_t* gy)
{
    sobel(src, rows, cols, gx, gy);
}

void kv_raster_gradient_x(const uint8_t* src, uint32_t rows, uint32_t cols, int8_t* out)
{
    sobel(src, rows, cols, out, nullptr);
}

void kv_raster_gradient_y(const uint8_t* src, uint32_t rows, uint32_t cols, int8_t* out)
{
    sobel(src, rows, cols, nullptr, out);
}

kv_status kv_raster_second_difference(const uint8_t* src, uint32_t rows, uint32_t cols, int8_t* out)
{
    if (rows < 2 || cols < 2)
        return KV_ERR_RANGE;
    const int64_t R = rows, C = cols;
    const auto p = [&](int64_t y, int64_t x) -> int32_t { return src[y * C + x]; };
    // H and V are [1 -2 1] along a row and down a column. Each reads one pixel on either side, so
    // callers keep them away from the raster's edge in that direction.
    const auto H = [&](int64_t y, int64_t x) { return p(y, x - 1) - 2 * p(y, x) + p(y, x + 1); };
    const auto V = [&](int64_t y, int64_t x) { return p(y - 1, x) - 2 * p(y, x) + p(y + 1, x); };
    const auto put = [&](int64_t y, int64_t x, int32_t v) { out[y * C + x] = int8_t(v); };
    for (int64_t y = 1; y + 1 < R; ++y) {
        // V applied again along x gives the 3x3 outer-product kernel. Its positive weights sum to
        // 8 and its negative weights to 8, so |result| <= 8 * 255 / 16 = 127, which fits a signed
        // byte.
        for (int64_t x = 1; x + 1 < C; ++x)
            put(y, x, (V(y, x - 1) - 2 * V(y, x) + V(y, x + 1)) / 16);
        // The edge columns drop the missing outer neighbour. V(y, 1) contributes weights 1 2 1 and
        // -2 V(y, 0) contributes 2 4 2, for an absolute total of 12.
        put(y, 0, (V(y, 1) - 2 * V(y, 0)) / 12);
        put(y, C - 1, (V(y, C - 2) - 2 * V(y, C - 1)) / 12);
    }
    for (int64_t x = 1; x + 1 < C; ++x) {
        // The first and last rows use H on their own row and the nearest inner row, because V
        // there would need a row outside the raster.
        put(0, x, (H(1, x) - 2 * H(0, x)) / 12);
        put(R - 1, x, (H(R - 2, x) - 2 * H(R - 1, x)) / 12);
    }
    // Each corner combines one step along its row and one down its column, with absolute weights
    // summing to 4, and the result is negated.
    put(0, 0, -((p(0, 1) - 2 * p(0, 0) + p(1, 0)) / 4));
    put(0, C - 1, -((p(0, C - 2) - 2 * p(0, C - 1) + p(1, C - 1)) / 4));
    put(R - 1, 0, -((p(R - 1, 1) - 2 * p(R - 1, 0) + p(R - 2, 0)) / 4));
    put(R - 1, C - 1, -((p(R - 1, C - 2) - 2 * p(R - 1, C - 1) + p(R - 2, C - 1)) / 4));
    return KV_OK;
}

/*
 * Provides fixed-kernel filters. A 3x3 signed-kernel filter, driven row by row through
 * kv_walk_rows3, is normalised by the absolute weights of only the taps inside the raster. A
 * separable [1 2 1] smoothing works in place, first on rows and then on columns. A bank of
 * symmetric 1-D kernels turns 34 inputs into 20 unnormalised sums.
 */
#include "image/raster/neighbourhood/kv_kernels.h"

#include <array>
#include <cstdlib>

kv_status kv_filter_kernel3x3_u8(const uint8_t* src, uint32_t rows, uint32_t cols, const int8_t* kernel,
                                 uint8_t* dst, kv_alloc_fn alloc)
{
    return kv_walk_rows3(src, rows, cols, dst, alloc,
                         [&](const uint8_t* up, const uint8_t* cur, const uint8_t* down, uint32_t, uint8_t* out) {
                             const uint8_t* row3[3] = {up, cur, down};
                             for (uint32_t c = 0; c < cols; ++c) {
                                 int32_t sum = 0, weight = 0;
                                 for (int ky = 0; ky < 3; ++ky) {
                                     // Rows outside the raster arrive as null and are skipped, as
                                     // are columns outside it, so weight counts only the taps that
                                     // are present.
                                     if (!row3[ky])
                                         continue;
                                     for (int kx = 0; kx < 3; ++kx) {
                                         const int64_t x = int64_t(c) + kx - 1;
                                         if (x < 0 || x >= int64_t(cols))
                                             continue;
                                         const int32_t k = kernel[ky * 3 + kx];
                                         sum += row3[ky][x] * k;
                                         weight += std::abs(k);
                                     }
                                 }
                                 // Division truncates toward zero, and only the low byte is kept,
                                 // so a quotient of -3 is stored as 253.
                                 out[c] = weight ? uint8_t(uint32_t(sum / weight)) : uint8_t(0);
                             }
                         });
}

namespace {

// [1 2 1] / 4 along n values spaced by stride, from the values before the
// pass (the previous original value is carried along).
void smooth121(uint8_t* p, uint32_t n, std::ptrdiff_t stride)
{
    if (n < 2)
        return;
    // before keeps the original left neighbour, because p[i-1] has already been overwritten.
    uint32_t before = p[0];
    // The end value stands in for its missing neighbour. For example, 100 followed by 200 gives
    // (300 + 200) >> 2 = 125.
    p[0] = uint8_t((3 * p[0] + p[stride]) >> 2);
    for (uint32_t i = 1; i + 1 < n; ++i) {
        const uint32_t here = p[i * stride];
        p[i * stride] = uint8_t((before + 2 * here + p[(i + 1) * stride]) >> 2);
        before = here;
    }
    const std::ptrdiff_t last = std::ptrdiff_t(n - 1) * stride;
    // The last value is computed from the saved original of its left neighbour.
    p[last] = uint8_t((before + 3 * p[last]) >> 2);
}

struct smoothing_kernel {
    int size;
    std::array<uint32_t, 15> taps;
};

// By selector; the last entry serves every other selector.
constexpr smoothing_kernel kBank[8] = {
    {3, {1, 8, 1}},
    {5, {1, 5, 8, 5, 1}},
    {7, {1, 2, 4, 5, 4, 2, 1}},
    {9, {1, 3, 5, 7, 8, 7, 5, 3, 1}},
    {11, {1, 2, 4, 5, 7, 8, 7, 5, 4, 2, 1}},
    {15, {1, 1, 3, 4, 6, 8, 10, 11, 10, 8, 6, 4, 3, 1, 1}},
    {15, {1, 2, 4, 5, 7, 8, 9, 10, 9, 8, 7, 5, 4, 2, 1}},
    {15, {1, 2, 2, 3, 4, 4, 5, 5, 5, 4, 4, 3, 2, 2, 1}},
};
// With the 15-tap kernels, output 0 reads inputs 0..14 and output 19 reads inputs 19..33, the last
// of the 34. A 3-tap kernel reads inputs k+6..k+8.
constexpr int kBankCentre = 7;  // output k is centred on input k + 7

}  // namespace

void kv_smooth_row121_u8(uint8_t* raster, uint32_t rows, uint32_t cols)
{
    // Columns are smoothed from the already row-smoothed values.
    for (uint32_t y = 0; y < rows; ++y)
        smooth121(raster + std::size_t(y) * cols, cols, 1);
    for (uint32_t x = 0; x < cols; ++x)
        smooth121(raster + x, rows, std::ptrdiff_t(cols));
}

void kv_smooth_kernel_by_size(const uint32_t* input, uint32_t selector, uint32_t* output)
{
    // Selector 7 and every larger selector use the last entry.
    const smoothing_kernel& k = kBank[selector < 7 ? selector : 7];
    for (int out = 0; out < KV_SMOOTH_BANK_OUTPUTS; ++out) {
        const int first = out + kBankCentre - k.size / 2;
        uint32_t sum = 0;
        // There is no division, so each output scales with its kernel's tap total, for example 10
        // for {1, 8, 1}.
        for (int t = 0; t < k.size; ++t)
            sum += k.taps[std::size_t(t)] * input[first + t];
        output[out] = sum;
    }
}

/*
 * Cuts a mean-removed, tapered 16 x 16 patch centred on a block, transforms it, and writes its
 * power with rows rotated so that zero vertical frequency lands in row 8.
 */
#include "image/spectral/kv_patch_spectrum.h"

#include <cstddef>

#include "image/fft/kv_fft.h"

const std::array<uint8_t, 16> kv_patch_window16 = {0,   34,  68,  102, 137, 171, 205, 239,
                                                   239, 205, 171, 137, 102, 68,  34,  0};

void kv_patch_power_spectrum(const uint8_t* image, uint16_t rows, uint16_t cols, uint8_t s, int16_t block_row,
                             int16_t block_col, uint8_t mean, uint32_t* power, int32_t* work)
{
    constexpr int N = 16, H = N / 2 + 1;
    // For s = 8 the patch starts 4 pixels above and to the left of the block, which then fills
    // patch rows and columns 4..11.
    const int top = block_row - (16 - int(s)) / 2;
    const int left = block_col - (16 - int(s)) / 2;

    int32_t block[N * N];
    for (int i = 0; i < N; ++i) {
        const int y = top + i;
        for (int j = 0; j < N; ++j) {
            const int x = left + j;
            int32_t v = 0;
            if (y >= 0 && y < rows && x >= 0 && x < cols) {
                const int32_t d = int32_t(image[std::size_t(y) * cols + std::size_t(x)]) - mean;
                // The first and last taper weights are 0. The largest product, 255 * 239 * 239,
                // still fits in 32 bits.
                v = d * kv_patch_window16[std::size_t(i)] * kv_patch_window16[std::size_t(j)] / 16;
            }
            block[i * N + j] = v;
        }
    }

    // Row pairs as one complex transform each, split into the two real rows'
    // half spectra, then the nine columns: the library's forward transform.
    int32_t re[N * H];
    int32_t* im = work;  // 144 words of the caller's scratch
    kv_fft2d_forward16(block, re, im);

    for (int f = 0; f < N; ++f) {
        // Transform row f goes to row (f + 8) mod 16: f = 0 to row 8, f = 8 to row 0.
        uint32_t* out = power + std::size_t((f + 8) % N) * KV_PATCH_SPECTRUM_STRIDE;
        for (int k = 0; k < H; ++k) {
            const int64_t r = re[f * H + k], m = im[f * H + k];
            out[k] = uint32_t((r * r + m * m) >> 10);
        }
    }
}

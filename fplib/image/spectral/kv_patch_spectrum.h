// Power spectrum of a 16 x 16 patch around an image block: the window is
// centred on the block, its mean removed and weighted with a triangular
// taper, and its two-dimensional power spectrum returned with the zero
// frequency in the middle row. The ridge-period estimator on 16 x 16
// windows measures local ridge frequency and direction from it.
#ifndef KV_PATCH_SPECTRUM_H
#define KV_PATCH_SPECTRUM_H

#include <array>
#include <cstdint>

// Triangular taper of the patch (the same for rows and columns).
extern const std::array<uint8_t, 16> kv_patch_window16;

// Row stride, in 32-bit words, of the power and work arrays; 16 rows of 9
// used columns each.
inline constexpr int KV_PATCH_SPECTRUM_STRIDE = 22;
inline constexpr int KV_PATCH_SPECTRUM_ROWS = 16;
inline constexpr int KV_PATCH_SPECTRUM_COLS = 9;

// The patch is the 16 x 16 window whose top left pixel is
// (block_row - (16 - s) / 2, block_col - (16 - s) / 2), so that the s x s
// block at (block_row, block_col) sits in its centre; pixels outside the
// image count as the mean. Sample (i, j) = ((p - mean) w[i] w[j]) / 16,
// truncated toward zero. The spectrum is the library's forward 2-D transform
// of the samples; the power (re^2 + im^2) >> 10 of horizontal frequency k
// (0..8) and vertical frequency f (-8..7) is written to column k of row
// (f + 8) mod 16 of power. work (the same layout) is scratch for the
// imaginary parts; its contents are undefined afterwards.
void kv_patch_power_spectrum(const uint8_t* image, uint16_t rows, uint16_t cols, uint8_t s, int16_t block_row,
                             int16_t block_col, uint8_t mean, uint32_t* power, int32_t* work);

#endif

// Spectral tools of the image toolbox. A small block of a fingerprint has one
// ridge direction and one ridge spacing, so its spectrum concentrates in a
// ring (the spacing) and along one direction. The orientation-band filters
// keep, per block, only the ring and the arc of directions that carry most of
// the block's magnitude; the canvas extension uses them to continue an
// image's ridges into a larger canvas; the DFT estimator measures the ridge
// period of a one-dimensional signal.
#ifndef KV_SPECTRAL_TOOLS_H
#define KV_SPECTRAL_TOOLS_H

#include <cstdint>

#include "core/kv_kit.h"
#include "core/kv_work_mem.h"

// Magnitude map of a half spectrum (N x (N/2 + 1) planes, see kv_fft.h):
// N x N bytes, row stride N, byte (y, x) for frequency (v, u) = (y - N/2,
// x - N/2), the entries of negative u taken from their conjugates; each byte
// min(255, (|re| + |im|) >> 8). N is 16, 32 or 64.
void kv_spectrum_magnitude_u8(uint8_t* map, const int32_t* re, const int32_t* im, int32_t n);

// Percentages of the 64-point filter: low-radius cut, high-radius cut, arc
// share.
struct kv_band_percentages {
    uint32_t low;
    uint32_t high;
    uint32_t arc;
};

// Spectrum callbacks of the block FFT engine. Each zeroes, other than the
// zero frequency, everything outside the radius band between the low and
// high cuts of the block's radial magnitude histogram and outside the arc of
// direction sectors around the strongest sector. The first serves 64-point
// blocks and takes a kv_band_percentages as its argument; the second serves
// 32-point blocks with fixed cuts of 30 % and an arc share of 40 %, and takes
// no argument. 0; 13 for a block of another size, 2 for a missing argument.
kv_status kv_fft_cb_spectral_energy(int32_t* re, int32_t* im, int32_t n, void* scratch, uint32_t scratch_size,
                                    void* arg);
kv_status kv_fft_cb_block_analysis(int32_t* re, int32_t* im, int32_t n, void* scratch, uint32_t scratch_size,
                                   void* arg);

// The 64-point filter over a whole image (overlap 16, margin 4); the
// resolution is not used. The block filter's status.
kv_status kv_fft_block_energy(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution,
                              const kv_band_percentages* percentages, uint8_t* dst, kv_alloc_fn alloc = nullptr);

// Continues the ridges of an image into a canvas of canvas_rows x
// canvas_cols (each within 16 of the image's size): the image is placed at
// (row offset, column offset) of the canvas on a checkerboard, the whole is
// filtered with the 32-point orientation-band filter, the filtered
// surroundings are brought to the image's contrast and the image is put back,
// its two outer rings blended into the surroundings. 13 for canvas sizes out
// of range, 14 when the image is empty or does not lie inside the canvas
// (the offsets may go down to -8), 9 without memory, the filter's failure;
// dst (canvas_rows x canvas_cols) is written only on success.
kv_status kv_fft_block_ridge_analysis(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t canvas_rows,
                                      uint32_t canvas_cols, int32_t row_offset, int32_t col_offset, uint8_t* dst,
                                      kv_alloc_fn alloc = nullptr);

// Ridge period of n byte samples in 1/256 of a sample: the frequency k in
// lowest..highest with the greatest DFT power (the first of equals; it must
// be positive) gives (n << 8) / k. 0 when lowest exceeds highest, when n is
// not positive, when no frequency has power or the best one is 0.
int32_t kv_dft_band_power(const uint8_t* signal, int32_t lowest, int32_t highest, int32_t n);

#endif

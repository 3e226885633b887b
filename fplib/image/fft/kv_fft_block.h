// Block FFT filter engine: applies a frequency-domain operation to a whole
// 8-bit image block by block. The image is cut into overlapping square blocks
// of N = 16, 32 or 64 pixels; each block's samples (p - 128) * 4096 are
// transformed into a half spectrum, a spectrum callback changes it in place,
// the block is transformed back, rounded to bytes and its inner part written
// to the output. Every frequency filter of the library is a callback plus a
// choice of N, overlap and margin.
#ifndef KV_FFT_BLOCK_H
#define KV_FFT_BLOCK_H

#include <cstdint>

#include "core/kv_kit.h"
#include "core/kv_work_mem.h"

// Spectrum callback: (real plane, imaginary plane, N, scratch, scratch bytes,
// argument). The planes hold N x (N/2 + 1) entries; a block of constant grey
// p has F(0, 0) = (p - 128) * 4096 and nothing else. 0 lets the engine go on;
// any other answer ends the pass and is returned.
typedef kv_status (*kv_fft_spectrum_fn)(int32_t* re, int32_t* im, int32_t n, void* scratch, uint32_t scratch_size,
                                        void* arg);
typedef void (*kv_fft2d_forward_fn)(const int32_t* block, int32_t* re, int32_t* im);
typedef void (*kv_fft2d_inverse_fn)(const int32_t* re, int32_t* im, int32_t* block, int32_t* work);

// Blocks along one axis of `size` pixels: count blocks, origins step apart
// except the last, which ends at the edge; each block writes from its first
// written line on, so the seam lies half the step overlap (rounded up) inside
// the later block.
struct kv_fft_block_axis {
    uint32_t size, n, count, step;
};
kv_fft_block_axis kv_fft_block_axis_of(uint32_t size, uint32_t n, uint32_t overlap);
uint32_t kv_fft_block_origin(const kv_fft_block_axis& axis, uint32_t i);      // i = 0 .. count-1
uint32_t kv_fft_block_first_line(const kv_fft_block_axis& axis, uint32_t i);  // within the block

// The engine. The work area (work_size bytes) is laid out after 0..3 bytes of
// alignment: the 8-bit block (N x N bytes), the spatial block (N x N 32-bit),
// the real, imaginary and inverse work planes (N x (N/2 + 1) 32-bit each)
// and, last, the callback's scratch area, whatever remains. Answers 14 when
// the image is smaller than a block or dst is src, 13 for log2 N other than
// 4, 5 or 6, 1 when the work area is too small (nothing written), the
// callback's answer when it refuses (dst then partly written), else 0.
kv_status kv_fft_block_engine(uint8_t* dst, const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t overlap,
                              void* work, uint32_t work_size, uint32_t log2n, kv_fft2d_forward_fn forward,
                              kv_fft2d_inverse_fn inverse, kv_fft_spectrum_fn callback, void* arg);
kv_status kv_fft_engine_bind16(uint8_t* dst, const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t overlap,
                               void* work, uint32_t work_size, kv_fft_spectrum_fn callback, void* arg);
kv_status kv_fft_engine_bind32(uint8_t* dst, const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t overlap,
                               void* work, uint32_t work_size, kv_fft_spectrum_fn callback, void* arg);
kv_status kv_fft_engine_bind64(uint8_t* dst, const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t overlap,
                               void* work, uint32_t work_size, kv_fft_spectrum_fn callback, void* arg);

// Work area for one N: the layout above plus the alignment slack,
// N (N + 4 (N + 3 (N/2) + 3)) + 4 bytes (3,012, 11,652 and 45,828).
uint32_t kv_fft_block_work_size(uint32_t n);

// Image-level filter. With a margin, or an image smaller than a block, the
// image is centred on a canvas max(N, size) + 2 margin wide whose border
// continues it ring by ring, the canvas is filtered and its centre copied
// back. dst may be src. 13 for N other than 16, 32 or 64, 14 for an empty
// image, 9 without memory (nothing written), else the engine's answer (dst
// written only on success when a canvas is used).
kv_status kv_fft_block_filter(uint8_t* dst, const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t n,
                              uint32_t overlap, uint32_t margin, kv_fft_spectrum_fn callback, void* arg,
                              kv_alloc_fn alloc = nullptr);

// Callbacks.
// Gains laid out like the planes (argument: N (N/2 + 1) bytes): each
// coefficient times (g + 1) / 256, or times (256 - g) / 256 for the
// complement, shifted down.
kv_status kv_fft_cb_gain(int32_t* re, int32_t* im, int32_t n, void* scratch, uint32_t scratch_size, void* arg);
kv_status kv_fft_cb_gain_complement(int32_t* re, int32_t* im, int32_t n, void* scratch, uint32_t scratch_size,
                                    void* arg);
// Stripe suppression at the row-0 entries of columns N/8, N/4 and 3N/8: an
// entry whose power exceeds that of the same column in rows 1 and N - 1 is
// replaced by (row 1 + 2 own + row N - 1) / 4; the second form replaces
// without the test. No argument.
kv_status kv_fft_cb_peak_smooth(int32_t* re, int32_t* im, int32_t n, void* scratch, uint32_t scratch_size,
                                void* arg);
kv_status kv_fft_cb_peak_smooth2(int32_t* re, int32_t* im, int32_t n, void* scratch, uint32_t scratch_size,
                                 void* arg);
// Slot filler, always 13: the kit's one unsupported operation
// (kv_op_unsupported) in the callback's signature, under the name the
// enhancement tables use.
inline constexpr kv_fft_spectrum_fn kv_enhance_op_unsupported =
    kv_op_unsupported_as<int32_t*, int32_t*, int32_t, void*, uint32_t, void*>;

// A 64-point pass (overlap 32, margin 4) with the unsupported callback and
// the byte as its argument: 13 for every image that passes the size checks.
kv_status kv_fft_block_filter64_cb(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution,
                                   uint8_t param, uint8_t* dst);

#endif

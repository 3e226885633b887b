// Fixed-point FFTs of 16, 32 and 64 points and the 2-D transforms of real
// square blocks built on them. Everything is signed 32-bit integer arithmetic
// with fixed shifts, so spectra and reconstructed blocks are the same bit for
// bit on every machine.
//
// Scaling: a kernel returns X[k] = (1/N) sum x[n] e^(-2 pi i nk/N) in natural
// order; the forward 2-D transform divides by N^2 and so does the inverse, so
// a round trip returns the block divided by N^2 (callers pre-scale). Keep
// samples within +-2^20: beyond that the 32-bit twiddle products wrap.
//
// Half spectrum: a real plane and an imaginary plane of N rows x (N/2 + 1)
// columns, row stride N/2 + 1. Entry (v, u) holds vertical frequency v (rows
// N/2 and above stand for v - N) and horizontal frequency u = 0..N/2; the
// entries of negative u follow from F(-v, -u) = conj F(v, u).
//
// None of these allocates or fails; every buffer is the caller's.
#ifndef KV_FFT_H
#define KV_FFT_H

#include <array>
#include <cstdint>

// Q10 twiddle constants of the angles 2 pi k / 64, k = 0..63, each the
// rounded 1024 cos and 1024 sin of its own angle (so the signs are those of
// the actual angle). A transform of length L uses entry k * 64 / L for its
// W^k = e^(-2 pi i k / L). The first octant is written out; the other
// entries follow from it by exact symmetry.
struct kv_fft_twiddle {
    int32_t c;
    int32_t s;
};

namespace kv_fft_detail {
// round(1024 cos(2 pi k / 64)) and round(1024 sin(2 pi k / 64)), k = 0..8.
inline constexpr kv_fft_twiddle kFirstOctant[9] = {
    {1024, 0}, {1019, 100}, {1004, 200}, {980, 297}, {946, 392},
    {903, 483}, {851, 569}, {792, 650}, {724, 724}};

constexpr std::array<kv_fft_twiddle, 64> make_twiddles()
{
    std::array<kv_fft_twiddle, 64> t{};
    for (int k = 0; k < 64; ++k) {
        const int j = k % 16;
        // First quadrant: beyond the octant sine and cosine swap.
        const kv_fft_twiddle q = j <= 8 ? kFirstOctant[j]
                                        : kv_fft_twiddle{kFirstOctant[16 - j].s, kFirstOctant[16 - j].c};
        switch (k / 16) {
        case 0: t[k] = q; break;
        case 1: t[k] = {-q.s, q.c}; break;   // + quarter turn
        case 2: t[k] = {-q.c, -q.s}; break;  // + half turn
        default: t[k] = {q.s, -q.c}; break;  // + three quarters
        }
    }
    return t;
}
}  // namespace kv_fft_detail

inline constexpr std::array<kv_fft_twiddle, 64> kv_fft_twiddles = kv_fft_detail::make_twiddles();

// One-dimensional complex kernels: forward DFT divided by N. The outputs must
// not be the inputs.
void kv_fft1d_16(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im);
void kv_fft1d_32(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im);
void kv_fft1d_64(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im);

// Forward 2-D transform of an N x N block (row stride N) into its half
// spectrum, divided by N^2. The block is not changed.
void kv_fft2d_forward16(const int32_t* block, int32_t* re, int32_t* im);
void kv_fft2d_forward32(const int32_t* block, int32_t* re, int32_t* im);
void kv_fft2d_forward64(const int32_t* block, int32_t* re, int32_t* im);
// The same as kv_fft2d_forward32 for the half spectrum's columns u = 0..8
// (horizontal frequencies up to a quarter of the sampling rate), which it
// fills with identical values in about half the time; the other columns are
// not written. For callers that look at low frequencies only.
void kv_fft2d_forward32_low(const int32_t* block, int32_t* re, int32_t* im);
// kv_fft2d_forward32_low of eight blocks at once, one block to a vector lane
// all the way through, so that no transposes stand between the row and the
// column stage and no column is transformed alone; every block gets exactly
// the integers kv_fft2d_forward32_low gives it. The blocks come in the lane
// layout: sample (y, x) of block w at lanes[(y * 32 + x) * 8 + w]. Entry
// (v, u), u = 0..8, of block w's half spectrum goes to
// re[(u * 32 + v) * 8 + w] and im[(u * 32 + v) * 8 + w] (planes of
// 9 x 32 x 8 values) for the rows v = 0..9 and 23..31 (vertical frequencies
// -9..9, all that a centred power plane reads); the rows between are left
// holding intermediate values. work holds 2 x 9 x 32 x 8 values.
void kv_fft2d_forward32_low_x8(const int32_t* lanes, int32_t* re, int32_t* im, int32_t* work);
// The same built for the baseline processor only, whatever the processor
// runs (the entry above picks the AVX2 build where it can): for tests that
// check that both builds give the same integers.
void kv_fft2d_forward32_low_x8_baseline(const int32_t* lanes, int32_t* re, int32_t* im, int32_t* work);
// kv_fft2d_forward32_low_x8 of blocks whose rows outside [first_row,
// end_row) are all 0 (in every lane, as the lanes hold them): the same
// integers, with the row pairs wholly outside not read and not transformed.
// The baseline build as above.
void kv_fft2d_forward32_low_x8_rows(const int32_t* lanes, uint32_t first_row, uint32_t end_row, int32_t* re,
                                    int32_t* im, int32_t* work);
void kv_fft2d_forward32_low_x8_rows_baseline(const int32_t* lanes, uint32_t first_row, uint32_t end_row,
                                             int32_t* re, int32_t* im, int32_t* work);
// Eight 32 x 32 blocks (row stride 32, block w at blocks + 1024 w) into the
// lane layout above.
void kv_fft_lanes8_from_blocks32(const int32_t* blocks, int32_t* lanes);

// Inverse 2-D transform of a half spectrum into an N x N block, divided by
// N^2. The real plane is not changed. work is a plane of N x (N/2 + 1); it may
// be the imaginary plane itself, whose contents are then lost.
void kv_fft2d_inverse16(const int32_t* re, int32_t* im, int32_t* block, int32_t* work);
void kv_fft2d_inverse32(const int32_t* re, int32_t* im, int32_t* block, int32_t* work);
void kv_fft2d_inverse64(const int32_t* re, int32_t* im, int32_t* block, int32_t* work);
// The same as kv_fft2d_inverse32 for the block's centre rows 8..23 (every
// column), with identical values, in about two thirds of the time; the other
// rows of the block are not written. For callers that keep only the centre
// of each block.
void kv_fft2d_inverse32_centre(const int32_t* re, int32_t* im, int32_t* block, int32_t* work);
// kv_fft2d_inverse32_centre of eight half spectra at once, one to a vector
// lane all the way through; every block gets exactly the integers
// kv_fft2d_inverse32_centre gives it. Spectrum w is read at re + 544 w and
// im + 544 w (row stride 17 as above) and not changed. Sample (y, x),
// y = 8..23, x = 8..23, of block w goes to rows[((y - 8) * 32 + x) * 8 + w]
// (16 x 32 x 8 values); columns 0..7 and 24..31 are left holding
// intermediate values. work holds KV_FFT_INVERSE32_CENTRE_X8_WORK values.
inline constexpr int KV_FFT_INVERSE32_CENTRE_X8_WORK = 8448;
void kv_fft2d_inverse32_centre_x8(const int32_t* re, const int32_t* im, int32_t* rows, int32_t* work);
// The same built for the baseline processor only, for tests that check that
// both builds give the same integers.
void kv_fft2d_inverse32_centre_x8_baseline(const int32_t* re, const int32_t* im, int32_t* rows, int32_t* work);
// kv_fft2d_forward32 of eight blocks at once, one to a vector lane all the
// way through; every block gets exactly the integers kv_fft2d_forward32
// gives it. Block w is read at blocks + 1024 w (row stride 32) and not
// changed; its half spectrum goes to re + 544 w and im + 544 w (row stride
// 17). work holds KV_FFT_FORWARD32_X8_WORK values.
inline constexpr int KV_FFT_FORWARD32_X8_WORK = 2 * 17 * 32 * 8 + 2 * 8 * 32 * 8;
void kv_fft2d_forward32_x8(const int32_t* blocks, int32_t* re, int32_t* im, int32_t* work);
// The same built for the baseline processor only, for tests.
void kv_fft2d_forward32_x8_baseline(const int32_t* blocks, int32_t* re, int32_t* im, int32_t* work);

#endif

// Decimation-in-time FFTs on separate real and imaginary arrays. Each stage
// divides by its radix with an arithmetic shift (rounding towards minus
// infinity) of sums formed exactly, so every kernel divides by exactly N:
//
//   N = 16: radix-4 on stride 4, then a two-level radix-4 of length 16;
//   N = 32: radix-4 on stride 8, a single-sum radix-4 of length 16 on the
//           even and on the odd samples, then a radix-2 of length 32;
//   N = 64: radix-4 on stride 16, a two-level radix-4 of length 16 on each
//           quarter, then a two-level radix-4 of length 64.
//
// The first stage leaves its 4-point transforms in bit-reversed group order,
// so the sub-transforms that a radix-4 step combines stand in the order of
// sample offsets 0, 2, 1, 3. The later stages work in place on the output.
#include "kv_fft.h"

#include <initializer_list>

namespace {

constexpr int kLog2(int n)
{
    return n <= 1 ? 0 : 1 + kLog2(n / 2);
}

constexpr int kBitReverse(int v, int bits)
{
    int r = 0;
    for (int i = 0; i < bits; ++i)
        r |= ((v >> i) & 1) << (bits - 1 - i);
    return r;
}

// (re + i im) * W^k with W = e^(-2 pi i / L); k64 = k * 64 / L. One shift of
// the summed products; the products are formed in 64 bits, which gives the
// same values as 32 bits for samples in range and no overflow outside it.
inline void twiddle(int32_t& re, int32_t& im, int k64)
{
    const kv_fft_twiddle w = kv_fft_twiddles[static_cast<unsigned>(k64) & 63u];
    const int64_t r = int64_t{re} * w.c + int64_t{im} * w.s;
    const int64_t i = int64_t{im} * w.c - int64_t{re} * w.s;
    re = static_cast<int32_t>(r >> 10);
    im = static_cast<int32_t>(i >> 10);
}

// First stage: N/4 radix-4 butterflies on stride N/4. Butterfly r writes
// positions 4g .. 4g + 3 where r is g bit-reversed over log2(N/4) bits.
template <int N>
void radix4_first(const int32_t* xr, const int32_t* xi, int32_t* yr, int32_t* yi)
{
    constexpr int Q = N / 4;
    constexpr int bits = kLog2(Q);
    for (int g = 0; g < Q; ++g) {
        const int r = kBitReverse(g, bits);
        const int32_t ar = xr[r], ai = xi[r];
        const int32_t br = xr[r + Q], bi = xi[r + Q];
        const int32_t cr = xr[r + 2 * Q], ci = xi[r + 2 * Q];
        const int32_t dr = xr[r + 3 * Q], di = xi[r + 3 * Q];
        const int32_t acr = ar - cr, aci = ai - ci;  // a - c
        const int32_t bdr = br - dr, bdi = bi - di;  // b - d
        int32_t* pr = yr + 4 * g;
        int32_t* pi = yi + 4 * g;
        pr[0] = (ar + br + cr + dr) >> 2;
        pi[0] = (ai + bi + ci + di) >> 2;
        pr[1] = (acr + bdi) >> 2;  // a - c - i(b - d)
        pi[1] = (aci - bdr) >> 2;
        pr[2] = (ar + cr - br - dr) >> 2;
        pi[2] = (ai + ci - bi - di) >> 2;
        pr[3] = (acr - bdi) >> 2;  // a - c + i(b - d)
        pi[3] = (aci + bdr) >> 2;
    }
}

// Loads the four twiddled terms of a radix-4 step of length L at index m:
// T0 = block 0, T1 = W^2m block 1, T2 = W^m block 2, T3 = W^3m block 3.
template <int L>
inline void radix4_terms(const int32_t* re, const int32_t* im, int m, int32_t (&tr)[4], int32_t (&ti)[4])
{
    constexpr int Q = L / 4;
    constexpr int step = 64 / L;
    for (int b = 0; b < 4; ++b) {
        tr[b] = re[m + b * Q];
        ti[b] = im[m + b * Q];
    }
    twiddle(tr[1], ti[1], 2 * m * step);
    twiddle(tr[2], ti[2], m * step);
    twiddle(tr[3], ti[3], 3 * m * step);
}

// Radix-4 combination of length L, two levels of halving.
template <int L>
void radix4_two_level(int32_t* re, int32_t* im)
{
    constexpr int Q = L / 4;
    for (int m = 0; m < Q; ++m) {
        int32_t tr[4], ti[4];
        radix4_terms<L>(re, im, m, tr, ti);
        const int32_t pr = (tr[0] + tr[1]) >> 1, pi = (ti[0] + ti[1]) >> 1;
        const int32_t qr = (tr[0] - tr[1]) >> 1, qi = (ti[0] - ti[1]) >> 1;
        const int32_t rr = (tr[2] + tr[3]) >> 1, ri = (ti[2] + ti[3]) >> 1;
        const int32_t ur = (tr[2] - tr[3]) >> 1, ui = (ti[2] - ti[3]) >> 1;
        re[m] = (pr + rr) >> 1;
        im[m] = (pi + ri) >> 1;
        re[m + 2 * Q] = (pr - rr) >> 1;
        im[m + 2 * Q] = (pi - ri) >> 1;
        re[m + Q] = (qr + ui) >> 1;  // Q - iU
        im[m + Q] = (qi - ur) >> 1;
        re[m + 3 * Q] = (qr - ui) >> 1;  // Q + iU
        im[m + 3 * Q] = (qi + ur) >> 1;
    }
}

// Radix-4 combination of length L, one shift of the four-term sums.
template <int L>
void radix4_single_sum(int32_t* re, int32_t* im)
{
    constexpr int Q = L / 4;
    for (int m = 0; m < Q; ++m) {
        int32_t tr[4], ti[4];
        radix4_terms<L>(re, im, m, tr, ti);
        const int32_t dr = tr[2] - tr[3], di = ti[2] - ti[3];
        re[m] = (tr[0] + tr[1] + tr[2] + tr[3]) >> 2;
        im[m] = (ti[0] + ti[1] + ti[2] + ti[3]) >> 2;
        re[m + 2 * Q] = (tr[0] + tr[1] - tr[2] - tr[3]) >> 2;
        im[m + 2 * Q] = (ti[0] + ti[1] - ti[2] - ti[3]) >> 2;
        re[m + Q] = (tr[0] - tr[1] + di) >> 2;  // T0 - T1 - i(T2 - T3)
        im[m + Q] = (ti[0] - ti[1] - dr) >> 2;
        re[m + 3 * Q] = (tr[0] - tr[1] - di) >> 2;  // T0 - T1 + i(T2 - T3)
        im[m + 3 * Q] = (ti[0] - ti[1] + dr) >> 2;
    }
}

// Radix-2 combination of length L: E = first half, O = W^k second half.
template <int L>
void radix2(int32_t* re, int32_t* im)
{
    constexpr int H = L / 2;
    constexpr int step = 64 / L;
    for (int k = 0; k < H; ++k) {
        int32_t orr = re[k + H], oi = im[k + H];
        twiddle(orr, oi, k * step);
        const int32_t er = re[k], ei = im[k];
        re[k] = (er + orr) >> 1;
        im[k] = (ei + oi) >> 1;
        re[k + H] = (er - orr) >> 1;
        im[k + H] = (ei - oi) >> 1;
    }
}

template <int N>
void kernel(const int32_t* xr, const int32_t* xi, int32_t* yr, int32_t* yi);

template <>
void kernel<16>(const int32_t* xr, const int32_t* xi, int32_t* yr, int32_t* yi)
{
    radix4_first<16>(xr, xi, yr, yi);
    radix4_two_level<16>(yr, yi);
}

template <>
void kernel<32>(const int32_t* xr, const int32_t* xi, int32_t* yr, int32_t* yi)
{
    radix4_first<32>(xr, xi, yr, yi);
    radix4_single_sum<16>(yr, yi);
    radix4_single_sum<16>(yr + 16, yi + 16);
    radix2<32>(yr, yi);
}

template <>
void kernel<64>(const int32_t* xr, const int32_t* xi, int32_t* yr, int32_t* yi)
{
    radix4_first<64>(xr, xi, yr, yi);
    for (int q = 0; q < 4; ++q)
        radix4_two_level<16>(yr + 16 * q, yi + 16 * q);
    radix4_two_level<64>(yr, yi);
}

// Rows in pairs as one complex sequence, split into the two rows' spectra,
// then every column of the half spectrum in place.
template <int N>
void forward2d(const int32_t* block, int32_t* re, int32_t* im)
{
    constexpr int H = N / 2 + 1;
    int32_t zr[N], zi[N], yr[N], yi[N];
    for (int i = 0; i < N / 2; ++i) {
        kernel<N>(block + 2 * i * N, block + (2 * i + 1) * N, yr, yi);
        int32_t* ar = re + 2 * i * H;
        int32_t* ai = im + 2 * i * H;
        int32_t* br = ar + H;
        int32_t* bi = ai + H;
        // u = 0 and u = N/2 are their own mirror: exact, no halving.
        for (const int u : {0, N / 2}) {
            ar[u] = yr[u];
            ai[u] = 0;
            br[u] = yi[u];
            bi[u] = 0;
        }
        // The halvings truncate towards zero.
        for (int u = 1; u < N / 2; ++u) {
            ar[u] = (yr[u] + yr[N - u]) / 2;
            ai[u] = (yi[u] - yi[N - u]) / 2;
            br[u] = (yi[u] + yi[N - u]) / 2;
            bi[u] = (yr[N - u] - yr[u]) / 2;
        }
    }
    for (int u = 0; u < H; ++u) {
        for (int v = 0; v < N; ++v) {
            zr[v] = re[v * H + u];
            zi[v] = im[v * H + u];
        }
        kernel<N>(zr, zi, yr, yi);
        for (int v = 0; v < N; ++v) {
            re[v * H + u] = yr[v];
            im[v * H + u] = yi[v];
        }
    }
}

// The forward kernel fed in reversed index order (entry v at (N - v) mod N)
// is the inverse DFT divided by N. Columns first (real results parked in the
// block, imaginary ones in the work plane), then rows in pairs packed as
// P + iQ with the conjugate-symmetric half completed.
template <int N>
void inverse2d(const int32_t* re, int32_t* im, int32_t* block, int32_t* work)
{
    constexpr int H = N / 2 + 1;
    int32_t zr[N], zi[N], yr[N], yi[N];
    for (int u = 0; u < H; ++u) {
        // Gather the whole column before writing: work may be im.
        for (int v = 0; v < N; ++v) {
            const int p = (N - v) & (N - 1);
            zr[p] = re[v * H + u];
            zi[p] = im[v * H + u];
        }
        kernel<N>(zr, zi, yr, yi);
        for (int v = 0; v < N; ++v) {
            block[v * N + u] = yr[v];
            work[v * H + u] = yi[v];
        }
    }
    for (int i = 0; i < N / 2; ++i) {
        const int32_t* pr = block + 2 * i * N;
        const int32_t* qr = pr + N;
        const int32_t* pi = work + 2 * i * H;
        const int32_t* qi = pi + H;
        // Sequence position u holds P[u] + iQ[u], position N - u holds
        // conj P[u] + i conj Q[u]; position n goes to (N - n) mod N.
        zr[0] = pr[0] - qi[0];
        zi[0] = pi[0] + qr[0];
        zr[N / 2] = pr[N / 2] - qi[N / 2];
        zi[N / 2] = pi[N / 2] + qr[N / 2];
        for (int u = 1; u < N / 2; ++u) {
            zr[N - u] = pr[u] - qi[u];
            zi[N - u] = pi[u] + qr[u];
            zr[u] = pr[u] + qi[u];
            zi[u] = qr[u] - pi[u];
        }
        kernel<N>(zr, zi, yr, yi);
        int32_t* out0 = block + 2 * i * N;
        int32_t* out1 = out0 + N;
        for (int x = 0; x < N; ++x) {
            out0[x] = yr[x];
            out1[x] = yi[x];
        }
    }
}

}  // namespace

void kv_fft1d_16(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im)
{
    kernel<16>(in_re, in_im, out_re, out_im);
}

void kv_fft1d_32(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im)
{
    kernel<32>(in_re, in_im, out_re, out_im);
}

void kv_fft1d_64(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im)
{
    kernel<64>(in_re, in_im, out_re, out_im);
}

void kv_fft2d_forward16(const int32_t* block, int32_t* re, int32_t* im)
{
    forward2d<16>(block, re, im);
}

void kv_fft2d_forward32(const int32_t* block, int32_t* re, int32_t* im)
{
    forward2d<32>(block, re, im);
}

void kv_fft2d_forward64(const int32_t* block, int32_t* re, int32_t* im)
{
    forward2d<64>(block, re, im);
}

void kv_fft2d_inverse16(const int32_t* re, int32_t* im, int32_t* block, int32_t* work)
{
    inverse2d<16>(re, im, block, work);
}

void kv_fft2d_inverse32(const int32_t* re, int32_t* im, int32_t* block, int32_t* work)
{
    inverse2d<32>(re, im, block, work);
}

void kv_fft2d_inverse64(const int32_t* re, int32_t* im, int32_t* block, int32_t* work)
{
    inverse2d<64>(re, im, block, work);
}

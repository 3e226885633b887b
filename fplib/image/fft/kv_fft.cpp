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
//
// One kernel serves every use: it transforms W independent sequences at once,
// element k of sequence w at index k * W + w. The 1-D kernels are W = 1; the
// 2-D transforms run W = 8 rows or columns side by side, written out on
// vector types with constant twiddles where the compiler has them. Every lane
// computes exactly what W = 1 does.
#include "image/fft/kv_fft.h"
#include "core/kv_clones.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>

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

// Bit reversal of 0 .. Q-1, Q a power of two.
template <int Q>
constexpr std::array<int, Q> kReversed = [] {
    std::array<int, Q> t{};
    for (int g = 0; g < Q; ++g)
        t[std::size_t(g)] = kBitReverse(g, kLog2(Q));
    return t;
}();

// Lanes of the 2-D transforms; the tiles below move eight of them at once.
constexpr int kLanes = 8;
static_assert(kLanes == 8, "rows and lanes are turned into each other by 8 x 8 tiles");

// Moves an 8 x 8 tile: out[j * out_stride + i] = in[i * in_stride + j]. The
// 2-D transforms turn rows into lanes and back with it; with vector
// extensions the tile goes through registers in three rounds of shuffles.
#if defined(__GNUC__) && (defined(__clang__) || __GNUC__ >= 12)
#define KV_FFT_VECTORS 1
// Eight lanes of 32 bits.
typedef int32_t vec8 __attribute__((vector_size(32)));
#else
#define KV_FFT_VECTORS 0
#endif

inline void transpose8x8(const int32_t* in, std::ptrdiff_t in_stride, int32_t* out, std::ptrdiff_t out_stride)
{
#if KV_FFT_VECTORS
    // Named registers rather than arrays, so that the tile never leaves them.
    typedef vec8 v8;
    // (No helper takes or returns a vector: without AVX that changes the
    // calling convention, which the baseline build warns about.)
    v8 r0, r1, r2, r3, r4, r5, r6, r7;
    std::memcpy(&r0, in, sizeof r0);
    std::memcpy(&r1, in + in_stride, sizeof r1);
    std::memcpy(&r2, in + 2 * in_stride, sizeof r2);
    std::memcpy(&r3, in + 3 * in_stride, sizeof r3);
    std::memcpy(&r4, in + 4 * in_stride, sizeof r4);
    std::memcpy(&r5, in + 5 * in_stride, sizeof r5);
    std::memcpy(&r6, in + 6 * in_stride, sizeof r6);
    std::memcpy(&r7, in + 7 * in_stride, sizeof r7);
    // Pairs of rows interleaved by 32-bit elements...
    const v8 t0 = __builtin_shufflevector(r0, r1, 0, 8, 1, 9, 4, 12, 5, 13);
    const v8 t1 = __builtin_shufflevector(r0, r1, 2, 10, 3, 11, 6, 14, 7, 15);
    const v8 t2 = __builtin_shufflevector(r2, r3, 0, 8, 1, 9, 4, 12, 5, 13);
    const v8 t3 = __builtin_shufflevector(r2, r3, 2, 10, 3, 11, 6, 14, 7, 15);
    const v8 t4 = __builtin_shufflevector(r4, r5, 0, 8, 1, 9, 4, 12, 5, 13);
    const v8 t5 = __builtin_shufflevector(r4, r5, 2, 10, 3, 11, 6, 14, 7, 15);
    const v8 t6 = __builtin_shufflevector(r6, r7, 0, 8, 1, 9, 4, 12, 5, 13);
    const v8 t7 = __builtin_shufflevector(r6, r7, 2, 10, 3, 11, 6, 14, 7, 15);
    // ... then by 64-bit pairs: u0 holds column 0 of rows 0..3 and column 4
    // in its high half, u1 columns 1 and 5, u2 2 and 6, u3 3 and 7; u4..u7
    // the same of rows 4..7 ...
    const v8 u0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    const v8 u1 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    const v8 u2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    const v8 u3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    const v8 u4 = __builtin_shufflevector(t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
    const v8 u5 = __builtin_shufflevector(t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
    const v8 u6 = __builtin_shufflevector(t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
    const v8 u7 = __builtin_shufflevector(t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
    // ... and last by halves.
    const v8 c0 = __builtin_shufflevector(u0, u4, 0, 1, 2, 3, 8, 9, 10, 11);
    const v8 c4 = __builtin_shufflevector(u0, u4, 4, 5, 6, 7, 12, 13, 14, 15);
    const v8 c1 = __builtin_shufflevector(u1, u5, 0, 1, 2, 3, 8, 9, 10, 11);
    const v8 c5 = __builtin_shufflevector(u1, u5, 4, 5, 6, 7, 12, 13, 14, 15);
    const v8 c2 = __builtin_shufflevector(u2, u6, 0, 1, 2, 3, 8, 9, 10, 11);
    const v8 c6 = __builtin_shufflevector(u2, u6, 4, 5, 6, 7, 12, 13, 14, 15);
    const v8 c3 = __builtin_shufflevector(u3, u7, 0, 1, 2, 3, 8, 9, 10, 11);
    const v8 c7 = __builtin_shufflevector(u3, u7, 4, 5, 6, 7, 12, 13, 14, 15);
    std::memcpy(out, &c0, sizeof c0);
    std::memcpy(out + out_stride, &c1, sizeof c1);
    std::memcpy(out + 2 * out_stride, &c2, sizeof c2);
    std::memcpy(out + 3 * out_stride, &c3, sizeof c3);
    std::memcpy(out + 4 * out_stride, &c4, sizeof c4);
    std::memcpy(out + 5 * out_stride, &c5, sizeof c5);
    std::memcpy(out + 6 * out_stride, &c6, sizeof c6);
    std::memcpy(out + 7 * out_stride, &c7, sizeof c7);
#else
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            out[j * out_stride + i] = in[i * in_stride + j];
#endif
}

}  // namespace

// The 2-D transforms are built twice on x86-64 with everything they call
// inlined, for the baseline and for AVX2 (eight lanes in one register), and
// the loader picks the one the processor runs; both compute the same
// integers.
#if defined(__GNUC__)
#define KV_FFT_FLATTEN __attribute__((flatten))
#else
#define KV_FFT_FLATTEN
#endif

namespace {

// a * ca + b * cb in 32 bits. For samples within range the sum is exact;
// beyond it wraps, as the 32-bit arithmetic of the transforms does.
inline int32_t product_sum(int32_t a, int32_t ca, int32_t b, int32_t cb)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(ca) +
                                static_cast<uint32_t>(b) * static_cast<uint32_t>(cb));
}

// (re + i im) * W^k with W = e^(-2 pi i / L), k64 = k * 64 / L: one shift of
// the summed products.
struct Twiddle {
    int32_t c, s;
    explicit Twiddle(int k64)
        : c(kv_fft_twiddles[std::size_t(k64 & 63)].c), s(kv_fft_twiddles[std::size_t(k64 & 63)].s)
    {
    }
    void apply(int32_t& re, int32_t& im) const
    {
        const int32_t r = product_sum(re, c, im, s) >> 10;
        im = product_sum(im, c, re, -s) >> 10;
        re = r;
    }
};

// First stage: N/4 radix-4 butterflies on stride N/4. Butterfly r writes
// positions 4g .. 4g + 3 where r is g bit-reversed over log2(N/4) bits.
template <int N, int W>
void radix4_first(const int32_t* __restrict xr, const int32_t* __restrict xi, int32_t* __restrict yr,
                  int32_t* __restrict yi)
{
    constexpr int Q = N / 4;
    for (int g = 0; g < Q; ++g) {
        const int r = kReversed<Q>[std::size_t(g)];
        const int32_t* ar = xr + r * W;
        const int32_t* ai = xi + r * W;
        int32_t* pr = yr + 4 * g * W;
        int32_t* pi = yi + 4 * g * W;
        for (int w = 0; w < W; ++w) {
            const int32_t a_r = ar[w], a_i = ai[w];
            const int32_t b_r = ar[Q * W + w], b_i = ai[Q * W + w];
            const int32_t c_r = ar[2 * Q * W + w], c_i = ai[2 * Q * W + w];
            const int32_t d_r = ar[3 * Q * W + w], d_i = ai[3 * Q * W + w];
            const int32_t acr = a_r - c_r, aci = a_i - c_i;  // a - c
            const int32_t bdr = b_r - d_r, bdi = b_i - d_i;  // b - d
            pr[w] = (a_r + b_r + c_r + d_r) >> 2;
            pi[w] = (a_i + b_i + c_i + d_i) >> 2;
            pr[W + w] = (acr + bdi) >> 2;  // a - c - i(b - d)
            pi[W + w] = (aci - bdr) >> 2;
            pr[2 * W + w] = (a_r + c_r - b_r - d_r) >> 2;
            pi[2 * W + w] = (a_i + c_i - b_i - d_i) >> 2;
            pr[3 * W + w] = (acr - bdi) >> 2;  // a - c + i(b - d)
            pi[3 * W + w] = (aci + bdr) >> 2;
        }
    }
}

// The four terms of a radix-4 step of length L at index m, lane w:
// T0 = block 0, T1 = W^2m block 1, T2 = W^m block 2, T3 = W^3m block 3.
struct Terms {
    int32_t r[4], i[4];
};

template <int L, int W>
inline Terms radix4_terms(const int32_t* __restrict re, const int32_t* __restrict im, int m, int w,
                          const Twiddle (&tw)[3])
{
    constexpr int Q = L / 4;
    Terms t;
    for (int b = 0; b < 4; ++b) {
        t.r[b] = re[(m + b * Q) * W + w];
        t.i[b] = im[(m + b * Q) * W + w];
    }
    tw[0].apply(t.r[1], t.i[1]);
    tw[1].apply(t.r[2], t.i[2]);
    tw[2].apply(t.r[3], t.i[3]);
    return t;
}

// Radix-4 combination of length L, two levels of halving.
template <int L, int W>
void radix4_two_level(int32_t* __restrict re, int32_t* __restrict im)
{
    constexpr int Q = L / 4;
    constexpr int step = 64 / L;
    for (int m = 0; m < Q; ++m) {
        const Twiddle tw[3] = {Twiddle(2 * m * step), Twiddle(m * step), Twiddle(3 * m * step)};
        for (int w = 0; w < W; ++w) {
            const Terms t = radix4_terms<L, W>(re, im, m, w, tw);
            const int32_t pr = (t.r[0] + t.r[1]) >> 1, pi = (t.i[0] + t.i[1]) >> 1;
            const int32_t qr = (t.r[0] - t.r[1]) >> 1, qi = (t.i[0] - t.i[1]) >> 1;
            const int32_t rr = (t.r[2] + t.r[3]) >> 1, ri = (t.i[2] + t.i[3]) >> 1;
            const int32_t ur = (t.r[2] - t.r[3]) >> 1, ui = (t.i[2] - t.i[3]) >> 1;
            re[m * W + w] = (pr + rr) >> 1;
            im[m * W + w] = (pi + ri) >> 1;
            re[(m + 2 * Q) * W + w] = (pr - rr) >> 1;
            im[(m + 2 * Q) * W + w] = (pi - ri) >> 1;
            re[(m + Q) * W + w] = (qr + ui) >> 1;  // Q - iU
            im[(m + Q) * W + w] = (qi - ur) >> 1;
            re[(m + 3 * Q) * W + w] = (qr - ui) >> 1;  // Q + iU
            im[(m + 3 * Q) * W + w] = (qi + ur) >> 1;
        }
    }
}

// Radix-4 combination of length L, one shift of the four-term sums.
template <int L, int W>
void radix4_single_sum(int32_t* __restrict re, int32_t* __restrict im)
{
    constexpr int Q = L / 4;
    constexpr int step = 64 / L;
    for (int m = 0; m < Q; ++m) {
        const Twiddle tw[3] = {Twiddle(2 * m * step), Twiddle(m * step), Twiddle(3 * m * step)};
        for (int w = 0; w < W; ++w) {
            const Terms t = radix4_terms<L, W>(re, im, m, w, tw);
            const int32_t dr = t.r[2] - t.r[3], di = t.i[2] - t.i[3];
            re[m * W + w] = (t.r[0] + t.r[1] + t.r[2] + t.r[3]) >> 2;
            im[m * W + w] = (t.i[0] + t.i[1] + t.i[2] + t.i[3]) >> 2;
            re[(m + 2 * Q) * W + w] = (t.r[0] + t.r[1] - t.r[2] - t.r[3]) >> 2;
            im[(m + 2 * Q) * W + w] = (t.i[0] + t.i[1] - t.i[2] - t.i[3]) >> 2;
            re[(m + Q) * W + w] = (t.r[0] - t.r[1] + di) >> 2;  // T0 - T1 - i(T2 - T3)
            im[(m + Q) * W + w] = (t.i[0] - t.i[1] - dr) >> 2;
            re[(m + 3 * Q) * W + w] = (t.r[0] - t.r[1] - di) >> 2;  // T0 - T1 + i(T2 - T3)
            im[(m + 3 * Q) * W + w] = (t.i[0] - t.i[1] + dr) >> 2;
        }
    }
}

// Radix-2 combination of length L: E = first half, O = W^k second half.
template <int L, int W>
void radix2(int32_t* __restrict re, int32_t* __restrict im)
{
    constexpr int H = L / 2;
    constexpr int step = 64 / L;
    for (int k = 0; k < H; ++k) {
        const Twiddle tw(k * step);
        for (int w = 0; w < W; ++w) {
            int32_t orr = re[(k + H) * W + w], oi = im[(k + H) * W + w];
            tw.apply(orr, oi);
            const int32_t er = re[k * W + w], ei = im[k * W + w];
            re[k * W + w] = (er + orr) >> 1;
            im[k * W + w] = (ei + oi) >> 1;
            re[(k + H) * W + w] = (er - orr) >> 1;
            im[(k + H) * W + w] = (ei - oi) >> 1;
        }
    }
}

#if KV_FFT_VECTORS
// The kernels of eight lanes written on vector types, with every butterfly
// loop unrolled so that each twiddle is a constant: the same operations on
// the same 32-bit values as the loops above, lane by lane (products in
// unsigned arithmetic, shifts arithmetic), which the compiler would
// otherwise not keep in registers. Vectors are only passed by reference.
typedef uint32_t vec8u __attribute__((vector_size(32)));

inline void vload(vec8& v, const int32_t* p)
{
    std::memcpy(&v, p, sizeof v);
}

inline void vstore(int32_t* p, const vec8& v)
{
    std::memcpy(p, &v, sizeof v);
}

// Calls f(std::integral_constant<int, i>) for i = 0 .. n-1 in order.
template <class F, int... I>
inline void unroll_seq(F&& f, std::integer_sequence<int, I...>)
{
    (f(std::integral_constant<int, I>{}), ...);
}

template <int Count, class F>
inline void unroll(F&& f)
{
    unroll_seq(f, std::make_integer_sequence<int, Count>{});
}

// Twiddle::apply with the constant W^k, k64 = k * 64 / L.
template <int K64>
inline void vtwiddle(vec8& re, vec8& im)
{
    constexpr uint32_t c = uint32_t(kv_fft_twiddles[std::size_t(K64 & 63)].c);
    constexpr uint32_t s = uint32_t(kv_fft_twiddles[std::size_t(K64 & 63)].s);
    const vec8u ur = vec8u(re), ui = vec8u(im);
    const vec8 r = vec8(ur * c + ui * s) >> 10;
    im = vec8(ui * c + ur * (0u - s)) >> 10;
    re = r;
}

template <int N>
inline void v_radix4_first(const int32_t* __restrict xr, const int32_t* __restrict xi, int32_t* __restrict yr,
                           int32_t* __restrict yi)
{
    constexpr int Q = N / 4, V = 8;
    unroll<Q>([&](auto G) {
        constexpr int g = decltype(G)::value;
        constexpr int r = kReversed<Q>[std::size_t(g)];
        vec8 a_r, a_i, b_r, b_i, c_r, c_i, d_r, d_i;
        vload(a_r, xr + r * V);
        vload(a_i, xi + r * V);
        vload(b_r, xr + (Q + r) * V);
        vload(b_i, xi + (Q + r) * V);
        vload(c_r, xr + (2 * Q + r) * V);
        vload(c_i, xi + (2 * Q + r) * V);
        vload(d_r, xr + (3 * Q + r) * V);
        vload(d_i, xi + (3 * Q + r) * V);
        const vec8 acr = a_r - c_r, aci = a_i - c_i;
        const vec8 bdr = b_r - d_r, bdi = b_i - d_i;
        int32_t* pr = yr + 4 * g * V;
        int32_t* pi = yi + 4 * g * V;
        vstore(pr, (a_r + b_r + c_r + d_r) >> 2);
        vstore(pi, (a_i + b_i + c_i + d_i) >> 2);
        vstore(pr + V, (acr + bdi) >> 2);
        vstore(pi + V, (aci - bdr) >> 2);
        vstore(pr + 2 * V, (a_r + c_r - b_r - d_r) >> 2);
        vstore(pi + 2 * V, (a_i + c_i - b_i - d_i) >> 2);
        vstore(pr + 3 * V, (acr - bdi) >> 2);
        vstore(pi + 3 * V, (aci + bdr) >> 2);
    });
}

// radix4_terms: block 0, W^2m block 1, W^m block 2, W^3m block 3.
template <int L, int M>
inline void v_radix4_terms(const int32_t* re, const int32_t* im, vec8 (&tr)[4], vec8 (&ti)[4])
{
    constexpr int Q = L / 4, step = 64 / L, V = 8;
    vload(tr[0], re + M * V);
    vload(ti[0], im + M * V);
    vload(tr[1], re + (M + Q) * V);
    vload(ti[1], im + (M + Q) * V);
    vload(tr[2], re + (M + 2 * Q) * V);
    vload(ti[2], im + (M + 2 * Q) * V);
    vload(tr[3], re + (M + 3 * Q) * V);
    vload(ti[3], im + (M + 3 * Q) * V);
    vtwiddle<2 * M * step>(tr[1], ti[1]);
    vtwiddle<M * step>(tr[2], ti[2]);
    vtwiddle<3 * M * step>(tr[3], ti[3]);
}

template <int L>
inline void v_radix4_two_level(int32_t* __restrict re, int32_t* __restrict im)
{
    constexpr int Q = L / 4, V = 8;
    unroll<Q>([&](auto Mc) {
        constexpr int m = decltype(Mc)::value;
        vec8 tr[4], ti[4];
        v_radix4_terms<L, m>(re, im, tr, ti);
        const vec8 pr = (tr[0] + tr[1]) >> 1, pi = (ti[0] + ti[1]) >> 1;
        const vec8 qr = (tr[0] - tr[1]) >> 1, qi = (ti[0] - ti[1]) >> 1;
        const vec8 rr = (tr[2] + tr[3]) >> 1, ri = (ti[2] + ti[3]) >> 1;
        const vec8 ur = (tr[2] - tr[3]) >> 1, ui = (ti[2] - ti[3]) >> 1;
        vstore(re + m * V, (pr + rr) >> 1);
        vstore(im + m * V, (pi + ri) >> 1);
        vstore(re + (m + 2 * Q) * V, (pr - rr) >> 1);
        vstore(im + (m + 2 * Q) * V, (pi - ri) >> 1);
        vstore(re + (m + Q) * V, (qr + ui) >> 1);
        vstore(im + (m + Q) * V, (qi - ur) >> 1);
        vstore(re + (m + 3 * Q) * V, (qr - ui) >> 1);
        vstore(im + (m + 3 * Q) * V, (qi + ur) >> 1);
    });
}

template <int L>
inline void v_radix4_single_sum(int32_t* __restrict re, int32_t* __restrict im)
{
    constexpr int Q = L / 4, V = 8;
    unroll<Q>([&](auto Mc) {
        constexpr int m = decltype(Mc)::value;
        vec8 tr[4], ti[4];
        v_radix4_terms<L, m>(re, im, tr, ti);
        const vec8 dr = tr[2] - tr[3], di = ti[2] - ti[3];
        vstore(re + m * V, (tr[0] + tr[1] + tr[2] + tr[3]) >> 2);
        vstore(im + m * V, (ti[0] + ti[1] + ti[2] + ti[3]) >> 2);
        vstore(re + (m + 2 * Q) * V, (tr[0] + tr[1] - tr[2] - tr[3]) >> 2);
        vstore(im + (m + 2 * Q) * V, (ti[0] + ti[1] - ti[2] - ti[3]) >> 2);
        vstore(re + (m + Q) * V, (tr[0] - tr[1] + di) >> 2);
        vstore(im + (m + Q) * V, (ti[0] - ti[1] - dr) >> 2);
        vstore(re + (m + 3 * Q) * V, (tr[0] - tr[1] - di) >> 2);
        vstore(im + (m + 3 * Q) * V, (ti[0] - ti[1] + dr) >> 2);
    });
}

// Keep: bit i set where output i is wanted; the others are not written.
template <int L, uint64_t Keep = ~uint64_t{0}>
inline void v_radix2(int32_t* __restrict re, int32_t* __restrict im)
{
    constexpr int H = L / 2, step = 64 / L, V = 8;
    unroll<H>([&](auto Kc) {
        constexpr int k = decltype(Kc)::value;
        vec8 orr, oi, er, ei;
        vload(orr, re + (k + H) * V);
        vload(oi, im + (k + H) * V);
        vtwiddle<k * step>(orr, oi);
        vload(er, re + k * V);
        vload(ei, im + k * V);
        if constexpr ((Keep >> k) & 1) {
            vstore(re + k * V, (er + orr) >> 1);
            vstore(im + k * V, (ei + oi) >> 1);
        }
        if constexpr ((Keep >> (k + H)) & 1) {
            vstore(re + (k + H) * V, (er - orr) >> 1);
            vstore(im + (k + H) * V, (ei - oi) >> 1);
        }
    });
}

// Keep (N = 32 only): the outputs wanted, as in v_radix2.
template <int N, uint64_t Keep = ~uint64_t{0}>
inline void vector_kernel(const int32_t* xr, const int32_t* xi, int32_t* yr, int32_t* yi)
{
    constexpr int V = 8;
    v_radix4_first<N>(xr, xi, yr, yi);
    if constexpr (N == 16) {
        v_radix4_two_level<16>(yr, yi);
    } else if constexpr (N == 32) {
        v_radix4_single_sum<16>(yr, yi);
        v_radix4_single_sum<16>(yr + 16 * V, yi + 16 * V);
        v_radix2<32, Keep>(yr, yi);
    } else {
        static_assert(N == 64);
        for (int q = 0; q < 4; ++q)
            v_radix4_two_level<16>(yr + 16 * q * V, yi + 16 * q * V);
        v_radix4_two_level<64>(yr, yi);
    }
}

// The eight-lane kernels stand apart from the transforms that call them
// (which keeps those small), each built for the baseline and on x86-64 for
// AVX2 as well; the processor decides at the first call which one runs.
template <int N, uint64_t Keep = ~uint64_t{0}>
__attribute__((noinline, flatten)) void vector_kernel_baseline(const int32_t* xr, const int32_t* xi, int32_t* yr,
                                                               int32_t* yi)
{
    vector_kernel<N, Keep>(xr, xi, yr, yi);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
template <int N, uint64_t Keep = ~uint64_t{0}>
__attribute__((noinline, flatten, target("avx2"))) void vector_kernel_avx2(const int32_t* xr, const int32_t* xi,
                                                                            int32_t* yr, int32_t* yi)
{
    vector_kernel<N, Keep>(xr, xi, yr, yi);
}

inline bool processor_runs_avx2()
{
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}
#endif

template <int N, uint64_t Keep = ~uint64_t{0}>
inline void vector_kernel_chosen(const int32_t* xr, const int32_t* xi, int32_t* yr, int32_t* yi)
{
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    if (processor_runs_avx2()) {
        vector_kernel_avx2<N, Keep>(xr, xi, yr, yi);
        return;
    }
#endif
    vector_kernel_baseline<N, Keep>(xr, xi, yr, yi);
}
#endif

template <int N, int W>
void kernel(const int32_t* xr, const int32_t* xi, int32_t* yr, int32_t* yi)
{
#if KV_FFT_VECTORS
    if constexpr (W == 8) {
        vector_kernel_chosen<N>(xr, xi, yr, yi);
        return;
    }
#endif
    radix4_first<N, W>(xr, xi, yr, yi);
    if constexpr (N == 16) {
        radix4_two_level<16, W>(yr, yi);
    } else if constexpr (N == 32) {
        radix4_single_sum<16, W>(yr, yi);
        radix4_single_sum<16, W>(yr + 16 * W, yi + 16 * W);
        radix2<32, W>(yr, yi);
    } else {
        static_assert(N == 64);
        for (int q = 0; q < 4; ++q)
            radix4_two_level<16, W>(yr + 16 * q * W, yi + 16 * q * W);
        radix4_two_level<64, W>(yr, yi);
    }
}

// Work sequences of the 2-D transforms: W sequences of N entries each.
template <int N, int W>
struct Lanes {
    int32_t xr[N * W], xi[N * W], yr[N * W], yi[N * W];
};

// Forward: every column u0 .. u0+W-1 of the half spectrum in place.
template <int N, int W>
void forward_columns(int32_t* re, int32_t* im, int u0, Lanes<N, W>& s)
{
    constexpr int H = N / 2 + 1;
    for (int v = 0; v < N; ++v)
        for (int w = 0; w < W; ++w) {
            s.xr[v * W + w] = re[v * H + u0 + w];
            s.xi[v * W + w] = im[v * H + u0 + w];
        }
    kernel<N, W>(s.xr, s.xi, s.yr, s.yi);
    for (int v = 0; v < N; ++v)
        for (int w = 0; w < W; ++w) {
            re[v * H + u0 + w] = s.yr[v * W + w];
            im[v * H + u0 + w] = s.yi[v * W + w];
        }
}

// Rows in pairs as one complex sequence, split into the two rows' spectra,
// then every column of the half spectrum in place. Only the first C columns
// are filled: each column depends on its own row-spectrum entries alone, so
// leaving out the others changes nothing in those that are computed.
template <int N, int C = N / 2 + 1>
void forward2d(const int32_t* block, int32_t* re, int32_t* im)
{
    constexpr int H = N / 2 + 1;
    constexpr int W = kLanes;
    static_assert((N / 2) % W == 0 && H % W == 1 && C >= 1 && C <= H);
    Lanes<N, W> s;
    // Split spectra of one batch, lane by lane: entry u * W + w of each is
    // column u of row 2 (i0 + w) (a) or 2 (i0 + w) + 1 (b).
    constexpr int U = (std::min(C, N / 2) + W - 1) / W * W;  // columns below N/2, whole tiles
    int32_t sar[U * W], sai[U * W], sbr[U * W], sbi[U * W];
    for (int i0 = 0; i0 < N / 2; i0 += W) {
        // Row 2 (i0 + w) is the real part of lane w, row 2 (i0 + w) + 1 its
        // imaginary part.
        for (int x0 = 0; x0 < N; x0 += W) {
            transpose8x8(block + 2 * i0 * N + x0, 2 * N, s.xr + x0 * W, W);
            transpose8x8(block + (2 * i0 + 1) * N + x0, 2 * N, s.xi + x0 * W, W);
        }
        kernel<N, W>(s.xr, s.xi, s.yr, s.yi);
        // u = 0 and u = N/2 are their own mirror: exact, no halving. The
        // other halvings truncate towards zero.
        for (int w = 0; w < W; ++w) {
            sar[w] = s.yr[w];
            sai[w] = 0;
            sbr[w] = s.yi[w];
            sbi[w] = 0;
        }
        for (int u = 1; u < std::min(C, N / 2); ++u)
            for (int w = 0; w < W; ++w) {
                const int32_t pr = s.yr[u * W + w], pi = s.yi[u * W + w];
                const int32_t qr = s.yr[(N - u) * W + w], qi = s.yi[(N - u) * W + w];
                sar[u * W + w] = (pr + qr) / 2;
                sai[u * W + w] = (pi - qi) / 2;
                sbr[u * W + w] = (pi + qi) / 2;
                sbi[u * W + w] = (qr - pr) / 2;
            }
        // Back to rows: whole tiles of eight columns, the rest one by one.
        int32_t* a0 = re + 2 * i0 * H;
        int32_t* b0 = im + 2 * i0 * H;
        for (int u0 = 0; u0 + W <= std::min(C, N / 2); u0 += W) {
            transpose8x8(sar + u0 * W, W, a0 + u0, 2 * H);
            transpose8x8(sai + u0 * W, W, b0 + u0, 2 * H);
            transpose8x8(sbr + u0 * W, W, a0 + H + u0, 2 * H);
            transpose8x8(sbi + u0 * W, W, b0 + H + u0, 2 * H);
        }
        for (int u = std::min(C, N / 2) / W * W; u < std::min(C, N / 2); ++u)
            for (int w = 0; w < W; ++w) {
                a0[2 * w * H + u] = sar[u * W + w];
                b0[2 * w * H + u] = sai[u * W + w];
                a0[2 * w * H + H + u] = sbr[u * W + w];
                b0[2 * w * H + H + u] = sbi[u * W + w];
            }
        if (N / 2 < C)
            for (int w = 0; w < W; ++w) {
                a0[2 * w * H + N / 2] = s.yr[(N / 2) * W + w];
                b0[2 * w * H + N / 2] = 0;
                a0[2 * w * H + H + N / 2] = s.yi[(N / 2) * W + w];
                b0[2 * w * H + H + N / 2] = 0;
            }
    }
    int u0 = 0;
    for (; u0 + W <= C; u0 += W)
        forward_columns<N, W>(re, im, u0, s);
    Lanes<N, 1> one;
    for (; u0 < C; ++u0)
        forward_columns<N, 1>(re, im, u0, one);
}

// Inverse, columns u0 .. u0+W-1: the forward kernel fed in reversed index
// order (entry v at (N - v) mod N) is the inverse DFT divided by N. Real
// results are parked in the block (row v, column u), imaginary ones in the
// work plane; only rows R0 .. R1-1 are parked, the ones the row stage reads.
// Each column is gathered whole before anything is written, so the work
// plane may be the imaginary plane.
template <int N, int W, int R0 = 0, int R1 = N>
void inverse_columns(const int32_t* re, const int32_t* im, int32_t* block, int32_t* work, int u0, Lanes<N, W>& s)
{
    constexpr int H = N / 2 + 1;
    for (int v = 0; v < N; ++v) {
        const int p = (N - v) & (N - 1);
        for (int w = 0; w < W; ++w) {
            s.xr[p * W + w] = re[v * H + u0 + w];
            s.xi[p * W + w] = im[v * H + u0 + w];
        }
    }
    kernel<N, W>(s.xr, s.xi, s.yr, s.yi);
    for (int v = R0; v < R1; ++v)
        for (int w = 0; w < W; ++w) {
            block[v * N + u0 + w] = s.yr[v * W + w];
            work[v * H + u0 + w] = s.yi[v * W + w];
        }
}

// Columns first, then rows in pairs P (row 2i) and Q (row 2i + 1) packed as
// P + iQ with the conjugate-symmetric half completed, again through the
// forward kernel in reversed order. Only block rows R0 .. R1-1 are produced;
// each row pair depends on its own two rows of the column stage alone, so
// the rows that are produced do not change. The rest of the block is not
// written.
template <int N, int R0 = 0, int R1 = N>
void inverse2d(const int32_t* re, int32_t* im, int32_t* block, int32_t* work)
{
    constexpr int H = N / 2 + 1;
    constexpr int W = kLanes;
    static_assert(R0 % 2 == 0 && (R1 - R0) % (2 * W) == 0 && R0 < R1 && R1 <= N);
    Lanes<N, W> s;
    for (int u0 = 0; u0 + W <= H; u0 += W)
        inverse_columns<N, W, R0, R1>(re, im, block, work, u0, s);
    Lanes<N, 1> one;
    inverse_columns<N, 1, R0, R1>(re, im, block, work, H - 1, one);

    for (int i0 = R0 / 2; i0 < R1 / 2; i0 += W) {
        for (int w = 0; w < W; ++w) {
            const int i = i0 + w;
            const int32_t* pr = block + 2 * i * N;
            const int32_t* qr = pr + N;
            const int32_t* pi = work + 2 * i * H;
            const int32_t* qi = pi + H;
            // Sequence position u holds P[u] + iQ[u], position N - u holds
            // conj P[u] + i conj Q[u]; position n goes to (N - n) mod N.
            auto put = [&](int pos, int32_t r, int32_t im_) {
                s.xr[pos * W + w] = r;
                s.xi[pos * W + w] = im_;
            };
            put(0, pr[0] - qi[0], pi[0] + qr[0]);
            put(N / 2, pr[N / 2] - qi[N / 2], pi[N / 2] + qr[N / 2]);
            for (int u = 1; u < N / 2; ++u) {
                put(N - u, pr[u] - qi[u], pi[u] + qr[u]);
                put(u, pr[u] + qi[u], qr[u] - pi[u]);
            }
        }
        kernel<N, W>(s.xr, s.xi, s.yr, s.yi);
        // Lane w's real part is row 2 (i0 + w), its imaginary part the row
        // after.
        for (int x0 = 0; x0 < N; x0 += W) {
            transpose8x8(s.yr + x0 * W, W, block + 2 * i0 * N + x0, 2 * N);
            transpose8x8(s.yi + x0 * W, W, block + (2 * i0 + 1) * N + x0, 2 * N);
        }
    }
}

}  // namespace

void kv_fft1d_16(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im)
{
    kernel<16, 1>(in_re, in_im, out_re, out_im);
}

void kv_fft1d_32(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im)
{
    kernel<32, 1>(in_re, in_im, out_re, out_im);
}

void kv_fft1d_64(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im)
{
    kernel<64, 1>(in_re, in_im, out_re, out_im);
}

KV_AVX2_CLONES_FLATTEN void kv_fft2d_forward16(const int32_t* block, int32_t* re, int32_t* im)
{
    forward2d<16>(block, re, im);
}

KV_AVX2_CLONES_FLATTEN void kv_fft2d_forward32(const int32_t* block, int32_t* re, int32_t* im)
{
    forward2d<32>(block, re, im);
}

KV_AVX2_CLONES_FLATTEN void kv_fft2d_forward32_low(const int32_t* block, int32_t* re, int32_t* im)
{
    forward2d<32, 9>(block, re, im);
}

// The row stage takes row pair i of the eight blocks as one batch (lane w
// the pair of block w), the column stage column u of the eight; the split
// into the two rows' spectra and every kernel are those of forward2d, lane
// by lane.
namespace {

// The kernel of 32 points on eight lanes; Baseline: the baseline build
// whatever the processor runs.
// Keep: the outputs wanted (bit i output i); without vector types every
// output is written.
template <bool Baseline, uint64_t Keep>
inline void lanes_kernel(const int32_t* xr, const int32_t* xi, int32_t* yr, int32_t* yi)
{
#if KV_FFT_VECTORS
    if constexpr (Baseline)
        vector_kernel_baseline<32, Keep>(xr, xi, yr, yi);
    else
        vector_kernel_chosen<32, Keep>(xr, xi, yr, yi);
#else
    kernel<32, kLanes>(xr, xi, yr, yi);
#endif
}

// The row spectra's entries the split reads: u = 0..8 and 32 - u; the
// column spectra's rows a centred power plane of rows -8..9 reads: 0..9 and
// 23..31.
constexpr uint64_t kRowsKept = 0x1FFu | 0xFF000000u;
constexpr uint64_t kColumnsKept = 0x3FFu | 0xFF800000u;

// Baseline: every kernel the baseline build, whatever the processor runs.
// The row pairs before first_pair and from end_pair on are all 0: every
// stage of the kernel and of the split is sums, differences, shifts and
// products of its inputs, which give 0 from 0, so their row spectra are
// written as 0 without reading the lanes or running the kernel.
template <bool Baseline>
KV_FFT_FLATTEN inline void forward32_low_x8(const int32_t* lanes, int32_t* re, int32_t* im, int32_t* work,
                                            int first_pair, int end_pair)
{
    constexpr int N = 32, W = kLanes, C = 9;
    constexpr int column = N * W;  // values of one column plane of the eight blocks
    int32_t* cr = work;
    int32_t* ci = work + C * column;
    Lanes<N, W> s;
    for (int i = 0; i < N / 2; ++i) {
        if (i < first_pair || i >= end_pair) {
            for (int u = 0; u < C; ++u)
                for (int k = 0; k < 2 * W; ++k) {
                    cr[u * column + 2 * i * W + k] = 0;
                    ci[u * column + 2 * i * W + k] = 0;
                }
            continue;
        }
        // Row 2i of block w is the real part of lane w, row 2i + 1 its
        // imaginary part: both stand in the lane layout as the kernel reads
        // them.
        lanes_kernel<Baseline, kRowsKept>(lanes + 2 * i * column, lanes + (2 * i + 1) * column, s.yr, s.yi);
        // Entry (2i, u) of the row spectra at cr[u * column + 2i * W + w],
        // (2i + 1, u) right after it; u = 0 is its own mirror.
        int32_t* ar = cr + 2 * i * W;
        int32_t* ai = ci + 2 * i * W;
        for (int w = 0; w < W; ++w) {
            ar[w] = s.yr[w];
            ai[w] = 0;
            ar[W + w] = s.yi[w];
            ai[W + w] = 0;
        }
        for (int u = 1; u < C; ++u)
            for (int w = 0; w < W; ++w) {
                const int32_t pr = s.yr[u * W + w], pi = s.yi[u * W + w];
                const int32_t qr = s.yr[(N - u) * W + w], qi = s.yi[(N - u) * W + w];
                ar[u * column + w] = (pr + qr) / 2;
                ai[u * column + w] = (pi - qi) / 2;
                ar[u * column + W + w] = (pi + qi) / 2;
                ai[u * column + W + w] = (qr - pr) / 2;
            }
    }
    for (int u = 0; u < C; ++u)
        lanes_kernel<Baseline, kColumnsKept>(cr + u * column, ci + u * column, re + u * column, im + u * column);
}

}  // namespace

KV_AVX2_CLONES_FLATTEN void kv_fft2d_forward32_low_x8(const int32_t* lanes, int32_t* re, int32_t* im,
                                                      int32_t* work)
{
    forward32_low_x8<false>(lanes, re, im, work, 0, 16);
}

KV_FFT_FLATTEN void kv_fft2d_forward32_low_x8_baseline(const int32_t* lanes, int32_t* re, int32_t* im,
                                                       int32_t* work)
{
    forward32_low_x8<true>(lanes, re, im, work, 0, 16);
}

namespace {

// The row pairs [first, end) that hold a row of [first_row, end_row); the
// pairs outside lie wholly outside those rows.
inline void pairs_of_rows(uint32_t first_row, uint32_t end_row, int& first, int& end)
{
    end_row = std::min(end_row, 32u);
    first = int(std::min(first_row, end_row) / 2);
    end = std::max(first, int((end_row + 1) / 2));
}

}  // namespace

KV_AVX2_CLONES_FLATTEN void kv_fft2d_forward32_low_x8_rows(const int32_t* lanes, uint32_t first_row,
                                                           uint32_t end_row, int32_t* re, int32_t* im,
                                                           int32_t* work)
{
    int first = 0, end = 0;
    pairs_of_rows(first_row, end_row, first, end);
    forward32_low_x8<false>(lanes, re, im, work, first, end);
}

KV_FFT_FLATTEN void kv_fft2d_forward32_low_x8_rows_baseline(const int32_t* lanes, uint32_t first_row,
                                                            uint32_t end_row, int32_t* re, int32_t* im,
                                                            int32_t* work)
{
    int first = 0, end = 0;
    pairs_of_rows(first_row, end_row, first, end);
    forward32_low_x8<true>(lanes, re, im, work, first, end);
}

// Tiles of eight rows, one from each block, turned into eight lane vectors.
KV_AVX2_CLONES_FLATTEN void kv_fft_lanes8_from_blocks32(const int32_t* blocks, int32_t* lanes)
{
    for (int y = 0; y < 32; ++y)
        for (int x0 = 0; x0 < 32; x0 += kLanes)
            transpose8x8(blocks + y * 32 + x0, 32 * 32, lanes + (y * 32 + x0) * kLanes, kLanes);
}

KV_AVX2_CLONES_FLATTEN void kv_fft2d_forward64(const int32_t* block, int32_t* re, int32_t* im)
{
    forward2d<64>(block, re, im);
}

KV_AVX2_CLONES_FLATTEN void kv_fft2d_inverse16(const int32_t* re, int32_t* im, int32_t* block, int32_t* work)
{
    inverse2d<16>(re, im, block, work);
}

KV_AVX2_CLONES_FLATTEN void kv_fft2d_inverse32(const int32_t* re, int32_t* im, int32_t* block, int32_t* work)
{
    inverse2d<32>(re, im, block, work);
}

KV_AVX2_CLONES_FLATTEN void kv_fft2d_inverse32_centre(const int32_t* re, int32_t* im, int32_t* block,
                                                      int32_t* work)
{
    inverse2d<32, 8, 24>(re, im, block, work);
}

KV_AVX2_CLONES_FLATTEN void kv_fft2d_inverse64(const int32_t* re, int32_t* im, int32_t* block, int32_t* work)
{
    inverse2d<64>(re, im, block, work);
}

// Eight centre inverses at once, one spectrum to a vector lane: the column
// stage transforms column u of the eight spectra as one batch, the row stage
// row pair i of the eight blocks, so that the Nyquist column needs no
// one-lane kernel and the pair packing runs on whole lanes. Each kernel and
// each packing step is that of inverse2d, lane by lane.
namespace {

// Entries 8..23: the column stage's rows that the centre row pairs read, and
// the row stage's centre columns.
constexpr uint64_t kCentreKept = 0x00FFFF00u;

template <bool Baseline>
KV_FFT_FLATTEN inline void inverse32_centre_x8(const int32_t* re, const int32_t* im, int32_t* rows,
                                               int32_t* work)
{
    constexpr int N = 32, H = N / 2 + 1, W = kLanes, R0 = 8, R = 16;
    constexpr int S = N * H;       // values of one half spectrum
    constexpr int column = N * W;  // one column of the eight spectra in lanes
    int32_t* lr = work;            // columns u0 .. u0+7 in lanes, reversed order
    int32_t* li = work + W * column;
    int32_t* cr = work + 2 * W * column;  // column stage rows 8..23: (u * 16 + v - 8) * 8 + w
    int32_t* ci = cr + H * R * W;
    static_assert(2 * W * column + 2 * H * R * W == KV_FFT_INVERSE32_CENTRE_X8_WORK);
    Lanes<N, W> s;
    for (int u0 = 0; u0 < H; u0 += W) {
        const int count = std::min(W, H - u0);
        // The inverse feeds entry v in at position (N - v) mod N.
        for (int v = 0; v < N; ++v) {
            const int p = (N - v) & (N - 1);
            if (count == W) {
                transpose8x8(re + v * H + u0, S, lr + p * W, column);
                transpose8x8(im + v * H + u0, S, li + p * W, column);
            } else {
                for (int j = 0; j < count; ++j)
                    for (int w = 0; w < W; ++w) {
                        lr[j * column + p * W + w] = re[w * S + v * H + u0 + j];
                        li[j * column + p * W + w] = im[w * S + v * H + u0 + j];
                    }
            }
        }
        for (int j = 0; j < count; ++j) {
            const int u = u0 + j;
            // A column that is zero in every lane (a band-pass filter's
            // columns beyond its band) transforms to zero: every butterfly
            // sums and shifts zeros and every twiddle product is 0, so the
            // kernel is left out and its zeros written.
            int32_t any = 0;
            for (int k = 0; k < column; ++k)
                any |= lr[j * column + k] | li[j * column + k];
            if (any == 0) {
                std::memset(cr + u * R * W, 0, sizeof(int32_t) * R * W);
                std::memset(ci + u * R * W, 0, sizeof(int32_t) * R * W);
                continue;
            }
            lanes_kernel<Baseline, kCentreKept>(lr + j * column, li + j * column, s.yr, s.yi);
            std::memcpy(cr + u * R * W, s.yr + R0 * W, sizeof(int32_t) * R * W);
            std::memcpy(ci + u * R * W, s.yi + R0 * W, sizeof(int32_t) * R * W);
        }
    }
    // Row pair i of every block: P = row 2i, Q = row 2i + 1; sequence
    // position u holds P[u] + iQ[u], position N - u conj P[u] + i conj Q[u],
    // position n going to (N - n) mod N. Lane w's real part comes out as row
    // 2i of block w, its imaginary part as the row after.
    for (int i = R0 / 2; i < (R0 + R) / 2; ++i) {
        const int r = 2 * i - R0;
        for (int u = 0; u <= N / 2; ++u) {
            const int32_t* pr = cr + (u * R + r) * W;
            const int32_t* qr = pr + W;
            const int32_t* pi = ci + (u * R + r) * W;
            const int32_t* qi = pi + W;
            const int a = (N - u) & (N - 1);
            for (int w = 0; w < W; ++w) {
                s.xr[a * W + w] = pr[w] - qi[w];
                s.xi[a * W + w] = pi[w] + qr[w];
            }
            if (u != 0 && u != N / 2)
                for (int w = 0; w < W; ++w) {
                    s.xr[u * W + w] = pr[w] + qi[w];
                    s.xi[u * W + w] = qr[w] - pi[w];
                }
        }
        lanes_kernel<Baseline, kCentreKept>(s.xr, s.xi, rows + r * N * W, rows + (r + 1) * N * W);
    }
}

}  // namespace

KV_AVX2_CLONES_FLATTEN void kv_fft2d_inverse32_centre_x8(const int32_t* re, const int32_t* im, int32_t* rows,
                                                         int32_t* work)
{
    inverse32_centre_x8<false>(re, im, rows, work);
}

KV_FFT_FLATTEN void kv_fft2d_inverse32_centre_x8_baseline(const int32_t* re, const int32_t* im, int32_t* rows,
                                                          int32_t* work)
{
    inverse32_centre_x8<true>(re, im, rows, work);
}

// Eight forward transforms at once, one block to a vector lane: the row
// stage takes row pair i of the eight blocks as one batch, the column stage
// column u of the eight half spectra, so that the Nyquist column needs no
// one-lane kernel and the split into the two rows' spectra runs on whole
// lanes. Each kernel and each split step is that of forward2d, lane by lane.
namespace {

template <bool Baseline>
KV_FFT_FLATTEN inline void forward32_x8(const int32_t* blocks, int32_t* re, int32_t* im, int32_t* work)
{
    constexpr int N = 32, H = N / 2 + 1, W = kLanes;
    constexpr int S = N * H;       // values of one half spectrum
    constexpr int column = N * W;  // one column of the eight spectra in lanes
    int32_t* cr = work;            // row spectra: entry (v, u) at (u * 32 + v) * 8 + w
    int32_t* ci = work + H * column;
    int32_t* yr = work + 2 * H * column;  // column spectra of up to eight columns, the same layout
    int32_t* yi = yr + W * column;
    static_assert(2 * H * column + 2 * W * column == KV_FFT_FORWARD32_X8_WORK);
    Lanes<N, W> s;
    for (int i = 0; i < N / 2; ++i) {
        // Row 2i of block w is the real part of lane w, row 2i + 1 its
        // imaginary part.
        for (int x0 = 0; x0 < N; x0 += W) {
            transpose8x8(blocks + 2 * i * N + x0, N * N, s.xr + x0 * W, W);
            transpose8x8(blocks + (2 * i + 1) * N + x0, N * N, s.xi + x0 * W, W);
        }
        lanes_kernel<Baseline, ~uint64_t{0}>(s.xr, s.xi, s.yr, s.yi);
        // u = 0 and u = N/2 are their own mirror: exact, no halving. The
        // other halvings truncate towards zero.
        int32_t* ar = cr + 2 * i * W;
        int32_t* ai = ci + 2 * i * W;
        for (int u = 0; u <= N / 2; u += N / 2)
            for (int w = 0; w < W; ++w) {
                ar[u * column + w] = s.yr[u * W + w];
                ai[u * column + w] = 0;
                ar[u * column + W + w] = s.yi[u * W + w];
                ai[u * column + W + w] = 0;
            }
        for (int u = 1; u < N / 2; ++u)
            for (int w = 0; w < W; ++w) {
                const int32_t pr = s.yr[u * W + w], pi = s.yi[u * W + w];
                const int32_t qr = s.yr[(N - u) * W + w], qi = s.yi[(N - u) * W + w];
                ar[u * column + w] = (pr + qr) / 2;
                ai[u * column + w] = (pi - qi) / 2;
                ar[u * column + W + w] = (pi + qi) / 2;
                ai[u * column + W + w] = (qr - pr) / 2;
            }
    }
    // Columns eight at a time, back to each block's half spectrum in tiles;
    // the last column alone.
    for (int u0 = 0; u0 + W <= N / 2; u0 += W) {
        for (int j = 0; j < W; ++j)
            lanes_kernel<Baseline, ~uint64_t{0}>(cr + (u0 + j) * column, ci + (u0 + j) * column, yr + j * column,
                                                  yi + j * column);
        for (int v = 0; v < N; ++v) {
            transpose8x8(yr + v * W, column, re + v * H + u0, S);
            transpose8x8(yi + v * W, column, im + v * H + u0, S);
        }
    }
    lanes_kernel<Baseline, ~uint64_t{0}>(cr + (N / 2) * column, ci + (N / 2) * column, yr, yi);
    for (int v = 0; v < N; ++v)
        for (int w = 0; w < W; ++w) {
            re[w * S + v * H + N / 2] = yr[v * W + w];
            im[w * S + v * H + N / 2] = yi[v * W + w];
        }
}

}  // namespace

KV_AVX2_CLONES_FLATTEN void kv_fft2d_forward32_x8(const int32_t* blocks, int32_t* re, int32_t* im,
                                                  int32_t* work)
{
    forward32_x8<false>(blocks, re, im, work);
}

KV_FFT_FLATTEN void kv_fft2d_forward32_x8_baseline(const int32_t* blocks, int32_t* re, int32_t* im,
                                                   int32_t* work)
{
    forward32_x8<true>(blocks, re, im, work);
}

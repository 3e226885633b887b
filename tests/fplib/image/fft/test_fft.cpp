// Fixed-point FFT kernels and the real 2-D transforms: twiddle constants,
// agreement with an exact DFT, scaling and rounding, half-spectrum layout and
// the round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

#include "core/kv_kit.h"
#include "image/fft/kv_fft.h"

namespace {

using Kernel = void (*)(const int32_t*, const int32_t*, int32_t*, int32_t*);
using Forward2d = void (*)(const int32_t*, int32_t*, int32_t*);
using Inverse2d = void (*)(const int32_t*, int32_t*, int32_t*, int32_t*);

struct Size {
    int n;
    Kernel kernel;
    Forward2d forward;
    Inverse2d inverse;
    int h() const { return n / 2 + 1; }
};

const Size kSizes[] = {
    {16, kv_fft1d_16, kv_fft2d_forward16, kv_fft2d_inverse16},
    {32, kv_fft1d_32, kv_fft2d_forward32, kv_fft2d_inverse32},
    {64, kv_fft1d_64, kv_fft2d_forward64, kv_fft2d_inverse64},
};

using Vec = std::vector<int32_t>;

std::vector<int32_t> random_values(size_t count, int32_t low, int32_t high, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> dist(low, high);
    std::vector<int32_t> v(count);
    for (auto& x : v)
        x = dist(rng);
    return v;
}

// A block of the callers' sample range: (p - 128) * scale for random grey p.
Vec grey_block(int n, int32_t scale, uint32_t seed)
{
    Vec b = random_values(size_t(n) * n, 0, 255, seed);
    for (auto& x : b)
        x = (x - 128) * scale;
    return b;
}

struct Spectrum {
    Vec re, im;
    explicit Spectrum(const Size& s) : re(size_t(s.n) * s.h()), im(size_t(s.n) * s.h()) {}
};

Spectrum forward(const Size& s, const Vec& block)
{
    Spectrum f(s);
    s.forward(block.data(), f.re.data(), f.im.data());
    return f;
}

Vec inverse(const Size& s, Spectrum f)
{
    Vec out(size_t(s.n) * s.n);
    Vec work(size_t(s.n) * s.h());
    s.inverse(f.re.data(), f.im.data(), out.data(), work.data());
    return out;
}

// The 2-D transforms built from the one-sequence kernels (kv_fft1d_N, the
// plain loops) step by step as the transforms are specified: rows in pairs as
// one complex sequence split into the two rows' spectra, then the columns;
// the inverse with the kernel fed in reversed order.
Spectrum reference_forward(const Size& s, const Vec& block)
{
    const int n = s.n, h = s.h();
    Spectrum f(s);
    Vec xr(static_cast<size_t>(n)), xi(static_cast<size_t>(n)), yr(static_cast<size_t>(n)), yi(static_cast<size_t>(n));
    for (int i = 0; i < n / 2; ++i) {
        for (int x = 0; x < n; ++x) {
            xr[size_t(x)] = block[size_t(2 * i * n + x)];
            xi[size_t(x)] = block[size_t((2 * i + 1) * n + x)];
        }
        s.kernel(xr.data(), xi.data(), yr.data(), yi.data());
        int32_t* ar = &f.re[size_t(2 * i * h)];
        int32_t* ai = &f.im[size_t(2 * i * h)];
        int32_t* br = ar + h;
        int32_t* bi = ai + h;
        for (int u : {0, n / 2}) {
            ar[u] = yr[size_t(u)];
            ai[u] = 0;
            br[u] = yi[size_t(u)];
            bi[u] = 0;
        }
        for (int u = 1; u < n / 2; ++u) {
            const int32_t pr = yr[size_t(u)], pi = yi[size_t(u)], qr = yr[size_t(n - u)], qi = yi[size_t(n - u)];
            ar[u] = (pr + qr) / 2;
            ai[u] = (pi - qi) / 2;
            br[u] = (pi + qi) / 2;
            bi[u] = (qr - pr) / 2;
        }
    }
    for (int u = 0; u < h; ++u) {
        for (int v = 0; v < n; ++v) {
            xr[size_t(v)] = f.re[size_t(v * h + u)];
            xi[size_t(v)] = f.im[size_t(v * h + u)];
        }
        s.kernel(xr.data(), xi.data(), yr.data(), yi.data());
        for (int v = 0; v < n; ++v) {
            f.re[size_t(v * h + u)] = yr[size_t(v)];
            f.im[size_t(v * h + u)] = yi[size_t(v)];
        }
    }
    return f;
}

Vec reference_inverse(const Size& s, const Spectrum& f)
{
    const int n = s.n, h = s.h();
    Vec cr(static_cast<size_t>(n * h)), ci(static_cast<size_t>(n * h)), out(static_cast<size_t>(n * n));
    Vec xr(static_cast<size_t>(n)), xi(static_cast<size_t>(n)), yr(static_cast<size_t>(n)), yi(static_cast<size_t>(n));
    for (int u = 0; u < h; ++u) {
        for (int v = 0; v < n; ++v) {
            xr[size_t((n - v) & (n - 1))] = f.re[size_t(v * h + u)];
            xi[size_t((n - v) & (n - 1))] = f.im[size_t(v * h + u)];
        }
        s.kernel(xr.data(), xi.data(), yr.data(), yi.data());
        for (int v = 0; v < n; ++v) {
            cr[size_t(v * h + u)] = yr[size_t(v)];
            ci[size_t(v * h + u)] = yi[size_t(v)];
        }
    }
    for (int i = 0; i < n / 2; ++i) {
        const int32_t* pr = &cr[size_t(2 * i * h)];
        const int32_t* qr = pr + h;
        const int32_t* pi = &ci[size_t(2 * i * h)];
        const int32_t* qi = pi + h;
        for (int u : {0, n / 2}) {
            xr[size_t(u)] = pr[u] - qi[u];
            xi[size_t(u)] = pi[u] + qr[u];
        }
        for (int u = 1; u < n / 2; ++u) {
            xr[size_t(n - u)] = pr[u] - qi[u];
            xi[size_t(n - u)] = pi[u] + qr[u];
            xr[size_t(u)] = pr[u] + qi[u];
            xi[size_t(u)] = qr[u] - pi[u];
        }
        s.kernel(xr.data(), xi.data(), yr.data(), yi.data());
        for (int x = 0; x < n; ++x) {
            out[size_t(2 * i * n + x)] = yr[size_t(x)];
            out[size_t((2 * i + 1) * n + x)] = yi[size_t(x)];
        }
    }
    return out;
}

// Every 2-D transform, including the eight-block form and its baseline
// build, gives the integers of the plain one-sequence reference; random
// blocks and spectra of every scale up to where the 32-bit sums would leave
// their range (the twiddle products wrap long before).
TEST(Fft2d, TransformsEqualThePlainReference)
{
    const Size& s32 = kSizes[1];
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        const int32_t ranges[] = {255 * 16, 1 << 20, 1 << 24, 1 << 28};
        const int32_t range = ranges[seed % 4];
        for (const Size& s : kSizes) {
            SCOPED_TRACE(testing::Message() << "N " << s.n << " seed " << seed);
            const Vec block = random_values(size_t(s.n) * s.n, -range, range, seed * 3 + uint32_t(s.n));
            const Spectrum expected = reference_forward(s, block);
            const Spectrum got = forward(s, block);
            ASSERT_EQ(got.re, expected.re);
            ASSERT_EQ(got.im, expected.im);

            Spectrum spectrum(s);
            spectrum.re = random_values(spectrum.re.size(), -range / 2, range / 2, seed * 5 + uint32_t(s.n));
            spectrum.im = random_values(spectrum.im.size(), -range / 2, range / 2, seed * 7 + uint32_t(s.n));
            ASSERT_EQ(inverse(s, spectrum), reference_inverse(s, spectrum));
            if (s.n == 32) {
                Vec im = spectrum.im, centre(32 * 32), work(32 * 17);
                kv_fft2d_inverse32_centre(spectrum.re.data(), im.data(), centre.data(), work.data());
                const Vec full = reference_inverse(s, spectrum);
                ASSERT_TRUE(std::equal(full.begin() + 8 * 32, full.begin() + 24 * 32, centre.begin() + 8 * 32));
            }
        }

        // Eight blocks at once: lane w is block w, columns 0..8 only.
        Vec blocks = random_values(8 * 32 * 32, -range, range, seed * 11);
        if (seed % 5 == 0)  // extreme blocks: alternating full-scale signs
            for (size_t i = 0; i < blocks.size(); ++i)
                blocks[i] = ((i ^ (i >> 5)) & 1) ? range : -range;
        Vec lanes(blocks.size());
        kv_fft_lanes8_from_blocks32(blocks.data(), lanes.data());
        for (int w = 0; w < 8; ++w)
            for (int i = 0; i < 1024; ++i)
                ASSERT_EQ(lanes[size_t(i * 8 + w)], blocks[size_t(w * 1024 + i)]);
        for (const auto fn : {kv_fft2d_forward32_low_x8, kv_fft2d_forward32_low_x8_baseline}) {
            Vec re(9 * 32 * 8, 0x5A5A5A5A), im(9 * 32 * 8, 0x5A5A5A5A), work(2 * 9 * 32 * 8, 0x5A5A5A5A);
            const Vec copy = lanes;
            fn(lanes.data(), re.data(), im.data(), work.data());
            ASSERT_EQ(lanes, copy);
            for (int w = 0; w < 8; ++w) {
                const Spectrum expected = reference_forward(s32, Vec(blocks.begin() + w * 1024, blocks.begin() + (w + 1) * 1024));
                // Rows 0..9 and 23..31 of columns 0..8.
                for (int u = 0; u <= 8; ++u)
                    for (int v = 0; v < 32; ++v) {
                        if (v > 9 && v < 23)
                            continue;
                        const size_t lane = size_t((u * 32 + v) * 8 + w);
                        ASSERT_EQ(re[lane], expected.re[size_t(v * 17 + u)])
                            << "seed " << seed << " block " << w << " v " << v << " u " << u;
                        ASSERT_EQ(im[lane], expected.im[size_t(v * 17 + u)])
                            << "seed " << seed << " block " << w << " v " << v << " u " << u;
                    }
            }
        }
    }
}

// Eight blocks whose rows outside a band are 0 in every lane (windows
// across the raster's top or bottom): the transform told the band gives the
// integers of the full one in both builds, for bands of every start and end
// (odd and even, empty, reversed, past the block).
TEST(Fft2d, EightBlocksWithZeroRowsOutsideABandEqualTheFullTransform)
{
    const uint32_t bands[][2] = {{0, 32}, {0, 0}, {14, 32}, {13, 32}, {0, 18}, {0, 19}, {3, 29},
                                 {31, 32}, {0, 1}, {16, 16}, {20, 10}, {5, 40}, {32, 32}, {7, 8}};
    uint32_t seed = 77;
    for (const auto& band : bands)
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(testing::Message() << "rows " << band[0] << ".." << band[1] << " round " << round);
            const int32_t range = round % 2 ? (1 << 24) : 255 * 16;
            Vec lanes = random_values(8 * 32 * 32, -range, range, ++seed);
            for (uint32_t y = 0; y < 32; ++y)
                if (y < band[0] || y >= band[1])
                    std::fill(lanes.begin() + y * 32 * 8, lanes.begin() + (y + 1) * 32 * 8, 0);
            Vec re(9 * 32 * 8, 0x5A5A5A5A), im(re), work(2 * 9 * 32 * 8, 0x5A5A5A5A);
            kv_fft2d_forward32_low_x8(lanes.data(), re.data(), im.data(), work.data());
            for (const auto fn : {kv_fft2d_forward32_low_x8_rows, kv_fft2d_forward32_low_x8_rows_baseline}) {
                Vec band_re(re.size(), 0x3C3C3C3C), band_im(band_re), band_work(work.size(), 0x3C3C3C3C);
                fn(lanes.data(), band[0], band[1], band_re.data(), band_im.data(), band_work.data());
                for (int u = 0; u <= 8; ++u)
                    for (int v = 0; v < 32; ++v) {
                        if (v > 9 && v < 23)
                            continue;
                        for (int w = 0; w < 8; ++w) {
                            const size_t at = size_t((u * 32 + v) * 8 + w);
                            ASSERT_EQ(band_re[at], re[at]) << "u " << u << " v " << v << " lane " << w;
                            ASSERT_EQ(band_im[at], im[at]) << "u " << u << " v " << v << " lane " << w;
                        }
                    }
            }
        }
}

TEST(FftTwiddles, PrintedConstantsAndEveryAngleRoundedWithItsOwnSign)
{
    struct Row {
        int l, k, c, s;
    };
    const Row printed[] = {
        {16, 1, 946, 392}, {16, 2, 724, 724},  {32, 1, 1004, 200}, {32, 2, 946, 392}, {32, 3, 851, 569},
        {32, 4, 724, 724}, {64, 1, 1019, 100}, {64, 2, 1004, 200}, {64, 3, 980, 297}, {64, 4, 946, 392},
        {64, 5, 903, 483}, {64, 6, 851, 569},  {64, 7, 792, 650},  {64, 8, 724, 724},
    };
    for (const Row& r : printed) {
        const kv_fft_twiddle t = kv_fft_twiddles[size_t(r.k * 64 / r.l)];
        EXPECT_EQ(t.c, r.c) << r.l << " " << r.k;
        EXPECT_EQ(t.s, r.s) << r.l << " " << r.k;
    }
    for (int k = 0; k < 64; ++k) {
        const double a = 2 * std::numbers::pi * k / 64;
        EXPECT_EQ(kv_fft_twiddles[size_t(k)].c, std::lround(1024 * std::cos(a))) << k;
        EXPECT_EQ(kv_fft_twiddles[size_t(k)].s, std::lround(1024 * std::sin(a))) << k;
    }
}

TEST(FftKernels, AgreeWithTheExactDftDividedByN)
{
    for (const Size& s : kSizes) {
        // Inputs of the callers' magnitudes; for small inputs the shifts'
        // rounding (a few units) outweighs the relative bound.
        for (const int32_t amplitude : {1 << 20, 127 * 4096, 127 * 8192}) {
            for (uint32_t seed = 1; seed <= 4; ++seed) {
                const Vec xr = random_values(size_t(s.n), -amplitude, amplitude, seed * 7 + uint32_t(s.n));
                const Vec xi = random_values(size_t(s.n), -amplitude, amplitude, seed * 11 + uint32_t(s.n));
                Vec yr(size_t(s.n)), yi(size_t(s.n));
                s.kernel(xr.data(), xi.data(), yr.data(), yi.data());
                double worst = 0;
                for (int k = 0; k < s.n; ++k) {
                    std::complex<double> sum = 0;
                    for (int j = 0; j < s.n; ++j)
                        sum += std::complex<double>(xr[size_t(j)], xi[size_t(j)]) *
                               std::polar(1.0, -2 * std::numbers::pi * j * k / s.n);
                    sum /= s.n;
                    worst = std::max(
                        {worst, std::abs(sum.real() - yr[size_t(k)]), std::abs(sum.imag() - yi[size_t(k)])});
                }
                EXPECT_LE(worst, 5e-4 * amplitude) << "N " << s.n << " amplitude " << amplitude;
            }
        }
    }
}

TEST(FftKernels, EveryStageRoundsDown)
{
    // An impulse q at sample 0 spreads to every frequency; each stage shifts
    // the one non-zero term, rounding towards minus infinity: -5 gives -1
    // everywhere where a truncating division would give 0.
    struct Case {
        int size;  // index into kSizes
        int32_t q, every;
    };
    const Case cases[] = {
        {0, -5, -1},   {0, 100, 6}, {0, 15, 0},    {1, -5, -1}, {1, 100, 3},
        {1, -100, -4}, {2, 100, 1}, {2, -100, -2}, {2, -1, -1},
    };
    for (const Case& c : cases) {
        const Size& s = kSizes[c.size];
        Vec xr(size_t(s.n), 0), xi(size_t(s.n), 0), yr(size_t(s.n)), yi(size_t(s.n));
        xr[0] = c.q;
        s.kernel(xr.data(), xi.data(), yr.data(), yi.data());
        EXPECT_EQ(yr, Vec(size_t(s.n), c.every)) << "N " << s.n << " q " << c.q;
        EXPECT_EQ(yi, Vec(size_t(s.n), 0)) << "N " << s.n << " q " << c.q;
    }
}

TEST(FftForward2d, AgreesWithTheExactTransformAndLeavesTheBlock)
{
    for (const Size& s : kSizes) {
        const Vec block = random_values(size_t(s.n) * s.n, -(1 << 20), 1 << 20, uint32_t(s.n));
        const Vec copy = block;
        const Spectrum f = forward(s, block);
        EXPECT_EQ(block, copy);
        const double n2 = double(s.n) * s.n;
        double worst = 0;
        for (int v = 0; v < s.n; ++v) {
            for (int u = 0; u <= s.n / 2; ++u) {
                std::complex<double> sum = 0;
                for (int y = 0; y < s.n; ++y)
                    for (int x = 0; x < s.n; ++x)
                        sum += double(block[size_t(y * s.n + x)]) *
                               std::polar(1.0, -2 * std::numbers::pi * (v * y + u * x) / s.n);
                sum /= n2;
                const size_t i = size_t(v * s.h() + u);
                worst = std::max({worst, std::abs(sum.real() - f.re[i]), std::abs(sum.imag() - f.im[i])});
            }
        }
        EXPECT_LE(worst, 5e-4 * (1 << 20)) << "N " << s.n;
    }
}

// The low-column transform must give the full transform's integers in its
// columns and write nothing else; random blocks over the whole sample range,
// including values whose products wrap.
TEST(FftForward2d, LowColumnsEqualTheFullTransformAndTheRestIsUntouched)
{
    constexpr int32_t kSentinel = 0x5A5A5A5A;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        const int32_t range = seed % 4 == 0 ? (1 << 24) : seed % 2 ? (1 << 20) : 255 * 16;
        const Vec block = random_values(32 * 32, -range, range, seed);
        Vec re(32 * 17), im(32 * 17), low_re(32 * 17, kSentinel), low_im(32 * 17, kSentinel);
        kv_fft2d_forward32(block.data(), re.data(), im.data());
        kv_fft2d_forward32_low(block.data(), low_re.data(), low_im.data());
        for (int v = 0; v < 32; ++v)
            for (int u = 0; u < 17; ++u) {
                const size_t i = size_t(v * 17 + u);
                ASSERT_EQ(low_re[i], u <= 8 ? re[i] : kSentinel)
                    << "seed " << seed << " v " << v << " u " << u;
                ASSERT_EQ(low_im[i], u <= 8 ? im[i] : kSentinel)
                    << "seed " << seed << " v " << v << " u " << u;
            }
    }
}

// The centre-row inverse must give the full inverse's integers in rows
// 8..23, from spectra of every scale (the forward transforms of random
// blocks, and raw random spectra whose products wrap).
TEST(FftInverse2d, CentreRowsEqualTheFullInverse)
{
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        Vec re(32 * 17), im(32 * 17);
        if (seed % 2) {
            const Vec block = random_values(32 * 32, -(1 << 20), 1 << 20, seed);
            kv_fft2d_forward32(block.data(), re.data(), im.data());
        } else {
            const int32_t range = seed % 4 ? (1 << 20) : (1 << 26);
            re = random_values(32 * 17, -range, range, seed);
            im = random_values(32 * 17, -range, range, seed + 1000);
        }
        const Vec re_copy = re;
        Vec im_full = im, im_centre = im, full(32 * 32), centre(32 * 32);
        kv_fft2d_inverse32(re.data(), im_full.data(), full.data(), im_full.data());
        kv_fft2d_inverse32_centre(re.data(), im_centre.data(), centre.data(), im_centre.data());
        EXPECT_EQ(re, re_copy);
        for (int y = 8; y < 24; ++y)
            for (int x = 0; x < 32; ++x)
                ASSERT_EQ(centre[size_t(y * 32 + x)], full[size_t(y * 32 + x)])
                    << "seed " << seed << " y " << y << " x " << x;
        // A separate work plane gives the same rows.
        Vec im_sep = im, work(32 * 17), separate(32 * 32);
        kv_fft2d_inverse32_centre(re.data(), im_sep.data(), separate.data(), work.data());
        for (int y = 8; y < 24; ++y)
            for (int x = 0; x < 32; ++x)
                ASSERT_EQ(separate[size_t(y * 32 + x)], full[size_t(y * 32 + x)]) << "seed " << seed;
    }
}

// Eight centre inverses at once, both builds: every block's centre 16 x 16
// must be the one-block inverse's, from spectra of every scale (forward
// transforms of random blocks, raw random spectra whose products wrap,
// all-zero lanes and lanes of extreme values, columns zero in every lane),
// and the spectra untouched.
TEST(FftInverse2d, EightCentresAtOnceEqualTheOneBlockInverse)
{
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        Vec re(8 * 544), im(8 * 544);
        for (int w = 0; w < 8; ++w) {
            const uint32_t kind = (seed + uint32_t(w)) % 5;
            Vec r(544), i(544, 0);
            if (kind == 0) {
                const Vec block = random_values(32 * 32, -(1 << 20), 1 << 20, seed * 8 + uint32_t(w));
                kv_fft2d_forward32(block.data(), r.data(), i.data());
            } else if (kind == 1) {
                r = random_values(544, -(1 << 26), 1 << 26, seed * 8 + uint32_t(w));
                i = random_values(544, -(1 << 26), 1 << 26, seed * 8 + uint32_t(w) + 5000);
            } else if (kind == 2) {
                r = random_values(544, -(1 << 20), 1 << 20, seed * 8 + uint32_t(w));
                i = random_values(544, -(1 << 20), 1 << 20, seed * 8 + uint32_t(w) + 5000);
            } else if (kind == 3) {
                for (size_t k = 0; k < 544; ++k) {
                    r[k] = (k + seed) % 3 ? (1 << 26) : -(1 << 26);
                    i[k] = (k + seed) % 2 ? -(1 << 26) : (1 << 26);
                }
            } else {
                std::fill(r.begin(), r.end(), 0);
            }
            std::copy(r.begin(), r.end(), re.begin() + w * 544);
            std::copy(i.begin(), i.end(), im.begin() + w * 544);
        }
        // Band-limited spectra, as a band-pass filter leaves them: columns
        // zero in every lane, beyond a cut and here and there, some with a
        // single lane's entry left (real or imaginary).
        if (seed % 3 != 0) {
            const uint32_t cut = seed % 17;
            for (int u = 0; u < 17; ++u) {
                if (u <= int(cut) && (seed + uint32_t(u)) % 4 != 0)
                    continue;
                for (int w = 0; w < 8; ++w)
                    for (int v = 0; v < 32; ++v)
                        re[size_t(w * 544 + v * 17 + u)] = im[size_t(w * 544 + v * 17 + u)] = 0;
                if ((seed + uint32_t(u)) % 5 == 0) {
                    const size_t at = size_t(int(seed % 8) * 544 + int(seed % 32) * 17 + u);
                    (u % 2 ? im : re)[at] = int32_t(seed) * 1001 - 60000;
                }
            }
        }
        for (const auto fn : {kv_fft2d_inverse32_centre_x8, kv_fft2d_inverse32_centre_x8_baseline}) {
            const Vec re_copy = re, im_copy = im;
            Vec rows(16 * 32 * 8, 0x5A5A5A5A), work(KV_FFT_INVERSE32_CENTRE_X8_WORK, 0x5A5A5A5A);
            fn(re.data(), im.data(), rows.data(), work.data());
            ASSERT_EQ(re, re_copy);
            ASSERT_EQ(im, im_copy);
            for (int w = 0; w < 8; ++w) {
                Vec im_one(im.begin() + w * 544, im.begin() + (w + 1) * 544), full(32 * 32);
                kv_fft2d_inverse32(re.data() + w * 544, im_one.data(), full.data(), im_one.data());
                for (int y = 8; y < 24; ++y)
                    for (int x = 8; x < 24; ++x)
                        ASSERT_EQ(rows[size_t(((y - 8) * 32 + x) * 8 + w)], full[size_t(y * 32 + x)])
                            << "seed " << seed << " block " << w << " y " << y << " x " << x;
            }
        }
    }
}

// Eight forward transforms at once, both builds: every block's half
// spectrum must be the one-block transform's, for blocks over the whole
// sample range (including values whose products wrap), the callers' grey
// range, zero blocks and alternating full-scale signs; the blocks untouched.
TEST(FftForward2d, EightBlocksAtOnceEqualTheOneBlockTransform)
{
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        Vec blocks(8 * 1024);
        for (int w = 0; w < 8; ++w) {
            const uint32_t kind = (seed + uint32_t(w)) % 5;
            Vec b;
            if (kind == 0)
                b = grey_block(32, 8192, seed * 8 + uint32_t(w));
            else if (kind == 1)
                b = random_values(1024, -(1 << 24), 1 << 24, seed * 8 + uint32_t(w));
            else if (kind == 2)
                b = random_values(1024, -(1 << 20), 1 << 20, seed * 8 + uint32_t(w));
            else if (kind == 3) {
                b.assign(1024, 0);
                for (size_t i = 0; i < b.size(); ++i)
                    b[i] = ((i ^ (i >> 5) ^ seed) & 1) ? (1 << 20) : -(1 << 20);
            } else
                b.assign(1024, 0);
            std::copy(b.begin(), b.end(), blocks.begin() + w * 1024);
        }
        for (const auto fn : {kv_fft2d_forward32_x8, kv_fft2d_forward32_x8_baseline}) {
            const Vec copy = blocks;
            Vec re(8 * 544, 0x5A5A5A5A), im(8 * 544, 0x5A5A5A5A), work(KV_FFT_FORWARD32_X8_WORK, 0x5A5A5A5A);
            fn(blocks.data(), re.data(), im.data(), work.data());
            ASSERT_EQ(blocks, copy);
            for (int w = 0; w < 8; ++w) {
                Vec one_re(544), one_im(544);
                kv_fft2d_forward32(blocks.data() + w * 1024, one_re.data(), one_im.data());
                ASSERT_TRUE(std::equal(one_re.begin(), one_re.end(), re.begin() + w * 544)) << "seed " << seed << " block " << w;
                ASSERT_TRUE(std::equal(one_im.begin(), one_im.end(), im.begin() + w * 544)) << "seed " << seed << " block " << w;
            }
        }
    }
}

TEST(Fft2d, ConstantBlockHasOnlyTheMeanAndComesBackDividedByNSquaredRoundedDown)
{
    struct Case {
        int size;  // index into kSizes
        int32_t q;
        int32_t back;  // floor(q / N^2)
    };
    const Case cases[] = {
        {0, 5 * 256, 5},
        {0, -7, -1},
        {0, 7, 0},
        {1, -3 * 1024, -3},
        {1, 1024 * 100 + 1000, 100},
        {2, 4096 * 127, 127},
        {2, -4096 * 128, -128},
        {2, -1, -1},
    };
    for (const Case& c : cases) {
        const Size& s = kSizes[c.size];
        const Vec block(size_t(s.n) * s.n, c.q);
        const Spectrum f = forward(s, block);
        EXPECT_NEAR(f.re[0], c.q, 1) << s.n << " " << c.q;
        EXPECT_EQ(f.im[0], 0);
        for (size_t i = 1; i < f.re.size(); ++i) {
            ASSERT_EQ(f.re[i], 0) << s.n << " " << c.q << " entry " << i;
            ASSERT_EQ(f.im[i], 0) << s.n << " " << c.q << " entry " << i;
        }
        const Vec back = inverse(s, f);
        for (const int32_t b : back)
            ASSERT_EQ(b, c.back) << s.n << " " << c.q;
    }
}

TEST(Fft2d, HorizontalCosineLandsInRowZeroAtItsFrequency)
{
    const int32_t amplitude = 1 << 20;
    for (const Size& s : kSizes) {
        for (const int u0 : {0, 1, 3, s.n / 4, s.n / 2 - 1, s.n / 2}) {
            Vec block(size_t(s.n) * s.n);
            for (int y = 0; y < s.n; ++y)
                for (int x = 0; x < s.n; ++x)
                    block[size_t(y * s.n + x)] = int32_t(
                        std::lround(amplitude * std::cos(2 * std::numbers::pi * u0 * x / s.n)));
            const Spectrum f = forward(s, block);
            // Half the amplitude at +u0 (the other half sits at -u0, not
            // stored); the whole amplitude where +u0 and -u0 coincide.
            const bool self_mirrored = u0 == 0 || u0 == s.n / 2;
            const double expected = self_mirrored ? amplitude : amplitude / 2.0;
            const size_t peak = size_t(u0);
            EXPECT_NEAR(f.re[peak], expected, 2e-4 * amplitude) << s.n << " u0 " << u0;
            EXPECT_NEAR(f.im[peak], 0, 2e-4 * amplitude) << s.n << " u0 " << u0;
            if (self_mirrored) {
                EXPECT_EQ(f.im[peak], 0);
            }
            for (size_t i = 0; i < f.re.size(); ++i) {
                if (i == peak)
                    continue;
                ASSERT_LE(std::abs(f.re[i]), 2e-4 * amplitude) << s.n << " u0 " << u0 << " entry " << i;
                ASSERT_LE(std::abs(f.im[i]), 2e-4 * amplitude) << s.n << " u0 " << u0 << " entry " << i;
            }
        }
    }
}

double max_round_trip_error(const Size& s, const Vec& block)
{
    const Vec back = inverse(s, forward(s, block));
    const double n2 = double(s.n) * s.n;
    double worst = 0;
    for (size_t i = 0; i < block.size(); ++i)
        worst = std::max(worst, std::abs(back[i] - block[i] / n2));
    return worst;
}

TEST(Fft2d, RoundTripReturnsTheBlockDividedByNSquared)
{
    for (const Size& s : kSizes) {
        for (const int32_t scale : {4096, 8192}) {
            for (uint32_t seed = 1; seed <= 5; ++seed)
                EXPECT_LE(max_round_trip_error(s, grey_block(s.n, scale, seed)), 4)
                    << "N " << s.n << " scale " << scale << " seed " << seed;
        }
        // Full-scale noise is the hardest case: the rounding of the larger
        // transforms drifts a little beyond 4 units there.
        const Vec full = random_values(size_t(s.n) * s.n, -(1 << 20), 1 << 20, 99);
        EXPECT_LE(max_round_trip_error(s, full), 5.0) << "N " << s.n;
    }
}

TEST(Fft2d, InverseGivesTheSameBlockWithTheImaginaryPlaneAsWorkPlane)
{
    for (const Size& s : kSizes) {
        const Spectrum f = forward(s, grey_block(s.n, 4096, 5));
        const Vec separate = inverse(s, f);
        Spectrum aliased = f;
        Vec out(size_t(s.n) * s.n);
        s.inverse(aliased.re.data(), aliased.im.data(), out.data(), aliased.im.data());
        EXPECT_EQ(out, separate) << s.n;
        EXPECT_EQ(aliased.re, f.re) << "the real plane is not changed";
    }
}

// Spectra and reconstructions pinned bit for bit (CRC-32 of the planes and
// of the block): the tolerance tests above cannot see a rounding moved by
// one unit, these can. The values were cross-checked against a plain
// one-sequence-at-a-time form of the same stage plan.
TEST(Fft2d, PinnedOutputs)
{
    struct Pin {
        int size;
        uint32_t re, im, back;
    };
    const Pin pins[] = {
        {0, 0x6B3F68F8u, 0x64F0D807u, 0x2F06CEB8u},
        {1, 0xA2545C27u, 0xD5E4B3CAu, 0x5E60CA95u},
        {2, 0xAE078EF9u, 0xA11C1184u, 0x9EE13F50u},
    };
    for (const Pin& p : pins) {
        const Size& s = kSizes[p.size];
        uint32_t state = uint32_t(s.n);
        Vec block(size_t(s.n) * s.n);
        for (auto& v : block) {
            state = state * 1664525u + 1013904223u;
            v = (int32_t(state >> 24) - 128) * 4096;
        }
        Spectrum f = forward(s, block);
        EXPECT_EQ(kv_crc32(f.re.data(), f.re.size() * 4), p.re) << s.n;
        EXPECT_EQ(kv_crc32(f.im.data(), f.im.size() * 4), p.im) << s.n;
        Vec back(block.size());
        s.inverse(f.re.data(), f.im.data(), back.data(), f.im.data());
        EXPECT_EQ(kv_crc32(back.data(), back.size() * 4), p.back) << s.n;
    }
}

}  // namespace

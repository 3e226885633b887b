// Orientation-band spectrum filters, the ridge canvas extension and the DFT
// ridge-period estimator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fplib/image/filter_test_util.h"
#include "image/fft/kv_fft.h"
#include "image/fft/kv_fft_block.h"
#include "image/spectral_tools/kv_spectral_tools.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A half spectrum of an N-point block with a few entries set by frequency.
struct Spectrum {
    int n;
    std::vector<int32_t> re, im;
    explicit Spectrum(int size) : n(size), re(size_t(size) * (size / 2 + 1)), im(re.size()) {}
    // Entry of frequency (v, u) with u >= 0.
    int32_t& at(int v, int u) { return re[size_t((v + n) % n) * (n / 2 + 1) + size_t(u)]; }
};

struct Freq {
    int v, u;
};

struct BandCase {
    const char* name;
    int n;
    std::vector<Freq> strong;  // set to magnitude 100
    std::vector<Freq> weak;    // set to magnitude 50
    kv_band_percentages pct;
    std::vector<Freq> kept;     // expected to survive, with the zero frequency
    std::vector<Freq> removed;  // expected to be zeroed
};

class BandFilter : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandFilter, KeepsTheBandAndTheArc)
{
    const BandCase& c = GetParam();
    Spectrum s(c.n);
    s.at(0, 0) = 77 << 8;
    for (const Freq& f : c.strong)
        s.at(f.v, f.u) = 100 << 8;
    for (const Freq& f : c.weak)
        s.at(f.v, f.u) = 50 << 8;
    const kv_status st = c.n == 64
                             ? kv_fft_cb_spectral_energy(s.re.data(), s.im.data(), 64, nullptr, 0,
                                                         const_cast<kv_band_percentages*>(&c.pct))
                             : kv_fft_cb_block_analysis(s.re.data(), s.im.data(), 32, nullptr, 0, nullptr);
    ASSERT_EQ(st, KV_OK);
    EXPECT_EQ(s.at(0, 0), 77 << 8) << "the zero frequency is never changed";
    for (const Freq& f : c.kept)
        EXPECT_NE(s.at(f.v, f.u), 0) << c.name << ": (" << f.v << ", " << f.u << ") kept";
    for (const Freq& f : c.removed)
        EXPECT_EQ(s.at(f.v, f.u), 0) << c.name << ": (" << f.v << ", " << f.u << ") removed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BandFilter,
    ::testing::Values(
        // (5, 6) has the rounded radius 8 of the cut but its squared radius 61
        // lies below 64: the annulus test removes it.
        BandCase{"rounded radius on the cut", 64, {{0, 8}}, {{5, 6}}, {30, 30, 40}, {{0, 8}}, {{5, 6}}},
        // Equal peaks in sectors 0 and 8: a small arc share keeps the first.
        BandCase{"small arc", 64, {{0, 8}, {8, 0}}, {}, {30, 30, 10}, {{0, 8}}, {{8, 0}}},
        // An arc share of 100 selects every sector.
        BandCase{"full arc", 64, {{0, 8}, {8, 0}}, {}, {30, 30, 100}, {{0, 8}, {8, 0}}, {}},
        // A weak ring further out falls outside the high cut.
        BandCase{"high cut", 64, {{0, 6}}, {{0, 14}}, {10, 40, 40}, {{0, 6}}, {{0, 14}}},
        // The 32-point filter with its fixed cuts; (-4, 4) is the conjugate
        // side's sector 12 stored at (-4, 4) = row 28.
        BandCase{"32-point", 32, {{0, 4}}, {{-4, 4}, {0, 7}}, {}, {{0, 4}}, {{-4, 4}, {0, 7}}}),
    [](const ::testing::TestParamInfo<BandCase>& info) {
        std::string n = info.param.name;
        std::replace(n.begin(), n.end(), ' ', '_');
        std::replace(n.begin(), n.end(), '-', '_');
        return n;
    });

TEST(BandFilter, RefusesOtherBlockSizesAndMissingPercentages)
{
    Spectrum s(64);
    kv_band_percentages p{30, 30, 40};
    EXPECT_EQ(kv_fft_cb_spectral_energy(s.re.data(), s.im.data(), 32, nullptr, 0, &p), KV_ERR_UNSUPPORTED);
    EXPECT_EQ(kv_fft_cb_spectral_energy(s.re.data(), s.im.data(), 64, nullptr, 0, nullptr),
              KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_fft_cb_block_analysis(s.re.data(), s.im.data(), 64, nullptr, 0, nullptr),
              KV_ERR_UNSUPPORTED);
}

TEST(SpectrumMagnitude, CentresTheZeroFrequencyAndMirrorsNegativeColumns)
{
    Spectrum s(16);
    s.at(0, 0) = 300 << 8;  // clipped to 255
    s.at(2, 3) = 10 << 8;
    s.im[size_t(2) * 9 + 3] = -(5 << 8);  // |re| + |im| = 15 << 8
    s.at(-8, 8) = 7 << 8;                 // column N/2 serves u = -N/2
    Bytes map(256);
    kv_spectrum_magnitude_u8(map.data(), s.re.data(), s.im.data(), 16);
    auto m = [&](int v, int u) { return map[size_t(v + 8) * 16 + size_t(u + 8)]; };
    EXPECT_EQ(m(0, 0), 255);
    EXPECT_EQ(m(2, 3), 15);
    EXPECT_EQ(m(-2, -3), 15);  // conjugate
    EXPECT_EQ(m(-8, -8), 7);
    EXPECT_EQ(m(1, 1), 0);
}

Bytes cosine(uint32_t rows, uint32_t cols, int periods_per_64)
{
    Bytes b(size_t(rows) * cols);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x)
            b[size_t(y) * cols + x] = uint8_t(
                std::lround(128 + 90 * std::cos(2 * M_PI * periods_per_64 * double(x) / 64)));
    return b;
}

int max_diff(const uint8_t* a, const uint8_t* b, size_t n)
{
    int worst = 0;
    for (size_t i = 0; i < n; ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

TEST(BandFilter, PureCosinePassesWithAnyPercentages)
{
    const Bytes src = cosine(64, 64, 8);
    std::vector<uint8_t> work(kv_fft_block_work_size(64));
    for (kv_band_percentages p :
         {kv_band_percentages{0, 0, 0}, kv_band_percentages{30, 30, 40}, kv_band_percentages{99, 99, 99}}) {
        Bytes dst(src.size());
        ASSERT_EQ(kv_fft_engine_bind64(dst.data(), src.data(), 64, 64, 16, work.data(), uint32_t(work.size()),
                                       kv_fft_cb_spectral_energy, &p),
                  KV_OK);
        EXPECT_LE(max_diff(dst.data(), src.data(), src.size()), 1) << p.low << " " << p.high << " " << p.arc;
    }
}

TEST(BandFilter, UniformGreyKeepsOnlyItsMean)
{
    const Bytes src(64 * 64, 90);
    Bytes dst(src.size());
    kv_band_percentages p{30, 30, 40};
    ASSERT_EQ(kv_fft_block_energy(src.data(), 64, 64, 500, &p, dst.data()), KV_OK);
    EXPECT_EQ(dst, src);
}

TEST(BandFilter, ImageFilterPassesTheCallbacksAnswer)
{
    const Bytes src = cosine(80, 80, 8);
    Bytes dst(src.size(), 7);
    EXPECT_EQ(kv_fft_block_energy(src.data(), 80, 80, 500, nullptr, dst.data()), KV_ERR_BAD_ARGUMENT);
}

// Ridges at 45 degrees with a period of 8 pixels.
Bytes diagonal_ridges(uint32_t rows, uint32_t cols)
{
    Bytes b(size_t(rows) * cols);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x)
            b[size_t(y) * cols + x] = uint8_t(std::lround(128 + 80 * std::cos(2 * M_PI * double(x + y) / 8)));
    return b;
}

TEST(RidgeExtension, PlacesTheImageInTheMiddleOfItsFrame)
{
    const uint32_t rows = 40, cols = 48;
    const Bytes src = diagonal_ridges(rows, cols);
    Bytes dst(size_t(rows + 16) * (cols + 16), 7);
    ASSERT_EQ(kv_fft_block_ridge_analysis(src.data(), rows, cols, rows + 16, cols + 16, 8, 8, dst.data()),
              KV_OK);
    const uint32_t dc = cols + 16;
    for (uint32_t y = 2; y + 2 < rows; ++y)
        for (uint32_t x = 2; x + 2 < cols; ++x)
            ASSERT_EQ(dst[size_t(y + 8) * dc + x + 8], src[size_t(y) * cols + x]) << y << "," << x;
    // The frame continues the ridges instead of keeping the checkerboard.
    int alternations = 0;
    for (uint32_t x = 1; x < dc; ++x)
        alternations += (dst[x] == 0 || dst[x] == 255) && dst[x] + dst[x - 1] == 255;
    EXPECT_LT(alternations, int(dc) / 2);
}

TEST(RidgeExtension, RefusesWithoutWriting)
{
    const Bytes src = diagonal_ridges(40, 40);
    struct Case {
        uint32_t rc, cc;
        int32_t ro, co;
        kv_status want;
    } cases[] = {
        {57, 56, 8, 8, KV_ERR_UNSUPPORTED},  // 17 rows more
        {56, 23, 8, 0, KV_ERR_UNSUPPORTED},  // 17 columns fewer
        {56, 56, 33, 8, KV_ERR_RANGE},       // would run past the last row
        {56, 56, 8, -9, KV_ERR_RANGE},       // left of the canvas
        {40, 40, 9, 0, KV_ERR_RANGE},
    };
    for (const Case& c : cases) {
        Bytes dst(size_t(c.rc) * c.cc, 7);
        EXPECT_EQ(kv_fft_block_ridge_analysis(src.data(), 40, 40, c.rc, c.cc, c.ro, c.co, dst.data()), c.want)
            << c.rc << "x" << c.cc << " at " << c.ro << "," << c.co;
        EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 7; }));
    }
    Bytes dst(56 * 56, 7);
    for (int which = 1; which <= 3; ++which) {
        filter_test::fail_allocation(which);
        EXPECT_EQ(kv_fft_block_ridge_analysis(src.data(), 40, 40, 56, 56, 8, 8, dst.data(),
                                              filter_test::failing_alloc),
                  KV_ERR_NO_MEMORY);
    }
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 7; }));
    // A smaller canvas at offset 0 crops the image's frame.
    Bytes small(40 * 40);
    EXPECT_EQ(kv_fft_block_ridge_analysis(src.data(), 40, 40, 40, 40, -8, -8, small.data()), KV_OK);
}

TEST(DftBandPower, FindsTheRidgePeriod)
{
    Bytes signal(64);
    for (int i = 0; i < 64; ++i)
        signal[size_t(i)] = uint8_t(std::lround(128 + 100 * std::cos(2 * M_PI * 8 * i / 64)));
    EXPECT_EQ(kv_dft_band_power(signal.data(), 4, 12, 64), 2048);
    EXPECT_EQ(kv_dft_band_power(signal.data(), 9, 12, 64) != 2048, true);
    EXPECT_EQ(kv_dft_band_power(signal.data(), 12, 4, 64), 0);
    EXPECT_EQ(kv_dft_band_power(signal.data(), 4, 12, 0), 0);
    // The zero frequency has the most power of a flat signal: period 0.
    const Bytes flat(64, 100);
    EXPECT_EQ(kv_dft_band_power(flat.data(), 0, 3, 64), 0);
    // Frequencies far beyond the 32-bit angle range still give the period.
    Bytes long_signal(4096);
    for (int i = 0; i < 4096; ++i)
        long_signal[size_t(i)] = uint8_t(std::lround(128 + 100 * std::cos(2 * M_PI * 512 * i / 4096)));
    EXPECT_EQ(kv_dft_band_power(long_signal.data(), 510, 514, 4096), (4096 << 8) / 512);
}

}  // namespace

// Patch power spectrum: placement of the window around the block, removal of
// the given mean, and the layout of the output (zero vertical frequency in
// row 8, negative frequencies below it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "image/spectral/kv_patch_spectrum.h"

namespace {

constexpr int kStride = KV_PATCH_SPECTRUM_STRIDE;

struct Spectrum {
    std::vector<uint32_t> power = std::vector<uint32_t>(16 * kStride, 0xDEADBEEF);
    std::vector<int32_t> work = std::vector<int32_t>(16 * kStride);
    uint32_t at(int f, int k) const { return power[size_t((f + 24) % 16) * kStride + size_t(k)]; }
};

Spectrum spectrum(const std::vector<uint8_t>& image, int rows, int cols, int s, int by, int bx, int mean)
{
    Spectrum sp;
    kv_patch_power_spectrum(image.data(), uint16_t(rows), uint16_t(cols), uint8_t(s), int16_t(by),
                            int16_t(bx), uint8_t(mean), sp.power.data(), sp.work.data());
    return sp;
}

// The (f, k) cell of the largest power; f in -8..7 is the vertical frequency.
std::pair<int, int> peak(const Spectrum& sp)
{
    std::pair<int, int> best{0, 0};
    uint32_t most = 0;
    for (int row = 0; row < 16; ++row)
        for (int k = 0; k < 9; ++k)
            if (sp.power[size_t(row) * kStride + size_t(k)] > most) {
                most = sp.power[size_t(row) * kStride + size_t(k)];
                best = {row - 8, k};
            }
    return best;
}

TEST(PatchSpectrum, FlatPatchAtTheMeanHasNoPower)
{
    const std::vector<uint8_t> image(40 * 40, 77);
    // Inside the image and partly outside it (outside counts as the mean).
    for (const auto& [by, bx] : {std::pair{16, 16}, std::pair{0, 0}, std::pair{36, 30}}) {
        const Spectrum sp = spectrum(image, 40, 40, 8, by, bx, 77);
        for (int f = -8; f < 8; ++f)
            for (int k = 0; k < 9; ++k)
                ASSERT_EQ(sp.at(f, k), 0u) << by << "," << bx << " f " << f << " k " << k;
    }
}

TEST(PatchSpectrum, FlatPatchOffTheMeanIsAllLowFrequency)
{
    const std::vector<uint8_t> image(32 * 32, 100);
    const Spectrum sp = spectrum(image, 32, 32, 8, 12, 12, 90);
    EXPECT_EQ(peak(sp), (std::pair{0, 0}));
    EXPECT_GT(sp.at(0, 0), 0u);
    // The taper spreads the mean over the neighbouring bins only.
    EXPECT_EQ(sp.at(4, 4), 0u);
    EXPECT_EQ(sp.at(0, 8), 0u);
}

TEST(PatchSpectrum, PlaneWavesLandOnTheirFrequencies)
{
    // A cosine of ky cycles down and kx cycles across the 16-pixel window;
    // the stored half holds (ky, kx) for kx > 0.
    struct Case {
        int ky, kx;
    } cases[] = {{0, 4}, {2, 4}, {-2, 4}, {-5, 3}, {6, 0}, {7, 1}};
    for (const Case& c : cases) {
        std::vector<uint8_t> image(16 * 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                image[size_t(y * 16 + x)] = uint8_t(
                    std::lround(128 + 100 * std::cos(2 * std::numbers::pi * (c.ky * y + c.kx * x) / 16.0)));
        const Spectrum sp = spectrum(image, 16, 16, 16, 0, 0, 128);
        // kx = 0 waves show at +ky and -ky alike; the first is reported.
        const std::pair<int, int> expected = c.kx == 0 ? std::pair{-std::abs(c.ky), 0}
                                                       : std::pair{c.ky, c.kx};
        EXPECT_EQ(peak(sp), expected) << c.ky << ", " << c.kx;
    }
}

TEST(PatchSpectrum, WindowIsCentredOnTheBlock)
{
    // One bright pixel: it contributes only where the taper is non-zero,
    // and then to every frequency alike.
    struct Case {
        int s, by, bx;  // block size and position
        int py, px;     // the bright pixel
        bool seen;
    } cases[] = {
        {8, 20, 20, 16, 20, false},  // window rows 16..31: row 16 has weight 0
        {8, 20, 20, 17, 20, true},  {8, 20, 20, 30, 17, true},
        {8, 20, 20, 31, 20, false}, {5, 20, 20, 15, 20, false},   // (16 - 5) / 2 = 5: window from row 15
        {5, 20, 20, 16, 21, true},  {20, 20, 20, 22, 22, false},  // (16 - 20) / 2 = -2: window from row 22
        {20, 20, 20, 23, 23, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image(48 * 48, 128);
        image[size_t(c.py * 48 + c.px)] = 255;
        const Spectrum sp = spectrum(image, 48, 48, c.s, c.by, c.bx, 128);
        if (c.seen) {
            EXPECT_GT(sp.at(0, 0), 0u);
            EXPECT_NEAR(double(sp.at(3, 5)), double(sp.at(0, 0)), 2.0) << c.py << "," << c.px;
        } else {
            EXPECT_EQ(sp.at(0, 0), 0u) << c.py << "," << c.px;
        }
    }
}

TEST(PatchSpectrum, PowerScaleOfOneSample)
{
    // A single sample v at the window centre gives a flat spectrum of
    // magnitude v / 256 in each plane entry, power (v/256)^2 >> 10.
    std::vector<uint8_t> image(16 * 16, 0);
    image[8 * 16 + 8] = 255;
    const Spectrum sp = spectrum(image, 16, 16, 16, 0, 0, 0);
    const int64_t v = 255 * 239 * 239 / 16;
    const double expected = double(v / 256) * double(v / 256) / 1024.0;
    EXPECT_NEAR(double(sp.at(0, 0)), expected, expected * 0.02);
    EXPECT_NEAR(double(sp.at(-8, 8)), expected, expected * 0.02);
    // Rows beyond the ninth column are not touched.
    EXPECT_EQ(sp.power[9], 0xDEADBEEFu);
}

}  // namespace

// Short-time Fourier ridge enhancement: skipped blocks, the response to a
// flat image, mirror symmetry, saturation of strong ridges, the step-2
// interpolation, the gain in ridge contrast on a noisy ridge pattern, and
// argument and memory failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "core/kv_kit.h"
#include "image/enhance/kv_stft_bank.h"
#include "image/enhance/kv_stft_enhance.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Scene {
    uint32_t rows, cols;
    Bytes image, period, orientation, quality, mask;
    uint32_t cell = 8;
    Scene(uint32_t r, uint32_t c, uint8_t grey = 128)
        : rows(r), cols(c), image(r * c, grey), period(r * c, 9), orientation(r * c, 0), quality(r * c, 100),
          mask(((r + 7) / 8) * ((c + 7) / 8), 1)
    {}
    uint32_t mask_rows() const { return (rows + cell - 1) / cell; }
    uint32_t mask_cols() const { return (cols + cell - 1) / cell; }
};

// size 32, or 16 with step 1 or 2.
kv_status run(const Scene& s, std::vector<int8_t>& out, int size, int step = 1, kv_alloc_fn alloc = nullptr)
{
    out.assign(s.image.size(), 99);
    if (size == 32)
        return kv_enhance_stft32(s.image.data(), s.rows, s.cols, s.period.data(), s.orientation.data(),
                                 s.mask.data(), s.quality.data(), s.mask_rows(), s.mask_cols(), s.cell,
                                 out.data(), alloc);
    return kv_enhance_stft16(s.image.data(), s.rows, s.cols, s.period.data(), s.orientation.data(),
                             s.mask.data(), nullptr, s.mask_rows(), s.mask_cols(), s.cell, out.data(), step,
                             alloc);
}

// Ridges (dark, negative) of the given period along the frequency direction
// of byte angle a, plus Gaussian noise.
void paint_ridges(Scene& s, double period, int a, double amplitude, double noise, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> n(0.0, noise);
    const double t = a * std::numbers::pi / 128;
    for (uint32_t y = 0; y < s.rows; ++y)
        for (uint32_t x = 0; x < s.cols; ++x) {
            const double phase = 2 * std::numbers::pi * (x * std::cos(t) + y * std::sin(t)) / period;
            const double v = 128 - amplitude * std::cos(phase) + (noise > 0 ? n(gen) : 0.0);
            s.image[y * s.cols + x] = uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
        }
}

struct Contrast {
    double snr;    // ridge amplitude over the rms of what is not ridge
    double agree;  // share of clear ridge and valley pixels with the right sign
};

// Projects x onto the clean ridge signal over the interior.
template <typename T>
Contrast contrast(const std::vector<T>& x, int offset, uint32_t rows, uint32_t cols, double period, int a,
                  uint32_t border)
{
    const double t = a * std::numbers::pi / 128;
    double xs = 0, ss = 0;
    std::vector<std::pair<double, double>> pairs;
    for (uint32_t y = border; y < rows - border; ++y)
        for (uint32_t c = border; c < cols - border; ++c) {
            const double s = -std::cos(2 * std::numbers::pi * (c * std::cos(t) + y * std::sin(t)) / period);
            const double v = double(x[y * cols + c]) - offset;
            pairs.push_back({v, s});
            xs += v * s;
            ss += s * s;
        }
    const double alpha = xs / ss;
    double rr = 0;
    int clear = 0, right = 0;
    for (const auto& [v, s] : pairs) {
        rr += (v - alpha * s) * (v - alpha * s);
        if (std::abs(s) > 0.7) {
            ++clear;
            right += (v < 0) == (s < 0) && v != 0;
        }
    }
    return {alpha * std::sqrt(ss / double(pairs.size())) / std::sqrt(rr / double(pairs.size())),
            double(right) / clear};
}

TEST(StftEnhance, ZeroMaskGivesZeroOutput)
{
    Scene s(64, 64);
    paint_ridges(s, 9, 24, 60, 20, 1);
    std::fill(s.mask.begin(), s.mask.end(), 0);
    for (const auto& [size, step] : {std::pair{32, 1}, std::pair{16, 1}, std::pair{16, 2}}) {
        std::vector<int8_t> out;
        ASSERT_EQ(run(s, out, size, step), KV_OK);
        for (int8_t v : out)
            ASSERT_EQ(v, 0) << size << "/" << step;
    }
}

TEST(StftEnhance, OnlyBlocksWithAMaskedProbeAreEnhanced)
{
    // One foreground cell: the 32-point blocks whose probes reach it are
    // enhanced, the others stay 0.
    Scene s(64, 64);
    paint_ridges(s, 9, 0, 60, 0, 1);
    std::fill(s.mask.begin(), s.mask.end(), 0);
    s.mask[3 * s.mask_cols() + 3] = 1;  // pixels 24..31 both ways
    std::vector<int8_t> out;
    ASSERT_EQ(run(s, out, 32), KV_OK);
    int written_in = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            // Blocks at (16, 16) reach it with their far corner (31, 31) and
            // centre (24, 24); no other block's probe falls in the cell.
            const bool enhanced = y >= 16 && y < 32 && x >= 16 && x < 32;
            if (!enhanced) {
                ASSERT_EQ(out[y * 64 + x], 0) << y << "," << x;
            } else {
                written_in += out[y * 64 + x] != 0;
            }
        }
    EXPECT_GT(written_in, 200);
}

TEST(StftEnhance, FlatBlockFollowsTheZeroFrequencyGain)
{
    // Inside a flat image every value is gain(0, 0) * (grey - 128) / 256.
    // Periods 5 and 15 are the first and last class (reference masks), 8
    // and 10 blended ones.
    struct Case {
        int size, step, period;
        uint8_t grey;
    } cases[] = {
        {32, 1, 15, 200}, {32, 1, 15, 40}, {32, 1, 5, 200}, {32, 1, 10, 0}, {32, 1, 8, 255},
        {16, 1, 15, 200}, {16, 1, 15, 40}, {16, 1, 5, 200}, {16, 1, 10, 3}, {16, 2, 12, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << "-point step " << c.step << " period " << c.period
                                        << " grey " << int(c.grey));
        Scene s(96, 96, c.grey);
        std::fill(s.period.begin(), s.period.end(), uint8_t(c.period));
        for (size_t i = 0; i < s.orientation.size(); ++i)
            s.orientation[i] = uint8_t(i * 7);  // every orientation class shows up
        std::vector<uint8_t> gains(c.size == 32 ? 544 : 144);
        ASSERT_TRUE(
            kv_stft_mask(c.size == 32 ? kv_stft_bank32 : kv_stft_bank16, c.period - 5, 0, gains.data()));
        // The inverse transform's shifts round (grey - 128) * 32 * gain / N^2
        // down, the division by 32 (16-point) or 8 (32-point) truncates.
        const int product = gains[0] * (int(c.grey) - 128);
        const int q = c.size == 32 ? 32 : 8;
        const int scaled = product >= 0 ? product / q : -((-product + q - 1) / q);
        const int expected = scaled / (256 / q);
        std::vector<int8_t> out;
        ASSERT_EQ(run(s, out, c.size, c.step), KV_OK);
        // Blocks whose samples all lie inside the image.
        const uint32_t lead = c.size == 32 ? 8 : 4 * c.step, side = c.size == 32 ? 16 : 8 * c.step;
        const uint32_t span = c.size == 32 ? 32 : 16 * c.step;
        int checked = 0;
        for (uint32_t y0 = side; y0 - lead + span <= 96; y0 += side)
            for (uint32_t x0 = side; x0 - lead + span <= 96; x0 += side) {
                // With step 2 the last row and column of a block are
                // interpolated from the next block, which may not be flat.
                const uint32_t end = c.step == 2 ? side - 1 : side;
                for (uint32_t y = y0; y < y0 + end; ++y)
                    for (uint32_t x = x0; x < x0 + end; ++x, ++checked)
                        ASSERT_EQ(out[y * 96 + x], expected) << y << "," << x;
            }
        EXPECT_GT(checked, 0);
        if (c.size == 16 && c.period == 5) {
            EXPECT_EQ(expected, 0);
        }
    }
}

TEST(StftEnhance, MirroredInputGivesMirroredOutput)
{
    // Rows reversed and orientation class o turned into 16 - o: the output
    // is the original's with rows reversed, up to the transforms' rounding.
    Scene s(64, 48);
    paint_ridges(s, 8, 20, 50, 25, 3);
    for (size_t i = 0; i < s.period.size(); ++i) {
        s.period[i] = uint8_t(5 + (i / 97) % 11);
        s.orientation[i] = uint8_t((i / 61) * 8 % 128);
        s.quality[i] = uint8_t(1 + (i / 83) % 100);
    }
    Scene m = s;
    for (uint32_t y = 0; y < s.rows; ++y)
        for (uint32_t x = 0; x < s.cols; ++x) {
            const size_t from = y * s.cols + x, to = (s.rows - 1 - y) * s.cols + x;
            m.image[to] = s.image[from];
            m.period[to] = s.period[from];
            m.quality[to] = s.quality[from];
            m.orientation[to] = uint8_t((128 - s.orientation[from]) % 128);
        }
    // (With step 2 the sampled rows are even ones, which mirror onto odd
    // ones: no such symmetry.)
    for (const auto& [size, step] : {std::pair{32, 1}, std::pair{16, 1}}) {
        std::vector<int8_t> a, b;
        ASSERT_EQ(run(s, a, size, step), KV_OK);
        ASSERT_EQ(run(m, b, size, step), KV_OK);
        int worst = 0;
        for (uint32_t y = 0; y < s.rows; ++y)
            for (uint32_t x = 0; x < s.cols; ++x)
                worst = std::max(worst, std::abs(a[y * s.cols + x] - b[(s.rows - 1 - y) * s.cols + x]));
        EXPECT_LE(worst, 1) << size << "/" << step;
    }
}

TEST(StftEnhance, StrongRidgesSaturateInsteadOfWrapping)
{
    // A square wave of full contrast and period 8 pixels, filtered at its
    // fundamental (2 cycles per 16-point block at step 1) by a band of gain
    // 255 there (period class 8), keeps the fundamental's amplitude of
    // 4/pi * 127.5 = 162: beyond the byte range.
    Scene s(64, 64);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            s.image[y * 64 + x] = x % 8 < 4 ? 0 : 255;
    std::fill(s.period.begin(), s.period.end(), 13);
    std::vector<int8_t> out;
    ASSERT_EQ(run(s, out, 16), KV_OK);
    int saturated = 0;
    for (uint32_t y = 16; y < 48; ++y)
        for (uint32_t x = 16; x < 48; ++x) {
            const int8_t v = out[y * 64 + x];
            // Ridge centres (x = 1, 2 mod 8) stay negative, valley centres
            // (5, 6) positive.
            if (x % 8 == 1 || x % 8 == 2) {
                ASSERT_LT(v, 0) << y << "," << x;
            }
            if (x % 8 == 5 || x % 8 == 6) {
                ASSERT_GT(v, 0) << y << "," << x;
            }
            saturated += v == -128 || v == 127;
        }
    EXPECT_GT(saturated, 0);
}

TEST(StftEnhance, StepTwoDefinesEveryPixel)
{
    Scene s(80, 80);
    paint_ridges(s, 10, 8, 60, 0, 1);
    std::fill(s.period.begin(), s.period.end(), 10);
    std::fill(s.orientation.begin(), s.orientation.end(), 8);
    std::vector<int8_t> out;
    ASSERT_EQ(run(s, out, 16, 2), KV_OK);
    // Odd rows and columns agree with the ridges as well as even ones.
    for (int parity = 0; parity < 4; ++parity) {
        std::vector<int8_t> part(out.size(), 0);
        for (uint32_t y = 0; y < 80; ++y)
            for (uint32_t x = 0; x < 80; ++x)
                if (int(y % 2) == parity / 2 && int(x % 2) == parity % 2)
                    part[y * 80 + x] = out[y * 80 + x];
        const Contrast c = contrast(part, 0, 80, 80, 10, 8, 8);
        // Only a quarter of the pixels is set: the agreement is over all.
        EXPECT_GT(c.agree, 0.22) << "rows " << parity / 2 << " columns " << parity % 2;
    }
}

TEST(StftEnhance, NoisyRidgesComeOutCleaner)
{
    struct Case {
        int size, step;
        uint8_t quality;
    } cases[] = {{32, 1, 100}, {32, 1, 20}, {16, 2, 0}};
    for (const Case& k : cases) {
        Scene s(100, 100);
        paint_ridges(s, 9, 24, 50, 45, 11);
        std::fill(s.orientation.begin(), s.orientation.end(), 24);
        std::fill(s.quality.begin(), s.quality.end(), k.quality);
        std::vector<int8_t> out;
        ASSERT_EQ(run(s, out, k.size, k.step), KV_OK);
        const Contrast in = contrast(s.image, 128, 100, 100, 9, 24, 16);
        const Contrast en = contrast(out, 0, 100, 100, 9, 24, 16);
        std::printf("[ measured ] %d-point step %d quality %d: ridge contrast %.2f -> %.2f (gain %.2f), "
                    "right sign %.1f%% -> %.1f%%\n",
                    k.size, k.step, k.quality, in.snr, en.snr, en.snr / in.snr, 100 * in.agree,
                    100 * en.agree);
        EXPECT_GT(en.snr, 2.0 * in.snr);
        EXPECT_GT(en.agree, 0.97);
    }
}

// The enhancement with unchecked interior blocks and the built-for-AVX2 gain
// products against the plain forms: random images, period, direction and
// quality maps and masks, sizes from below one block to several, all three
// block forms.
TEST(StftEnhance, FastFormsMatchThePlainForms)
{
    std::mt19937 gen(606);
    for (int trial = 0; trial < 36; ++trial) {
        const uint32_t rows = 1 + gen() % 90, cols = 1 + gen() % 90;
        Scene s(rows, cols);
        s.cell = 4 + gen() % 12;
        for (uint8_t& v : s.image)
            v = uint8_t(gen());
        paint_ridges(s, 6 + gen() % 8, int(gen() % 128), 40 + gen() % 60, 15, uint32_t(trial));
        // Maps constant over 8 x 8 patches, as the extractor's block maps
        // are: a few filters per block.
        const uint32_t patches = (rows / 8 + 1) * (cols / 8 + 1);
        std::vector<uint8_t> period(patches), orientation(patches), quality(patches);
        for (uint32_t k = 0; k < patches; ++k) {
            period[k] = uint8_t(3 + gen() % 20);
            orientation[k] = uint8_t(gen());
            quality[k] = uint8_t(1 + gen() % 100);
        }
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < cols; ++x) {
                const uint32_t k = (y / 8) * (cols / 8 + 1) + x / 8;
                s.period[y * cols + x] = period[k];
                s.orientation[y * cols + x] = orientation[k];
                s.quality[y * cols + x] = quality[k];
            }
        s.mask.assign(std::size_t(s.mask_rows()) * s.mask_cols(), 1);
        for (uint8_t& m : s.mask)
            m = gen() % 5 ? 1 : 0;
        const int size = trial % 3 == 0 ? 16 : 32, step = trial % 3 == 0 ? 1 + trial % 2 : 1;
        std::vector<int8_t> fast, plain(s.image.size(), 99);
        const kv_status st = run(s, fast, size, step);
        const kv_status plain_st =
            size == 32 ? kv_enhance_stft32_plain(s.image.data(), rows, cols, s.period.data(), s.orientation.data(),
                                                 s.mask.data(), s.quality.data(), s.mask_rows(), s.mask_cols(),
                                                 s.cell, plain.data())
                       : kv_enhance_stft16_plain(s.image.data(), rows, cols, s.period.data(), s.orientation.data(),
                                                 s.mask.data(), nullptr, s.mask_rows(), s.mask_cols(), s.cell,
                                                 plain.data(), step);
        ASSERT_EQ(st, plain_st);
        ASSERT_EQ(fast, plain) << trial << " " << rows << "x" << cols << " size " << size << " step " << step;
    }
}

// The 32-point fast form runs its forward transforms eight blocks at a time
// and its inverse transforms eight filter groups at a time, across block
// boundaries, with last batches partly filled: maps
// that change from pixel to pixel (up to dozens of groups per block) and
// from patch to patch (a handful), white and black images (the largest
// spectra), image sizes around the block size, against the plain form.
TEST(StftEnhance, BatchedTransformsMatchThePlainForm)
{
    std::mt19937 gen(4049);
    for (int trial = 0; trial < 40; ++trial) {
        const uint32_t rows = 1 + gen() % 70, cols = 1 + gen() % 70;
        Scene s(rows, cols);
        s.cell = 4 + gen() % 8;
        const int kind = trial % 4;
        for (uint8_t& v : s.image)
            v = kind == 2 ? 255 : kind == 3 ? 0 : uint8_t(gen());
        const uint32_t patch = trial % 2 ? 1 : 4 + gen() % 8;
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < cols; ++x) {
                std::mt19937 local(uint32_t(trial * 100003) + (y / patch) * 1009 + x / patch);
                s.period[y * cols + x] = uint8_t(local() % 30);
                s.orientation[y * cols + x] = uint8_t(local());
                s.quality[y * cols + x] = uint8_t(local() % 101);
            }
        s.mask.assign(std::size_t(s.mask_rows()) * s.mask_cols(), 1);
        for (uint8_t& m : s.mask)
            m = gen() % 4 ? 1 : 0;
        std::vector<int8_t> fast, plain(s.image.size(), 99);
        const kv_status st = run(s, fast, 32);
        const kv_status plain_st =
            kv_enhance_stft32_plain(s.image.data(), rows, cols, s.period.data(), s.orientation.data(), s.mask.data(),
                                    s.quality.data(), s.mask_rows(), s.mask_cols(), s.cell, plain.data());
        ASSERT_EQ(st, plain_st) << trial;
        ASSERT_EQ(fast, plain) << trial << " " << rows << "x" << cols << " patch " << patch;
    }
}

TEST(StftEnhance, RefusesBadArguments)
{
    Scene s(32, 32);
    std::vector<int8_t> out(32 * 32);
    const uint8_t* p = s.period.data();
    const uint8_t* o = s.orientation.data();
    const uint8_t* m = s.mask.data();
    const uint8_t* q = s.quality.data();
    EXPECT_EQ(kv_enhance_stft32(nullptr, 32, 32, p, o, m, q, 4, 4, 8, out.data()), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_enhance_stft32(s.image.data(), 32, 32, p, o, m, nullptr, 4, 4, 8, out.data()),
              KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_enhance_stft32(s.image.data(), 32, 32, p, o, m, q, 4, 4, 0, out.data()),
              KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_enhance_stft16(s.image.data(), 32, 32, p, o, m, nullptr, 4, 4, 8, out.data(), 3),
              KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_enhance_stft16(s.image.data(), 32, 32, p, o, nullptr, nullptr, 4, 4, 8, out.data(), 1),
              KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_enhance_stft16(s.image.data(), 32, 32, p, o, m, nullptr, 4, 4, 8,
                                reinterpret_cast<int8_t*>(s.image.data()), 1),
              KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_enhance_stft16(s.image.data(), 0, 32, p, o, m, nullptr, 4, 4, 8, out.data(), 2), KV_OK);
}

int g_allocations_left = 0;
void* failing_alloc(size_t n)
{
    return g_allocations_left-- > 0 ? std::malloc(n) : nullptr;
}

TEST(StftEnhance, MemoryFailureReportsNine)
{
    Scene s(48, 48);
    paint_ridges(s, 9, 24, 50, 10, 2);
    for (const auto& [size, step] : {std::pair{32, 1}, std::pair{16, 2}}) {
        // Work memory, then (step 2) the smoothing's and the interpolation's
        // rows: every failure point answers 9.
        int failures = 0;
        for (int allowed = 0; allowed < 16; ++allowed) {
            g_allocations_left = allowed;
            std::vector<int8_t> out;
            const kv_status st = run(s, out, size, step, failing_alloc);
            if (st == KV_OK)
                break;
            EXPECT_EQ(st, KV_ERR_NO_MEMORY) << allowed;
            ++failures;
        }
        EXPECT_GE(failures, size == 32 ? 6 : 9) << size;
    }
}

// A scene built from integers alone (noise, periods, orientations and
// qualities that vary from pixel to pixel, so that blocks hold many filter
// groups and every count of applications), each output pinned by its CRC so
// that a change of any integer of the transforms or the filtering shows.
TEST(StftEnhance, IntegerSceneOutputsArePinned)
{
    Scene s(100, 100);
    uint32_t state = 12345;
    for (uint32_t y = 0; y < s.rows; ++y)
        for (uint32_t x = 0; x < s.cols; ++x) {
            state = state * 1664525u + 1013904223u;
            const size_t i = y * s.cols + x;
            s.image[i] = uint8_t(((x + 2 * y) / 5 % 2 ? 60 : 190) + int(state >> 26) - 32);
            s.period[i] = uint8_t(6 + (x / 7 + y / 11) % 10);
            s.orientation[i] = uint8_t((x * 3 + y * 5) % 256);
            s.quality[i] = uint8_t((x * 7 + y * 3) % 100);
        }
    struct Case {
        int size, step;
        uint32_t crc;
    } cases[] = {{32, 1, 0x648879b6u}, {16, 1, 0x033232e8u}, {16, 2, 0x0a249cacu}};
    for (const Case& k : cases) {
        std::vector<int8_t> out;
        ASSERT_EQ(run(s, out, k.size, k.step), KV_OK);
        EXPECT_EQ(kv_crc32(out.data(), out.size()), k.crc) << k.size << " step " << k.step;
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fplib/image/filter_test_util.h"
#include "image/raster/resample/kv_halve.h"
#include "image/raster/resample/kv_resample.h"
#include "image/raster/resample/kv_upscale.h"

using namespace filter_test;

namespace {
using Bytes = std::vector<uint8_t>;

Bytes resize(const Bytes& src, uint32_t rows, uint32_t cols, uint32_t drows, uint32_t dcols,
             kv_status expected = KV_OK, kv_alloc_fn alloc = nullptr)
{
    Bytes out(std::size_t(drows) * dcols + 1, 0xA5);  // one guard byte
    EXPECT_EQ(kv_raster_resize(src.data(), rows, cols, out.data(), drows, dcols, alloc), expected);
    EXPECT_EQ(out.back(), 0xA5) << "wrote past the destination";
    out.pop_back();
    return out;
}

Bytes checkerboard(uint32_t rows, uint32_t cols)
{
    Bytes b(std::size_t(rows) * cols);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            b[r * cols + c] = (r + c) % 2 ? 255 : 0;
    return b;
}
}  // namespace

TEST(Resize, ExactHalvingAndCopy)
{
    EXPECT_EQ(resize(checkerboard(100, 100), 100, 100, 50, 50), Bytes(2500, 127));
    EXPECT_EQ(resize(Bytes{42}, 1, 1, 1, 1), Bytes{42});
    const auto src = random_raster<uint8_t>(7, 5, 3);
    EXPECT_EQ(resize(src, 7, 5, 7, 5), src);
}

TEST(Resize, StrongReductionHalvesTwiceThenInterpolates)
{
    // 400 -> 200 (200 > 180) -> 100 (100 <= 180 stops), then 100 -> 90.
    const auto src = random_raster<uint8_t>(400, 400, 11);
    Bytes half(200 * 200), quarter(100 * 100);
    ASSERT_EQ(kv_raster_halve_u8(src.data(), 400, 400, half.data()), KV_OK);
    ASSERT_EQ(kv_raster_halve_u8(half.data(), 200, 200, quarter.data()), KV_OK);
    EXPECT_EQ(resize(src, 400, 400, 90, 90), resize(quarter, 100, 100, 90, 90));
    // Only one side shrinking by more than two: no halving.
    const auto tall = random_raster<uint8_t>(40, 10, 12);
    EXPECT_EQ(resize(tall, 40, 10, 9, 8).size(), 72u);
}

TEST(Resize, BilinearPositions)
{
    // 4 -> 8: steps (3 << 16) / 8 = 24576; row 0 samples at 45056 (0.6875),
    // weight 48 on row 1: (0 * 208 + 200 * 48) / 256 = 37.
    Bytes src(16);
    for (int c = 0; c < 4; ++c) {
        src[std::size_t(c)] = 0;
        src[std::size_t(4 + c)] = 200;
        src[std::size_t(8 + c)] = 200;
        src[std::size_t(12 + c)] = 200;
    }
    const Bytes out = resize(src, 4, 4, 8, 8);
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(out[std::size_t(c)], 37) << c;
    EXPECT_EQ(out[8 * 7], 200);
}

TEST(Resize, SingleRowOrColumnSource)
{
    // No row below the only row: the source is interpolated along its length.
    // Columns sample at 0.125, 0.375, 0.625 and 0.875 of the way.
    EXPECT_EQ(resize(Bytes{0, 200}, 1, 2, 3, 4),
              (Bytes{25, 75, 125, 175, 25, 75, 125, 175, 25, 75, 125, 175}));
    EXPECT_EQ(resize(Bytes{0, 200}, 2, 1, 4, 1), (Bytes{25, 75, 125, 175}));
    EXPECT_EQ(resize(Bytes{77}, 1, 1, 3, 2), Bytes(6, 77));
    EXPECT_EQ(resize(Bytes{}, 0, 0, 3, 2, KV_ERR_RANGE), Bytes(6, 0xA5));
}

TEST(Resize, HalvingBufferShortfallIsReported)
{
    // Without memory for the halving the destination is still interpolated
    // (from the source) and the shortfall is reported.
    for (int which : {1, 2}) {
        fail_allocation(which);
        EXPECT_EQ(resize(Bytes(40 * 40, 77), 40, 40, 9, 9, KV_ERR_NO_MEMORY, failing_alloc), Bytes(81, 77));
    }
    fail_allocation(1);
    const auto src = random_raster<uint8_t>(40, 40, 5);
    const auto out = resize(src, 40, 40, 9, 9, KV_ERR_NO_MEMORY, failing_alloc);
    EXPECT_NE(out, resize(src, 40, 40, 9, 9));
}

// The interpolation with column taps worked out once per stretch and row
// sums kept across output rows, both builds, against the plain form:
// enlarging and reducing, one-row and one-column sources, destinations wider
// than a stretch, white sources (the largest sums).
TEST(Resize, BilinearMatchesThePlainForm)
{
    uint32_t state = 31337;
    auto random = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    for (int trial = 0; trial < 200; ++trial) {
        const uint32_t rows = 1 + random() % 40, cols = 1 + random() % (trial % 7 ? 40 : 700);
        const uint32_t drows = 1 + random() % 60, dcols = 1 + random() % (trial % 5 ? 80 : 900);
        std::vector<uint8_t> src(rows * cols);
        for (uint8_t& v : src)
            v = trial % 11 == 0 ? 255 : uint8_t(random());
        std::vector<uint8_t> fast(std::size_t(drows) * dcols, 7), plain = fast, baseline = fast;
        kv_raster_bilinear(src.data(), rows, cols, fast.data(), drows, dcols);
        kv_raster_bilinear_baseline(src.data(), rows, cols, baseline.data(), drows, dcols);
        kv_raster_bilinear_plain(src.data(), rows, cols, plain.data(), drows, dcols);
        ASSERT_EQ(fast, plain) << trial << " " << rows << "x" << cols << " -> " << drows << "x" << dcols;
        ASSERT_EQ(baseline, plain) << trial << " " << rows << "x" << cols << " -> " << drows << "x" << dcols;
    }
}

TEST(Resize, Nearest)
{
    const Bytes src = {1, 2, 3, 4, 5, 6};  // 2 x 3
    Bytes out(9, 99);
    kv_raster_resize_nearest_u8(src.data(), 2, 3, 2, out.data(), 3, 3, 1);  // half-rate sampling
    EXPECT_EQ(out, (Bytes{1, 1, 2, 1, 1, 2, 4, 4, 5}));
    kv_raster_resize_nearest_u8(src.data(), 2, 3, 1, out.data(), 3, 3, 1);  // beyond the source: 0
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5, 6, 0, 0, 0}));
    kv_raster_resize_nearest_u8(src.data(), 2, 3, 0, out.data(), 3, 3, 1);
    EXPECT_EQ(out, Bytes(9, 0));

    const std::vector<int8_t> s8 = {-1, 2, -3, 4};
    std::vector<int8_t> o8(8);
    kv_raster_resize_nearest_i8(s8.data(), 2, 2, o8.data(), 2, 4);
    EXPECT_EQ(o8, (std::vector<int8_t>{-1, -1, 2, 2, -3, -3, 4, 4}));

    Bytes dec(2);
    kv_raster_decimate2(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}.data(), 2, 5, dec.data());
    EXPECT_EQ(dec, (Bytes{1, 3}));
}

// ---------------------------------------------------------------------------

namespace {

template <typename T>
class UpscaleTyped : public ::testing::Test {};
using UpscaleTypes = ::testing::Types<uint8_t, int8_t, uint16_t, int16_t>;
TYPED_TEST_SUITE(UpscaleTyped, UpscaleTypes);

template <typename T>
std::vector<T> upscale(const std::vector<T>& src, uint32_t rows, uint32_t cols, uint32_t f, uint32_t drows,
                       uint32_t dcols)
{
    std::vector<T> out(std::size_t(drows) * dcols + 1, T(99));
    kv_raster_upscale(src.data(), rows, cols, f, out.data(), drows, dcols);
    EXPECT_EQ(out.back(), T(99)) << "wrote past the destination";
    out.pop_back();
    return out;
}

}  // namespace

TYPED_TEST(UpscaleTyped, CellsAndMargins)
{
    using T = TypeParam;
    const std::vector<T> src = {0, 50, 50, 100};
    EXPECT_EQ(widen(upscale(src, 2, 2, 2, 4, 4)),
              (std::vector<int64_t>{0, 0, 25, 25, 0, 0, 25, 25, 25, 25, 50, 50, 25, 25, 50, 50}));
    // f = 4: the computed block starts at (2, 2); its first row is 0, 12, 25, 37.
    const auto big = widen(upscale(src, 2, 2, 4, 8, 8));
    EXPECT_EQ(std::vector<int64_t>(big.begin() + 16, big.begin() + 24),
              (std::vector<int64_t>{0, 0, 0, 12, 25, 37, 37, 37}));
    EXPECT_EQ(std::vector<int64_t>(big.begin(), big.begin() + 8),
              std::vector<int64_t>(big.begin() + 16, big.begin() + 24));
}

TYPED_TEST(UpscaleTyped, SmallerDestinationIsClipped)
{
    using T = TypeParam;
    const auto src = random_raster<T>(3, 4, 21, 0, 100);
    const auto full = upscale(src, 3, 4, 4, 12, 16);
    const auto clipped = upscale(src, 3, 4, 4, 5, 7);
    for (uint32_t r = 0; r < 5; ++r)
        for (uint32_t c = 0; c < 7; ++c)
            EXPECT_EQ(clipped[r * 7 + c], full[r * 16 + c]);
    // A single row is repeated downward (the last sample lies in the margin,
    // which repeats the last computed value).
    EXPECT_EQ(widen(upscale(std::vector<T>{0, 40}, 1, 2, 2, 2, 4)),
              (std::vector<int64_t>{0, 0, 20, 20, 0, 0, 20, 20}));
    // Factor 0 writes nothing.
    EXPECT_EQ(upscale(src, 3, 4, 0, 2, 2), std::vector<T>(4, T(99)));
}

// Every pixel against the recipe read pixel by pixel: the destination
// index clamped to the computed block, its cell and step along each
// direction, the bilinear sum and one division. Factors from 1 to 9 and
// destinations narrower, as wide as and wider than rows f x cols f.
TYPED_TEST(UpscaleTyped, EveryPixelFollowsTheRecipe)
{
    using T = TypeParam;
    auto locate = [](uint32_t d, uint32_t n, uint32_t f, uint32_t& cell, uint32_t& step) {
        if (n < 2) {
            cell = step = 0;
            return;
        }
        const int64_t h = f / 2, last = int64_t(n - 1) * f + h - 1;
        const int64_t c = std::clamp<int64_t>(d, h, last);
        cell = uint32_t((c - h) / f);
        step = uint32_t((c - h) % f);
    };
    uint32_t seed = 5;
    for (uint32_t f : {1u, 2u, 3u, 5u, 8u, 9u})
        for (auto [rows, cols] : {std::pair{1u, 6u}, std::pair{5u, 1u}, std::pair{4u, 7u}})
            for (auto [drows, dcols] :
                 {std::pair{rows * f, cols * f}, std::pair{rows * f / 2 + 1, cols * f - 1},
                  std::pair{rows * f + 3, cols * f + 5}}) {
                const auto src = random_raster<T>(rows, cols, ++seed);
                const auto out = upscale(src, rows, cols, f, drows, dcols);
                for (uint32_t y = 0; y < drows; ++y)
                    for (uint32_t x = 0; x < dcols; ++x) {
                        uint32_t cy, i, cx, j;
                        locate(y, rows, f, cy, i);
                        locate(x, cols, f, cx, j);
                        const uint32_t ny = rows < 2 ? cy : cy + 1, nx = cols < 2 ? cx : cx + 1;
                        const int64_t p00 = src[cy * cols + cx], p01 = src[cy * cols + nx];
                        const int64_t p10 = src[ny * cols + cx], p11 = src[ny * cols + nx];
                        const int64_t F = f, top = p00 * (F - j) + p01 * j, bottom = p10 * (F - j) + p11 * j;
                        const int64_t expected = (top * (F - i) + bottom * i) / (F * F);
                        ASSERT_EQ(int64_t(out[size_t(y) * dcols + x]), expected)
                            << "f " << f << ", " << rows << " x " << cols << " to " << drows << " x " << dcols
                            << " at " << y << ", " << x;
                    }
            }
}

TEST(Upscale, ExampleAndSignedTruncation)
{
    EXPECT_EQ(upscale(Bytes{0, 100, 100, 200}, 2, 2, 2, 4, 4),
              (Bytes{0, 0, 50, 50, 0, 0, 50, 50, 50, 50, 100, 100, 50, 50, 100, 100}));
    const auto big = upscale(Bytes{0, 100, 100, 200}, 2, 2, 4, 8, 8);
    EXPECT_EQ(Bytes(big.begin() + 18, big.begin() + 22), (Bytes{0, 25, 50, 75}));
    // -50 * 1 / 4 truncates to -12, not -13.
    const auto neg = upscale(std::vector<int16_t>{0, -50, -50, -100}, 2, 2, 4, 8, 8);
    EXPECT_EQ(neg[2 * 8 + 3], -12);
}

TEST(Upscale, CyclicTakesTheShorterArc)
{
    const auto row2 = [](Bytes src) {
        Bytes out(64);
        kv_raster_upscale_cyclic_u8(src.data(), 2, 2, 4, out.data(), 8, 8);
        return Bytes(out.begin() + 16 + 2, out.begin() + 16 + 6);
    };
    EXPECT_EQ(row2({250, 10, 250, 10}), (Bytes{250, 254, 2, 6}));
    EXPECT_EQ(row2({10, 250, 10, 250}), (Bytes{10, 6, 2, 254}));
    // Half a turn apart: downward from the smaller value, upward from the larger.
    EXPECT_EQ(row2({10, 138, 10, 138}), (Bytes{10, 234, 202, 170}));
    EXPECT_EQ(row2({138, 10, 138, 10}), (Bytes{138, 170, 202, 234}));
}

TEST(Upscale, HalfCycleAngles)
{
    Bytes out(16, 0);
    ASSERT_EQ(kv_raster_upscale_signed_u8(Bytes(4, 0).data(), 2, 2, 2, out.data(), 4, 4), KV_OK);
    EXPECT_EQ(out, Bytes(16, 128));
    // At the sample points inside the computed area the source comes back
    // modulo 128.
    const Bytes angles = {10, 100, 77, 200, 127, 0, 3, 64, 90};
    Bytes big(36);
    ASSERT_EQ(kv_raster_upscale_signed_u8(angles.data(), 3, 3, 2, big.data(), 6, 6), KV_OK);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 2; ++x)
            EXPECT_EQ(big[(2 * y + 1) * 6 + 2 * x + 1] % 128, angles[y * 3 + x] % 128) << y << "," << x;
    for (auto v : big)
        EXPECT_TRUE(v >= 64 && v <= 191);
    for (auto v : out)
        EXPECT_TRUE(v >= 64 && v <= 191);
    fail_allocation(1);
    Bytes untouched(16, 7);
    EXPECT_EQ(kv_raster_upscale_signed_u8(Bytes(4, 0).data(), 2, 2, 2, untouched.data(), 4, 4, failing_alloc),
              KV_ERR_NO_MEMORY);
    EXPECT_EQ(untouched, Bytes(16, 7));
}

// The byte and cyclic upscales divide through an exact multiply and shift:
// the same bytes as the plain forms for every factor (narrow and wide, up to
// and past the limits of the fast paths), source size and destination size
// (clipped and with margins).
TEST(Upscale, FastDivisionMatchesThePlainForms)
{
    uint32_t state = 4242;
    auto random = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    const uint32_t factors[] = {1, 2, 3, 5, 6, 7, 12, 16, 31, 100, 254, 255, 256, 257, 1000, 4095, 4096, 5000};
    for (int trial = 0; trial < 400; ++trial) {
        const uint32_t f = trial < 18 ? factors[trial] : (trial % 3 ? 1 + random() % 24 : factors[random() % 18]);
        const uint32_t rows = 1 + random() % 9, cols = 1 + random() % 9;
        const uint32_t drows = std::min<uint32_t>(random() % (rows * f + 4), 70);
        const uint32_t dcols = std::min<uint32_t>(random() % (cols * f + 4), trial % 5 ? 90 : 9000);
        std::vector<uint8_t> src(rows * cols);
        for (uint8_t& v : src)
            v = uint8_t(trial % 4 == 0 ? (random() % 2 ? 255 : 0) : random());
        std::vector<uint8_t> fast(std::size_t(drows) * dcols + 1, 7), plain = fast;
        kv_raster_upscale_u8(src.data(), rows, cols, f, fast.data(), drows, dcols);
        kv_raster_upscale_u8_plain(src.data(), rows, cols, f, plain.data(), drows, dcols);
        ASSERT_EQ(fast, plain) << trial << " f " << f << " " << rows << "x" << cols;
        kv_raster_upscale_cyclic_u8(src.data(), rows, cols, f, fast.data(), drows, dcols);
        kv_raster_upscale_cyclic_u8_plain(src.data(), rows, cols, f, plain.data(), drows, dcols);
        ASSERT_EQ(fast, plain) << trial << " cyclic f " << f << " " << rows << "x" << cols;
    }
}

TEST(Upscale, BorderedFadesToTheBorderValue)
{
    Bytes out(16, 7);
    ASSERT_EQ(kv_raster_upscale_bordered_u8(Bytes(4, 100).data(), 2, 2, 2, 0, out.data(), 4, 4), KV_OK);
    // Samples at (1, 1), (1, 3), (3, 1), (3, 3); toward the top-left the
    // image fades to 0 over one cell.
    EXPECT_EQ(out, (Bytes{25, 50, 50, 50, 50, 100, 100, 100, 50, 100, 100, 100, 50, 100, 100, 100}));
    for (int which : {1, 2}) {
        Bytes untouched(16, 7);
        fail_allocation(which);
        EXPECT_EQ(kv_raster_upscale_bordered_u8(Bytes(4, 100).data(), 2, 2, 2, 0, untouched.data(), 4, 4,
                                                failing_alloc),
                  KV_ERR_NO_MEMORY);
        EXPECT_EQ(untouched, Bytes(16, 7));
    }
}

TEST(Upscale, Replicate)
{
    uint32_t rows = 99, cols = 99;
    uint8_t* out = kv_raster_upscale_replicate(Bytes{1, 2, 3, 4, 5, 6}.data(), 2, 3, 2, &rows, &cols);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(rows, 4u);
    EXPECT_EQ(cols, 6u);
    EXPECT_EQ(Bytes(out, out + 24),
              (Bytes{1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 4, 4, 5, 5, 6, 6}));
    std::free(out);
    EXPECT_EQ(kv_raster_upscale_replicate(Bytes{1}.data(), 1, 1, 0, &rows, nullptr), nullptr);
    EXPECT_EQ(rows, 0u);
}

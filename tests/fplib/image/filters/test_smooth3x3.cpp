/*
 * Typed tests of the 3x3 box-mean and binomial smoothing filters across five integer pixel types.
 * A traits template gives each type its two filter entry points, and a brute-force clipped-window
 * oracle checks them on random rasters, both into a separate buffer and in place. The remaining
 * tests fix the exact numeric behaviour: how signed division rounds, the headroom of 32-bit sums,
 * the signed-byte alias, and that a failed allocation leaves the destination untouched. They also
 * cover the border-frame mean, the parity-selected vertical 1-2-1 filter, the 3x3 expand, and the
 * agreement of the byte-row kernels with their plain form.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fplib/image/filter_test_util.h"
#include "image/filters/kv_smooth3x3.h"

using namespace filter_test;

namespace {

// The named members of each element type.
template <typename T>
struct Smooth;
// Each specialisation binds one type's mean and binomial functions as constexpr function pointers,
// so a typed test can call Smooth<T>::mean; a type without a specialisation has no definition and
// fails to compile.
template <>
struct Smooth<int8_t> {
    static constexpr auto mean = kv_filter_mean3x3_i8;
    static constexpr auto binomial = kv_filter_binomial3x3_i8;
};
template <>
struct Smooth<uint8_t> {
    static constexpr auto mean = kv_filter_mean3x3_u8;
    static constexpr auto binomial = kv_filter_binomial3x3_u8;
};
template <>
struct Smooth<int16_t> {
    static constexpr auto mean = kv_filter_mean3x3_i16;
    static constexpr auto binomial = kv_filter_binomial3x3_i16;
};
template <>
struct Smooth<uint16_t> {
    static constexpr auto mean = kv_filter_mean3x3_u16;
    static constexpr auto binomial = kv_filter_binomial3x3_u16;
};
template <>
struct Smooth<int32_t> {
    static constexpr auto mean = kv_filter_mean3x3_i32;
    static constexpr auto binomial = kv_filter_binomial3x3_i32;
};

template <typename T>
class SmoothTyped : public ::testing::Test {};
using SmoothTypes = ::testing::Types<int8_t, uint8_t, int16_t, uint16_t, int32_t>;
// Every TYPED_TEST below runs once for each of the five types listed in SmoothTypes.
TYPED_TEST_SUITE(SmoothTyped, SmoothTypes);

// Weighted mean of the clipped window, pixel by pixel, as the definition
// states it: the oracle for the carried sums and the in-place order.
template <typename T>
std::vector<int64_t> clipped_mean(const std::vector<T>& src, int rows, int cols, bool binomial)
{
    // The output has one entry per source pixel, so the caller must pass rows * cols equal to
    // src.size().
    std::vector<int64_t> out(src.size());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            int64_t sum = 0, weight = 0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    // Taps outside the raster are skipped and add no weight, so a corner averages
                    // 4 pixels, an edge pixel 6 and an interior pixel 9.
                    if (r + dr < 0 || r + dr >= rows || c + dc < 0 || c + dc >= cols)
                        continue;
                    // Binomial weights are the product of 2 for a centre offset and 1 otherwise: 4
                    // at the centre, 2 at the edge neighbours and 1 at the diagonals, 16 for a
                    // full window; the box mean gives every tap 1.
                    const int64_t w = binomial ? (2 - (dr != 0)) * (2 - (dc != 0)) : 1;
                    sum += w * src[std::size_t((r + dr) * cols + c + dc)];
                    weight += w;
                }
            // C++ integer division truncates toward zero, the rounding the filters are expected to
            // match; the 2x2 corner {10, 20, 30, 40} gives 100 / 4 = 25.
            out[std::size_t(r * cols + c)] = sum / weight;
        }
    return out;
}

}  // namespace

TYPED_TEST(SmoothTyped, TwoByTwoValues)
{
    using T = TypeParam;
    const std::vector<T> src = {10, 20, 30, 40};
    // In a 2x2 raster every pixel's clipped window holds all four pixels, so every box output is
    // (10 + 20 + 30 + 40) / 4 = 25.
    EXPECT_EQ(widen(filtered(Smooth<T>::mean, src, 2, 2)), (std::vector<int64_t>{25, 25, 25, 25}));
    // (4*10 + 2*20 + 2*30 + 40) / 9 = 20, (4*20 + 2*10 + 2*40 + 30) / 9 = 23 ...
    EXPECT_EQ(widen(filtered(Smooth<T>::binomial, src, 2, 2)), (std::vector<int64_t>{20, 23, 26, 30}));
}

TYPED_TEST(SmoothTyped, ConstantRasterUnchanged)
{
    using T = TypeParam;
    // A constant raster must come back unchanged, because each weighted sum divided by its own
    // weight returns the value; the loop checks zero, a small value and magnitudes near both ends
    // of the type.
    for (int64_t value : {int64_t(0), int64_t(100), int64_t(std::numeric_limits<T>::max() / 16),
                          int64_t(std::numeric_limits<T>::min() / 16)}) {
        const std::vector<T> src(5 * 4, T(value));
        EXPECT_EQ(filtered(Smooth<T>::mean, src, 5, 4), src) << value;
        EXPECT_EQ(filtered(Smooth<T>::binomial, src, 5, 4), src) << value;
    }
}

TYPED_TEST(SmoothTyped, MatchesClippedWindowInPlaceAndApart)
{
    using T = TypeParam;
    // The shapes include single-row and single-column rasters, where each window is clipped on two
    // opposite sides, and 2-wide ones, which have no interior pixel.
    for (auto [rows, cols] : {std::pair{2u, 2u}, {2u, 7u}, {7u, 2u}, {6u, 9u}, {1u, 5u}, {5u, 1u}}) {
        // The third argument is derived from the shape (6x9 gives 195), so each shape gets its own
        // random raster.
        const auto src = random_raster<T>(rows, cols, rows * 31 + cols);
        for (bool binomial : {false, true}) {
            const auto fn = binomial ? Smooth<T>::binomial : Smooth<T>::mean;
            const auto apart = filtered(fn, src, rows, cols);
            auto in_place = src;
            // Passing the same buffer as source and destination means the filter must not read
            // pixels it has already overwritten; the result must equal the separate-buffer output.
            ASSERT_EQ(fn(in_place.data(), rows, cols, in_place.data()), KV_OK);
            EXPECT_EQ(in_place, apart);
            // Widened to int64 so the comparison is made against the oracle's 64-bit values.
            EXPECT_EQ(widen(apart), clipped_mean(src, int(rows), int(cols), binomial))
                << rows << "x" << cols << (binomial ? " binomial" : " box");
        }
    }
}

// -7 / 4 is -1.75: truncation toward zero gives -1, whereas flooring or an arithmetic right shift
// would give -2.
TEST(Smooth, SignedDivisionTruncatesTowardZero)
{
    // A corner of four taps summing to -7: -7 / 4 gives -1, not -2.
    EXPECT_EQ(widen(filtered(kv_filter_mean3x3_i8, std::vector<int8_t>{-1, -2, -2, -2}, 2, 2))[0], -1);
    EXPECT_EQ(widen(filtered(kv_filter_mean3x3_i16, std::vector<int16_t>{-1, -2, -2, -2}, 2, 2))[0], -1);
    EXPECT_EQ(widen(filtered(kv_filter_mean3x3_i32, std::vector<int32_t>{-1, -2, -2, -2}, 2, 2))[0], -1);
}

// Every column sum is 3 * 700000000 = 2100000000, just under 2^31 - 1 = 2147483647, but three of
// them total 6300000000, so a 32-bit accumulator would wrap and the constant raster would not come
// back.
TEST(Smooth, ThirtyTwoBitSumsDoNotOverflowInsideTheContract)
{
    // Column sums near the 32-bit limit: the inner rows add them in 64 bits.
    const int32_t v = 700000000;
    const std::vector<int32_t> src(3 * 3, v);
    EXPECT_EQ(filtered(kv_filter_mean3x3_i32, src, 3, 3), src);
}

TEST(Smooth, SignedByteAliasIsTheSameFilter)
{
    const auto src = random_raster<int8_t>(6, 5, 7);
    // The i8u8 entry point must give exactly the i8 binomial output on a random signed raster.
    EXPECT_EQ(filtered(kv_filter_binomial3x3_i8u8, src, 6, 5), filtered(kv_filter_binomial3x3_i8, src, 6, 5));
}

TEST(Smooth, FailedWorkRowLeavesDestination)
{
    const auto src = random_raster<uint16_t>(4, 4, 3);
    // The loop arms the test helper to fail allocation 1 and then allocation 2, reaching each
    // failure point in turn.
    for (int which : {1, 2}) {
        std::vector<uint16_t> dst(16, 77);
        fail_allocation(which);
        EXPECT_EQ(
            kv_filter_smooth3x3(src.data(), 4, 4, dst.data(), kv_smooth_kernel::binomial, failing_alloc),
            KV_ERR_NO_MEMORY);
        // The destination still holds 77 everywhere, so no partial result was written before the
        // error was returned.
        EXPECT_EQ(dst, std::vector<uint16_t>(16, 77));
    }
    std::vector<uint8_t> dst(16, 77);
    const std::vector<uint8_t> src8(16, 100);
    for (int which : {1, 2}) {
        // The helper is armed again before each call.
        fail_allocation(which);
        EXPECT_EQ(kv_filter_mean3x3_border_u8(src8.data(), 4, 4, 1, 0, dst.data(), failing_alloc),
                  KV_ERR_NO_MEMORY);
        fail_allocation(which);
        EXPECT_EQ(kv_filter_vertical121_rows_u8(src8.data(), 4, 4, 3, dst.data(), failing_alloc),
                  KV_ERR_NO_MEMORY);
    }
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 77));
}

TEST(Smooth, BorderFrame)
{
    const std::vector<uint8_t> src(16, 100);
    std::vector<uint8_t> dst(16, 7);
    // A frame width of 0 selects no pixels, so the destination keeps its 7s.
    EXPECT_EQ(kv_filter_mean3x3_border_u8(src.data(), 4, 4, 0, 0, dst.data()), KV_OK);
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 7));

    // Corners: 4 pixels + 5 outside taps of 0, / 9 = 44; edges 6 pixels = 66;
    // the inner 2x2 is not written.
    EXPECT_EQ(kv_filter_mean3x3_border_u8(src.data(), 4, 4, 1, 0, dst.data()), KV_OK);
    EXPECT_EQ(dst, (std::vector<uint8_t>{44, 66, 66, 44, 66, 7, 7, 66, 66, 7, 7, 66, 44, 66, 66, 44}));

    // In place the inner pixels keep their values; outside 255 lifts the frame.
    std::vector<uint8_t> raster = src;
    // With outside taps of 255, a corner is (400 + 5 * 255) / 9 = 1675 / 9 = 186 and an edge pixel
    // is (600 + 3 * 255) / 9 = 1365 / 9 = 151, both truncated.
    EXPECT_EQ(kv_filter_mean3x3_border_u8(raster.data(), 4, 4, 1, 255, raster.data()), KV_OK);
    EXPECT_EQ(raster, (std::vector<uint8_t>{186, 151, 151, 186, 151, 100, 100, 151, 151, 100, 100, 151, 186,
                                            151, 151, 186}));

    // A frame as wide as the raster computes every pixel.
    std::vector<uint8_t> all(16, 7);
    // With width 2 on a 4x4 raster the frame covers every pixel, and the inner ones see nine 100s:
    // 900 / 9 = 100.
    EXPECT_EQ(kv_filter_mean3x3_border_u8(src.data(), 4, 4, 2, 0, all.data()), KV_OK);
    EXPECT_EQ(all,
              (std::vector<uint8_t>{44, 66, 66, 44, 66, 100, 100, 66, 66, 100, 100, 66, 44, 66, 66, 44}));
}

TEST(Smooth, VerticalRowsByParity)
{
    // Columns 0, 4, 8, 16, 32 down five rows.
    std::vector<uint8_t> src;
    // Each row is two columns, {v, v + 1}, so the second column checks the same arithmetic shifted
    // by one.
    for (uint8_t v : {0, 4, 8, 16, 32})
        src.insert(src.end(), {v, uint8_t(v + 1)});
    // Runs the filter both into a separate buffer and in place, requires the two to match, and
    // returns the separate result.
    const auto smoothed = [&](uint32_t flags) {
        std::vector<uint8_t> out(src.size(), 99);
        EXPECT_EQ(kv_filter_vertical121_rows_u8(src.data(), 5, 2, flags, out.data()), KV_OK);
        auto in_place = src;
        EXPECT_EQ(kv_filter_vertical121_rows_u8(in_place.data(), 5, 2, flags, in_place.data()), KV_OK);
        EXPECT_EQ(in_place, out);
        return out;
    };
    // Flags 0 select no rows, so the raster is unchanged.
    EXPECT_EQ(smoothed(0), src);
    // Row 0: (0 + 4) >> 1; row 1: (0 + 8 + 8) >> 2; row 2: (4 + 16 + 16) >> 2;
    // row 3: (8 + 32 + 32) >> 2; row 4: (16 + 32) >> 1.
    EXPECT_EQ(smoothed(3), (std::vector<uint8_t>{2, 3, 4, 5, 9, 10, 18, 19, 24, 25}));
    // Flag 1 smooths only the even rows 0, 2 and 4 (0 to 2, 8 to 9, 32 to 24); the odd rows keep 4
    // and 16.
    EXPECT_EQ(smoothed(1), (std::vector<uint8_t>{2, 3, 4, 5, 9, 10, 16, 17, 24, 25}));
    // Flag 2 smooths only the odd rows: row 3 becomes 18, and row 1's result (0 + 8 + 8) >> 2 = 4
    // happens to equal its source value.
    EXPECT_EQ(smoothed(2), (std::vector<uint8_t>{0, 1, 4, 5, 8, 9, 18, 19, 32, 33}));
}

TEST(Smooth, ExpandFillsBetweenSamples)
{
    // Corners 40, 80 / 120, 160; 160 does not fit a signed byte and is the
    // byte -96, so the centre is (40 + 80 + 120 - 96) / 4 = 36.
    const std::vector<int8_t> src = {40, 0, 80, 0, 0, 0, 120, 0, -96};
    std::vector<int8_t> out(9);
    // Samples sit at even coordinates, and pixels between two samples take their mean: (40 + 80) /
    // 2 = 60, (80 - 96) / 2 = -8 and (120 - 96) / 2 = 12.
    ASSERT_EQ(kv_filter_expand3x3_i8(src.data(), 3, 3, out.data()), KV_OK);
    EXPECT_EQ(widen(out), (std::vector<int64_t>{40, 60, 80, 80, 36, -8, 120, 12, -96}));
    auto in_place = src;
    ASSERT_EQ(kv_filter_expand3x3_i8(in_place.data(), 3, 3, in_place.data()), KV_OK);
    // The in-place expand must match the separate one, even though it overwrites the zero cells it
    // fills.
    EXPECT_EQ(in_place, out);
}

TEST(Smooth, ExpandRepeatsTheLastSampleOfAnEvenSize)
{
    // 4 x 4: samples at (0,0)=10 (0,2)=30 (2,0)=50 (2,2)=70.
    const std::vector<int8_t> src = {10, 0, 30, 0, 0, 0, 0, 0, 50, 0, 70, 0, 0, 0, 0, 0};
    std::vector<int8_t> out(16);
    ASSERT_EQ(kv_filter_expand3x3_i8(src.data(), 4, 4, out.data()), KV_OK);
    // Row 3 and column 3 have no sample after them, so they repeat row 2 and column 2: the last
    // row is {50, 60, 70, 70}.
    EXPECT_EQ(widen(out),
              (std::vector<int64_t>{10, 20, 30, 30, 30, 40, 50, 50, 50, 60, 70, 70, 50, 60, 70, 70}));
}

// Byte rows summed in 16 bits, both builds, against the plain form with
// 32-bit sums: random and extreme rows (all 255, all 0), widths from 2 to
// several vectors, both kernels, and the clipped first and last rows.
TEST(Smooth, ByteRowsMatchThePlainForm)
{
    // A fixed seed makes all 300 trials repeatable.
    std::mt19937 gen(3309);
    for (int trial = 0; trial < 300; ++trial) {
        // Widths range from 1 to 400 when trial % 3 is 0 and from 1 to 80 otherwise, so short
        // tails and multi-vector rows are both covered.
        const uint32_t cols = 1 + gen() % (trial % 3 ? 80 : 400);
        std::vector<uint8_t> rows3(3 * size_t(cols));
        for (uint8_t& v : rows3)
            v = trial % 7 == 0 ? 255 : trial % 7 == 1 ? 0 : trial % 7 == 2 ? uint8_t(gen() % 2 * 255) : uint8_t(gen());
        const uint8_t* up = trial % 5 == 3 ? nullptr : rows3.data();
        const uint8_t* mid = rows3.data() + cols;
        const uint8_t* down = trial % 5 == 4 ? nullptr : rows3.data() + 2 * cols;
        for (const kv_smooth_kernel kernel : {kv_smooth_kernel::box, kv_smooth_kernel::binomial}) {
            // All three outputs start at 7, so a pixel one path leaves unwritten shows up as a
            // mismatch.
            std::vector<uint8_t> fast(cols, 7), baseline(cols, 7), plain(cols, 7);
            kv_smooth3x3_row(up, mid, down, cols, kernel, fast.data());
            kv_smooth3x3_row_u8_baseline(up, mid, down, cols, kernel, baseline.data());
            kv_smooth3x3_row_u8_plain(up, mid, down, cols, kernel, plain.data());
            // The plain form is the reference, and both the fast and the baseline build must
            // reproduce it exactly for each kernel.
            ASSERT_EQ(fast, plain) << trial << " cols " << cols;
            ASSERT_EQ(baseline, plain) << trial << " cols " << cols;
        }
    }
}

/*
 * Tests the four typed raster-halving functions, which shrink a rows by cols raster to rows/2 by
 * cols/2. The Halve trait ties each element type to its function so one typed suite can run all
 * four through the `halve` helper, which also checks that nothing is written past the output. The
 * checks cover a known 4 x 4 step pattern, constant rasters, and odd sizes against a reference of
 * binomial 3x3 smoothing followed by 2x2 block averaging. A final test checks that an allocation
 * failure leaves the destination unchanged.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fplib/image/filter_test_util.h"
#include "image/filters/kv_smooth3x3.h"
#include "image/raster/resample/kv_halve.h"

using namespace filter_test;

namespace {

// Maps an element type to its halving function; any type without a specialisation fails to
// compile.
template <typename T>
struct Halve;
template <>
struct Halve<int8_t> {
    static constexpr auto fn = kv_raster_halve_i8;
};
template <>
struct Halve<uint8_t> {
    static constexpr auto fn = kv_raster_halve_u8;
};
template <>
struct Halve<int16_t> {
    static constexpr auto fn = kv_raster_halve_i16;
};
template <>
struct Halve<uint16_t> {
    static constexpr auto fn = kv_raster_halve_u16;
};

template <typename T>
class HalveTyped : public ::testing::Test {};
using HalveTypes = ::testing::Types<int8_t, uint8_t, int16_t, uint16_t>;
TYPED_TEST_SUITE(HalveTyped, HalveTypes);

template <typename T>
std::vector<T> halve(const std::vector<T>& src, uint32_t rows, uint32_t cols)
{
    // Odd trailing rows and columns are dropped: 5 x 7 gives 2 x 3 = 6 outputs, plus the guard.
    std::vector<T> out(std::size_t(rows / 2) * (cols / 2) + 1, T(99));  // one guard element
    EXPECT_EQ(Halve<T>::fn(src.data(), rows, cols, out.data()), KV_OK);
    EXPECT_EQ(out.back(), T(99)) << "wrote past the halved raster";
    out.pop_back();
    return out;
}

// As 4 x 4 it reads 0 0 8 8 / 0 0 8 8 / 4 4 12 12 / 4 4 12 12, so the plain 2x2 block means are 0,
// 8, 4, 12.
const std::vector<int> kSteps = {0, 0, 8, 8, 0, 0, 8, 8, 4, 4, 12, 12, 4, 4, 12, 12};

}  // namespace

TYPED_TEST(HalveTyped, EvenRaster)
{
    using T = TypeParam;
    const std::vector<T> src(kSteps.begin(), kSteps.end());
    // The unsigned 8-bit member averages 2x2 blocks directly; the others
    // smooth first (smoothed rows 0 2 6 8 / 1 3 7 9 / 3 5 9 11 / 4 6 10 12).
    const std::vector<int64_t> expected = std::is_same_v<T, uint8_t> ? std::vector<int64_t>{0, 8, 4, 12}
                                                                     : std::vector<int64_t>{1, 7, 4, 10};
    EXPECT_EQ(widen(halve(src, 4, 4)), expected);
}

TYPED_TEST(HalveTyped, ConstantStaysConstant)
{
    using T = TypeParam;
    // The 2 x 3 and 3 x 2 cases give a single output pixel. -77 wraps for unsigned types, and the
    // expected value goes through the same T cast.
    for (auto [rows, cols] : {std::pair{4u, 6u}, {5u, 7u}, {2u, 3u}, {3u, 2u}})
        EXPECT_EQ(widen(halve(std::vector<T>(rows * cols, T(-77)), rows, cols)),
                  std::vector<int64_t>((rows / 2) * (cols / 2), int64_t(T(-77))));
}

TYPED_TEST(HalveTyped, OddSizesAverageSmoothedTopLeftBlocks)
{
    using T = TypeParam;
    for (const auto& size : {std::pair{3u, 3u}, {5u, 4u}, {4u, 5u}, {2u, 3u}, {7u, 9u}}) {
        // Plain variables: the reference lambda below captures 'cols'.
        const uint32_t rows = size.first, cols = size.second;
        const auto src = random_raster<T>(rows, cols, rows * 13 + cols);
        // Reference: the whole raster smoothed, then the 2x2 blocks averaged.
        std::vector<T> smoothed(src.size());
        ASSERT_EQ(kv_filter_smooth3x3(src.data(), rows, cols, smoothed.data(), kv_smooth_kernel::binomial),
                  KV_OK);
        std::vector<int64_t> expected;
        for (uint32_t i = 0; i < rows / 2; ++i)
            for (uint32_t j = 0; j < cols / 2; ++j) {
                const auto at = [&](uint32_t r, uint32_t c) { return int64_t(smoothed[r * cols + c]); };
                // The int64 division truncates toward zero, so negative block sums round up.
                expected.push_back((at(2 * i, 2 * j) + at(2 * i, 2 * j + 1) + at(2 * i + 1, 2 * j) +
                                    at(2 * i + 1, 2 * j + 1)) /
                                   4);
            }
        EXPECT_EQ(widen(halve(src, rows, cols)), expected) << rows << "x" << cols;
    }
}

TEST(Halve, FailedWorkRowLeavesDestination)
{
    const auto src = random_raster<uint8_t>(5, 5, 1);
    // Each allocation that fail_allocation selects must give KV_ERR_NO_MEMORY and leave all four
    // outputs at 77.
    for (int which : {1, 2}) {
        std::vector<uint8_t> dst(4, 77);
        fail_allocation(which);
        EXPECT_EQ(kv_raster_halve(src.data(), 5, 5, dst.data(), failing_alloc), KV_ERR_NO_MEMORY);
        EXPECT_EQ(dst, std::vector<uint8_t>(4, 77));
    }
}

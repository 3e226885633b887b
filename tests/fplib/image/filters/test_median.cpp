/*
 * Tests the 3x3 square and cross median filters for six integer element types. Median maps each
 * type to its square and cross entry points. sorted_median builds the expected result by sorting
 * each clipped window, and it averages the two central values when the count is even. The tests
 * check single rows and columns, small windows and a lone outlier. They also check that in-place
 * and separate runs agree with the sorting oracle. The rest cover even-median rounding, allocation
 * failure and the single-pixel entry point.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fplib/image/filter_test_util.h"
#include "image/filters/kv_median.h"

using namespace filter_test;

namespace {

// Left undefined, so only the specialised types compile.
template <typename T>
struct Median;
#define MEDIAN_MEMBERS(T, suffix)                                                                            \
    template <>                                                                                              \
    struct Median<T> {                                                                                       \
        static constexpr auto square = kv_filter_median3x3_##suffix;                                         \
        static constexpr auto cross = kv_filter_median_cross_##suffix;                                       \
    };
MEDIAN_MEMBERS(int8_t, i8)
MEDIAN_MEMBERS(uint8_t, u8)
MEDIAN_MEMBERS(int16_t, i16)
MEDIAN_MEMBERS(uint16_t, u16)
MEDIAN_MEMBERS(int32_t, i32)
MEDIAN_MEMBERS(uint32_t, u32)
#undef MEDIAN_MEMBERS

template <typename T>
class MedianTyped : public ::testing::Test {};
using MedianTypes = ::testing::Types<int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t>;
TYPED_TEST_SUITE(MedianTyped, MedianTypes);

// Median of the clipped window by sorting it: the oracle for the selection
// by comparisons and the in-place order.
template <typename T>
std::vector<int64_t> sorted_median(const std::vector<T>& src, int rows, int cols, bool cross)
{
    std::vector<int64_t> out(src.size());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            std::vector<int64_t> taps;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    // Taps outside the raster are skipped, so border windows are clipped rather
                    // than padded.
                    if (r + dr < 0 || r + dr >= rows || c + dc < 0 || c + dc >= cols)
                        continue;
                    // The cross keeps only taps in the same row or the same column, at most five
                    // of them.
                    if (cross && dr != 0 && dc != 0)
                        continue;
                    taps.push_back(src[std::size_t((r + dr) * cols + c + dc)]);
                }
            std::sort(taps.begin(), taps.end());
            const std::size_t n = taps.size();
            // Even counts average the two central values in int64_t, so the sum cannot overflow
            // and the division truncates toward zero; for taps 3 and 5 the result is 4.
            out[std::size_t(r * cols + c)] = n % 2 ? taps[n / 2] : (taps[n / 2 - 1] + taps[n / 2]) / 2;
        }
    return out;
}

}  // namespace

// One row or one column comes back unchanged, although the oracle would give (1 + 5) / 2 = 3 at
// index 0, so the oracle sizes below start at 2.
TYPED_TEST(MedianTyped, SingleRowOrColumnIsCopied)
{
    using T = TypeParam;
    const std::vector<T> src = {5, 1, 9, 3, 7};
    EXPECT_EQ(filtered(Median<T>::square, src, 1, 5), src);
    EXPECT_EQ(filtered(Median<T>::square, src, 5, 1), src);
}

TYPED_TEST(MedianTyped, SmallWindows)
{
    using T = TypeParam;
    // 2 x 2: every pixel sees all four taps; the mean of 3 and 5.
    EXPECT_EQ(widen(filtered(Median<T>::square, std::vector<T>{1, 9, 3, 5}, 2, 2)),
              (std::vector<int64_t>{4, 4, 4, 4}));
    // A first-row pixel whose six taps are 1, 2, 3, 10, 11, 12: (3 + 10) / 2.
    EXPECT_EQ(widen(filtered(Median<T>::square, std::vector<T>{1, 2, 3, 10, 11, 12}, 2, 3))[1], 6);
    // Corners: two central values 2 and 3 give 2.
    EXPECT_EQ(widen(filtered(Median<T>::square, std::vector<T>{1, 2, 3, 4}, 2, 2))[0], 2);
    // Cross median: a corner with taps 5, 1, 9 gives 5; an edge pixel with
    // taps 1, 4, 6, 20 gives (4 + 6) / 2.
    EXPECT_EQ(widen(filtered(Median<T>::cross, std::vector<T>{5, 1, 0, 9, 0, 0, 0, 0, 0}, 3, 3))[0], 5);
    // Index 1 has the cross taps 1, 4, 6 and 20 (the 20 is below it), and their median is 5.
    EXPECT_EQ(widen(filtered(Median<T>::cross, std::vector<T>{4, 1, 6, 0, 20, 0, 0, 0, 0}, 3, 3))[1], 5);
}

TYPED_TEST(MedianTyped, LoneBrightPixelDisappears)
{
    using T = TypeParam;
    std::vector<T> src(5 * 5, T(10));
    src[12] = T(100);
    // The 100 is at most one tap of any window, so every median, even or odd, is 10.
    EXPECT_EQ(filtered(Median<T>::square, src, 5, 5), std::vector<T>(25, T(10)));
    EXPECT_EQ(filtered(Median<T>::cross, src, 5, 5), std::vector<T>(25, T(10)));
}

TYPED_TEST(MedianTyped, MatchesSortedWindowInPlaceAndApart)
{
    using T = TypeParam;
    // The sizes mix two-pixel-wide shapes, where every pixel is on the border, with 3x3 and 7x8,
    // which have inner pixels.
    for (auto [rows, cols] : {std::pair{2u, 2u}, {2u, 5u}, {5u, 2u}, {3u, 3u}, {7u, 8u}}) {
        // Few distinct values make ties frequent.
        for (auto src :
             {random_raster<T>(rows, cols, rows * 7 + cols), random_raster<T>(rows, cols, cols, 0, 3)}) {
            for (bool cross : {false, true}) {
                // Both traits members have the same function type, so the conditional picks one
                // without conversion.
                const auto fn = cross ? Median<T>::cross : Median<T>::square;
                const auto apart = filtered(fn, src, rows, cols);
                auto in_place = src;
                ASSERT_EQ(fn(in_place.data(), rows, cols, in_place.data()), KV_OK);
                EXPECT_EQ(in_place, apart);
                // The separate result must match the sorted-window oracle pixel for pixel.
                EXPECT_EQ(widen(apart), sorted_median(src, int(rows), int(cols), cross))
                    << rows << "x" << cols << (cross ? " cross" : " square");
            }
        }
    }
}

TEST(Median, EvenMedianRounding)
{
    // Signed: central values -2 and -1 halve toward zero to -1.
    EXPECT_EQ(filtered(kv_filter_median3x3_i8, std::vector<int8_t>{-3, -2, -1, 5}, 2, 2)[0], -1);
    // The sorted window is -3, -2, -1, 5; (-2 + -1) / 2 truncates to -1, where flooring would give
    // -2.
    EXPECT_EQ(filtered(kv_filter_median3x3_i16, std::vector<int16_t>{-3, -2, -1, 5}, 2, 2)[0], -1);
    // The same rule holds at 32 bits.
    EXPECT_EQ(filtered(kv_filter_median3x3_i32, std::vector<int32_t>{-3, -2, -1, 5}, 2, 2)[0], -1);
    // Unsigned 32-bit: the sum of the central values does not overflow.
    EXPECT_EQ(filtered(kv_filter_median3x3_u32,
                       std::vector<uint32_t>{4000000000u, 4000000002u, 1u, 4294967295u}, 2, 2)[0],
              4000000001u);
    // Extreme signed 32-bit values.
    EXPECT_EQ(filtered(kv_filter_median3x3_i32,
                       std::vector<int32_t>{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 2, 2)[0],
              0);
}

TEST(Median, FailedWorkRowLeavesDestination)
{
    const auto src = random_raster<int16_t>(4, 4, 9);
    // Each window shape fails the first and then the second allocation through the generic entry
    // point.
    for (auto window : {kv_median_window::square, kv_median_window::cross})
        for (int which : {1, 2}) {
            std::vector<int16_t> dst(16, 77);
            fail_allocation(which);
            EXPECT_EQ(kv_filter_median(src.data(), 4, 4, dst.data(), window, failing_alloc),
                      KV_ERR_NO_MEMORY);
            EXPECT_EQ(dst, std::vector<int16_t>(16, 77));
        }
}

TEST(Median, SinglePixel)
{
    const std::vector<uint8_t> src = {9, 1, 2,   3,  //
                                      8, 7, 6,   5,  //
                                      4, 3, 200, 0};
    std::vector<uint8_t> dst(12, 50);
    // Border positions and the out-of-range row 5 must write nothing; in 3x4 only (1,1) and (1,2)
    // are inner.
    for (auto [row, col] : {std::pair{0u, 1u}, {1u, 3u}, {2u, 1u}, {1u, 0u}, {5u, 1u}})
        kv_filter_median3x3_at_u8(src.data(), 3, 4, row, col, dst.data());
    EXPECT_EQ(dst, std::vector<uint8_t>(12, 50));
    kv_filter_median3x3_at_u8(src.data(), 3, 4, 1, 1, dst.data());
    kv_filter_median3x3_at_u8(src.data(), 3, 4, 1, 2, dst.data());
    // (1,1): 9 1 2 8 7 6 4 3 200 -> 6; (1,2): 1 2 3 7 6 5 3 200 0 -> 3.
    std::vector<uint8_t> expected(12, 50);
    // Pixel (1,1) is index 5 and pixel (1,2) is index 6; every other pixel keeps its 50.
    expected[5] = 6;
    expected[6] = 3;
    EXPECT_EQ(dst, expected);
}

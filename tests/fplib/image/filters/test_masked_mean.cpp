/*
 * Tests the 3x3 masked-mean, weighted-mean and sigma filters, the first two over several element
 * types. The traits structs map each element type to its typed entry point, so one typed test can
 * call every variant. The masked and weighted helpers run a filter twice, once into a separate
 * buffer and once in place. They require both runs to succeed and agree, and return the result.
 * Expected values come from the box smoothing filter or from window means worked out by hand. The
 * failure tests use the allocation seam to check that the destination is untouched when an
 * allocation fails.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fplib/image/filter_test_util.h"
#include "image/filters/kv_masked_mean.h"
#include "image/filters/kv_smooth3x3.h"

using namespace filter_test;

namespace {

// The primary template is never defined, so only the types specialised below compile; any other
// type in a typed suite fails at compile time.
template <typename T>
struct Masked;
// The suffix is pasted onto the function name, so it must match the entry point for that element
// type.
#define MASKED_MEMBER(T, suffix)                                                                             \
    template <>                                                                                              \
    struct Masked<T> {                                                                                       \
        static constexpr auto fn = kv_filter_masked_mean3x3_##suffix;                                        \
    };
MASKED_MEMBER(int8_t, i8)
MASKED_MEMBER(uint8_t, u8)
MASKED_MEMBER(int16_t, i16)
MASKED_MEMBER(uint16_t, u16)
#undef MASKED_MEMBER

template <typename T>
struct Weighted;
// The weighted set differs from the masked one: it covers 32-bit types but has no uint8_t variant.
#define WEIGHTED_MEMBER(T, suffix)                                                                           \
    template <>                                                                                              \
    struct Weighted<T> {                                                                                     \
        static constexpr auto fn = kv_filter_weighted_mean3x3_##suffix;                                      \
    };
WEIGHTED_MEMBER(int8_t, i8)
WEIGHTED_MEMBER(int16_t, i16)
WEIGHTED_MEMBER(uint16_t, u16)
WEIGHTED_MEMBER(int32_t, i32)
WEIGHTED_MEMBER(uint32_t, u32)
#undef WEIGHTED_MEMBER

template <typename T>
class MaskedTyped : public ::testing::Test {};
using MaskedTypes = ::testing::Types<int8_t, uint8_t, int16_t, uint16_t>;
// Each TYPED_TEST on this fixture runs once for every type in the list.
TYPED_TEST_SUITE(MaskedTyped, MaskedTypes);

template <typename T>
class WeightedTyped : public ::testing::Test {};
using WeightedTypes = ::testing::Types<int8_t, int16_t, uint16_t, int32_t, uint32_t>;
TYPED_TEST_SUITE(WeightedTyped, WeightedTypes);

template <typename T>
std::vector<T> masked(const std::vector<T>& src, const std::vector<uint8_t>& mask, uint32_t rows,
                      uint32_t cols)
{
    // Prefilled with 99 so that a pixel the filter never writes stays 99 and makes the in-place
    // comparison fail.
    std::vector<T> out(src.size(), T(99));
    EXPECT_EQ(Masked<T>::fn(src.data(), mask.data(), rows, cols, out.data()), KV_OK);
    auto in_place = src;
    // Source and destination are the same buffer here, so the result only matches if the filter
    // never reads a neighbour it has already overwritten.
    EXPECT_EQ(Masked<T>::fn(in_place.data(), mask.data(), rows, cols, in_place.data()), KV_OK);
    EXPECT_EQ(in_place, out);
    return out;
}

template <typename T>
std::vector<T> weighted(const std::vector<T>& src, const std::vector<uint8_t>& weights, uint32_t rows,
                        uint32_t cols)
{
    std::vector<T> out(src.size(), T(99));
    // The weights come after the dimensions here, unlike the mask, which follows the source.
    EXPECT_EQ(Weighted<T>::fn(src.data(), rows, cols, weights.data(), out.data()), KV_OK);
    auto in_place = src;
    EXPECT_EQ(Weighted<T>::fn(in_place.data(), rows, cols, weights.data(), in_place.data()), KV_OK);
    EXPECT_EQ(in_place, out);
    return out;
}

}  // namespace

// With every pixel valid, inner pixels keep their value and only border pixels take the box mean
// of their clipped window.
TYPED_TEST(MaskedTyped, AllValidSmoothsOnlyTheBorder)
{
    using T = TypeParam;
    // With no range given, the values span the whole 8- or 16-bit range.
    const auto src = random_raster<T>(5, 6, 4);
    std::vector<T> box(src.size());
    ASSERT_EQ(kv_filter_smooth3x3(src.data(), 5, 6, box.data(), kv_smooth_kernel::box), KV_OK);
    const auto out = masked(src, std::vector<uint8_t>(30, 1), 5, 6);
    for (uint32_t r = 0; r < 5; ++r)
        for (uint32_t c = 0; c < 6; ++c) {
            // A pixel is on the border if it lies in the first or last row or column.
            const bool border = r == 0 || r == 4 || c == 0 || c == 5;
            EXPECT_EQ(out[r * 6 + c], border ? box[r * 6 + c] : src[r * 6 + c]) << r << "," << c;
        }
}

TYPED_TEST(MaskedTyped, AllInvalidKeepsEverything)
{
    using T = TypeParam;
    const auto src = random_raster<T>(4, 5, 2);
    EXPECT_EQ(masked(src, std::vector<uint8_t>(20, 0), 4, 5), src);
}

TYPED_TEST(MaskedTyped, HoleInTheMiddle)
{
    using T = TypeParam;
    // 5 x 5, value = 10 * row + column; the centre (value 22) is invalid.
    std::vector<T> src(25);
    // For example, index 12 is row 2, column 2, so it gets the value 22.
    for (int i = 0; i < 25; ++i)
        src[std::size_t(i)] = T(10 * (i / 5) + i % 5);
    std::vector<uint8_t> mask(25, 1);
    mask[12] = 0;
    // Widened to int64_t so the expected integer expressions compare the same way for every
    // element type.
    const auto out = widen(masked(src, mask, 5, 5));
    // The hole: mean of its 8 neighbours (sum 176 / 8).
    EXPECT_EQ(out[12], 22);
    // Its neighbours: mean of the 8 valid pixels of their windows.
    EXPECT_EQ(out[6], (0 + 1 + 2 + 10 + 11 + 12 + 20 + 21) / 8);
    // Pixel (3,3) has the window rows 2..4 and columns 2..4 minus the hole at 22, which gives 275
    // / 8 = 34.
    EXPECT_EQ(out[18], (23 + 24 + 32 + 33 + 34 + 42 + 43 + 44) / 8);
    // Pixel (1,2) has the window rows 0..2 and columns 1..3 without 22; inner valid pixels near
    // the hole also take the mean of their valid taps.
    EXPECT_EQ(out[7], (1 + 2 + 3 + 11 + 12 + 13 + 21 + 23) / 8);
    // The border takes the box mean.
    EXPECT_EQ(out[0], (0 + 1 + 10 + 11) / 4);
}

// In one row or one column every pixel is on the border; index 1 is invalid and gets (10 + 60) / 2
// = 35, and index 0 has only itself valid, so it stays 10. Indices 2 and 3 skip the invalid 20 and
// get (60 + 90) / 2 = 75.
TYPED_TEST(MaskedTyped, SingleRowAndColumn)
{
    using T = TypeParam;
    const std::vector<T> src = {10, 20, 60, 90};
    EXPECT_EQ(widen(masked(src, std::vector<uint8_t>{1, 0, 1, 1}, 1, 4)),
              (std::vector<int64_t>{10, 35, 75, 75}));
    EXPECT_EQ(widen(masked(src, std::vector<uint8_t>{1, 0, 1, 1}, 4, 1)),
              (std::vector<int64_t>{10, 35, 75, 75}));
}

TEST(MaskedMean, SignedTruncation)
{
    // An invalid pixel whose valid neighbours are -1, -1 and -2: -4 / 3 = -1.
    const std::vector<uint8_t> mask = {1, 1, 1, 0};
    // Division truncates toward zero: -4 / 3 gives -1, where flooring would give -2.
    EXPECT_EQ(masked(std::vector<int16_t>{-1, -1, -2, 50}, mask, 2, 2)[3], -1);
    EXPECT_EQ(masked(std::vector<int8_t>{-1, -1, -2, 50}, mask, 2, 2)[3], -1);
}

TEST(MaskedMean, FailedCopyLeavesDestination)
{
    const std::vector<uint16_t> src(9, 5);
    const std::vector<uint8_t> mask(9, 1);
    std::vector<uint16_t> dst(9, 77);
    fail_allocation(1);
    // The generic entry point takes the allocator; failing the first allocation must return the
    // error and leave every pixel of dst at 77.
    EXPECT_EQ(kv_filter_masked_mean3x3(src.data(), mask.data(), 3, 3, dst.data(), failing_alloc),
              KV_ERR_NO_MEMORY);
    EXPECT_EQ(dst, std::vector<uint16_t>(9, 77));
}

TYPED_TEST(WeightedTyped, ZeroAndEqualWeights)
{
    using T = TypeParam;
    const auto src = random_raster<T>(5, 4, 8, 0, 100);
    // All-zero weights give zero everywhere, and the call still succeeds.
    EXPECT_EQ(weighted(src, std::vector<uint8_t>(20, 0), 5, 4), std::vector<T>(20, T(0)));
    std::vector<T> box(src.size());
    ASSERT_EQ(kv_filter_smooth3x3(src.data(), 5, 4, box.data(), kv_smooth_kernel::box), KV_OK);
    // Equal weights cancel out, so the result is the box mean.
    EXPECT_EQ(weighted(src, std::vector<uint8_t>(20, 3), 5, 4), box);
    const auto signed_src = random_raster<T>(5, 4, 9);
    ASSERT_EQ(kv_filter_smooth3x3(signed_src.data(), 5, 4, box.data(), kv_smooth_kernel::box), KV_OK);
    // Weights of 255 on the wide-range raster must still give exactly the box mean, even though
    // the weighted sums are much larger.
    EXPECT_EQ(weighted(signed_src, std::vector<uint8_t>(20, 255), 5, 4), box);
}

TYPED_TEST(WeightedTyped, WeightsPullTowardTheirPixel)
{
    using T = TypeParam;
    // 3 x 3 of 10 with 100 in the centre weighted 7, the rest weighted 1:
    // inner (8 * 10 + 7 * 100) / 15 = 52; corner (3 * 10 + 700) / 10 = 73;
    // edge (5 * 10 + 700) / 12 = 62.
    std::vector<T> src(9, T(10));
    src[4] = T(100);
    std::vector<uint8_t> w(9, 1);
    w[4] = 7;
    // Corners are indices 0, 2, 6 and 8, edges 1, 3, 5 and 7, and the centre is 4.
    EXPECT_EQ(widen(weighted(src, w, 3, 3)), (std::vector<int64_t>{73, 62, 73, 62, 52, 62, 73, 62, 73}));
}

TEST(WeightedMean, SignedTruncation)
{
    // Weighted sum -7 over weight 4: -1.
    const std::vector<uint8_t> w(4, 1);
    // -7 / 4 is -1.75, which truncates toward zero to -1 rather than flooring to -2.
    EXPECT_EQ(weighted(std::vector<int32_t>{-1, -2, -2, -2}, w, 2, 2)[0], -1);
    EXPECT_EQ(weighted(std::vector<int8_t>{-1, -2, -2, -2}, w, 2, 2)[0], -1);
}

TEST(WeightedMean, FailedWorkRowLeavesDestination)
{
    const std::vector<int32_t> src(9, 5);
    const std::vector<uint8_t> w(9, 1);
    // Fails the first allocation and then the second, so each allocation's error path is
    // exercised.
    for (int which : {1, 2}) {
        std::vector<int32_t> dst(9, 77);
        fail_allocation(which);
        EXPECT_EQ(kv_filter_weighted_mean3x3(src.data(), 3, 3, w.data(), dst.data(), failing_alloc),
                  KV_ERR_NO_MEMORY);
        EXPECT_EQ(dst, std::vector<int32_t>(9, 77));
    }
}

TEST(SigmaMean, ToleranceWindows)
{
    const std::vector<uint8_t> src = {250, 10, 30, 40, 50, 60, 70, 80, 90};
    // Runs the filter apart and in place like the helpers above; out is prefilled with 1 as its
    // untouched marker.
    const auto sigma = [&](uint8_t radius, uint8_t tolerance) {
        std::vector<uint8_t> out(9, 1);
        EXPECT_EQ(kv_filter_sigma_u8(src.data(), 3, 3, radius, tolerance, out.data()), KV_OK);
        auto in_place = src;
        EXPECT_EQ(kv_filter_sigma_u8(in_place.data(), 3, 3, radius, tolerance, in_place.data()), KV_OK);
        EXPECT_EQ(in_place, out);
        return out;
    };
    // Tolerance 255, radius 1: the inner pixel takes the 3x3 box mean.
    EXPECT_EQ(sigma(1, 255)[4], (250 + 10 + 30 + 40 + 50 + 60 + 70 + 80 + 90) / 9);
    // Tolerance 0: only pixels equal to the centre.
    EXPECT_EQ(sigma(1, 0), src);
    // Corner 250, tolerance 10: itself and the five margin pixels of 255.
    EXPECT_EQ(sigma(1, 10)[0], (250 + 5 * 255) / 6);
    // A dark corner ignores the margin: 10 with tolerance 25 takes 10 and 30.
    EXPECT_EQ(sigma(1, 25)[1], (10 + 30) / 2);
    // Radius 0 is a window of only the pixel itself, so every pixel is unchanged.
    EXPECT_EQ(sigma(0, 255), src);
    // Radius 2 on 3 x 3 reaches the whole raster plus margin.
    EXPECT_EQ(sigma(2, 255)[4], (250 + 10 + 30 + 40 + 50 + 60 + 70 + 80 + 90 + 16 * 255) / 25);
}

TEST(SigmaMean, FailedWorkImageLeavesDestination)
{
    const std::vector<uint8_t> src(9, 5);
    std::vector<uint8_t> dst(9, 77);
    fail_allocation(1);
    // Failing the first allocation must return the error and leave dst untouched.
    EXPECT_EQ(kv_filter_sigma_u8(src.data(), 3, 3, 1, 10, dst.data(), failing_alloc), KV_ERR_NO_MEMORY);
    EXPECT_EQ(dst, std::vector<uint8_t>(9, 77));
}

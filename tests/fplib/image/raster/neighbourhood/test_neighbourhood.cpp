#include <gtest/gtest.h>

#include <vector>

#include "fplib/image/filter_test_util.h"
#include "image/raster/neighbourhood/kv_gradients.h"
#include "image/raster/neighbourhood/kv_kernels.h"
#include "image/raster/neighbourhood/kv_sharpen.h"
#include "image/raster/neighbourhood/kv_spot_filters.h"

using namespace filter_test;

namespace {
using Bytes = std::vector<uint8_t>;
using Signed = std::vector<int8_t>;

// A 10 x 10 vertical step from 0 (columns 0-4) to 200 (columns 5-9).
Bytes step_image()
{
    Bytes b(100);
    for (int i = 0; i < 100; ++i)
        b[std::size_t(i)] = i % 10 < 5 ? 0 : 200;
    return b;
}

// A field of 200 with one pixel of value v at (2, 2) of a 5 x 5 raster.
Bytes pit(uint8_t v, uint8_t field = 200)
{
    Bytes b(25, field);
    b[12] = v;
    return b;
}
}  // namespace

TEST(Gradients, SobelStep)
{
    const Bytes src = step_image();
    Signed gx(100, 9), gy(100, 9), only(100, 9);
    kv_raster_gradients(src.data(), 10, 10, gx.data(), gy.data());
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool inner = y > 0 && y < 9 && x > 0 && x < 9;
            EXPECT_EQ(gx[std::size_t(y * 10 + x)], inner && (x == 4 || x == 5) ? 100 : 0) << y << "," << x;
        }
    EXPECT_EQ(gy, Signed(100, 0));
    kv_raster_gradient_x(src.data(), 10, 10, only.data());
    EXPECT_EQ(only, gx);
    kv_raster_gradient_y(src.data(), 10, 10, only.data());
    EXPECT_EQ(only, gy);
    // Signed results truncate toward zero: a step down of 3 gives -(12 / 8) = -1.
    const Bytes down = {3, 0, 0, 3, 0, 0, 3, 0, 0};
    kv_raster_gradient_x(down.data(), 3, 3, only.data());
    EXPECT_EQ(only[4], -1);
    // Fewer than 3 rows: all zeros.
    kv_raster_gradients(src.data(), 2, 10, gx.data(), gy.data());
    EXPECT_EQ(Signed(gx.begin(), gx.begin() + 20), Signed(20, 0));
}

TEST(Gradients, SecondDifference)
{
    Signed out(30, 9);
    EXPECT_EQ(kv_raster_second_difference(Bytes(30, 123).data(), 5, 6, out.data()), KV_OK);
    EXPECT_EQ(out, Signed(30, 0));
    // One bright pixel at (1, 1) of 3 x 3 (value 160): the centre gets
    // 4 * 160 / 16 = 40, the edges -2 * 160 / 12 = -26 (toward zero), the
    // corners, which do not see it, 0.
    Bytes spot(9, 0);
    spot[4] = 160;
    ASSERT_EQ(kv_raster_second_difference(spot.data(), 3, 3, out.data()), KV_OK);
    EXPECT_EQ(Signed(out.begin(), out.begin() + 9), (Signed{0, -26, 0, -26, 40, -26, 0, -26, 0}));
    // Extreme input stays inside a signed byte.
    ASSERT_EQ(
        kv_raster_second_difference(Bytes{255, 0, 255, 0, 255, 0, 255, 0, 255}.data(), 3, 3, out.data()),
        KV_OK);
    EXPECT_EQ(out[4], 127);
    EXPECT_EQ(kv_raster_second_difference(spot.data(), 1, 9, out.data()), KV_ERR_RANGE);
}

TEST(Sharpen, LaplaceAndIterative)
{
    Bytes spot(9, 100);
    spot[4] = 160;
    Bytes out(9, 0);
    // The spot grows by its own second difference; its neighbours darken.
    ASSERT_EQ(kv_raster_sharpen_laplace(spot.data(), 3, 3, out.data()), KV_OK);
    EXPECT_EQ(out[4], 160 - 15);
    Bytes in_place = spot;
    ASSERT_EQ(kv_raster_sharpen_laplace(in_place.data(), 3, 3, in_place.data()), KV_OK);
    EXPECT_EQ(in_place, out);

    // A failing second difference is reported and nothing written.
    Bytes untouched(5, 7);
    EXPECT_EQ(kv_raster_sharpen_laplace(Bytes(5, 1).data(), 1, 5, untouched.data()), KV_ERR_RANGE);
    EXPECT_EQ(untouched, Bytes(5, 7));
    fail_allocation(1);
    EXPECT_EQ(kv_raster_sharpen_laplace(spot.data(), 3, 3, untouched.data(), failing_alloc),
              KV_ERR_NO_MEMORY);
    EXPECT_EQ(untouched, Bytes(5, 7));

    // Iterative: a flat image stops at once (m = 0 below any threshold > 0).
    ASSERT_EQ(kv_raster_sharpen_iterative(Bytes(9, 50).data(), 3, 3, out.data(), 1), KV_OK);
    EXPECT_EQ(out, Bytes(9, 50));
    // Threshold 0 never stops early: five passes of the same difference
    // apart, five passes on the growing result in place.
    ASSERT_EQ(kv_raster_sharpen_iterative(spot.data(), 3, 3, out.data(), 0), KV_OK);
    Bytes once(9);
    ASSERT_EQ(kv_raster_sharpen_laplace(spot.data(), 3, 3, once.data()), KV_OK);
    EXPECT_EQ(out[4], 160 - 5 * 15);
    EXPECT_EQ(once[1], 100 + 10);  // the edges brighten by 10 a pass
    EXPECT_EQ(out[1], 100 + 5 * 10);
    // In place each pass differentiates the previous result.
    Bytes again = spot;
    ASSERT_EQ(kv_raster_sharpen_iterative(again.data(), 3, 3, again.data(), 0), KV_OK);
    EXPECT_NE(again, out);
    EXPECT_EQ(kv_raster_sharpen_iterative(Bytes(5, 1).data(), 1, 5, out.data(), 0), KV_ERR_RANGE);
}

TEST(Sharpen, EightNeighbours)
{
    Bytes src(9, 90);
    src[4] = 100;
    Bytes out(9);
    ASSERT_EQ(kv_raster_sharpen8(src.data(), 3, 3, 0, out.data()), KV_OK);
    EXPECT_EQ(out, src);
    ASSERT_EQ(kv_raster_sharpen8(src.data(), 3, 3, 128, out.data()), KV_OK);
    EXPECT_EQ(out[4], 220);  // 100 + (1200 - 1080)
    // The corner (90) replicates the edge: 12 * 90 - (90 * 11 + 100) = -10.
    EXPECT_EQ(out[0], 80);
    Bytes in_place = src;
    ASSERT_EQ(kv_raster_sharpen8(in_place.data(), 3, 3, 128, in_place.data()), KV_OK);
    EXPECT_EQ(in_place, out);
    // Signed division toward zero: detail -10 at strength 1 gives 0.
    ASSERT_EQ(kv_raster_sharpen8(src.data(), 3, 3, 1, out.data()), KV_OK);
    EXPECT_EQ(out[0], 90);
    Bytes untouched(9, 7);
    fail_allocation(1);
    EXPECT_EQ(kv_raster_sharpen8(src.data(), 3, 3, 128, untouched.data(), failing_alloc), KV_ERR_NO_MEMORY);
    EXPECT_EQ(untouched, Bytes(9, 7));
}

TEST(SpotFilters, FillPits)
{
    const auto fill = [](const Bytes& src, uint8_t threshold) {
        Bytes out(src.size(), 7);
        EXPECT_EQ(kv_raster_fill_pits(src.data(), 5, 5, threshold, out.data()), KV_OK);
        Bytes in_place = src;
        EXPECT_EQ(kv_raster_fill_pits(in_place.data(), 5, 5, threshold, in_place.data()), KV_OK);
        EXPECT_EQ(in_place, out);
        return out;
    };
    EXPECT_EQ(fill(pit(50), 100), Bytes(25, 200));  // depth 150 > 100
    EXPECT_EQ(fill(pit(50), 160), pit(50));         // 150 does not exceed 160
    // Only a horizontal pit (brighter left and right, darker above and
    // below) has depth 0.
    Bytes groove(25, 200);
    groove[7] = groove[17] = 10;
    groove[12] = 20;
    EXPECT_EQ(fill(groove, 0)[12], 20);
    // In a dark column the pit at (2, 2) has depth min(30, 180) = 30 and
    // takes the mean of its four shallow neighbours (50, 50, 200, 200).
    Bytes column(25, 200);
    for (int r = 0; r < 5; ++r)
        column[std::size_t(r * 5 + 2)] = 50;
    column[12] = 20;
    EXPECT_EQ(fill(column, 29)[12], 125);
    EXPECT_EQ(fill(column, 30)[12], 20);
    Bytes untouched(25, 7);
    fail_allocation(1);
    EXPECT_EQ(kv_raster_fill_pits(pit(50).data(), 5, 5, 100, untouched.data(), failing_alloc),
              KV_ERR_NO_MEMORY);
    EXPECT_EQ(untouched, Bytes(25, 7));
}

TEST(SpotFilters, BrightClusters)
{
    // A 3 x 3 block of 200 inside a dark 7 x 7 raster: the centre has 8
    // bright neighbours: 200 + ((8 * 55) >> 3) = 255; an edge of the block
    // 5: 200 + ((5 * 55) >> 3) = 234; a corner 3: 200 + 20 = 220.
    Bytes r(49, 10);
    for (int y = 2; y <= 4; ++y)
        for (int x = 2; x <= 4; ++x)
            r[std::size_t(y * 7 + x)] = 200;
    kv_raster_count_bright_neighbours(r.data(), 7, 7, 100);
    EXPECT_EQ(r[3 * 7 + 3], 255);
    EXPECT_EQ(r[2 * 7 + 3], 234);
    EXPECT_EQ(r[2 * 7 + 2], 220);
    EXPECT_EQ(r[0], 10);
    // Border pixels above the threshold become 255; one row has only border.
    Bytes line = {50, 150, 101, 100};
    kv_raster_count_bright_neighbours(line.data(), 1, 4, 100);
    EXPECT_EQ(line, (Bytes{50, 255, 255, 100}));
    Bytes frame = {150, 10, 10, 10, 150, 10, 150, 10, 150};
    kv_raster_count_bright_neighbours(frame.data(), 3, 3, 100);
    // The centre has 3 bright neighbours: 150 + ((3 * 105) >> 3) = 189.
    EXPECT_EQ(frame, (Bytes{255, 10, 10, 10, 189, 10, 255, 10, 255}));
}

TEST(SpotFilters, OpenCloseMean)
{
    // A lone bright or dark pixel disappears under both orders.
    Bytes out(25, 0);
    ASSERT_EQ(kv_raster_open_close_mean(pit(200, 10).data(), 5, 5, out.data()), KV_OK);
    EXPECT_EQ(out, Bytes(25, 10));
    ASSERT_EQ(kv_raster_open_close_mean(pit(10, 200).data(), 5, 5, out.data()), KV_OK);
    EXPECT_EQ(out, Bytes(25, 200));
    const auto src = random_raster<uint8_t>(6, 7, 3);
    Bytes in_place = src, apart(42);
    ASSERT_EQ(kv_raster_open_close_mean(src.data(), 6, 7, apart.data()), KV_OK);
    ASSERT_EQ(kv_raster_open_close_mean(in_place.data(), 6, 7, in_place.data()), KV_OK);
    EXPECT_EQ(in_place, apart);
    for (int which : {1, 2, 3, 5}) {
        Bytes untouched(25, 7);
        fail_allocation(which);
        EXPECT_EQ(kv_raster_open_close_mean(pit(200, 10).data(), 5, 5, untouched.data(), failing_alloc),
                  KV_ERR_NO_MEMORY);
        EXPECT_EQ(untouched, Bytes(25, 7));
    }
}

TEST(SpotFilters, Salt)
{
    kv_random_state a{12345, 678}, b{12345, 678};
    Bytes out(20, 9);
    EXPECT_EQ(kv_raster_add_salt(Bytes(20, 0).data(), 4, 5, 6, 255, &a, out.data()), KV_OK);
    // The same positions as drawn from an equal state.
    Bytes expected(20, 0);
    for (int k = 0; k < 6; ++k)
        expected[kv_random_range(&b, 0, 19)] = 255;
    EXPECT_EQ(out, expected);
    // Nothing to salt in an empty raster.
    EXPECT_EQ(kv_raster_add_salt(nullptr, 0, 5, 6, 255, &a, nullptr), KV_OK);
}

TEST(Kernels, SignedKernel)
{
    const auto filter = [](const Bytes& src, uint32_t rows, uint32_t cols, const Signed& k) {
        Bytes out(src.size(), 7);
        EXPECT_EQ(kv_filter_kernel3x3_u8(src.data(), rows, cols, k.data(), out.data()), KV_OK);
        Bytes in_place = src;
        EXPECT_EQ(kv_filter_kernel3x3_u8(in_place.data(), rows, cols, k.data(), in_place.data()), KV_OK);
        EXPECT_EQ(in_place, out);
        return out;
    };
    const auto src = random_raster<uint8_t>(4, 5, 1);
    // All ones: the clipped box mean.
    EXPECT_EQ(filter(Bytes{10, 20, 30, 40}, 2, 2, Signed(9, 1)), Bytes(4, 25));
    // Identity kernel.
    EXPECT_EQ(filter(src, 4, 5, Signed{0, 0, 0, 0, 1, 0, 0, 0, 0}), src);
    // A negative quotient keeps its low 8 bits: -100 / 1 -> 156.
    EXPECT_EQ(filter(Bytes{100, 0, 0, 0}, 2, 2, Signed{0, 0, 0, 0, -1, 0, 0, 0, 0})[0], 156);
    // Taps whose present weights are all 0 (only the left column weighted,
    // at the left edge) give 0 instead of a division by zero.
    EXPECT_EQ(filter(Bytes{10, 20, 30, 40}, 2, 2, Signed{1, 0, 0, 1, 0, 0, 1, 0, 0}), (Bytes{0, 20, 0, 20}));
    EXPECT_EQ(filter(src, 4, 5, Signed(9, 0)), Bytes(20, 0));
}

TEST(Kernels, RowColumnSmoothing)
{
    Bytes r = {0, 4, 8, 16, 0, 4, 8, 16};  // 2 x 4
    kv_smooth_row121_u8(r.data(), 2, 4);
    // Rows: 1, 4, 9, 14; columns of two equal rows stay.
    EXPECT_EQ(r, (Bytes{1, 4, 9, 14, 1, 4, 9, 14}));
    Bytes c = {0, 0, 40, 40, 80, 80};  // 3 x 2
    kv_smooth_row121_u8(c.data(), 3, 2);
    EXPECT_EQ(c, (Bytes{10, 10, 40, 40, 70, 70}));
}

TEST(Kernels, SmoothingBank)
{
    uint32_t input[KV_SMOOTH_BANK_INPUTS] = {};
    uint32_t output[KV_SMOOTH_BANK_OUTPUTS];
    input[7] = 1;
    kv_smooth_kernel_by_size(input, 0, output);
    EXPECT_EQ(output[0], 8u);
    EXPECT_EQ(output[1], 1u);
    EXPECT_EQ(output[2], 0u);
    // All-ones input: every output is the kernel's weight sum.
    struct Case {
        uint32_t selector, weight;
    };
    for (auto [selector, weight] :
         {Case{0, 10}, {1, 20}, {2, 19}, {3, 40}, {4, 46}, {5, 77}, {6, 82}, {7, 47}, {99, 47}}) {
        std::fill(std::begin(input), std::end(input), 1u);
        kv_smooth_kernel_by_size(input, selector, output);
        for (uint32_t v : output)
            EXPECT_EQ(v, weight) << selector;
    }
}

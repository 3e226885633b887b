#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fplib/image/filter_test_util.h"
#include "image/raster/levels/kv_quantise.h"
#include "image/raster/levels/kv_ring_bits.h"

using namespace filter_test;

namespace {
using Bytes = std::vector<uint8_t>;

Bytes quantise(const Bytes& src)
{
    Bytes out(src.size(), 7);
    EXPECT_EQ(kv_raster_quantise_mean_split(src.data(), 1, uint32_t(src.size()), out.data()), KV_OK);
    return out;
}
}  // namespace

TEST(Quantise, MeanSplitExamples)
{
    EXPECT_EQ(quantise(Bytes(6, 0)), Bytes(6, 0));
    // Non-zero mean 200: nothing lies above it.
    EXPECT_EQ(quantise(Bytes{0, 200, 0, 200}), Bytes(4, 0));
    // Non-zero mean 150: 200 gets 128, 100 and 0 stay 0.
    EXPECT_EQ(quantise(Bytes{0, 100, 200, 0, 100, 200}), (Bytes{0, 0, 128, 0, 0, 128}));
    // Top of the range: the upper part of 255 is empty.
    EXPECT_EQ(quantise(Bytes{254, 255, 255, 255}), (Bytes{0, 128, 128, 128}));
    // Four spread levels: 10 20 | 200 250 (mean 120); the lower half splits
    // at 15 (bit 6), the upper half at 225.
    EXPECT_EQ(quantise(Bytes{10, 20, 200, 250}), (Bytes{0, 64, 128, 192}));
}

TEST(Quantise, OutputsAreMultiplesOfFour)
{
    for (uint32_t seed = 0; seed < 5; ++seed) {
        const auto src = random_raster<uint8_t>(16, 16, seed);
        Bytes out(src.size());
        ASSERT_EQ(kv_raster_quantise_mean_split(src.data(), 16, 16, out.data()), KV_OK);
        for (std::size_t i = 0; i < src.size(); ++i) {
            EXPECT_EQ(out[i] % 4, 0);
            // The labels keep the order of the grey values.
            for (std::size_t j = 0; j < src.size(); ++j) {
                if (src[i] < src[j]) {
                    ASSERT_LE(out[i], out[j]);
                }
            }
        }
        Bytes in_place = src;
        ASSERT_EQ(kv_raster_quantise_mean_split(in_place.data(), 16, 16, in_place.data()), KV_OK);
        EXPECT_EQ(in_place, out);
    }
    Bytes untouched(4, 7);
    fail_allocation(1);
    EXPECT_EQ(kv_raster_quantise_mean_split(Bytes(4, 9).data(), 2, 2, untouched.data(), failing_alloc),
              KV_ERR_NO_MEMORY);
    EXPECT_EQ(untouched, Bytes(4, 7));
}

TEST(LocalMajority, SlidingCountsEqualTheWindowCounts)
{
    // The sliding column counts must give the decision of counting each
    // clipped window pixel by pixel, at the borders and for radii beyond the
    // raster.
    uint32_t seed = 12345;
    for (uint32_t rows : {1u, 5u, 23u})
        for (uint32_t cols : {1u, 7u, 30u})
            for (uint32_t r : {0u, 1u, 3u, 40u}) {
                std::vector<uint16_t> src(std::size_t(rows) * cols);
                for (auto& v : src) {
                    seed = seed * 1103515245u + 12345u;
                    v = uint16_t((seed >> 16) % 12);
                }
                const int32_t value = 5, p = 60;
                const int64_t L = (100 - p) * 255 / 100;
                Bytes out(src.size(), 7);
                ASSERT_EQ(kv_raster_local_majority(src.data(), rows, cols, r, value, p, out.data()), KV_OK);
                for (int64_t y = 0; y < rows; ++y)
                    for (int64_t x = 0; x < cols; ++x) {
                        int64_t below = 0, window = 0;
                        for (int64_t yy = std::max<int64_t>(0, y - r);
                             yy <= std::min<int64_t>(rows - 1, y + r); ++yy)
                            for (int64_t xx = std::max<int64_t>(0, x - r);
                                 xx <= std::min<int64_t>(cols - 1, x + r); ++xx) {
                                below += src[std::size_t(yy * cols + xx)] < value;
                                ++window;
                            }
                        EXPECT_EQ(out[std::size_t(y * cols + x)], below * 255 > window * L ? 0 : 255)
                            << rows << "x" << cols << " r " << r << " at " << y << "," << x;
                    }
            }
}

TEST(LocalMajority, PrefixSumsMatchThePlainForm)
{
    // Seeded random sizes, radii (beyond the raster too), values and
    // percentages (negative and past 100 as well): the same bytes as the
    // running-sum form.
    std::uint64_t state = 0x3A70u;
    const auto next = [&] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return uint32_t(state >> 33);
    };
    for (int round = 0; round < 400; ++round) {
        const uint32_t rows = 1 + next() % 40, cols = 1 + next() % (round % 8 == 0 ? 300 : 40);
        const uint32_t r = round % 10 == 0 ? 50 + next() % 100 : next() % 10;
        const int32_t value = int32_t(next() % 70000) - 1000;
        const int32_t p = int32_t(next() % 260) - 80;
        std::vector<uint16_t> src(std::size_t(rows) * cols);
        const uint32_t spread = 1 + next() % 65535;
        for (auto& v : src)
            v = uint16_t(next() % spread);
        Bytes want(src.size(), 7), got(src.size(), 7);
        ASSERT_EQ(kv_raster_local_majority_plain(src.data(), rows, cols, r, value, p, want.data()), KV_OK);
        ASSERT_EQ(kv_raster_local_majority(src.data(), rows, cols, r, value, p, got.data()), KV_OK);
        ASSERT_EQ(got, want) << rows << "x" << cols << " r " << r << " value " << value << " p " << p;
    }
}

TEST(LocalMajority, Thresholds)
{
    // A 17 x 17 variance image, flat (0) in one corner pixel only.
    std::vector<uint16_t> var(17 * 17, 100);
    var[0] = 0;
    Bytes out(var.size(), 7);
    const auto run = [&](uint32_t r, int32_t value, int32_t p) {
        EXPECT_EQ(kv_raster_local_majority(var.data(), 17, 17, r, value, p, out.data()), KV_OK);
        uint32_t zeros = 0;
        for (auto v : out) {
            EXPECT_TRUE(v == 0 || v == 255);
            zeros += v == 0;
        }
        return zeros;
    };
    // p = 100 (L = 0): one pixel below the value in a window is enough.
    EXPECT_EQ(run(1, 5, 100), 4u);
    // p = 0 (L = 255): nothing becomes 0.
    EXPECT_EQ(run(8, 5, 0), 0u);
    // The neo set-up: r = 8, value 5, p = 98 gives L = 5; one flat pixel of a
    // window of n pixels is enough when 255 > 5 n, i.e. n < 51: the corner's
    // own clipped window (81 pixels) is not flat enough.
    EXPECT_EQ(run(8, 5, 98), 0u);
    // A flat 3 x 3 corner: the corner window (81) holds 9 flat pixels,
    // 9 * 255 > 81 * 5.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            var[std::size_t(y * 17 + x)] = 0;
    EXPECT_GT(run(8, 5, 98), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[16 * 17 + 16], 255);
}

TEST(RingBits, SpotAndFlatField)
{
    // A bright 3 x 3 spot of 200 centred at (6, 6) of a 13 x 13 zero field.
    std::vector<int16_t> src(13 * 13, 0);
    for (int y = 5; y <= 7; ++y)
        for (int x = 5; x <= 7; ++x)
            src[std::size_t(y * 13 + x)] = 200;
    const uint32_t bytes = kv_bits_row_bytes(13) * 13;
    EXPECT_EQ(kv_bits_row_bytes(13), 2u);
    for (uint16_t steer : {uint16_t(0), uint16_t(2304)}) {
        const std::vector<uint16_t> steering(src.size(), steer);
        Bytes a(bytes, 0xFF), b(bytes, 0xFF);
        kv_raster_centre_ring_bits(src.data(), 13, 13, steering.data(), a.data(), b.data());
        Bytes ua(src.size()), ub(src.size());
        kv_bits_unpack(a.data(), 13, 13, ua.data());
        kv_bits_unpack(b.data(), 13, 13, ub.data());
        for (std::size_t i = 0; i < src.size(); ++i)
            EXPECT_EQ(ua[i] + ub[i], 1) << "every pixel in exactly one bitmap";
        EXPECT_EQ(ub[6 * 13 + 6], 1) << steer;   // the spot's centre
        EXPECT_EQ(ua[6 * 13 + 11], 1) << steer;  // flat field: 0 is not > 0
        EXPECT_EQ(ua[0], 1) << steer;            // too close to the border
        // Unused bits of a packed row stay clear.
        EXPECT_EQ(a[1] & 0x07, 0);
        EXPECT_EQ(b[1] & 0x07, 0);
    }
}

TEST(RingBits, Unpack)
{
    // 10 columns: 2 bytes per row; bit 7 of the second byte is column 8.
    const Bytes bitmap = {0xA0, 0x80, 0x01, 0x40};
    Bytes out(20, 7);
    kv_bits_unpack(bitmap.data(), 2, 10, out.data());
    EXPECT_EQ(out, (Bytes{1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}));
}

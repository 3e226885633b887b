// The library's exports, called through the public header from a program
// linked against the shared library (its test twin, which can also put the
// export layer back as it was at load: every test starts from there).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zelfp_mirrel.h"

extern "C" void zelfp_test_reset_exports(void);

namespace {

class Exports : public testing::Test {
protected:
    void SetUp() override { zelfp_test_reset_exports(); }
};

TEST_F(Exports, VersionNamesThePrimaryAlgorithm)
{
    ASSERT_NE(getKVVersion(), nullptr);
    EXPECT_STREQ(getKVVersion(), "zel_100x100_254dpi_cardo_algorithm");
    EXPECT_EQ(getKVVersion(), getKVVersion());  // constant storage
}

TEST_F(Exports, InitRefusesNonPositiveCounts)
{
    for (int count : {0, -1, -3, INT32_MIN}) {
        EXPECT_EQ(KVAlgorithmInit(count), 1010) << count;
        EXPECT_EQ(KVAlgorithmInitNext(count), 1010) << count;
    }
}

TEST_F(Exports, InitCreatesBothVariants)
{
    EXPECT_EQ(KVAlgorithmInit(12), 0);
    EXPECT_EQ(KVAlgorithmInitNext(12), 0);
    EXPECT_STREQ(getKVVersion(), "zel_100x100_254dpi_cardo_algorithm");
    unsigned char image[4] = {};
    EXPECT_EQ(JudgeFinger(0, 0, image), 50);
}

// Window/level of a frame whose centre holds 1200 .. 2800: low 1200 and
// high 2800 (both the first value of their bin).
uint8_t expected_level(int v)
{
    if (v < 1200)
        return 0;
    if (v > 2800)
        return 255;
    return uint8_t((v - 1200) * 255 / 1600);
}

TEST_F(Exports, ConvertWritesRowsBottomUp)
{
    // Row r holds 1000 + 20 r everywhere, so rows 10 and 90 bound the centre
    // window; the destination starts with the frame's last row.
    const int width = 100, height = 100;
    std::vector<unsigned short> frame(width * height);
    for (int r = 0; r < height; ++r)
        std::fill_n(frame.begin() + r * width, width, static_cast<unsigned short>(1000 + 20 * r));
    std::vector<unsigned char> out(width * height, 0xCC);
    ASSERT_EQ(convertto8bit(frame.data(), width, height, out.data()), 0);
    for (int k = 0; k < height; ++k) {
        const uint8_t expected = expected_level(1000 + 20 * (height - 1 - k));
        for (int c = 0; c < width; ++c)
            ASSERT_EQ(out[k * width + c], expected) << "destination row " << k << " column " << c;
    }
    EXPECT_EQ(out[0], 255);                            // frame row 99: 2980
    EXPECT_EQ(out[(height - 1) * width], 0);           // frame row 0: 1000
    EXPECT_EQ(out[49 * width], expected_level(2000));  // frame row 50
}

TEST_F(Exports, ConvertHandlesOtherSizes)
{
    // Pixel (r, c) = 1000 + 37 c + 11 r. The ends are worked out by hand from
    // the extreme corners of each centre window (81 rows or columns where the
    // side is longer, else all of it), rounded down to a multiple of 16.
    struct Case {
        int width, height;
        int low, high;
    };
    const Case cases[] = {
        {60, 40, 992, 3600},    // whole frame: 1000 .. 3612
        {1, 1, 992, 993},       // one bin: high = low + 1
        {3, 200, 1648, 2608},   // rows 60..140: 1660 .. 2614
        {150, 90, 2336, 6176},  // rows 5..85, columns 35..115: 2350 .. 6190
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        std::vector<unsigned short> frame(size_t(c.width) * c.height);
        for (int r = 0; r < c.height; ++r)
            for (int col = 0; col < c.width; ++col)
                frame[size_t(r) * c.width + col] = static_cast<unsigned short>(1000 + 37 * col + 11 * r);
        std::vector<unsigned char> out(frame.size() + 1, 0xEE);
        ASSERT_EQ(convertto8bit(frame.data(), c.width, c.height, out.data()), 0);
        EXPECT_EQ(out.back(), 0xEE);  // nothing written past width * height
        for (int k = 0; k < c.height; ++k) {
            for (int col = 0; col < c.width; ++col) {
                const int v = frame[size_t(c.height - 1 - k) * c.width + col];
                const int expected = v < c.low ? 0 : v > c.high ? 255 : (v - c.low) * 255 / (c.high - c.low);
                ASSERT_EQ(out[size_t(k) * c.width + col], expected)
                    << "destination row " << k << " column " << col;
            }
        }
    }
}

TEST_F(Exports, ConvertRefusesMissingBuffers)
{
    unsigned short src[4] = {};
    unsigned char dst[4] = {7, 7, 7, 7};
    EXPECT_EQ(convertto8bit(nullptr, 2, 2, dst), -1);
    EXPECT_EQ(convertto8bit(src, 2, 2, nullptr), -1);
    EXPECT_EQ(convertto8bit(nullptr, 2, 2, nullptr), -1);
    EXPECT_EQ(dst[0], 7);
}

TEST_F(Exports, ConvertRefusesSizesItCannotConvert)
{
    std::vector<unsigned short> src(200 * 100 + 1, 1000);
    std::vector<unsigned char> dst(200 * 100, 7);
    struct Case {
        int width, height;
    };
    // 536871012 = 100 + 8192 * 65536: its narrowed side and byte count would
    // look like a valid 100 x 100 frame.
    const Case cases[] = {{0, 100},       {100, 0},         {-100, 100},
                          {100, -1},      {65536, 1},       {1, 65536},
                          {65535, 65535}, {536871012, 100}, {INT32_MIN, INT32_MIN}};
    for (const Case& c : cases) {
        EXPECT_EQ(convertto8bit(src.data(), c.width, c.height, dst.data()), 2) << c.width << "x" << c.height;
        EXPECT_EQ(dst[0], 7);
    }
    // A source at an odd address is refused by the conversion.
    auto* odd = reinterpret_cast<unsigned short*>(reinterpret_cast<unsigned char*>(src.data()) + 1);
    EXPECT_EQ(convertto8bit(odd, 100, 100, dst.data()), 2);
    EXPECT_EQ(dst[0], 7);
}

TEST_F(Exports, UninitialisedExportsAnswerNotCreated)
{
    std::vector<unsigned char> slot(ZELFP_TEMPLATE_SLOT_SIZE, 0xFF);
    std::vector<unsigned char> image(100 * 100, 128);
    std::vector<unsigned short> frame(3 * 100 * 100 / 2 + 1, 1000);
    int size = 0, update = 0;
    EXPECT_EQ(EnrollFinger(image.data(), 100, 100, slot.data(), &size, 0), 1020);
    EXPECT_EQ(EnrollFingerNext(image.data(), 100, 100, slot.data(), &size, 0), 1020);
    EXPECT_EQ(SearchFinger(image.data(), 100, 100, slot.data(), &size, 1, 0, &update), 1020);
    EXPECT_EQ(SearchFingerNext(image.data(), 100, 100, slot.data(), &size, 1, 0, &update), 1020);
    EXPECT_EQ(MatchFinger(frame.data(), 100, 100, slot.data(), &size), 1020);
    EXPECT_EQ(UpdateTemplate(image.data(), 100, 100, slot.data(), &size), 1020);
}

}  // namespace

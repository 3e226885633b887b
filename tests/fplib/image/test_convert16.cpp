// 16-to-8-bit conversion: window histogram, window/level ends, the mapping.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "image/kv_convert16.h"

namespace {

// A row-major 16-bit frame; bytes() gives rows * cols * 2, the count the converter checks against
// the shape.
struct Frame {
    int rows, cols;
    std::vector<uint16_t> pixels;
    Frame(int r, int c, uint16_t fill) : rows(r), cols(c), pixels(size_t(r) * c, fill) {}
    uint16_t& at(int r, int c) { return pixels[size_t(r) * cols + c]; }
    uint32_t bytes() const { return uint32_t(pixels.size() * 2); }
};

// Owns the converted image and releases it at scope exit; at() indexes the 8-bit pixels by row
// times the image's column count.
struct ImageRef {
    kv_image* image = nullptr;
    ~ImageRef() { kv_image_release(image); }
    uint8_t at(int r, int c) const
    {
        return kv_image_get_pixels(image)[size_t(r) * kv_image_get_columns(image) + c];
    }
};

// The window/level mapping written out on its own, in floating point (exact
// for these magnitudes).
uint8_t expected_level(uint32_t v, uint32_t low, uint32_t high)
{
    if (v < low)
        return 0;
    if (v > high)
        return 255;
    // Inside the window the level is floor((v - low) * 255 / (high - low)): low 992, high 2992 and
    // v 2000 give floor(128.52) = 128; callers keep high above low.
    return uint8_t(std::floor(double(v - low) * 255.0 / double(high - low)));
}

kv_status convert(Frame& f, ImageRef& out, uint16_t dpi = 254)
{
    return kv_raw16_to_8bit(nullptr, f.pixels.data(), f.bytes(), uint16_t(f.rows), uint16_t(f.cols), dpi,
                            &out.image);
}

TEST(Convert16, AllZeroFrameGivesAllZeroImage)
{
    Frame f(100, 100, 0);
    ImageRef out;
    ASSERT_EQ(convert(f, out), 0);
    ASSERT_NE(out.image, nullptr);
    EXPECT_EQ(kv_image_get_rows(out.image), 100);
    EXPECT_EQ(kv_image_get_columns(out.image), 100);
    EXPECT_EQ(kv_image_get_vertical_resolution(out.image), 254);
    EXPECT_EQ(kv_image_get_horizontal_resolution(out.image), 254);
    EXPECT_EQ(kv_image_get_impression_type(out.image), 0u);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(kv_image_get_pixels(out.image)[i], 0) << i;
}

TEST(Convert16, WindowEndsComeFromTheCentreOnly)
{
    // The window (rows and columns 10 to 90) holds 1000 .. 3000: low 992, high
    // 2992. Test values sit outside it, where they cannot move the ends.
    Frame f(100, 100, 2000);
    // 1000 falls in 16-value bin 62 and 3000 in bin 187, whose first values 62 * 16 = 992 and 187
    // * 16 = 2992 become the ends.
    f.at(10, 10) = 1000;
    f.at(90, 90) = 3000;
    struct Case {
        uint16_t value;
        uint8_t expected;
    };
    // Row 0 lies outside the window; 1992 maps to floor(1000 * 255 / 2000) = 127, 2991 to
    // floor(1999 * 255 / 2000) = 254, and 1000 to floor(8 * 255 / 2000) = 1.
    const Case cases[] = {
        {2000, 128}, {993, 0},    {992, 0},    {991, 0},    {0, 0},       {1992, 127},
        {2991, 254}, {2992, 255}, {2993, 255}, {3000, 255}, {65535, 255}, {1000, 1},
    };
    int col = 0;
    for (const Case& c : cases)
        f.at(0, col++) = c.value;
    f.at(99, 99) = 65535;  // a bright corner does not move high
    // Row 9 and column 91 are one step outside rows and columns 10 to 90; counting either 60000
    // would raise high.
    f.at(9, 50) = 60000;   // just above the window
    f.at(50, 91) = 60000;  // just right of it
    ImageRef out;
    ASSERT_EQ(convert(f, out), 0);
    col = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(out.at(0, col), c.expected) << c.value;
        EXPECT_EQ(expected_level(c.value, 992, 2992), c.expected) << c.value;
        ++col;
    }
    EXPECT_EQ(out.at(10, 10), 1);
    EXPECT_EQ(out.at(50, 50), 128);
    EXPECT_EQ(out.at(99, 99), 255);
}

TEST(Convert16, WindowSizeFollowsTheFrame)
{
    struct Case {
        int side;
        int inside;   // a position inside the window
        int outside;  // a position outside it, or -1 when the window is the whole side
    };
    // The cases fit a window reaching 40 rows and columns each way from side / 2: side 82 gives 1
    // to 81, sides 100 and 101 give 10 to 90.
    const Case cases[] = {
        {60, 0, -1},                  // shorter than 81: the whole frame
        {81, 80, -1},                 // exactly 81
        {82, 81, 0},                  // rows and columns 1 to 81
        {100, 90, 91}, {101, 10, 9},  // 10 to 90
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        Frame f(c.side, c.side, 1000);
        // 5000 lies in bin 312, so high is 312 * 16 = 4992, while the 1000 fill sets low 992; the
        // 60000 outside must leave high alone.
        f.at(c.inside, c.inside) = 5000;  // high 4992
        if (c.outside >= 0)
            f.at(c.outside, c.outside) = 60000;
        f.at(c.side / 2, c.side / 2 + 1) = 3000;
        ImageRef out;
        ASSERT_EQ(convert(f, out), 0);
        // 3000 maps to floor(2008 * 255 / 4000) = 128.
        EXPECT_EQ(out.at(c.side / 2, c.side / 2 + 1), expected_level(3000, 992, 4992));
        EXPECT_EQ(out.at(c.inside, c.inside), 255);
        EXPECT_EQ(out.at(c.side / 2, 0), expected_level(1000, 992, 4992));
    }
}

TEST(Convert16, FlatFrameStillConverts)
{
    // One occupied bin: high is low + 1, so the bin's first value maps to 0
    // and everything from low + 1 up to 255.
    Frame f(100, 100, 1600);
    // 1601 shares bin 100 (1600 to 1615) with the fill, so only one bin is occupied.
    f.at(0, 0) = 1601;
    ImageRef out;
    ASSERT_EQ(convert(f, out), 0);
    EXPECT_EQ(out.at(50, 50), 0);
    EXPECT_EQ(out.at(0, 0), 255);
}

TEST(Convert16, RefusesMismatchedOrUnalignedSources)
{
    Frame f(100, 100, 500);
    // One spare element keeps the 20000 bytes read from the odd address inside the vector.
    std::vector<uint16_t> shifted(10001, 500);
    const auto* odd = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(shifted.data()) + 1);
    struct Case {
        const uint16_t* source;
        uint32_t bytes;
        uint16_t rows, cols;
    };
    // Each case is refused with 2 and leaves the image null: a byte count 2 short or 2 over, a
    // column count that disagrees with 20000 bytes, an odd address, a null source.
    const Case cases[] = {
        {f.pixels.data(), 20000 - 2, 100, 100},
        {f.pixels.data(), 20000 + 2, 100, 100},
        {f.pixels.data(), 20000, 100, 99},
        {odd, 20000, 100, 100},
        {nullptr, 20000, 100, 100},
    };
    for (const Case& c : cases) {
        kv_image* image = nullptr;
        EXPECT_EQ(kv_raw16_to_8bit(nullptr, c.source, c.bytes, c.rows, c.cols, 254, &image), 2);
        EXPECT_EQ(image, nullptr);
    }
    EXPECT_EQ(kv_raw16_to_8bit(nullptr, f.pixels.data(), f.bytes(), 100, 100, 254, nullptr), 2);
    // 2 * 65535 * 65535 wraps 32 bits; it must not pass for a small byte count.
    kv_image* image = nullptr;
    // The cast leaves 4294705154, the same value a 32-bit product rows * cols * 2 wraps to.
    EXPECT_EQ(
        kv_raw16_to_8bit(nullptr, f.pixels.data(), uint32_t(2ull * 65535 * 65535), 65535, 65535, 254, &image),
        2);
    EXPECT_EQ(image, nullptr);
}

TEST(Convert16, WindowStatsClampsBounds)
{
    Frame f(100, 100, 0x1234);
    f.at(0, 0) = 0;
    f.at(99, 99) = 0xFFFF;
    std::array<uint16_t, KV_RAW16_BINS> h;
    h.fill(7);
    // The bounds are clamped to the frame, so all 10000 pixels count, each in bin value >> 4:
    // 0x1234 in 0x123, 0 in 0, 0xFFFF in 0xFFF; the prefilled 7s are cleared first.
    EXPECT_EQ(kv_window_stats_u16(nullptr, f.pixels.data(), 100, 100, -5, -5, 1000, 1000, h.data()), 0);
    EXPECT_EQ(h[0x123], 9998);
    EXPECT_EQ(h[0], 1);
    EXPECT_EQ(h[0xFFF], 1);

    // A first row after the last row counts nothing.
    EXPECT_EQ(kv_window_stats_u16(nullptr, f.pixels.data(), 100, 100, 0, 60, 99, 40, h.data()), 0);
    // Every bin reads 0, so the histogram is cleared even when no pixel is counted.
    for (uint16_t count : h)
        ASSERT_EQ(count, 0);

    // One inclusive cell.
    EXPECT_EQ(kv_window_stats_u16(nullptr, f.pixels.data(), 100, 100, 99, 99, 99, 99, h.data()), 0);
    EXPECT_EQ(h[0xFFF], 1);
    EXPECT_EQ(h[0x123], 0);

    EXPECT_EQ(kv_window_stats_u16(nullptr, nullptr, 0, 0, 0, 0, 5, 5, h.data()), 0);
    EXPECT_EQ(h[0xFFF], 0);
}

TEST(Convert16, AlignedClipsPerMille)
{
    // 1,000 pixels, 10 per mille: cut 10. Ten stray pixels at each end are
    // ignored; low is bin 100 (1600) and high bin 150 (2400).
    std::array<uint16_t, KV_RAW16_BINS> h{};
    // The 1000 counts are 10 singles in bins 0 to 9, 980 in bins 100 and 150, and 10 singles in
    // bins 4086 to 4095; the 1 x 9 frame only supplies values to map.
    for (int b = 0; b < 10; ++b)
        h[b] = 1;
    for (int b = 4086; b < 4096; ++b)
        h[b] = 1;
    h[100] = 490;
    h[150] = 490;
    const uint16_t values[] = {0, 1599, 1600, 1601, 2000, 2399, 2400, 2401, 65535};
    Frame f(1, 9, 0);
    for (int i = 0; i < 9; ++i)
        f.at(0, i) = values[i];
    struct Case {
        uint32_t per_mille, low, high;
    };
    // Per mille 0 cuts nothing, so the ends are bins 0 and 4095; 9 per mille passes 9 singles at
    // each end, leaving bins 9 and 4086.
    const Case cases[] = {{10, 1600, 2400}, {0, 0, 4095 * 16}, {9, 16 * 9, 4086 * 16}};
    for (const Case& c : cases) {
        ImageRef out;
        ASSERT_EQ(
            kv_raw16_to_8bit_aligned(nullptr, f.pixels.data(), 1, 9, 500, h.data(), c.per_mille, &out.image),
            0);
        EXPECT_EQ(kv_image_get_vertical_resolution(out.image), 500);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(out.at(0, i), expected_level(values[i], c.low, c.high))
                << c.per_mille << " " << values[i];
    }
    const auto* odd = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(f.pixels.data()) +
                                                        1);
    kv_image* image = nullptr;
    // An odd source address is refused with 2 and no image.
    EXPECT_EQ(kv_raw16_to_8bit_aligned(nullptr, odd, 1, 4, 500, h.data(), 0, &image), 2);
    EXPECT_EQ(image, nullptr);
}

TEST(Convert16, EmptyHistogramMapsByZeroAndOne)
{
    // With no counts the ends are 0 and 1, so 0 maps to 0 and every value from 1 up to 255.
    std::array<uint16_t, KV_RAW16_BINS> h{};
    Frame f(1, 3, 0);
    f.at(0, 1) = 1;
    f.at(0, 2) = 2;
    ImageRef out;
    ASSERT_EQ(kv_raw16_map(f.pixels.data(), 1, 3, 254, h.data(), 0, &out.image), 0);
    EXPECT_EQ(out.at(0, 0), 0);
    EXPECT_EQ(out.at(0, 1), 255);
    EXPECT_EQ(out.at(0, 2), 255);
}

TEST(Convert16, MappingIsExactForEveryValue)
{
    // Every 16-bit value once, mapped with several window/level pairs.
    Frame f(256, 256, 0);
    // Value v sits at index v of the 256 x 256 frame, so output pixel v is v's mapping.
    for (uint32_t v = 0; v < 65536; ++v)
        f.pixels[v] = uint16_t(v);
    struct Case {
        int low_bin, high_bin;
    };
    const Case cases[] = {{0, 1}, {0, 4095}, {62, 187}, {1, 4094}, {100, 101}, {4095, 4095}, {7, 1000}};
    for (const Case& c : cases) {
        std::array<uint16_t, KV_RAW16_BINS> h{};
        // One count at each of two bins; with per mille 0 those bins give the ends, and equal bins
        // such as 4095 and 4095 give low 65520, high 65521.
        ++h[c.low_bin];
        ++h[c.high_bin];
        const uint32_t low = uint32_t(c.low_bin) * 16;
        // high is at least low + 1, as in FlatFrameStillConverts, so expected_level never divides
        // by zero.
        const uint32_t high = std::max(low + 1, uint32_t(c.high_bin) * 16);
        ImageRef out;
        ASSERT_EQ(kv_raw16_to_8bit_aligned(nullptr, f.pixels.data(), 256, 256, 254, h.data(), 0, &out.image),
                  0);
        const uint8_t* pixels = kv_image_get_pixels(out.image);
        for (uint32_t v = 0; v < 65536; ++v)
            ASSERT_EQ(pixels[v], expected_level(v, low, high))
                << "value " << v << " low " << low << " high " << high;
    }
}

}  // namespace

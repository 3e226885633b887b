#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "extract/thin/kv_binarise.h"

namespace {

constexpr uint32_t B = 12;

struct Maps {
    std::vector<uint8_t> ridge, valley;
    explicit Maps(size_t n) : ridge(n, 7), valley(n, 7) {}
};

TEST(Binarise, BlockPercentileThreshold)
{
    std::vector<int8_t> block(B * B);
    struct Case {
        int low, high;       // values
        uint32_t low_count;  // pixels holding the low value
        uint32_t percentile;
        int expected;
    };
    const Case cases[] = {
        {-60, 60, 72, 47, -60},   // half and half: 50 > 47 at the low bin
        {-60, 60, 48, 47, 60},    // a third: 33 at the low bin, 100 at the high one
        {5, 5, 144, 47, 5},       // a uniform block gets its value
        {-60, 60, 72, 100, 127},  // nothing exceeds 100
        {-60, 60, 72, 120, 127}, {-128, 127, 144, 0, -128},
    };
    for (const Case& k : cases) {
        for (uint32_t i = 0; i < B * B; ++i)
            block[i] = int8_t(i < k.low_count ? k.low : k.high);
        EXPECT_EQ(kv_block_percentile_threshold(block.data(), B, B, k.percentile), k.expected)
            << k.low_count << " " << k.percentile;
    }
}

// A 3 x 3 block image, all foreground, whose blocks share one pattern.
struct Image {
    static constexpr uint32_t rows = 3 * B, columns = 3 * B;
    std::vector<int8_t> pixels = std::vector<int8_t>(rows * columns);
    std::vector<uint8_t> blocks = std::vector<uint8_t>(9, 1);
    std::vector<uint8_t> quality = std::vector<uint8_t>(rows * columns, 50);
    template <typename Fn>
    explicit Image(Fn value)
    {
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < columns; ++c)
                pixels[r * columns + c] = int8_t(value(r % B, c % B));
    }
};

TEST(Binarise, SplitsAtTheSmoothedThreshold)
{
    // Half -60, half +60: threshold -60, every pixel is at or above it.
    Image half([](uint32_t r, uint32_t) { return r < 6 ? -60 : 60; });
    Maps m(Image::rows * Image::columns);
    ASSERT_EQ(kv_minutiae_binarise(half.pixels.data(), half.quality.data(), Image::rows, Image::columns,
                                   half.blocks.data(), B, 47, m.ridge.data(), m.valley.data()),
              KV_OK);
    for (size_t i = 0; i < m.ridge.size(); ++i) {
        ASSERT_EQ(m.ridge[i], 1) << i;
        ASSERT_EQ(m.valley[i], 0) << i;
    }
    // A third -60: threshold +60, exactly the -60 pixels are ridge objects.
    Image third([](uint32_t r, uint32_t) { return r < 4 ? -60 : 60; });
    ASSERT_EQ(kv_minutiae_binarise(third.pixels.data(), third.quality.data(), Image::rows, Image::columns,
                                   third.blocks.data(), B, 47, m.ridge.data(), m.valley.data()),
              KV_OK);
    for (size_t i = 0; i < m.ridge.size(); ++i) {
        const bool low = third.pixels[i] == -60;
        ASSERT_EQ(m.ridge[i], low ? 0 : 1) << i;
        ASSERT_EQ(m.valley[i], low ? 1 : 0) << i;
    }
    // Percentile 100: threshold 127 everywhere, so every pixel below 127 is
    // a ridge object.
    Image ramp([](uint32_t r, uint32_t c) { return int(r * B + c) - 72; });
    ASSERT_EQ(kv_minutiae_binarise(ramp.pixels.data(), ramp.quality.data(), Image::rows, Image::columns,
                                   ramp.blocks.data(), B, 100, m.ridge.data(), m.valley.data()),
              KV_OK);
    for (size_t i = 0; i < m.ridge.size(); ++i)
        ASSERT_EQ(m.ridge[i], 0) << i;
}

TEST(Binarise, BackgroundBlocksAndPartialBlocksStayOne)
{
    // 40 x 40: a grid of 3 x 3 blocks and 4 columns and rows left over.
    const uint32_t rows = 40, columns = 40;
    std::vector<uint8_t> quality(rows * columns, 50);
    Maps m(rows * columns);

    // Uniform -10 blocks, all foreground: the threshold is -10 and a pixel
    // at its threshold is a valley object.
    std::vector<int8_t> pixels(rows * columns, -10);
    std::vector<uint8_t> all(9, 1);
    ASSERT_EQ(kv_minutiae_binarise(pixels.data(), quality.data(), rows, columns, all.data(), B, 47,
                                   m.ridge.data(), m.valley.data()),
              KV_OK);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < columns; ++c) {
            const bool in_grid = r < 3 * B && c < 3 * B;
            ASSERT_EQ(m.ridge[r * columns + c], 1) << r << "," << c;
            ASSERT_EQ(m.valley[r * columns + c], in_grid ? 0 : 1) << r << "," << c;
        }

    // With the centre block background its threshold 0 takes part in the
    // smoothing: the corner block gets (4 + 2 + 2) * -10 / 9 = -8, the side
    // block (4 + 2 + 2 + 1 + 1) * -10 / 12 = -8, so their -10 pixels become
    // ridge objects; the centre stays 1 in both maps.
    all[4] = 0;
    ASSERT_EQ(kv_minutiae_binarise(pixels.data(), quality.data(), rows, columns, all.data(), B, 47,
                                   m.ridge.data(), m.valley.data()),
              KV_OK);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < columns; ++c) {
            const bool in_grid = r < 3 * B && c < 3 * B;
            const bool foreground = in_grid && all[(r / B) * 3 + c / B];
            ASSERT_EQ(m.ridge[r * columns + c], foreground ? 0 : 1) << r << "," << c;
            ASSERT_EQ(m.valley[r * columns + c], 1) << r << "," << c;
        }
    EXPECT_EQ(kv_minutiae_binarise(pixels.data(), quality.data(), rows, columns, all.data(), B, 47,
                                   m.ridge.data(), m.valley.data(),
                                   [](std::size_t) -> void* { return nullptr; }),
              KV_ERR_NO_MEMORY);
}

TEST(Binarise, FrameAndCleanup)
{
    const uint32_t rows = 8, columns = 10;
    Maps m(rows * columns);
    std::fill(m.ridge.begin(), m.ridge.end(), 0);
    std::fill(m.valley.begin(), m.valley.end(), 0);
    kv_minutiae_binary_frame(m.ridge.data(), m.valley.data(), rows, columns, 1, 3, 1, 2);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < columns; ++c) {
            const bool frame = r < 1 || r >= rows - 2 || c < 1 || c >= columns - 3;
            ASSERT_EQ(m.ridge[r * columns + c], frame ? 1 : 0) << r << "," << c;
            ASSERT_EQ(m.valley[r * columns + c], frame ? 1 : 0) << r << "," << c;
        }

    // Clean-up: a lone ridge pixel is flipped; a pixel of low quality is
    // not; a pixel that differs from exactly two neighbours stays.
    const uint32_t n = 7;
    std::vector<uint8_t> ridge(n * n, 1), valley(n * n, 0), quality(n * n, 16);
    ridge[1 * n + 1] = 0, valley[1 * n + 1] = 1;  // lone, flips
    ridge[1 * n + 5] = 0, valley[1 * n + 5] = 1;  // lone, quality 15
    quality[1 * n + 5] = 15;
    for (uint32_t c = 2; c <= 4; ++c)  // a short bar in row 4: ends differ from three
        ridge[4 * n + c] = 0, valley[4 * n + c] = 1;
    kv_minutiae_binary_cleanup(ridge.data(), valley.data(), quality.data(), n, n);
    EXPECT_EQ(ridge[1 * n + 1], 1);
    EXPECT_EQ(valley[1 * n + 1], 0);
    EXPECT_EQ(ridge[1 * n + 5], 0);
    // The bar's ends flip in the first sweep (three background neighbours
    // each), which leaves the middle alone and flips it too (west seen
    // after the change, east still the old end... now background).
    EXPECT_EQ(ridge[4 * n + 2], 1);
    EXPECT_EQ(valley[4 * n + 2], 0);
}

// The threshold without a division per bin against the division form, and
// the clean-up by stretches against its plain pixel-by-pixel form, on
// random blocks, percentiles, maps and qualities (sizes around the stretch
// length, sparse and dense flips).
TEST(Binarise, FastFormsMatchThePlainForms)
{
    uint32_t state = 777;
    auto random = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    for (int trial = 0; trial < 300; ++trial) {
        const uint32_t B = 1 + random() % 20, columns = B + random() % 5;
        const uint32_t percentile = random() % 105;
        std::vector<int8_t> block(std::size_t(B) * columns);
        for (int8_t& v : block)
            v = int8_t(trial % 4 ? int(random() % 256) - 128 : int(random() % 5) - 2);
        uint32_t histogram[256] = {};
        for (uint32_t r = 0; r < B; ++r)
            for (uint32_t c = 0; c < B; ++c)
                ++histogram[block[r * columns + c] + 128];
        int8_t expected = 127;
        uint32_t count = 0;
        for (uint32_t bin = 0; bin < 256; ++bin) {
            count += histogram[bin];
            if (count * 100 / (B * B) > percentile) {
                expected = int8_t(int32_t(bin) - 128);
                break;
            }
        }
        ASSERT_EQ(kv_block_percentile_threshold(block.data(), columns, B, percentile), expected) << trial;
    }
    for (int trial = 0; trial < 120; ++trial) {
        const uint32_t rows = 1 + random() % 30, columns = 1 + random() % 100;
        const uint32_t noise = 1 + random() % 40;
        std::vector<uint8_t> ridge(rows * columns), quality(rows * columns);
        for (std::size_t i = 0; i < ridge.size(); ++i) {
            ridge[i] = uint8_t((i / columns / 3 + i % columns / 4) % 2);
            if (random() % noise == 0)
                ridge[i] = uint8_t(1 - ridge[i]);
            quality[i] = uint8_t(random() % 40);
        }
        std::vector<uint8_t> valley(ridge.size());
        for (std::size_t i = 0; i < ridge.size(); ++i)
            valley[i] = uint8_t(1 - ridge[i]);
        std::vector<uint8_t> plain_ridge = ridge, plain_valley = valley;
        kv_minutiae_binary_cleanup(ridge.data(), valley.data(), quality.data(), rows, columns);
        kv_minutiae_binary_cleanup_plain(plain_ridge.data(), plain_valley.data(), quality.data(), rows, columns);
        ASSERT_EQ(ridge, plain_ridge) << trial << " " << rows << "x" << columns;
        ASSERT_EQ(valley, plain_valley) << trial;
    }
}

// The split a row at a time against the block-by-block form: sizes with
// and without partial blocks, blocks of one pixel up, patchy block maps.
TEST(Binarise, RowSplitMatchesThePlainForm)
{
    uint32_t state = 4907;
    auto random = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    for (int trial = 0; trial < 300; ++trial) {
        const uint32_t rows = random() % 60, columns = random() % 70, B = 1 + random() % 17;
        const uint32_t percentile = random() % 105;
        std::vector<int8_t> image(std::size_t(rows) * columns);
        for (int8_t& v : image)
            v = int8_t(trial % 3 ? int(random() % 256) - 128 : int(random() % 9) - 4);
        const uint32_t gr = rows / B, gc = columns / B;
        std::vector<uint8_t> blocks(std::size_t(gr) * gc + 1);
        for (uint8_t& b : blocks)
            b = uint8_t(random() % 4 ? random() % 3 + 1 : 0);
        std::vector<uint8_t> ridge(image.size() + 1, 7), valley(image.size() + 1, 7);
        std::vector<uint8_t> plain_ridge = ridge, plain_valley = valley;
        const kv_status fast = kv_minutiae_binarise(image.data(), nullptr, rows, columns, blocks.data(), B,
                                                    percentile, ridge.data(), valley.data());
        const kv_status plain = kv_minutiae_binarise_plain(image.data(), nullptr, rows, columns, blocks.data(), B,
                                                           percentile, plain_ridge.data(), plain_valley.data());
        ASSERT_EQ(fast, plain) << trial;
        ASSERT_EQ(ridge, plain_ridge) << trial << " " << rows << "x" << columns << " B " << B;
        ASSERT_EQ(valley, plain_valley) << trial;
    }
}

TEST(Binarise, UnreferencedVariants)
{
    const uint32_t rows = 24, columns = 24;
    std::vector<int8_t> pixels(rows * columns);
    std::vector<uint8_t> quality(rows * columns, 50);
    for (uint32_t i = 0; i < rows * columns; ++i)
        pixels[i] = int8_t(i % 2 ? 30 : -50);
    quality[0] = 15;  // left out
    pixels[0] = -128;
    Maps m(rows * columns);
    // Mean of 287 x -50 and 288 x 30 = (-14350 + 8640) / 575 = -9 (toward zero).
    EXPECT_EQ(kv_minutiae_binarise_pixel(pixels.data(), quality.data(), rows, columns, m.ridge.data(),
                                         m.valley.data()),
              -9);
    EXPECT_EQ(m.ridge[0], 1);
    EXPECT_EQ(m.valley[0], 1);
    EXPECT_EQ(m.ridge[2], 0);
    EXPECT_EQ(m.valley[2], 1);
    EXPECT_EQ(m.ridge[1], 1);
    EXPECT_EQ(m.valley[1], 0);

    // Per block: block means -10 split the same way; a block without
    // measured pixels borrows its neighbours' mean.
    std::vector<uint8_t> q2(rows * columns, 50);
    for (uint32_t r = 0; r < 12; ++r)
        for (uint32_t c = 0; c < 12; ++c)
            q2[r * columns + c] = 0;
    ASSERT_EQ(kv_minutiae_binarise_decimated(pixels.data(), q2.data(), rows, columns, 12, m.ridge.data(),
                                             m.valley.data()),
              KV_OK);
    for (uint32_t r = 12; r < rows; ++r)
        for (uint32_t c = 0; c < columns; ++c) {
            const size_t i = r * columns + c;
            ASSERT_EQ(m.ridge[i], pixels[i] < -10 ? 0 : 1) << r << "," << c;
            ASSERT_EQ(m.valley[i], pixels[i] < -10 ? 1 : 0) << r << "," << c;
        }
    EXPECT_EQ(m.ridge[0], 1);
    EXPECT_EQ(m.valley[0], 1);
    EXPECT_EQ(kv_minutiae_binarise_decimated(pixels.data(), q2.data(), rows, columns, 12, m.ridge.data(),
                                             m.valley.data(), [](std::size_t) -> void* { return nullptr; }),
              KV_ERR_NO_MEMORY);
}

}  // namespace

// Oriented binarisation: the mean along the direction with its rounding and
// clipping, and background cells.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/enhance/kv_oriented_binarise.h"

namespace {

struct Result {
    std::vector<uint8_t> above, below;
};

Result binarise(const std::vector<int8_t>& image, uint32_t rows, uint32_t cols, uint8_t angle, uint8_t length,
                std::vector<uint8_t> mask = {1}, uint32_t mask_rows = 1, uint32_t mask_cols = 1,
                uint32_t cell = 64)
{
    const std::vector<uint8_t> angles(image.size(), angle), lengths(image.size(), length);
    Result r{std::vector<uint8_t>(image.size(), 7), std::vector<uint8_t>(image.size(), 7)};
    EXPECT_EQ(kv_raster_oriented_average(image.data(), rows, cols, angles.data(), lengths.data(), mask.data(),
                                         mask_rows, mask_cols, cell, r.above.data(), r.below.data()),
              KV_OK);
    // Without background every pixel is in exactly one map.
    for (size_t i = 0; i < image.size() && mask == std::vector<uint8_t>{1}; ++i)
        EXPECT_EQ(r.above[i] + r.below[i], 1) << i;
    return r;
}

TEST(OrientedBinarise, MeanAlongTheDirection)
{
    struct Case {
        const char* what;
        std::vector<int8_t> image;
        uint32_t rows, cols;
        uint8_t angle, length;
        std::vector<uint8_t> above;
    } cases[] = {
        // Along the row, one pixel either side (length 2 or 3: L = 1); the
        // ends average over the two pixels inside.
        {"row", {-10, 0, 10, 20, 30}, 1, 5, 0, 3, {0, 1, 1, 1, 1}},
        {"row, valley in the middle", {50, -60, 40, 40}, 1, 4, 0, 2, {1, 0, 1, 1}},
        // -5 / 2 truncates to -2, so -3 lies below its mean.
        {"truncation", {-3, -2}, 1, 2, 0, 2, {0, 1}},
        // Along the column: the row neighbours do not count.
        {"column", {-100, 100, 0, 0}, 2, 2, 64, 2, {0, 1, 1, 0}},
        // Length 0 or 1: the pixel alone.
        {"pixel alone", {-100, 100, -5}, 1, 3, 0, 1, {1, 1, 1}},
        // Half a quarter turn: t = +1 rounds (0.7, 0.7) down to (0, 0), the
        // pixel itself again, t = -1 to (-1, -1). At (1, 1): (-90 + 0 + 0) / 3.
        {"diagonal", {-90, 100, 100, 0}, 2, 2, 32, 2, {1, 1, 1, 1}},
        {"diagonal below", {90, 100, 100, 0}, 2, 2, 32, 2, {1, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        const Result r = binarise(c.image, c.rows, c.cols, c.angle, c.length);
        EXPECT_EQ(r.above, c.above) << c.what;
    }
}

TEST(OrientedBinarise, BackgroundCellsAreSetInBothMaps)
{
    // 5 x 5 pixels, cells of 2: a 3 x 3 mask whose last row and column
    // cover only one pixel line.
    std::vector<int8_t> image(25);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = int8_t(i % 2 ? 40 : -40);
    const std::vector<uint8_t> mask = {1, 1, 0, 1, 0, 1, 1, 1, 1};
    const Result r = binarise(image, 5, 5, 0, 2, mask, 3, 3, 2);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            const bool background = mask[(y / 2) * 3 + x / 2] == 0;
            const size_t i = y * 5 + x;
            if (background) {
                EXPECT_EQ(r.above[i], 1) << y << "," << x;
            }
            EXPECT_EQ(r.below[i], background ? 1 : (image[i] < 0 ? 1 : 0)) << y << "," << x;
        }
}

TEST(OrientedBinarise, RefusesMissingMaps)
{
    const std::vector<int8_t> image(4);
    const std::vector<uint8_t> maps(4), mask(1, 1);
    std::vector<uint8_t> a(4), b(4);
    EXPECT_EQ(kv_raster_oriented_average(image.data(), 2, 2, maps.data(), maps.data(), mask.data(), 1, 1, 2,
                                         a.data(), nullptr),
              KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_raster_oriented_average(image.data(), 2, 2, maps.data(), maps.data(), mask.data(), 1, 1, 0,
                                         a.data(), b.data()),
              KV_ERR_BAD_ARGUMENT);
}

}  // namespace

// Typed arrays and the one-line raster helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "image/kv_array.h"
#include "image/kv_raster_util.h"

namespace {

// Lets unique_ptr hand each array back to kv_array_free, so it is released even when an ASSERT
// ends the test early.
struct ArrayDeleter {
    void operator()(kv_array* a) const { kv_array_free(a); }
};
using ArrayPtr = std::unique_ptr<kv_array, ArrayDeleter>;

// Without an explicit stride each row is packed: stride = 3 columns * 4 bytes = 12, and element
// (1, 2) sits 1 * 12 + 2 * 4 = 20 bytes into data.
TEST(Array, CreateLaysOutRowsByStride)
{
    ArrayPtr a(kv_array_create(2, 3, 4));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->rows, 2u);
    EXPECT_EQ(a->cols, 3u);
    EXPECT_EQ(a->elem_size, 4u);
    EXPECT_EQ(a->stride, 12u);
    EXPECT_EQ(kv_array_offset(a.get(), 1, 2), 20u);
    EXPECT_EQ(kv_array_element(a.get(), 1, 2), a->data + 20);
    // The elements live in the same block, right behind the header.
    EXPECT_GT(a->data, reinterpret_cast<uint8_t*>(a.get()));
    // data must start after the header and at most 64 bytes past it.
    EXPECT_LE(a->data, reinterpret_cast<uint8_t*>(a.get()) + 64);
    // A non-zero pattern over all 2 * 12 bytes, so the loop below passes only if kv_array_clear
    // writes each of them.
    std::memset(a->data, 0xAB, 24);
    kv_array_clear(a.get());
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(a->data[i], 0) << i;
}

// Rows of 2 * 2 = 4 bytes with a stride of 7 put element (2, 1) at 2 * 7 + 1 * 2 = 16; the clear
// must zero all 3 * 7 = 21 bytes, each row's 3 padding bytes included.
TEST(Array, StridedKeepsPaddingOutOfElements)
{
    ArrayPtr a(kv_array_create_strided(3, 2, 2, 7));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->stride, 7u);
    EXPECT_EQ(kv_array_offset(a.get(), 2, 1), 16u);
    std::memset(a->data, 0x55, 21);
    kv_array_clear(a.get());
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(a->data[i], 0) << i;
}

// A shape is refused when a dimension or stride is negative, the stride is shorter than cols *
// elem (11 < 12), or an area passes 32 bits (65536 * 65536 = 2^32, INT32_MAX * 4); zero rows still
// gives an array.
TEST(Array, RefusesImpossibleShapes)
{
    struct Case {
        int32_t rows, cols, elem, stride;
        bool strided;
        bool valid;
    };
    const Case
        cases
            [] =
                {
                    {0, 5, 1, 0, false, true},   // empty but valid
                    {2, 3, 4, 12, true, true},   // stride exactly one row
                    {2, 3, 4, 11, true, false},  // stride shorter than a row
                    {-1, 3, 4, 0, false, false},        {2, -3, 4, 0, false, false},
                    {2, 3, -4, 0, false, false},        {2, 3, 4, -12, true, false},
                    {2, 0, 4, -1, true, false},          // negative stride, even with no columns
                    {65536, 65536, 1, 0, false, false},  // element area beyond 32 bits
                    {2, INT32_MAX, 4, 0, false, false},  // row size beyond 32 bits
                };
    for (const Case& c : cases) {
        ArrayPtr a(c.strided ? kv_array_create_strided(c.rows, c.cols, c.elem, c.stride)
                             : kv_array_create(c.rows, c.cols, c.elem));
        EXPECT_EQ(a != nullptr, c.valid)
            << c.rows << "x" << c.cols << "x" << c.elem << " stride " << c.stride;
    }
    kv_array_free(nullptr);
}

TEST(RasterUtil, DivRoundHalvesAwayFromZero)
{
    struct Case {
        int32_t a, b, expected;
    };
    const Case cases[] = {
        {7, 2, 4},
        {-7, 2, -4},
        {5, -2, -3},
        {-5, -2, 3},
        {6, 4, 2},
        {5, 4, 1},
        {-6, 4, -2},
        {0, 3, 0},
        {0, -3, 0},
        {1, 3, 0},
        {2, 3, 1},
        {-2, 3, -1},
        {INT32_MAX, 2, 1073741824},
        {INT32_MIN, 2, -1073741824},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv_div_round(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(RasterUtil, ClampAndProgression)
{
    EXPECT_EQ(kv_clamp_u8(-1), 0);
    EXPECT_EQ(kv_clamp_u8(INT32_MIN), 0);
    EXPECT_EQ(kv_clamp_u8(0), 0);
    EXPECT_EQ(kv_clamp_u8(200), 200);
    EXPECT_EQ(kv_clamp_u8(255), 255);
    EXPECT_EQ(kv_clamp_u8(256), 255);

    // The 9s show which slots get written; from 0xFFFFFFFE with step 1 the unsigned sum passes
    // 0xFFFFFFFF and wraps to 0.
    uint32_t out[4] = {9, 9, 9, 9};
    kv_fill_progression_u32(0xFFFFFFFEu, 3, 1, out);
    EXPECT_EQ(out[0], 0xFFFFFFFEu);
    EXPECT_EQ(out[1], 0xFFFFFFFFu);
    EXPECT_EQ(out[2], 0u);  // wraps
    EXPECT_EQ(out[3], 9u);  // nothing past n
}

TEST(RasterUtil, GroupMaxCoversTheLastPartialGroup)
{
    // Groups of 3: {1, 5, 2} becomes 5, {7, 0, 0} becomes 7, and the trailing {3} is a group of
    // its own.
    uint8_t bytes[] = {1, 5, 2, 7, 0, 0, 3};
    kv_bytes_group_max(bytes, 7, 3);
    const uint8_t expected[] = {5, 5, 5, 7, 7, 7, 3};
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 7), std::vector<uint8_t>(expected, expected + 7));

    uint8_t untouched[] = {4, 1, 9};
    // A group size of 0 or below leaves the bytes alone; a size of 10 takes all 3 bytes as one
    // group with maximum 9.
    kv_bytes_group_max(untouched, 3, 0);
    kv_bytes_group_max(untouched, 3, -2);
    EXPECT_EQ(untouched[1], 1);
    kv_bytes_group_max(untouched, 3, 10);
    EXPECT_EQ(std::vector<uint8_t>(untouched, untouched + 3), std::vector<uint8_t>({9, 9, 9}));
}

TEST(RasterUtil, LabelRootCompressesTheWholePath)
{
    uint8_t parent[256];
    for (int i = 0; i < 256; ++i)
        parent[i] = uint8_t(i);
    // 9 -> 7 -> 4 -> 2 (root); 5 -> 4.
    parent[9] = 7;
    parent[7] = 4;
    parent[4] = 2;
    parent[5] = 4;
    // Finding the root from 9 repoints each node on the path 9, 7, 4 straight at root 2; 5 points
    // into the path but is not on it, so it keeps parent 4.
    EXPECT_EQ(kv_label_find_root(9, parent), 2);
    EXPECT_EQ(parent[9], 2);
    EXPECT_EQ(parent[7], 2);
    EXPECT_EQ(parent[4], 2);
    EXPECT_EQ(parent[5], 4);  // not on the path
    EXPECT_EQ(kv_label_find_root(2, parent), 2);
}

TEST(RasterUtil, MasksAndPixelWrites)
{
    const uint8_t raster[6] = {0, 3, 0, 7, 3, 1};
    uint8_t out[6];
    // logical_not writes 1 for zero bytes and 0 for the rest; mask_not_value writes 1 where a byte
    // differs from 3.
    kv_raster_logical_not(raster, 2, 3, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>({1, 0, 1, 0, 0, 0}));
    kv_raster_mask_not_value(raster, 3, 2, 3, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>({1, 0, 1, 1, 0, 1}));

    uint8_t pixels[6] = {};
    // In a 2 x 3 raster, row 1 column 2 is byte 1 * 3 + 2 = 5; row 2 and column 3 are out of range
    // and write nothing.
    kv_raster_set_pixel(pixels, 2, 3, 1, 2, 9);
    kv_raster_set_pixel(pixels, 2, 3, 2, 0, 8);  // row outside
    kv_raster_set_pixel(pixels, 2, 3, 0, 3, 8);  // column outside
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 6), std::vector<uint8_t>({0, 0, 0, 0, 0, 9}));
}

TEST(RasterUtil, FreeCallbacksAcceptNothing)
{
    EXPECT_EQ(kv_free_if_set(nullptr), 0);
    EXPECT_EQ(kv_free_if_set(std::malloc(8)), 0);
    kv_mt_writer_free(nullptr);
    kv_mt_writer_free(std::malloc(8));
    kv_attachment_free(nullptr);
    kv_attachment_free(std::malloc(8));
}

}  // namespace

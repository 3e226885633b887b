#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fplib/image/filter_test_util.h"
#include "image/orient/kv_orient_blocks.h"
#include "image/orient/kv_orient_coherence_map.h"

using namespace filter_test;

namespace {
using Bytes = std::vector<uint8_t>;

// Columns 0..4 at 0, column 5 at 16, the rest at 32: only column 5 has a
// strong gradient (gx = 16, gy = 0) on every inner row.
Bytes ramp(uint32_t rows, uint32_t cols, uint32_t at = 5)
{
    Bytes b(std::size_t(rows) * cols);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x)
            b[std::size_t(y) * cols + x] = x < at ? 0 : x == at ? 16 : 32;
    return b;
}

// Stripes of 3 pixels at 40 and 3 at 200, vertical or horizontal.
Bytes stripes(uint32_t rows, uint32_t cols, bool vertical)
{
    Bytes b(std::size_t(rows) * cols);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x)
            b[std::size_t(y) * cols + x] = ((vertical ? x : y) / 3) % 2 ? 200 : 40;
    return b;
}

struct Tensor {
    std::vector<int32_t> sxy, sxx, syy;
    std::vector<int16_t> count;
    explicit Tensor(std::size_t blocks) : sxy(blocks, 7), sxx(blocks, 7), syy(blocks, 7), count(blocks, 7) {}
};

kv_status tensor(const Bytes& image, uint32_t rows, uint32_t cols, const uint8_t* mask, uint32_t brows,
                 uint32_t bcols, uint32_t block, int32_t smoothing, Tensor& t, kv_alloc_fn alloc = nullptr)
{
    return kv_orient_block_tensor(image.data(), rows, cols, mask, brows, bcols, block, t.sxy.data(),
                                  t.sxx.data(), t.syy.data(), t.count.data(), smoothing, alloc);
}
}  // namespace

TEST(OrientBlocks, FlatImageHasNoGradientsAndNoCoherence)
{
    const Bytes flat(36 * 48, 128);
    Tensor t(12);
    ASSERT_EQ(tensor(flat, 36, 48, nullptr, 3, 4, 12, 1, t), KV_OK);
    EXPECT_EQ(t.count, std::vector<int16_t>(12, 0));
    EXPECT_EQ(t.sxx, std::vector<int32_t>(12, 0));
    EXPECT_EQ(t.sxy, std::vector<int32_t>(12, 0));
    Bytes coherence(12, 9);
    ASSERT_EQ(kv_orient_block_coherence(flat.data(), 36, 48, coherence.data(), nullptr, 3, 4, 12, 1), KV_OK);
    EXPECT_EQ(coherence, Bytes(12, 0));
}

TEST(OrientBlocks, StripesAreFullyCoherent)
{
    for (const bool vertical : {true, false}) {
        const Bytes image = stripes(48, 60, vertical);
        Bytes coherence(20, 9);
        ASSERT_EQ(kv_orient_block_coherence(image.data(), 48, 60, coherence.data(), nullptr, 4, 5, 12, 1),
                  KV_OK);
        EXPECT_EQ(coherence, Bytes(20, 255)) << (vertical ? "vertical" : "horizontal");
        Tensor t(20);
        ASSERT_EQ(tensor(image, 48, 60, nullptr, 4, 5, 12, 0, t), KV_OK);
        EXPECT_EQ(vertical ? t.syy : t.sxx, std::vector<int32_t>(20, 0));
        EXPECT_EQ(t.sxy, std::vector<int32_t>(20, 0));
    }
}

TEST(OrientBlocks, StrongGradientCountAndFivePercentRule)
{
    // Blocks of 12 need more than floor(144 * 5 / 100) = 7 strong pixels. A
    // grid reaching past the image leaves the missing rows out: 9 rows give
    // 7 inner rows with a strong pixel, 10 rows give 8. A one-block map is
    // not changed by the final mean.
    struct Case {
        uint32_t rows;
        int16_t count;
        uint8_t coherence;
    };
    for (const Case& c : {Case{9, 7, 0}, Case{10, 8, 255}, Case{12, 10, 255}}) {
        const Bytes image = ramp(c.rows, 12);
        Tensor t(1);
        ASSERT_EQ(tensor(image, c.rows, 12, nullptr, 1, 1, 12, 0, t), KV_OK);
        EXPECT_EQ(t.count[0], c.count);
        EXPECT_EQ(t.sxx[0], 256);
        EXPECT_EQ(t.syy[0], 0);
        uint8_t coherence = 9;
        ASSERT_EQ(kv_orient_block_coherence(image.data(), c.rows, 12, &coherence, nullptr, 1, 1, 12, 0),
                  KV_OK);
        EXPECT_EQ(coherence, c.coherence) << c.rows;
    }
    // Only a flag of exactly 1 smooths first; the smoothed ramp has no strong
    // gradient left.
    const Bytes image = ramp(12, 12);
    for (const int32_t flag : {0, 1, 2}) {
        Tensor t(1);
        ASSERT_EQ(tensor(image, 12, 12, nullptr, 1, 1, 12, flag, t), KV_OK);
        EXPECT_EQ(t.count[0], flag == 1 ? 0 : 10) << flag;
    }
}

TEST(OrientBlocks, MaskShrinksWindowsTowardBackground)
{
    // One strong column at the last column of block 0 (column 11) or of the
    // last block of the grid (column 23).
    struct Case {
        uint32_t column;
        Bytes mask;
        int16_t count0, count1;
    };
    const Case cases[] = {
        {11, {1, 1}, 10, 0}, {11, {1, 0}, 0, 0},  // right neighbour background: column 11 leaves block 0
        {12, {0, 1}, 0, 0},  // column 12: first of block 1, whose left neighbour is background
        {12, {1, 1}, 0, 10}, {23, {0, 1}, 0, 10},  // right edge of the grid: nothing outside it is background
    };
    for (const Case& c : cases) {
        const Bytes image = ramp(12, 36, c.column);
        Tensor t(2);
        ASSERT_EQ(tensor(image, 12, 36, c.mask.data(), 1, 2, 12, 0, t), KV_OK);
        EXPECT_EQ(t.count[0], c.count0) << c.column << " " << int(c.mask[0]) << int(c.mask[1]);
        EXPECT_EQ(t.count[1], c.count1) << c.column << " " << int(c.mask[0]) << int(c.mask[1]);
    }
    // Rows: a background block below takes the last row of the window.
    const Bytes image = ramp(24, 12);
    Tensor t(2);
    const Bytes mask = {1, 0};
    ASSERT_EQ(tensor(image, 24, 12, mask.data(), 2, 1, 12, 0, t), KV_OK);
    EXPECT_EQ(t.count[0], 10);  // rows 1..10 of the 11 inner rows 1..11
    EXPECT_EQ(t.count[1], 11);  // rows 12..22: the block above is foreground
}

TEST(OrientBlocks, TensorCoherenceArithmetic)
{
    struct Case {
        int32_t sxy, sxx, syy;
        uint8_t coherence;
    };
    const Case cases[] = {
        {0, 0, 0, 0},        // no energy
        {0, 256, 0, 255},    // all gradients parallel
        {0, 100, 100, 0},    // no common direction
        {0, 300, 100, 127},  // r = 200
        {50, 100, 100, 127},
        {-50, 100, 100, 127},
        {1, 4, 1, 204},  // r = rounded sqrt(13) = 4, not 3
        // Truncated means can claim more than full agreement: r = 12 over an
        // energy of 11 is held at 255 instead of wrapping to 22.
        {5, 2, 9, 255},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv_orient_tensor_coherence(c.sxy, c.sxx, c.syy), c.coherence)
            << c.sxy << " " << c.sxx << " " << c.syy;
}

TEST(OrientBlocks, OutOfMemory)
{
    const Bytes image = stripes(24, 24, true);
    Bytes coherence(4);
    for (int which = 1;; ++which) {
        fail_allocation(which);
        const kv_status st = kv_orient_block_coherence(image.data(), 24, 24, coherence.data(), nullptr, 2, 2,
                                                       12, 1, failing_alloc);
        if (st == KV_OK) {
            EXPECT_GT(which, 6);  // coherence's four, tensor's three, the filters' rows
            break;
        }
        EXPECT_EQ(st, KV_ERR_NO_MEMORY) << which;
    }
}

TEST(OrientBlocks, FastTensorMatchesThePlainForm)
{
    std::mt19937 rng(4949);
    auto pick = [&](uint32_t lo, uint32_t hi) { return lo + rng() % (hi - lo + 1); };
    for (int round = 0; round < 700; ++round) {
        // Sizes from empty and one-row images up to several bands of rows;
        // grids short of the image and reaching past it; blocks from 0 up.
        const uint32_t rows = round % 10 == 0 ? pick(0, 3) : pick(1, 260);
        const uint32_t cols = round % 10 == 1 ? pick(0, 3) : pick(1, 90);
        const uint32_t block = round % 25 == 0 ? 0 : pick(1, 40);
        const uint32_t fit_r = block ? (rows + block - 1) / block : pick(0, 4);
        const uint32_t fit_c = block ? (cols + block - 1) / block : pick(0, 4);
        const uint32_t brows = pick(0, 3) == 0 ? pick(0, fit_r + 3) : fit_r;
        const uint32_t bcols = pick(0, 3) == 0 ? pick(0, fit_c + 3) : fit_c;
        Bytes image(std::size_t(rows) * cols);
        const uint32_t kind = pick(0, 2);
        const uint32_t period = pick(2, 9);
        for (std::size_t p = 0; p < image.size(); ++p) {
            const uint32_t y = uint32_t(p / cols), x = uint32_t(p % cols);
            image[p] = kind == 0 ? uint8_t(rng())
                       : kind == 1 ? uint8_t(((x + y * (period & 1)) / period) % 2 ? 220 : 20)
                                   : uint8_t(128 + int(rng() % 41) - 20 + ((x / period) % 2 ? 30 : -30));
        }
        Bytes mask(std::size_t(brows) * bcols);
        for (uint8_t& m : mask)
            m = uint8_t(rng() % 3 ? 1 : 0);
        const uint8_t* mask_ptr = pick(0, 1) ? mask.data() : nullptr;
        const int32_t smoothing = int32_t(pick(0, 2));
        const std::size_t blocks = std::size_t(brows) * bcols;
        Tensor fast(blocks + 1), plain(blocks + 1);
        const kv_status sf = tensor(image, rows, cols, mask_ptr, brows, bcols, block, smoothing, fast);
        const kv_status sp = kv_orient_block_tensor_plain(image.data(), rows, cols, mask_ptr, brows, bcols, block,
                                                          plain.sxy.data(), plain.sxx.data(), plain.syy.data(),
                                                          plain.count.data(), smoothing);
        const std::string what = "round " + std::to_string(round);
        ASSERT_EQ(sf, sp) << what;
        ASSERT_EQ(fast.sxy, plain.sxy) << what;
        ASSERT_EQ(fast.sxx, plain.sxx) << what;
        ASSERT_EQ(fast.syy, plain.syy) << what;
        ASSERT_EQ(fast.count, plain.count) << what;
    }
}

TEST(OrientCoherenceMap, AlignedCancellingAndMixedNeighbourhoods)
{
    // Codes all 0: every neighbourhood agrees, the map is 0.
    Bytes map(20, 9);
    ASSERT_EQ(kv_orient_to_vectors(Bytes(20, 0).data(), 4, 5, map.data()), KV_OK);
    EXPECT_EQ(map, Bytes(20, 0));
    // So do codes all 32 (a quarter of the half turn, exactly (0, 1)).
    ASSERT_EQ(kv_orient_to_vectors(Bytes(20, 32).data(), 4, 5, map.data()), KV_OK);
    EXPECT_EQ(map, Bytes(20, 0));

    // First row at 64 (opposite doubled vectors), the rest at 0. Centre: six
    // against three, Sc = 12288, m = 96, q = 85, 171. Top middle: three
    // against three cancel (q = 0): 255. Sides: four against two, m = 64,
    // q = 85. Bottom middle agrees: 0. Corners: means of their neighbours.
    const Bytes codes = {64, 64, 64, 0, 0, 0, 0, 0, 0};
    Bytes small(9, 9);
    ASSERT_EQ(kv_orient_to_vectors(codes.data(), 3, 3, small.data()), KV_OK);
    EXPECT_EQ(small, (Bytes{213, 255, 213, 171, 171, 171, 85, 0, 85}));

    EXPECT_EQ(kv_orient_to_vectors(codes.data(), 1, 9, small.data()), KV_ERR_RANGE);
    fail_allocation(2);
    EXPECT_EQ(kv_orient_to_vectors(codes.data(), 3, 3, small.data(), failing_alloc), KV_ERR_NO_MEMORY);
}

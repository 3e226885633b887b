// The cell grid, its type-77 encoder and the bounded decoder.
#include <gtest/gtest.h>

#include <cstring>

#include "extract/cellgrid/kv_cell_grid.h"
#include "fplib/extract/cellgrid/cell_grids.h"

namespace {

using namespace cell_test;

// Reads `bits` bits at bit position pos of the stream behind the header.
uint32_t stream_bits(const Bytes& body, uint32_t pos, uint32_t bits)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < bits; ++i, ++pos)
        v = (v << 1) | ((body[KV_CELL_GRID_HEADER_BYTES + pos / 8] >> (7 - pos % 8)) & 1u);
    return v;
}

TEST(CellGrid, CreateFillsTheHeaderWithEachOffsetInItsField)
{
    GridPtr g(kv_cell_grid_create(3, 5, -1, 2), &kv_cell_grid_free);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->magic, 0x5BDB);
    EXPECT_EQ(g->version, 1);
    EXPECT_EQ(g->cell_size, 0);
    EXPECT_EQ(g->rows, 3);
    EXPECT_EQ(g->columns, 5);
    EXPECT_EQ(g->column_offset, -1);
    EXPECT_EQ(g->row_offset, 2);
    EXPECT_EQ(g->features, 6);
    for (uint32_t i = 0; i < 3 * 5 * KV_CELL_BYTES; ++i)
        ASSERT_EQ(g->cells[i], 0);
    kv_cell_grid_free(nullptr);
}

TEST(CellGridEncoder, GridWithoutValidCellsHoldsHeadersAndTrailerOnly)
{
    struct Case {
        uint8_t side;
        uint32_t size;
    };
    for (const Case& k : {Case{25, 109}, Case{51, 356}}) {
        GridPtr g = make_grid(k.side, k.side, [](int, int) { return Cell{9, 9, 9, 200, 9, 9, 0}; });
        const Bytes body = encode(g.get());
        ASSERT_EQ(body.size(), k.size) << int(k.side);
        const uint8_t header[] = {0x5B, 0xDB, 0x01, 0x04, k.side, k.side, 0x00, 0x00, 0x06};
        EXPECT_EQ(std::memcmp(body.data(), header, 9), 0);
        const uint32_t cells = uint32_t(k.side) * k.side;
        const uint32_t groups[] = {1, 1, 1, 2, 3, 3};
        for (uint32_t f = 0; f < 6; ++f) {
            const uint32_t at = cells + 23 * f;
            EXPECT_EQ(stream_bits(body, at, 4), 1u);
            EXPECT_EQ(stream_bits(body, at + 4, 3), groups[f]);
            EXPECT_EQ(stream_bits(body, at + 7, 8), 0u);
            EXPECT_EQ(stream_bits(body, at + 15, 8), 255u);
        }
        for (uint32_t i = 0; i < cells; ++i)
            ASSERT_EQ(stream_bits(body, i, 1), 0u);
        for (size_t i = 9 + (cells + 6 * 23) / 8 + 1; i < body.size(); ++i)
            ASSERT_EQ(body[i], 0);
        // Back again: no valid cell, every feature byte 0.
        GridPtr back = decode(body);
        ASSERT_TRUE(back);
        for (uint32_t i = 0; i < cells * KV_CELL_BYTES; ++i)
            ASSERT_EQ(back->cells[i], 0);
    }
}

TEST(CellGridEncoder, NarrowRangesAndConstantFeatures)
{
    // Frequencies 10, 11 and 12 span 2: one bit, decoded to 10 or 12 only.
    // Orientation is constant: still one (zero) bit per cell.
    GridPtr g = make_grid(
        2, 3, [](int r, int c) { return Cell{77, uint8_t(10 + (r * 3 + c) % 3), 50, 60, 70, 80, 1}; });
    const Bytes body = encode(g.get());
    const uint32_t cells = 6;
    // Feature 0: 1 bit, minimum = maximum = 77, six zero bits.
    EXPECT_EQ(stream_bits(body, cells, 4), 1u);
    EXPECT_EQ(stream_bits(body, cells + 7, 8), 77u);
    EXPECT_EQ(stream_bits(body, cells + 15, 8), 77u);
    EXPECT_EQ(stream_bits(body, cells + 23, 6), 0u);
    // Feature 1: 1 bit over 10..12.
    const uint32_t f1 = cells + 23 + 6;
    EXPECT_EQ(stream_bits(body, f1, 4), 1u);
    EXPECT_EQ(stream_bits(body, f1 + 7, 8), 10u);
    EXPECT_EQ(stream_bits(body, f1 + 15, 8), 12u);

    GridPtr back = decode(body);
    ASSERT_TRUE(back);
    const uint8_t expected_frequency[] = {10, 12, 12, 10, 12, 12};
    for (uint32_t i = 0; i < cells; ++i) {
        EXPECT_EQ(back->cells[i * KV_CELL_BYTES + KV_CELL_ORIENTATION], 77);
        EXPECT_EQ(back->cells[i * KV_CELL_BYTES + KV_CELL_FREQUENCY], expected_frequency[i]) << i;
        EXPECT_EQ(back->cells[i * KV_CELL_BYTES + KV_CELL_VALID], 1);
    }
}

TEST(CellGridEncoder, RoundTripKeepsHeaderValidityAndGroupMeans)
{
    GridPtr g = make_grid(7, 8, [](int r, int c) {
        Cell v = textured(r, c);
        v.valid = (r + c) % 5 != 0;
        return v;
    });
    g->row_offset = -1;
    g->column_offset = 1;
    const Bytes body = encode(g.get());
    GridPtr back = decode(body);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->cell_size, 4);
    EXPECT_EQ(back->rows, 7);
    EXPECT_EQ(back->columns, 8);
    EXPECT_EQ(back->row_offset, -1);
    EXPECT_EQ(back->column_offset, 1);
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 8; ++c) {
            const uint8_t* a = kv_cell_grid_cell(g.get(), r, c);
            const uint8_t* b = kv_cell_grid_cell(back.get(), r, c);
            ASSERT_EQ(a[KV_CELL_VALID], b[KV_CELL_VALID]);
            if (!a[KV_CELL_VALID])
                continue;
            // Groups of one cell with 8 bits over a range below 256 come
            // back within one step of the quantiser.
            EXPECT_NEAR(a[KV_CELL_ORIENTATION], b[KV_CELL_ORIENTATION], 1);
            EXPECT_NEAR(a[KV_CELL_FREQUENCY], b[KV_CELL_FREQUENCY], 1);
        }
    // Groups of 3: every cell of the first group, valid or not, holds the
    // rounded mean of the group's valid contrast values.
    uint32_t sum = 0, n = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (kv_cell_grid_cell(g.get(), r, c)[KV_CELL_VALID]) {
                sum += kv_cell_grid_cell(g.get(), r, c)[KV_CELL_CONTRAST];
                ++n;
            }
    const int mean = int((sum + n / 2) / n);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(kv_cell_grid_cell(back.get(), r, c)[KV_CELL_CONTRAST], mean, 3);
}

TEST(CellGridEncoder, RefusesWhatItCannotWrite)
{
    uint8_t* bytes = reinterpret_cast<uint8_t*>(1);
    uint16_t size = 7;
    // 255 x 255 cells of spread values need far more than 65535 bytes.
    GridPtr big = make_grid(255, 255, [](int r, int c) { return textured(r, c); });
    EXPECT_EQ(kv_minutiae_extract_stage2(big.get(), &bytes, &size, nullptr), KV_ERR_RANGE);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(size, 0);

    GridPtr g = make_grid(3, 3, textured);
    kv_cell_grid_params p;
    kv_minutiae_params_default(&p);
    p.group_size[2] = 8;  // masked to 3 bits: 0
    EXPECT_EQ(kv_minutiae_extract_stage2(g.get(), &bytes, &size, &p), KV_ERR_RANGE);
    kv_minutiae_params_default(&p);
    p.max_bits[4] = 0;
    EXPECT_EQ(kv_minutiae_extract_stage2(g.get(), &bytes, &size, &p), KV_ERR_RANGE);
    EXPECT_EQ(kv_minutiae_extract_stage2(nullptr, &bytes, &size, nullptr), KV_ERR_BAD_ARGUMENT);
}

TEST(CellGridDecoder, RefusesMalformedBodiesAndLeavesTheOutputAlone)
{
    GridPtr g = make_grid(4, 5, textured);
    const Bytes good = encode(g.get());
    ASSERT_TRUE(decode(good));

    auto refused = [](Bytes body) {
        kv_cell_grid* out = reinterpret_cast<kv_cell_grid*>(8);
        const kv_status s = kv_minutiae_match_stage2(body.data(), uint32_t(body.size()), &out);
        EXPECT_EQ(out, reinterpret_cast<kv_cell_grid*>(8));
        return s;
    };
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    };
    const Case cases[] = {
        {"magic", 1, 0xDA},
        {"magic high", 0, 0x5A},
        {"version", 2, 2},
        {"features", 8, 5},
    };
    for (const Case& k : cases) {
        Bytes b = good;
        b[k.at] = k.value;
        EXPECT_EQ(refused(b), KV_ERR_MALFORMED) << k.what;
    }
    // Every cut that reaches into the valid bits or the feature data.
    const uint32_t data_bits = 20 + 6 * 23;
    for (size_t n = 1; n < 9 + data_bits / 8; ++n)
        EXPECT_EQ(refused(Bytes(good.begin(), good.begin() + long(n))), KV_ERR_MALFORMED) << n;

    // Group size 0, and bit count 0 with a range (first feature header).
    Bytes zero_group = good;
    // Valid bits take 20 bits: the first feature header starts at bit 20
    // (byte 11, bit 4): 4 bits b, then 3 bits g at bits 24..26 (byte 12).
    zero_group[9 + 3] &= 0x1F;
    EXPECT_EQ(refused(zero_group), KV_ERR_MALFORMED);
    Bytes zero_bits = good;
    zero_bits[9 + 2] &= 0xF0;
    EXPECT_EQ(refused(zero_bits), KV_ERR_MALFORMED);

    kv_cell_grid* out = nullptr;
    EXPECT_EQ(kv_minutiae_match_stage2(nullptr, 9, &out), KV_ERR_BAD_ARGUMENT);
}

}  // namespace

// The cell grid, its type-77 encoder and the bounded decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "extract/cellgrid/kv_cell_grid.h"
#include "fplib/extract/cellgrid/cell_grids.h"

namespace {

using namespace cell_test;

// Reads `bits` bits at bit position pos of the stream behind the header.
uint32_t stream_bits(const Bytes& body, uint32_t pos, uint32_t bits)
{
    // Bits are read most significant first within each byte, with pos counted from the first byte
    // after the header.
    uint32_t v = 0;
    for (uint32_t i = 0; i < bits; ++i, ++pos)
        v = (v << 1) | ((body[KV_CELL_GRID_HEADER_BYTES + pos / 8] >> (7 - pos % 8)) & 1u);
    return v;
}

// The arguments run rows, columns, column offset, row offset: -1 lands in column_offset and 2 in
// row_offset.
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
    // Freeing a null grid is accepted.
    kv_cell_grid_free(nullptr);
}

// A 25 x 25 grid has 625 validity bits plus six feature headers of 23 bits, 763 bits; (763 + 39) /
// 8 = 100 bytes after the 9-byte header gives 109. A 51 x 51 grid gives 2739 bits, 347 bytes, 356
// in all.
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
        // The header holds cell size 4 from make_grid, both sides, two zero offsets and 6
        // features.
        const uint8_t header[] = {0x5B, 0xDB, 0x01, 0x04, k.side, k.side, 0x00, 0x00, 0x06};
        EXPECT_EQ(std::memcmp(body.data(), header, 9), 0);
        const uint32_t cells = uint32_t(k.side) * k.side;
        // The group size of each feature under the default parameters, as the encoder writes it.
        const uint32_t groups[] = {1, 1, 1, 2, 3, 3};
        for (uint32_t f = 0; f < 6; ++f) {
            // With no valid cell, no group is filled: each feature writes 1 bit, its group size,
            // and the empty bounds 256 and -1 masked to 0 and 255, with no values after them.
            const uint32_t at = cells + 23 * f;
            EXPECT_EQ(stream_bits(body, at, 4), 1u);
            EXPECT_EQ(stream_bits(body, at + 4, 3), groups[f]);
            EXPECT_EQ(stream_bits(body, at + 7, 8), 0u);
            EXPECT_EQ(stream_bits(body, at + 15, 8), 255u);
        }
        for (uint32_t i = 0; i < cells; ++i)
            ASSERT_EQ(stream_bits(body, i, 1), 0u);
        // Everything after the last byte that holds header or validity bits is zero padding.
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
    // Frequencies 10, 11 and 12 give a range of 2, and a range of 2 or less takes one bit. With
    // one step, (m - 10 + 1) / 2 sends 10 to 0 and 11 and 12 to 1; decoding gives 10 or 10 + 2 =
    // 12, so cell values 10, 11, 12, 10, 11, 12 come back as 10, 12, 12, 10, 12, 12.
    const Bytes body = encode(g.get());
    const uint32_t cells = 6;
    // Feature 0: 1 bit, minimum = maximum = 77, six zero bits.
    EXPECT_EQ(stream_bits(body, cells, 4), 1u);
    EXPECT_EQ(stream_bits(body, cells + 7, 8), 77u);
    EXPECT_EQ(stream_bits(body, cells + 15, 8), 77u);
    // Feature 0 has six groups of one cell, so its header is followed by six bits, all 0 because
    // the range is 0.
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
    // Every fifth diagonal of cells is left invalid, so groups of 3 hold mixes of valid and
    // invalid cells.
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
    // The encoder rounds each group mean as (sum + n / 2) / n; the tolerance of 3 covers the
    // further step of quantising that mean.
    const int mean = int((sum + n / 2) / n);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(kv_cell_grid_cell(back.get(), r, c)[KV_CELL_CONTRAST], mean, 3);
}

TEST(CellGridEncoder, RefusesWhatItCannotWrite)
{
    // Both outputs start at non-zero values, so the checks show that a refusal clears them.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(1);
    uint16_t size = 7;
    // 255 x 255 cells of spread values need far more than 65535 bytes.
    GridPtr big = make_grid(255, 255, [](int r, int c) { return textured(r, c); });
    EXPECT_EQ(kv_minutiae_extract_stage2(big.get(), &bytes, &size, nullptr), KV_ERR_RANGE);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(size, 0);

    GridPtr g = make_grid(3, 3, textured);
    // The parameters are reset to the defaults before each change, so each refusal comes from a
    // single field.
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

    // The output starts at a non-null value, which must be left as it is on a refusal.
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
    // Clearing the low nibble of byte 11 sets feature 0's bit count to 0 while its textured bounds
    // differ.
    zero_bits[9 + 2] &= 0xF0;
    EXPECT_EQ(refused(zero_bits), KV_ERR_MALFORMED);

    kv_cell_grid* out = nullptr;
    // A null body is a bad argument.
    EXPECT_EQ(kv_minutiae_match_stage2(nullptr, 9, &out), KV_ERR_BAD_ARGUMENT);
}

// The encoder as first written: group statistics recomputed for each pass
// with a division per cell, and bits written one at a time. The reference the
// encoder must match byte for byte.
kv_status plain_encode(const kv_cell_grid* grid, Bytes* body, const kv_cell_grid_params* params)
{
    if (!grid)
        return KV_ERR_BAD_ARGUMENT;
    // Only the low three bits of a group size count, so 8 becomes 0 and is refused; bit counts
    // must fit the 4-bit field as 1 to 15.
    for (uint32_t k = 0; k < KV_CELL_GRID_FEATURES; ++k)
        if ((params->group_size[k] & 7u) == 0 || params->max_bits[k] == 0 || params->max_bits[k] > 15)
            return KV_ERR_RANGE;
    const uint32_t cells = uint32_t(grid->rows) * grid->columns;
    // Both arrays get at least one entry, so an empty grid still has storage; there are never more
    // groups than cells, since every group size is at least 1.
    std::vector<int32_t> means(cells ? cells : 1);
    std::vector<uint32_t> counts(cells ? cells : 1);
    struct layout {
        uint32_t g, across, down;
        uint32_t count() const { return across * down; }
    };
    // Groups are counted by rounding up: 7 columns in groups of 3 give 3 groups across, the last
    // holding one column.
    auto layout_of = [&](uint32_t g) { return layout{g, (grid->columns + g - 1) / g, (grid->rows + g - 1) / g}; };
    // Holds one feature at a time: sums feature k over the valid cells of each group in row-major
    // group order, then rounds each mean; a group with no valid cell keeps count 0 and is skipped
    // everywhere after.
    auto group_stats = [&](uint32_t k, const layout& gl) {
        std::fill(means.begin(), means.end(), 0);
        std::fill(counts.begin(), counts.end(), 0u);
        for (uint32_t r = 0; r < grid->rows; ++r)
            for (uint32_t c = 0; c < grid->columns; ++c) {
                const uint8_t* cell = kv_cell_grid_cell(grid, r, c);
                if (!cell[KV_CELL_VALID])
                    continue;
                const uint32_t i = (r / gl.g) * gl.across + c / gl.g;
                ++counts[i];
                means[i] += cell[k];
            }
        for (uint32_t i = 0; i < gl.count(); ++i)
            if (counts[i])
                means[i] = (means[i] + int32_t(counts[i] / 2)) / int32_t(counts[i]);
    };
    struct code {
        uint32_t bits;
        int32_t lo, hi;
    } codes[KV_CELL_GRID_FEATURES];
    uint64_t nbits = cells;
    for (uint32_t k = 0; k < KV_CELL_GRID_FEATURES; ++k) {
        const layout gl = layout_of(params->group_size[k] & 7u);
        group_stats(k, gl);
        // The bounds start outside the byte range, so a feature with no filled group keeps 256 and
        // -1, which are written as 0 and 255.
        int32_t lo = 256, hi = -1;
        uint32_t filled = 0;
        for (uint32_t i = 0; i < gl.count(); ++i) {
            if (!counts[i])
                continue;
            lo = std::min(lo, means[i]);
            hi = std::max(hi, means[i]);
            ++filled;
        }
        // One bit for a range of 2 or less, otherwise the smallest b with 2^b at least the range:
        // a range of 3 takes 2 bits and 255 takes 8; max_bits then caps it.
        uint32_t b = 1;
        if (hi - lo > 2) {
            b = 2;
            while ((int32_t{1} << b) < hi - lo)
                ++b;
        }
        b = std::min<uint32_t>(b, params->max_bits[k]);
        codes[k] = {b, lo, hi};
        // Each feature costs a 23-bit header plus b bits per filled group.
        nbits += 4 + 3 + 8 + 8 + uint64_t{filled} * b;
    }
    // Adding 39 before dividing rounds the bits up to whole bytes and leaves 32 bits more, four
    // zero bytes, behind the stream.
    const uint64_t total = KV_CELL_GRID_HEADER_BYTES + (nbits + 39) / 8;
    // The total must fit the 16-bit size the encoder hands back.
    if (total > 65535)
        return KV_ERR_RANGE;
    Bytes out(total, 0);
    // The magic goes high byte first; each offset is stored as its two's-complement byte, the row
    // offset before the column offset.
    out[0] = 0x5B;
    out[1] = 0xDB;
    out[2] = grid->version;
    out[3] = grid->cell_size;
    out[4] = grid->rows;
    out[5] = grid->columns;
    out[6] = uint8_t(grid->row_offset);
    out[7] = uint8_t(grid->column_offset);
    out[8] = grid->features;
    uint64_t pos = 0;
    // Writes value most significant bit first by OR-ing into the zeroed buffer, so only set bits
    // need writing.
    auto put = [&](uint32_t value, uint32_t count) {
        for (uint32_t i = count; i-- > 0; ++pos)
            if ((value >> i) & 1u)
                out[KV_CELL_GRID_HEADER_BYTES + pos / 8] |= uint8_t(0x80u >> (pos % 8));
    };
    // One validity bit per cell in row-major order; any non-zero valid byte is written as 1.
    for (uint32_t i = 0; i < cells; ++i)
        put(grid->cells[i * KV_CELL_BYTES + KV_CELL_VALID] ? 1 : 0, 1);
    for (uint32_t k = 0; k < KV_CELL_GRID_FEATURES; ++k) {
        const layout gl = layout_of(params->group_size[k] & 7u);
        // The statistics are recomputed here because the arrays hold only the last feature's
        // groups from the first pass.
        group_stats(k, gl);
        put(codes[k].bits, 4);
        put(gl.g, 3);
        put(uint32_t(codes[k].lo) & 0xFF, 8);
        put(uint32_t(codes[k].hi) & 0xFF, 8);
        const int32_t range = codes[k].hi - codes[k].lo;
        const int32_t steps = (int32_t{1} << codes[k].bits) - 1;
        for (uint32_t i = 0; i < gl.count(); ++i)
            if (counts[i])
                put(uint32_t(range == 0 ? 0 : ((means[i] - codes[k].lo) * steps + range / 2) / range), codes[k].bits);
    }
    *body = std::move(out);
    return KV_OK;
}

TEST(CellGridEncoder, MatchesThePlainEncoderOnRandomGridsAndParameters)
{
    // A fixed seed makes every run draw the same grids.
    std::mt19937 rng(7749);
    auto pick = [&](uint32_t lo, uint32_t hi) { return lo + rng() % (hi - lo + 1); };
    uint32_t outcomes[2] = {};
    for (int round = 0; round < 600; ++round) {
        const uint32_t shape = pick(0, 19);
        // Mostly 1 to 60 on a side; one shape in twenty has 0 to 2 rows or columns, another one
        // side of 150 to 255, which with wide spreads can outgrow the 65535-byte limit.
        const uint8_t rows = uint8_t(shape == 0 ? pick(0, 2) : shape == 19 ? pick(150, 255) : pick(1, 60));
        const uint8_t columns = uint8_t(shape == 1 ? pick(0, 2) : shape == 19 ? pick(1, 255) : pick(1, 60));
        const uint32_t density = pick(0, 4);  // 0: no valid cell, 4: all valid
        const uint32_t spread = pick(0, 255);
        GridPtr g = make_grid(rows, columns, [&](int, int) {
            Cell v{};
            uint8_t* bytes = &v.orientation;
            for (int k = 0; k < 6; ++k)
                bytes[k] = uint8_t(spread == 255 ? rng() : 128 + int(rng() % (spread + 1)) - int(spread / 2));
            // Any non-zero valid byte counts as valid.
            v.valid = uint8_t(density == 4 || rng() % 4 < density ? pick(1, 3) : 0);
            return v;
        }, uint8_t(pick(0, 9)));
        g->row_offset = int8_t(pick(0, 255));
        g->column_offset = int8_t(pick(0, 255));
        kv_cell_grid_params params;
        kv_minutiae_params_default(&params);
        // Odd rounds draw their own parameters, now and then a group size whose low bits are 0 or
        // a bit count of 0 or 16, so that refusals are met as well.
        if (round % 2)
            for (uint32_t k = 0; k < KV_CELL_GRID_FEATURES; ++k) {
                // Group sizes 8..15 act as their low three bits; 0 and 8 are refused.
                params.group_size[k] = uint8_t(pick(0, 15) == 0 ? pick(0, 15) : pick(1, 7));
                params.max_bits[k] = uint8_t(pick(0, 40) == 0 ? pick(0, 16) : pick(1, 15));
            }
        Bytes expected;
        const kv_status sp = plain_encode(g.get(), &expected, &params);
        // Non-null and non-zero starting values, which a refusal must clear.
        uint8_t* raw = reinterpret_cast<uint8_t*>(8);
        uint16_t n = 7;
        const kv_status sf = kv_minutiae_extract_stage2(g.get(), &raw, &n, &params);
        ASSERT_EQ(sf, sp) << round;
        ++outcomes[sf == KV_OK];
        if (sf != KV_OK) {
            EXPECT_EQ(raw, nullptr) << round;
            EXPECT_EQ(n, 0) << round;
            continue;
        }
        const Bytes body(raw, raw + n);
        std::free(raw);
        ASSERT_EQ(body, expected) << round;
    }
    // Both outcomes must occur often enough for the comparison to mean something.
    EXPECT_GT(outcomes[0], 10u);
    EXPECT_GT(outcomes[1], 400u);
}

// The decoder as first written, bit by bit with a rescan of each group for a
// valid cell: the reference the decoder must match byte for byte.
kv_status plain_decode(const uint8_t* bytes, uint32_t size, kv_cell_grid** out)
{
    if (!bytes || !out)
        return KV_ERR_BAD_ARGUMENT;
    // Shorter than the 9-byte header is malformed.
    if (size < KV_CELL_GRID_HEADER_BYTES)
        return KV_ERR_MALFORMED;
    const uint16_t magic = uint16_t((bytes[0] << 8) | bytes[1]);
    if (magic != KV_CELL_GRID_MAGIC || bytes[2] != KV_CELL_GRID_VERSION || bytes[8] != KV_CELL_GRID_FEATURES)
        return KV_ERR_MALFORMED;
    // The header keeps the row offset in byte 6 and the column offset in byte 7, while create
    // takes the column offset first.
    GridPtr grid(kv_cell_grid_create(bytes[4], bytes[5], int8_t(bytes[7]), int8_t(bytes[6])), &kv_cell_grid_free);
    if (!grid)
        return KV_ERR_NO_MEMORY;
    grid->cell_size = bytes[3];
    // The bit budget is every byte after the header; trailing bytes beyond what is read are not
    // looked at.
    const uint64_t bits = uint64_t{size - KV_CELL_GRID_HEADER_BYTES} * 8;
    uint64_t pos = 0;
    // Refuses any read that would pass the end before taking a single bit, so a short stream never
    // reads outside the body.
    auto get = [&](uint32_t count, uint32_t* value) {
        if (pos + count > bits)
            return false;
        uint32_t v = 0;
        for (uint32_t i = 0; i < count; ++i, ++pos)
            v = (v << 1) | ((bytes[KV_CELL_GRID_HEADER_BYTES + pos / 8] >> (7 - pos % 8)) & 1u);
        *value = v;
        return true;
    };
    const uint32_t rows = grid->rows, columns = grid->columns;
    for (uint32_t i = 0; i < rows * columns; ++i) {
        uint32_t bit;
        if (!get(1, &bit))
            return KV_ERR_MALFORMED;
        grid->cells[i * KV_CELL_BYTES + KV_CELL_VALID] = uint8_t(bit);
    }
    for (uint32_t k = 0; k < KV_CELL_GRID_FEATURES; ++k) {
        uint32_t b, g, lo, hi;
        if (!get(4, &b) || !get(3, &g) || !get(8, &lo) || !get(8, &hi))
            return KV_ERR_MALFORMED;
        // A bit count of 0 is allowed only with equal bounds, where no division follows; this
        // keeps steps, which is 0 only when b is 0, from being divided by.
        if (g == 0 || (b == 0 && hi != lo))
            return KV_ERR_MALFORMED;
        const int32_t steps = (int32_t{1} << b) - 1;
        // Groups are visited in row-major order, and only those with a valid cell take a value
        // from the stream, the same count the encoder wrote.
        for (uint32_t gr = 0; gr < (rows + g - 1) / g; ++gr)
            for (uint32_t gc = 0; gc < (columns + g - 1) / g; ++gc) {
                const uint32_t r0 = gr * g, c0 = gc * g;
                const uint32_t r1 = std::min(r0 + g, rows), c1 = std::min(c0 + g, columns);
                bool any = false;
                for (uint32_t r = r0; r < r1 && !any; ++r)
                    for (uint32_t c = c0; c < c1 && !any; ++c)
                        any = kv_cell_grid_cell(grid.get(), r, c)[KV_CELL_VALID] != 0;
                if (!any)
                    continue;
                uint32_t q;
                if (!get(b, &q))
                    return KV_ERR_MALFORMED;
                int32_t value = int32_t(lo);
                if (hi != lo) {
                    // Rounds q back onto the range between the bounds. Hand-written streams can
                    // put hi below lo, so the two clamps, in this order, decide the result there
                    // too.
                    value = int32_t(lo) + (int32_t(q) * (int32_t(hi) - int32_t(lo)) + steps / 2) / steps;
                    if (value > int32_t(hi)) value = int32_t(hi);
                    if (value < int32_t(lo)) value = int32_t(lo);
                }
                // The value goes into every cell of the group, valid or not, which the round-trip
                // test relies on for the contrast means.
                for (uint32_t r = r0; r < r1; ++r)
                    for (uint32_t c = c0; c < c1; ++c)
                        kv_cell_grid_cell(grid.get(), r, c)[k] = uint8_t(value);
            }
    }
    *out = grid.release();
    return KV_OK;
}

// Decodes with both decoders and compares status, untouched output on a
// refusal, and header and every cell byte on success; counts the outcomes.
void expect_same_decoding(const Bytes& body, const std::string& what, uint32_t (&outcomes)[2])
{
    // An exact-size copy, so that the buffer ends at the body's last byte and a read past it is
    // caught.
    Bytes exact(body);
    exact.shrink_to_fit();
    kv_cell_grid* fast = reinterpret_cast<kv_cell_grid*>(8);
    kv_cell_grid* plain = reinterpret_cast<kv_cell_grid*>(8);
    // Both outputs start at the same non-null value, so a refusal can be seen to leave the fast
    // decoder's output unchanged.
    const kv_status sf = kv_minutiae_match_stage2(exact.data(), uint32_t(exact.size()), &fast);
    const kv_status sp = plain_decode(exact.data(), uint32_t(exact.size()), &plain);
    ASSERT_EQ(sf, sp) << what;
    ++outcomes[sf == KV_OK];
    if (sf != KV_OK) {
        ASSERT_EQ(fast, reinterpret_cast<kv_cell_grid*>(8)) << what;
        return;
    }
    GridPtr f(fast, &kv_cell_grid_free), p(plain, &kv_cell_grid_free);
    // The header fields are compared as raw bytes up to the cells member, then the cells over rows
    // x columns x KV_CELL_BYTES.
    ASSERT_EQ(std::memcmp(f.get(), p.get(), offsetof(kv_cell_grid, cells)), 0) << what;
    ASSERT_EQ(std::memcmp(f->cells, p->cells, size_t(f->rows) * f->columns * KV_CELL_BYTES), 0) << what;
}

TEST(CellGridDecoder, MatchesThePlainDecoderOnEncodedMutatedAndCutBodies)
{
    std::mt19937 rng(4977);
    uint32_t encoded[2] = {}, mutated[2] = {}, random[2] = {};
    auto pick = [&](uint32_t lo, uint32_t hi) { return lo + rng() % (hi - lo + 1); };
    for (int round = 0; round < 400; ++round) {
        // Sizes from empty and single rows up to the largest grid; the
        // largest ones rarely, to keep the test quick.
        const uint32_t shape = pick(0, 19);
        const uint8_t rows = uint8_t(shape == 0 ? pick(0, 2) : shape == 19 ? pick(200, 255) : pick(1, 40));
        const uint8_t columns = uint8_t(shape == 1 ? pick(0, 2) : shape == 19 ? pick(1, 255) : pick(1, 40));
        const uint32_t density = pick(0, 4);  // 0: no valid cell, 4: all valid
        const uint32_t spread = pick(0, 255);
        GridPtr g = make_grid(rows, columns, [&](int, int) {
            Cell v{};
            uint8_t* bytes = &v.orientation;
            for (int k = 0; k < 6; ++k)
                bytes[k] = uint8_t(spread ? 128 + int(rng() % (spread + 1)) - int(spread / 2) : 77);
            v.valid = uint8_t(density == 4 || rng() % 4 < density);
            return v;
        }, uint8_t(pick(0, 9)));
        g->row_offset = int8_t(pick(0, 255));
        g->column_offset = int8_t(pick(0, 255));
        kv_cell_grid_params params;
        kv_minutiae_params_default(&params);
        if (round % 2)
            for (uint32_t k = 0; k < KV_CELL_GRID_FEATURES; ++k) {
                params.group_size[k] = uint8_t(pick(1, 7));
                params.max_bits[k] = uint8_t(pick(1, 15));
            }
        uint8_t* raw = nullptr;
        uint16_t n = 0;
        // Bodies the encoder refuses, such as those over 65535 bytes, are skipped.
        if (kv_minutiae_extract_stage2(g.get(), &raw, &n, &params) != KV_OK)
            continue;
        const Bytes body(raw, raw + n);
        std::free(raw);
        const std::string name = "round " + std::to_string(round);
        expect_same_decoding(body, name, encoded);
        for (int m = 0; m < 6; ++m) {
            Bytes b = body;
            const uint32_t flips = pick(1, 4);
            for (uint32_t f = 0; f < flips; ++f) {
                // Mostly in the stream heads and early data, where the group
                // sizes, bit counts and bounds sit.
                const size_t at = rng() % 2 ? rng() % b.size()
                                            : std::min(b.size() - 1, KV_CELL_GRID_HEADER_BYTES + size_t(rows) * columns / 8 +
                                                                         rng() % 24);
                b[at] ^= uint8_t(1u << (rng() % 8));
            }
            expect_same_decoding(b, name + " mutated " + std::to_string(m), mutated);
        }
        // Cuts keep a random length below the full size and are counted with the mutated bodies.
        for (int cut = 0; cut < 4; ++cut)
            expect_same_decoding(Bytes(body.begin(), body.begin() + long(rng() % body.size())),
                                 name + " cut " + std::to_string(cut), mutated);
    }
    // Random streams behind a valid header, with grid sizes that make the
    // valid bits end anywhere in a byte.
    for (int round = 0; round < 2000; ++round) {
        // Magic, version and feature count are valid, so the decoding reaches the stream; cell
        // size, offsets and the stream are random, and sides of 0 to 12 make the validity bits end
        // at any bit of a byte.
        Bytes b(KV_CELL_GRID_HEADER_BYTES + pick(0, 60));
        for (uint8_t& x : b)
            x = uint8_t(rng());
        b[0] = 0x5B;
        b[1] = 0xDB;
        b[2] = 1;
        b[4] = uint8_t(pick(0, 12));
        b[5] = uint8_t(pick(0, 12));
        b[8] = 6;
        expect_same_decoding(b, "random " + std::to_string(round), random);
    }
    // Streams written field by field with every bit count (0 with equal
    // bounds), group size and bound order, and sometimes a value short.
    uint32_t written[2] = {};
    for (int round = 0; round < 600; ++round) {
        const uint8_t rows = uint8_t(pick(0, 30)), columns = uint8_t(pick(0, 30));
        Bytes b = {0x5B, 0xDB, 1, uint8_t(pick(0, 8)), rows, columns, uint8_t(rng()), uint8_t(rng()), 6};
        uint32_t pos = 0;
        // Appends a zero byte at each byte boundary and ORs the bits in, most significant first.
        auto put = [&](uint32_t value, uint32_t bits) {
            for (uint32_t i = bits; i-- > 0; ++pos) {
                if (pos % 8 == 0)
                    b.push_back(0);
                b.back() = uint8_t(b.back() | (((value >> i) & 1u) << (7 - pos % 8)));
            }
        };
        std::vector<uint8_t> valid(size_t(rows) * columns);
        const uint32_t density = pick(0, 4);
        for (uint8_t& v : valid) {
            v = uint8_t(density == 4 || rng() % 4 < density);
            put(v, 1);
        }
        const bool short_one = pick(0, 5) == 0;
        for (uint32_t k = 0; k < KV_CELL_GRID_FEATURES; ++k) {
            const uint32_t bits = pick(0, 15), g = pick(1, 7), lo = pick(0, 255);
            // Bit count 0 always has equal bounds; otherwise lo and hi are drawn independently, so
            // hi may lie below lo.
            const uint32_t hi = bits == 0 ? lo : pick(0, 255);
            put(bits, 4);
            put(g, 3);
            put(lo, 8);
            put(hi, 8);
            // Counts the groups holding a valid cell, the number of values the decoder will read
            // for this feature.
            uint32_t filled = 0;
            for (uint32_t gr = 0; gr * g < rows; ++gr)
                for (uint32_t gc = 0; gc * g < columns; ++gc) {
                    bool any = false;
                    for (uint32_t r = gr * g; r < std::min<uint32_t>(gr * g + g, rows); ++r)
                        for (uint32_t c = gc * g; c < std::min<uint32_t>(gc * g + g, columns); ++c)
                            any = any || valid[r * columns + c];
                    filled += any;
                }
            for (uint32_t i = 0; i < filled; ++i)
                put(uint32_t(rng()) & ((1u << bits) - 1), bits);
        }
        // Thirty-two zero bits of padding, so that only short_one can leave a value or header
        // unfinished.
        put(0, 32);
        if (short_one)
            b.resize(b.size() - pick(1, 8));
        expect_same_decoding(b, "written " + std::to_string(round), written);
    }

    // Both outcomes are met often enough to mean something.
    EXPECT_EQ(encoded[0], 0u);
    EXPECT_GT(encoded[1], 300u);
    EXPECT_GT(mutated[0], 300u);
    EXPECT_GT(mutated[1], 300u);
    EXPECT_GT(random[0], 200u);
    EXPECT_GT(random[1], 100u);
    EXPECT_GT(written[0], 30u);
    EXPECT_GT(written[1], 400u);
}

}  // namespace

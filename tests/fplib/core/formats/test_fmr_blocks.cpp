// Extended data blocks: the bytes each adder appends, the lengths it keeps
// consistent, reading the blocks back and refusing malformed ones.
#include <gtest/gtest.h>

#include "core/formats/kv_fmr.h"
#include "core/formats/kv_fmr_blocks.h"
#include "fplib/core/formats/formats_bytes.h"

namespace {

using namespace formats_test;

// A record without minutiae, 30 pixels wide and 20 high, in layout B.
uint8_t* empty_record(bool v30)
{
    // Zero-initialised, so the record holds no minutiae. The writer allocates the bytes it returns
    // through out, and every caller here frees them with std::free.
    kv_minutiae_record r{};
    r.width = 30;
    r.height = 20;
    r.resolution = 197;
    uint8_t* out = nullptr;
    // This uses EXPECT rather than ASSERT because gtest's fatal assertions only compile in
    // functions returning void. A failed write can therefore hand a null pointer back to the
    // caller.
    EXPECT_EQ(v30 ? kv_fmr_write_v30_b(&r, &out) : kv_fmr_write_v20_b(&r, &out), 0);
    return out;
}

uint32_t record_length(const uint8_t* rec)
{
    // The record length is the big-endian 32-bit word at offset 8, so copying the first 12 bytes
    // is enough to read it.
    return be32(Bytes(rec, rec + 12), 8);
}
Bytes bytes_of(const uint8_t* rec)
{
    // Takes the record's own length field as the size, so the copy follows each appended block
    // without the caller tracking sizes.
    return Bytes(rec, rec + record_length(rec));
}

// The blocks behind the extended data length, checking that length.
Bytes blocks(const uint8_t* rec)
{
    const Bytes b = bytes_of(rec);
    uint32_t at = 0;
    // at receives the offset of the two-byte extended data length. For a record without blocks
    // that length is 0 and sits in the record's last two bytes.
    EXPECT_EQ(kv_fmr_find_extended_length(b.data(), static_cast<uint32_t>(b.size()), &at), 0);
    // Checks that the extended data end the record exactly: the length field must count every byte
    // after itself.
    EXPECT_EQ(be16(b, at), b.size() - at - 2);
    return Bytes(b.begin() + at + 2, b.end());
}

struct Owned {
    uint8_t* rec;
    explicit Owned(uint8_t* r) : rec(r) {}
    ~Owned() { std::free(rec); }
    // Read from the record on each call, so it follows any reallocation the adders make through
    // &rec.
    uint32_t size() const { return record_length(rec); }
};

TEST(FmrBlocks, ZonalQualityPackedAndReadBack)
{
    uint8_t cells[6] = {100, 1, 35, 34, 0, 68};
    // Six cells in 2 rows of 3, each cell 10 by 10, with no extra parameters.
    const kv_cell_map map{0, cells, 2, 3, 10, 10, 0, 0, nullptr};
    for (bool v30 : {false, true}) {
        Owned r(empty_record(v30));
        const uint32_t before = r.size();
        // Two bits per cell give codes 0 to 3. The readback below shows each code decoding to 33
        // times itself.
        ASSERT_EQ(kv_fmr_add_zonal_quality(&r.rec, &map, 2), 0);
        // Codes 3, 1, 2, 1, 1, 2 from the lowest bit on: 0x67 0x09.
        const Bytes expected = v30 ? Bytes{0x00, 0x03, 0x00, 0x09, 0x00, 0x0B, 0x00,
                                           0x00, 10,   10,   2,    0x67, 0x09}
                                   : Bytes{0x00, 0x03, 0x00, 0x05, 10, 10, 2, 0x67, 0x09};
        // Packed from the low bit, 3 + 1*4 + 2*16 + 1*64 = 0x67 and 1 + 2*4 = 0x09. In both
        // layouts the two bytes after type 0x0003 count what follows them: 9 bytes in v3.0 and 5
        // in v2.0.
        EXPECT_EQ(blocks(r.rec), expected) << v30;
        // The record length field grows by exactly the size of the appended block.
        EXPECT_EQ(r.size(), before + expected.size()) << v30;

        kv_cell_map back{};
        ASSERT_EQ(kv_fmr_get_zonal_quality(r.rec, r.size(), &back), 0) << v30;
        EXPECT_EQ(back.rows, 2);
        EXPECT_EQ(back.columns, 3);
        EXPECT_EQ(back.cell_width, 10);
        // 0 comes back as 33 because it was packed as code 1, and 100 comes back as 99 because
        // code 3 decodes to 99.
        EXPECT_EQ(Bytes(back.cells, back.cells + 6), (Bytes{99, 33, 66, 33, 33, 66})) << v30;
        // The getter allocates cells, and the caller owns and frees them.
        std::free(back.cells);
    }
    Owned r(empty_record(false));
    // Bit counts of 0 and 9 are refused while 2 is accepted. r is reused below, so each refused
    // add must leave it untouched.
    EXPECT_EQ(kv_fmr_add_zonal_quality(&r.rec, &map, 0), KV_ERR_RANGE);
    EXPECT_EQ(kv_fmr_add_zonal_quality(&r.rec, &map, 9), KV_ERR_RANGE);
    kv_cell_map flat = map;
    flat.cell_width = 0;
    // A zero cell width is refused even with a valid bit count.
    EXPECT_EQ(kv_fmr_add_zonal_quality(&r.rec, &flat, 2), KV_ERR_RANGE);
    // Values above 100 keep the highest code instead of spilling into the next cell.
    uint8_t high[2] = {255, 0};
    const kv_cell_map wide{0, high, 1, 2, 15, 20, 0, 0, nullptr};
    ASSERT_EQ(kv_fmr_add_zonal_quality(&r.rec, &wide, 2), 0);
    // 255 becomes code 3 and 0 becomes code 1, so the code byte is 3 + 1*4 = 0x07. The length 4
    // covers the two sizes, the bit count and one code byte. Only this block shows, so the refused
    // adds above appended nothing.
    EXPECT_EQ(blocks(r.rec), (Bytes{0x00, 0x03, 0x00, 0x04, 20, 15, 2, 0x07}));  // width first
}

TEST(FmrBlocks, CoresAndDeltas)
{
    kv_singular_list one_core{};
    one_core.count = 1;
    // The 0x4304 value goes out first as 0x03 0x04, losing its top two bits. That is why the
    // readback compares x masked with 0x3FFF.
    one_core.entries[0] = {0x0102, 0x4304, {0, 0, 0}, 0};
    kv_singular_list cores{};
    cores.count = 2;
    cores.entries[0] = {20, 10, {7, 0, 0}, 1};
    cores.entries[1] = {40, 30, {0, 0, 0}, 0};
    kv_singular_list deltas{};
    deltas.count = 1;
    // A delta carries three angles where a core carries one, as the bytes 1, 2, 3 at the end of
    // the second case show.
    deltas.entries[0] = {60, 50, {1, 2, 3}, 1};

    const struct {
        const char* name;
        const kv_singular_list* cores;
        const kv_singular_list* deltas;
        // Each block holds a core count, the cores, a delta count and then the deltas. In the
        // first case the trailing 0x00 is the empty delta count.
        Bytes block;
    } cases[] = {
        // x keeps 14 bits; the angle flag takes bits 7-6 of its first byte.
        {"one core without angle",
         &one_core,
         nullptr,
         {0x00, 0x02, 0x00, 0x06, 0x01, 0x03, 0x04, 0x01, 0x02, 0x00}},
        {"cores and a delta with angles", &cores, &deltas, {0x00, 0x02, 0x00, 0x12, 0x02, 0x40, 10,   0,
                                                            20,   7,    0x00, 30,   0,    40,   0x01, 0x40,
                                                            50,   0,    60,   1,    2,    3}},
    };
    for (const auto& c : cases) {
        Owned r(empty_record(true));
        ASSERT_EQ(kv_fmr_add_core_delta(&r.rec, c.cores, c.deltas), 0) << c.name;
        EXPECT_EQ(blocks(r.rec), c.block) << c.name;
        // In the v3.0 layout the 32-bit word at offset 15 counts the bytes from there to the end,
        // so every add must update it along with the record length.
        EXPECT_EQ(be32(bytes_of(r.rec), 15), r.size() - 15) << c.name;  // representation length

        kv_singular_list got_cores{}, got_deltas{};
        ASSERT_EQ(kv_fmr_get_core_delta(r.rec, r.size(), &got_cores, &got_deltas), 0) << c.name;
        const kv_singular_list empty{};
        // A null list in the case is compared as an empty one, so the getter must report a count
        // of 0 for it.
        for (const auto& [got, want] : {std::pair{&got_cores, c.cores}, std::pair{&got_deltas, c.deltas}}) {
            const kv_singular_list& w = want ? *want : empty;
            ASSERT_EQ(got->count, w.count) << c.name;
            for (int i = 0; i < w.count; ++i) {
                EXPECT_EQ(got->entries[i].x, w.entries[i].x & 0x3FFF) << c.name;
                EXPECT_EQ(got->entries[i].y, w.entries[i].y) << c.name;
                EXPECT_EQ(got->entries[i].has_angle, w.entries[i].has_angle) << c.name;
                EXPECT_EQ(got->entries[i].angles[0], w.entries[i].angles[0]) << c.name;
            }
        }
    }

    // Nothing to add; more than four refused, the record kept.
    Owned r(empty_record(false));
    uint8_t* const before = r.rec;
    kv_singular_list none{};
    // Null cores together with an empty delta list add nothing and still succeed.
    EXPECT_EQ(kv_fmr_add_core_delta(&r.rec, nullptr, &none), 0);
    kv_singular_list five = cores;
    five.count = 5;
    // A count of 5 is refused before any reallocation, so the pointer and the 30-byte v2.0 size
    // stay as they were.
    EXPECT_EQ(kv_fmr_add_core_delta(&r.rec, &five, nullptr), KV_ERR_RANGE);
    EXPECT_EQ(r.rec, before);
    EXPECT_EQ(r.size(), 30u);
    kv_singular_list got_c{}, got_d{};
    // A record with no block still reads back successfully, with zero counts.
    EXPECT_EQ(kv_fmr_get_core_delta(r.rec, r.size(), &got_c, &got_d), 0);
    EXPECT_EQ(got_c.count, 0);
}

TEST(FmrBlocks, GridsAndTwoBlocksInARow)
{
    uint8_t orientation[4] = {40, 100, 0, 191};
    uint8_t frequency[4] = {5, 32, 33, 200};
    const kv_cell_map o{0, orientation, 2, 2, 16, 16, -5, 0x0102, nullptr};
    const kv_cell_map f{0, frequency, 2, 2, 16, 16, 3, 4, nullptr};
    Owned r(empty_record(true));
    ASSERT_EQ(kv_fmr_add_block_ed0f(&r.rec, &o), 0);
    ASSERT_EQ(kv_fmr_add_block_edff(&r.rec, &f), 0);
    // Each block is 4 header bytes plus 11 more: the cell size, param_a and param_b in two bytes
    // each, rows, columns and four cell bytes. The value -5 goes out as 0 0, and the frequencies
    // 33 and 200 go out as 32.
    EXPECT_EQ(blocks(r.rec), (Bytes{0xED, 0x0F, 0x00, 0x0B, 16, 0, 0, 0x01, 0x02, 2, 2, 151, 91, 0x80, 0,
                                    0xED, 0xFF, 0x00, 0x0B, 16, 0, 3, 0,    4,    2, 2, 5,   32, 32,   32}));
    // The 30 block bytes sit on top of the 54-byte empty v3.0 record.
    EXPECT_EQ(r.size(), 54u + 30u);
    EXPECT_EQ(be32(bytes_of(r.rec), 15), r.size() - 15);

    kv_cell_map back{};
    ASSERT_EQ(kv_fmr_get_block_ed0f(r.rec, r.size(), &back), 0);
    // 40 lies outside the values that survive; 100 and 191 come back, 0 stays 0.
    EXPECT_EQ(Bytes(back.cells, back.cells + 4), (Bytes{0, 100, 0, 191}));
    // The negative param_a was stored as 0, so it reads back as 0.
    EXPECT_EQ(back.param_a, 0);
    EXPECT_EQ(back.param_b, 0x0102);
    std::free(back.cells);
    // back is reused here; its earlier cells were freed first because the getter allocates a new
    // array into it.
    ASSERT_EQ(kv_fmr_get_block_edff(r.rec, r.size(), &back), 0);
    EXPECT_EQ(Bytes(back.cells, back.cells + 4), (Bytes{5, 32, 32, 32}));
    EXPECT_EQ(back.rows, 2);
    EXPECT_EQ(back.cell_height, 16);
    std::free(back.cells);
}

// The v2.0 record 30 x 20 with one block appended by hand.
Bytes with_block(const Bytes& block, int extended_delta = 0)
{
    uint8_t* rec = empty_record(false);
    Bytes b = bytes_of(rec);
    std::free(rec);
    b.insert(b.end(), block.begin(), block.end());
    // Only the low byte of the big-endian record length at offset 8 is set, which holds while the
    // record stays under 256 bytes.
    b[11] = static_cast<uint8_t>(b.size());
    // Byte 29 is the low byte of the extended data length that ends the 30-byte v2.0 record.
    // extended_delta lets that length disagree with the bytes actually appended.
    b[29] = static_cast<uint8_t>(block.size() + extended_delta);
    return b;
}

TEST(FmrBlocks, MalformedBlocksAreRefused)
{
    const struct {
        const char* name;
        Bytes record;
        // Expected statuses of the edff grid getter, the core/delta getter and the zonal getter
        // for each record.
        kv_status grid, core_delta, zonal;
    } cases[] = {
        {"no blocks", with_block({}), 5, 0, 0},
        {"grid shorter than its cells", with_block({0xED, 0xFF, 0x00, 0x08, 16, 0, 0, 0, 0, 2, 2, 1}), 5, 0,
         0},
        {"extended length past the record", with_block({0x00, 0x02, 0x00, 0x02, 0, 0}, 1), 5, 5, 5},
        {"block past the extended data", with_block({0x00, 0x02, 0x00, 0x03, 0, 0}), 5, 5, 5},
        {"five cores", with_block(cat({{0x00, 0x02, 0x00, 0x16, 0x05}, Bytes(20, 1), {0x00}})), 5, 5, 0},
        {"core angle past the block", with_block({0x00, 0x02, 0x00, 0x05, 0x01, 0x40, 1, 0, 1}), 5, 5, 0},
        {"zonal cell width 0", with_block({0x00, 0x03, 0x00, 0x04, 0, 10, 2, 0}), 5, 0, 5},
        {"zonal bits 0", with_block({0x00, 0x03, 0x00, 0x04, 10, 10, 0, 0}), 5, 0, 5},
        {"zonal short of its codes", with_block({0x00, 0x03, 0x00, 0x04, 10, 10, 2, 0x67}), 5, 0, 5},
        {"zonal block below 3", with_block({0x00, 0x03, 0x00, 0x02, 10, 10}), 5, 0, 5},
        {"not a record", Bytes(30, 0), 5, 4, 4},
    };
    // Every getter runs on every record, so a block of one kind must not upset the getters for the
    // other kinds.
    for (const auto& c : cases) {
        const Exact buf(c.record);
        kv_cell_map map{};
        // A non-null sentinel shows that the getter clears cells on failure instead of leaving the
        // caller's value.
        map.cells = reinterpret_cast<uint8_t*>(1);
        EXPECT_EQ(kv_fmr_get_block_edff(buf.get(), buf.size, &map), c.grid) << c.name;
        EXPECT_EQ(map.cells, nullptr) << c.name;
        kv_singular_list cores{}, deltas{};
        // Likewise, a nonzero count must be reset to 0 even when the getter refuses.
        cores.count = 3;
        EXPECT_EQ(kv_fmr_get_core_delta(buf.get(), buf.size, &cores, &deltas), c.core_delta) << c.name;
        EXPECT_EQ(cores.count, 0) << c.name;
        kv_cell_map zonal{};
        EXPECT_EQ(kv_fmr_get_zonal_quality(buf.get(), buf.size, &zonal), c.zonal) << c.name;
        // Success without a zonal block still hands back an allocation with zero rows or columns,
        // and that allocation must be freed.
        if (c.zonal == 0) {
            EXPECT_NE(zonal.cells, nullptr) << c.name;
            EXPECT_EQ(zonal.rows * zonal.columns, 0) << c.name;
        } else {
            EXPECT_EQ(zonal.cells, nullptr) << c.name;
        }
        std::free(zonal.cells);
    }
}

TEST(FmrBlocks, AddingNeedsExtendedDataThatEndTheRecord)
{
    uint8_t cells[1] = {9};
    const kv_cell_map map{0, cells, 1, 1, 8, 8, 0, 0, nullptr};
    // The kit's record with one stray byte behind its extended data.
    const Bytes stray = with_block({0xAB}, -1);
    auto* rec = static_cast<uint8_t*>(std::malloc(stray.size()));
    std::memcpy(rec, stray.data(), stray.size());
    Owned r(rec);
    // The add is refused without reallocating, so r.rec still points at the caller's buffer.
    EXPECT_EQ(kv_fmr_add_block_edff(&r.rec, &map), KV_FMR_BAD_RECORD);
    EXPECT_EQ(r.rec, rec);

    // Extended data are at most 65,535 bytes long.
    uint8_t big[255 * 255] = {};
    // This map has 65,025 cells. At 11 bytes plus one per cell after the 4-byte head, its block is
    // 65,036 bytes.
    const kv_cell_map large{0, big, 255, 255, 8, 8, 0, 0, nullptr};
    Owned grown(empty_record(false));
    ASSERT_EQ(kv_fmr_add_block_edff(&grown.rec, &large), 0);
    // A 1-cell block adds 12 more bytes, 65,048 in all, which is still under the limit.
    EXPECT_EQ(kv_fmr_add_block_edff(&grown.rec, &map), 0);
    // A second large block would pass 65,535 bytes, so it is refused.
    EXPECT_EQ(kv_fmr_add_block_edff(&grown.rec, &large), KV_ERR_RANGE);
}

}  // namespace

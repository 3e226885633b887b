// Minutiae records: the four shapes byte for byte, reading them back, and the
// refusals of malformed, truncated and foreign records.
#include <gtest/gtest.h>

#include "core/formats/kv_fmr.h"
#include "fplib/core/formats/formats_bytes.h"

namespace {

using namespace formats_test;

// The sample holds values that the layouts must mask or convert: x 0x7FFF and type 5 beyond their
// bit widths, angle 200 for layout A's degree units, impression 0x12 and product id 0xAABBCCDD.
kv_minutiae_record sample()
{
    kv_minutiae_record r{};
    r.minutiae[0] = {0x1234, 0x0567, 200, 2, 77, 9};
    r.minutiae[1] = {5, 0x7FFF, 0, 5, 100, 9};  // x above 14 bits, type above 2 bits
    r.count = 2;
    r.width = 300;
    r.height = 400;
    r.resolution = 197;
    r.product_id = 0xAABBCCDD;
    r.finger_position = 3;
    r.impression = 0x12;
    r.finger_quality = 60;
    return r;
}

// The sample's minutiae: type in bits 7-6 over x's bits 13-8, angle as a byte
// (layout B) or in 2-degree units, (200 x 180 + 128) >> 8 = 141 (layout A).
const Bytes kEntriesB{0x85, 0x67, 0x12, 0x34, 200, 77, 0x7F, 0xFF, 0x00, 0x05, 0, 100};
const Bytes kEntriesA{0x85, 0x67, 0x12, 0x34, 141, 77, 0x7F, 0xFF, 0x00, 0x05, 0, 100};
const Bytes kV20{'F', 'M', 'R', 0, ' ', '2', '0', 0};
const Bytes kV30{'F', 'M', 'R', 0, '0', '3', '0', 0};

// The sample in each shape, field by field.
const Bytes kV20A = cat({kV20,
                         {0x00, 0x2C},
                         {0xAA, 0xBB, 0xCC, 0xDD},
                         {0, 0},
                         {0x01, 0x2C},
                         {0x01, 0x90},
                         {0x00, 0xC5},
                         {0x00, 0xC5},
                         {1},
                         {0},
                         {3},
                         {0x02},
                         {60},
                         {2},
                         kEntriesA,
                         {0, 0}});
// The 52 bytes start with a 4-byte length. Width and height sit at 29 and 31, and the resolutions
// at 33 and 35.
const Bytes kV30A = cat({kV30,
                         {0, 0, 0, 0x34},
                         {0xAA, 0xBB, 0xCC, 0xDD},
                         {0, 0, 0},
                         {1},
                         {0},
                         {3},
                         {0},
                         {0x12},
                         {60},
                         {0},
                         {11},
                         {0, 0},
                         {0x01, 0x2C},
                         {0x01, 0x90},
                         {0x00, 0xC5},
                         {0x00, 0xC5},
                         {2},
                         kEntriesA,
                         {0, 0}});
// The 42 bytes (0x2A) have no product id field, so reading them back yields KV_FMR_B_PRODUCT_ID.
const Bytes kV20B = cat({kV20,
                         {0, 0, 0, 0x2A},
                         {0, 0},
                         {0x01, 0x2C},
                         {0x01, 0x90},
                         {0x00, 0xC5},
                         {0x00, 0xC5},
                         {1},
                         {0},
                         {3},
                         {0x02},
                         {60},
                         {2},
                         kEntriesB,
                         {0, 0}});
// The 66 bytes hold: representation count 1 at 12, certification flag 0 at 14, and a
// representation length of 51 at 15 that runs to the end. Then come the product id at 29, quality
// block count 1 at 33 with one 5-byte block, finger position 3 at 39, resolutions at 41 and 43,
// width and height at 46 and 48. The byte at 50 gives the entry size, and the minutia count sits
// at 51.
const Bytes kV30B = cat({kV30,
                         {0, 0, 0, 0x42},
                         {0, 1},
                         {0},
                         {0, 0, 0, 0x33},
                         Bytes(9, 0xFF),
                         {0},
                         {0xAA, 0xBB, 0xCC, 0xDD},
                         {1},
                         {60},
                         {0x00, 0x0B},
                         {0, 0},
                         {3},
                         {0},
                         {0x00, 0xC5},
                         {0x00, 0xC5},
                         {0x12},
                         {0x01, 0x2C},
                         {0x01, 0x90},
                         {0x60},
                         {2},
                         kEntriesB,
                         {0, 0}});

// Runs a writer that reports its size and returns the bytes; the writer must succeed.
Bytes write_a(kv_status (*w)(const kv_minutiae_record*, uint8_t**, uint32_t*), const kv_minutiae_record& r)
{
    uint8_t* out = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(w(&r, &out, &size), 0);
    return take(out, size);
}

// The B writers report no size, so the length is read back from the big-endian field at byte 8. A
// null output yields an empty vector.
Bytes write_b(kv_status (*w)(const kv_minutiae_record*, uint8_t**), const kv_minutiae_record& r)
{
    uint8_t* out = nullptr;
    EXPECT_EQ(w(&r, &out), 0);
    return out ? take(out, be32(Bytes(out, out + 12), 8)) : Bytes{};
}

using reader = kv_status (*)(const uint8_t*, uint32_t, kv_minutiae_record*);

// Reads through an Exact copy of b, so the reader gets exactly b's size as its bound.
kv_status read(reader rd, const Bytes& b, kv_minutiae_record* r)
{
    const Exact buf(b);
    return rd(buf.get(), buf.size, r);
}

TEST(FmrWrite, EachShapeByteForByte)
{
    const kv_minutiae_record r = sample();
    EXPECT_EQ(write_a(kv_fmr_write_v20_a, r), kV20A);
    EXPECT_EQ(write_a(kv_fmr_write_v30_a, r), kV30A);
    EXPECT_EQ(write_b(kv_fmr_write_v20_b, r), kV20B);
    EXPECT_EQ(write_b(kv_fmr_write_v30_b, r), kV30B);

    // Without minutiae: 32, 40, 30 and 54 bytes, each ending in a zero
    // extended data length.
    kv_minutiae_record empty = r;
    empty.count = 0;
    const struct {
        Bytes bytes;
        size_t size;
    } sizes[] = {{write_a(kv_fmr_write_v20_a, empty), 32},
                 {write_a(kv_fmr_write_v30_a, empty), 40},
                 {write_b(kv_fmr_write_v20_b, empty), 30},
                 {write_b(kv_fmr_write_v30_b, empty), 54}};
    for (const auto& s : sizes) {
        ASSERT_EQ(s.bytes.size(), s.size);
        EXPECT_EQ(s.bytes[s.size - 2], 0);
        EXPECT_EQ(s.bytes[s.size - 1], 0);
    }
}

TEST(FmrWrite, OnlyAtTheRecordResolution)
{
    kv_minutiae_record r = sample();
    r.resolution = 196;
    // out and size start non-zero, so the checks prove that a refusal clears both.
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    uint32_t size = 1;
    EXPECT_EQ(kv_fmr_write_v20_a(&r, &out, &size), KV_ERR_FORMAT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(kv_fmr_write_checked(&r, &out, &size), KV_ERR_FORMAT);
    EXPECT_EQ(kv_fmr_write_v30_a(&r, &out, &size), KV_ERR_FORMAT);
    EXPECT_EQ(kv_fmr_write_v20_b(&r, &out), KV_ERR_FORMAT);
    EXPECT_EQ(kv_fmr_write_v30_b(&r, &out), KV_ERR_FORMAT);
    // The raw writers do not look.
    EXPECT_EQ(write_b(kv_fmr_write_v20_b_raw, r), kV20B);
    EXPECT_EQ(write_b(kv_fmr_write_v30_b_raw, r), kV30B);
}

TEST(FmrRead, EachShapeBack)
{
    const struct {
        const char* name;
        reader rd;
        Bytes bytes;
        uint8_t angle0, impression, quality1;
        uint32_t product_id;
    } cases[] = {
        // Layout A angles come back through (b x 256 + 90) / 180: 141 -> 201.
        {"2.0 A", kv_fmr_read_v20_a, kV20A, 201, 2, 100, 0xAABBCCDD},
        {"3.0 A", kv_fmr_read_v30_a, kV30A, 201, 2, 100, 0xAABBCCDD},
        {"either A", kv_fmr_read_a, kV30A, 201, 2, 100, 0xAABBCCDD},
        {"2.0 B", kv_fmr_read_v20_b, kV20B, 200, 2, 100, KV_FMR_B_PRODUCT_ID},
        {"3.0 B", kv_fmr_read_v30_b, kV30B, 200, 0x12, 100, 0xAABBCCDD},
        {"3.0 B checked", kv_fmr_read_v30_b_alt, kV30B, 200, 0x12, 100, 0xAABBCCDD},
        {"either B", kv_fmr_read_b, kV20B, 200, 2, 100, KV_FMR_B_PRODUCT_ID},
    };
    for (const auto& c : cases) {
        kv_minutiae_record r{};
        r.header[5] = 0x77;
        r.extractor[0] = 0x66;
        ASSERT_EQ(read(c.rd, c.bytes, &r), 0) << c.name;
        EXPECT_EQ(r.count, 2) << c.name;
        EXPECT_EQ(r.width, 300) << c.name;
        EXPECT_EQ(r.height, 400) << c.name;
        EXPECT_EQ(r.resolution, 197) << c.name;
        EXPECT_EQ(r.product_id, c.product_id) << c.name;
        EXPECT_EQ(r.finger_position, 3) << c.name;
        EXPECT_EQ(r.impression, c.impression) << c.name;
        EXPECT_EQ(r.finger_quality, 60) << c.name;
        const kv_minutia& m0 = r.minutiae[0];
        // The first kv_minutia field, 0x1234, comes back as y and the second as x, although each
        // entry stores x first.
        EXPECT_EQ(m0.x, 0x0567) << c.name;
        EXPECT_EQ(m0.y, 0x1234) << c.name;
        EXPECT_EQ(m0.type, 2) << c.name;
        EXPECT_EQ(m0.angle, c.angle0) << c.name;
        EXPECT_EQ(m0.quality, 77) << c.name;
        EXPECT_EQ(m0.kind, 5) << c.name;
        const kv_minutia& m1 = r.minutiae[1];
        // The second minutia's x 0x7FFF and type 5 were masked to 14 and 2 bits on write, giving
        // 0x3FFF and 1.
        EXPECT_EQ(m1.x, 0x3FFF) << c.name;
        EXPECT_EQ(m1.type, 1) << c.name;
        EXPECT_EQ(m1.quality, c.quality1) << c.name;
        // Bytes the formats do not own stay as they were.
        EXPECT_EQ(r.header[5], 0x77) << c.name;
        EXPECT_EQ(r.extractor[0], 0x66) << c.name;
    }
}

TEST(FmrRead, LayoutAAnglesRoundTripWithinOneUnit)
{
    kv_minutiae_record r = sample();
    r.count = 1;
    // Every angle byte goes through layout A's units and back. At rec[34], the single minutia's
    // angle, 255 writes (255 × 180 + 128) >> 8 = 179 and reads back (179 × 256 + 90) / 180 = 255.
    for (int a = 0; a < 256; ++a) {
        r.minutiae[0].angle = static_cast<uint8_t>(a);
        const Bytes rec = write_a(kv_fmr_write_v20_a, r);
        if (a == 255) {
            EXPECT_EQ(rec[34], 179);
        }
        kv_minutiae_record back{};
        ASSERT_EQ(read(kv_fmr_read_v20_a, rec, &back), 0);
        // d is the change modulo 256, so 0, 1 and 255 accept one unit either way, including across
        // the wrap.
        const int d = (back.minutiae[0].angle - a + 256) % 256;
        EXPECT_TRUE(d == 0 || d == 1 || d == 255) << a;
        if (a == 255) {
            EXPECT_EQ(back.minutiae[0].angle, 255);
        }
    }
}

// A copy of the bytes with some of them replaced.
Bytes patched(Bytes b, std::initializer_list<std::pair<size_t, uint8_t>> changes)
{
    for (const auto& [at, v] : changes)
        b[at] = v;
    return b;
}

TEST(FmrRead, RefusalsLeaveTheRecordAlone)
{
    // 3.0 B with 5-byte entries (quality not stored): the sample less each
    // entry's last byte.
    Bytes v30b5(kV30B.begin(), kV30B.begin() + 52);
    for (size_t i = 0; i < 2; ++i)
        v30b5.insert(v30b5.end(), kEntriesB.begin() + 6 * i, kEntriesB.begin() + 6 * i + 5);
    v30b5.insert(v30b5.end(), {0, 0});
    // The patches set the total length to 64, the representation length to 49 = 64 − 15, and the
    // entry-size byte at 50 to 0x50 in place of 0x60.
    v30b5 = patched(v30b5, {{11, 0x40}, {18, 0x31}, {50, 0x50}});

    const struct {
        const char* name;
        reader rd;
        Bytes bytes;
        kv_status status;
    } cases[] = {
        {"length field one short of the minutiae", kv_fmr_read_v20_a, patched(kV20A, {{9, 0x2B}}), 4},
        {"length field past the buffer", kv_fmr_read_v20_a, Bytes(kV20A.begin(), kV20A.end() - 1), 4},
        {"x 197, y 196", kv_fmr_read_v20_a, patched(kV20A, {{23, 0xC4}}), 13},
        {"3.0 A resolution", kv_fmr_read_v30_a, patched(kV30A, {{34, 0xC4}, {36, 0xC4}}), 13},
        {"3.0 A past the buffer", kv_fmr_read_v30_a, Bytes(kV30A.begin(), kV30A.end() - 2), 4},
        {"2.0 A read as 3.0", kv_fmr_read_v30_a, kV20A, 4},
        {"a version 4.0", kv_fmr_read_a, patched(kV20A, {{5, '4'}}), 4},
        {"another identifier", kv_fmr_read_b, patched(kV20B, {{0, 'X'}}), 4},
        {"2.0 B past the buffer", kv_fmr_read_v20_b, Bytes(kV20B.begin(), kV20B.end() - 1), 4},
        {"2.0 B below 28", kv_fmr_read_v20_b, patched(Bytes(kV20B.begin(), kV20B.begin() + 28), {{11, 27}}),
         4},
        {"2.0 B resolutions differ bytewise", kv_fmr_read_v20_b, patched(kV20B, {{18, 0x01}}), 13},
        {"3.0 B past the buffer", kv_fmr_read_b, Bytes(kV30B.begin(), kV30B.end() - 1), 4},
        {"3.0 B below its minutiae", kv_fmr_read_b, patched(kV30B, {{51, 3}}), 4},
        {"3.0 B entries of 4 bytes", kv_fmr_read_b, patched(kV30B, {{50, 0x40}}), 4},
        {"3.0 B entries of 0 bytes", kv_fmr_read_b, patched(kV30B, {{50, 0x00}}), 4},
        {"3.0 B certification count past the end", kv_fmr_read_b, patched(kV30B, {{14, 1}, {33, 6}}), 4},
        {"3.0 B resolution", kv_fmr_read_b, patched(kV30B, {{44, 0xC6}}), 13},
        {"3.0 B 5-byte entries past the buffer", kv_fmr_read_b, Bytes(v30b5.begin(), v30b5.end() - 1), 4},
        {"nothing", kv_fmr_read_b, Bytes{}, 4},
    };
    for (const auto& c : cases) {
        kv_minutiae_record r = sample();
        const kv_minutiae_record before = r;
        EXPECT_EQ(read(c.rd, c.bytes, &r), c.status) << c.name;
        // A refusal must leave every byte of the record as it was, checked with memcmp against the
        // copy.
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << c.name;
    }

    kv_minutiae_record r{};
    // The 5-byte entries are accepted but carry no quality byte, so quality reads as 0.
    ASSERT_EQ(read(kv_fmr_read_b, v30b5, &r), 0);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.minutiae[1].x, 0x3FFF);
    EXPECT_EQ(r.minutiae[0].quality, 0);
    EXPECT_EQ(r.minutiae[1].angle, 0);
}

TEST(FmrRead, ShiftedQualityBlocksAndCertification)
{
    // Two quality blocks and a certification record of one block move the
    // representation's fields by 5 + 4 bytes.
    Bytes rec = cat({Bytes(kV30B.begin(), kV30B.begin() + 39),
                     {55, 0x00, 0x0B, 0x00, 0x01},
                     {1, 0xAA, 0xBB, 0xCC},
                     Bytes(kV30B.begin() + 39, kV30B.end())});
    // Both lengths grow by 5 + 4 = 9, byte 14 turns on certification, the block count at 33
    // becomes 2 and the first block's quality becomes 101.
    rec = patched(rec, {{11, 0x42 + 9}, {18, 0x33 + 9}, {14, 1}, {33, 2}, {34, 101}});
    kv_minutiae_record r{};
    ASSERT_EQ(read(kv_fmr_read_v30_b, rec, &r), 0);
    EXPECT_EQ(r.finger_quality, 0);  // above 100
    EXPECT_EQ(r.finger_position, 3);
    EXPECT_EQ(r.impression, 0x12);
    EXPECT_EQ(r.width, 300);
    EXPECT_EQ(r.height, 400);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.minutiae[0].y, 0x1234);
    EXPECT_EQ(r.minutiae[1].quality, 100);

    // No quality blocks: no finger quality (the byte there is the finger position).
    Bytes bare = cat({Bytes(kV30B.begin(), kV30B.begin() + 34), Bytes(kV30B.begin() + 39, kV30B.end())});
    // Dropping the only 5-byte quality block shortens both lengths by 5 and sets the block count
    // to 0.
    bare = patched(bare, {{11, 0x42 - 5}, {18, 0x33 - 5}, {33, 0}});
    ASSERT_EQ(read(kv_fmr_read_v30_b, bare, &r), 0);
    EXPECT_EQ(r.finger_quality, 0);
    EXPECT_EQ(r.finger_position, 3);
}

TEST(FmrInspect, HeadersLengthsAndReEncoding)
{
    // The header check compares the length field with the buffer size. For 3.0 it needs exactly
    // one representation ending at the record's end, and it refuses fewer than 12 bytes.
    const struct {
        const char* name;
        Bytes bytes;
        kv_status status;
    } headers[] = {
        {"2.0 B", kV20B, 0},
        {"3.0 B", kV30B, 0},
        {"length field differs", cat({kV20B, {0}}), 4},
        {"3.0 representation short of the end", patched(kV30B, {{18, 0x32}}), 4},
        {"3.0 no representation", patched(kV30B, {{13, 0}}), 4},
        {"3.0 two representations in one", patched(kV30B, {{13, 2}}), 4},
        {"too short", Bytes(kV20B.begin(), kV20B.begin() + 11), 4},
    };
    for (const auto& h : headers) {
        const Exact buf(h.bytes);
        EXPECT_EQ(kv_fmr_check_header(buf.get(), buf.size), h.status) << h.name;
    }

    const Exact v20(kV20B), v30(kV30B), a(kV20A);
    // The record length comes from the field at byte 8. With 11 bytes, too few to hold it, the
    // result is 0.
    EXPECT_EQ(kv_fmr_get_record_length(v20.get(), v20.size), 42u);
    EXPECT_EQ(kv_fmr_get_record_length(v30.get(), v30.size), 66u);
    EXPECT_EQ(kv_fmr_get_record_length(v30.get(), 11), 0u);
    uint32_t at = 0;
    // The extended data length is the last two bytes: 42 − 2 = 40 and 66 − 2 = 64. A buffer one
    // byte short is refused.
    EXPECT_EQ(kv_fmr_find_extended_length(v20.get(), v20.size, &at), 0);
    EXPECT_EQ(at, 40u);
    EXPECT_EQ(kv_fmr_find_extended_length(v30.get(), v30.size, &at), 0);
    EXPECT_EQ(at, 64u);
    EXPECT_EQ(kv_fmr_find_extended_length(v30.get(), v30.size - 1, &at), 4);

    uint8_t* out = nullptr;
    // With limit 1, the 2.0 B record is 30 + 6 = 36 bytes, and its angle is 201, layout A's 141
    // read back.
    ASSERT_EQ(kv_fmr_a_to_v20_b(a.get(), a.size, 1, &out), 0);
    kv_minutiae_record expected = sample();
    expected.count = 1;
    expected.minutiae[0].angle = 201;
    EXPECT_EQ(take(out, 36), write_b(kv_fmr_write_v20_b, expected));
    ASSERT_EQ(kv_fmr_a_to_v30_b(a.get(), a.size, 255, &out), 0);
    expected.count = 2;
    // The 3.0 B output keeps impression 2 from the 2.0 A bytes, not the sample's 0x12.
    expected.impression = 2;
    EXPECT_EQ(take(out, 66), write_b(kv_fmr_write_v30_b, expected));
    // A truncated A record is refused and out is cleared.
    EXPECT_EQ(kv_fmr_a_to_v20_b(a.get(), a.size - 1, 1, &out), 4);
    EXPECT_EQ(out, nullptr);
}

}  // namespace

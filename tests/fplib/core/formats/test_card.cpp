// Card minutiae conversions: units, axis offsets, the card template built
// from a record with its blocks, the record built from a card, round trips
// and refusals.
#include <gtest/gtest.h>

#include "core/formats/kv_bit.h"
#include "core/formats/kv_card.h"
#include "core/formats/kv_fmr.h"
#include "core/formats/kv_fmr_blocks.h"
#include "fplib/core/formats/formats_bytes.h"

namespace {

using namespace formats_test;

// The tables pin the unit rules by example: pixels to tenths subtract the offset and round to
// nearest, so 500 − 108 = 392 gives 199 and 1 gives 1. A position below its offset, such as 50
// with 108, gives 0 rather than wrapping.
TEST(CardUnits, PositionsDirectionsAndOffsets)
{
    const struct {
        uint32_t pixels, offset, tenths;
    } positions[] = {{500, 108, 199}, {600, 108, 250}, {0, 0, 0}, {1, 0, 1}, {100, 0, 51}, {50, 108, 0}};
    for (const auto& p : positions)
        EXPECT_EQ(kv_card_from_pixels(p.pixels, p.offset), p.tenths) << p.pixels;
    // Tenths back to pixels scale by 197 / 100 and round: 50 gives 98.5 → 99, 100 gives 197 and
    // 255 gives 502.
    const struct {
        uint32_t tenths, pixels;
    } back[] = {{50, 99}, {100, 197}, {0, 0}, {255, 502}};
    for (const auto& b : back)
        EXPECT_EQ(kv_card_to_pixels(b.tenths), b.pixels) << b.tenths;
    // A direction is the angle byte over 4, rounded, with 64 folding to 0: 253 gives 63.25 → 63,
    // 254 gives 63.5 → 64 → 0, and 2 gives 0.5 → 1.
    const struct {
        uint8_t angle, direction;
    } directions[] = {{254, 0}, {253, 63}, {0, 0}, {1, 0}, {2, 1}, {128, 32}, {255, 0}};
    for (const auto& d : directions)
        EXPECT_EQ(kv_card_direction(d.angle), d.direction) << int{d.angle};
    // Every row fits one rule: the offset is largest − 492 when that is not above smallest, and 0
    // otherwise. So 600 with 500 gives 108 and 601 with 109 gives 109, while 601 with 108 gives 0
    // because 109 would pass the smallest. 492 pixels come out as 250 tenths.
    const struct {
        uint32_t smallest, largest, offset;
    } offsets[] = {{100, 600, 0},   {500, 600, 108}, {10, 492, 0},
                   {109, 601, 109}, {108, 601, 0},   {107, 600, 0}};
    for (const auto& o : offsets)
        EXPECT_EQ(kv_card_axis_offset(o.smallest, o.largest), o.offset) << o.largest;
}

// Builds a record at resolution 197, the only one the checked writers accept. As the offsets in
// the tests show, the first kv_minutia field is y and the second x. The list is copied with no
// bound, so callers keep it within the capacity of minutiae.
kv_minutiae_record record_of(std::initializer_list<kv_minutia> minutiae)
{
    kv_minutiae_record r{};
    for (const kv_minutia& m : minutiae)
        r.minutiae[r.count++] = m;
    r.width = 640;
    r.height = 480;
    r.resolution = 197;
    r.product_id = 0x12345678;
    r.finger_position = 2;
    r.impression = 1;
    r.finger_quality = 80;
    return r;
}

// Owns a buffer from a B writer and frees it on scope exit. size reads the big-endian total length
// at byte 8, which these layouts keep in their first 12 bytes.
struct Record {
    uint8_t* bytes = nullptr;
    ~Record() { std::free(bytes); }
    uint32_t size() const { return be32(Bytes(bytes, bytes + 12), 8); }
};

// Converts a record through kv_fmr_to_card using the record's own length field, checks the status
// and hands the output to take. limit caps how many minutiae the card takes.
Bytes to_card(const Record& rec, uint8_t limit = 255, kv_status expected = 0)
{
    uint8_t* out = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(kv_fmr_to_card(rec.bytes, rec.size(), limit, &out, &size), expected);
    return take(out, size);
}

TEST(CardFromRecord, TemplateShapesAndOffsets)
{
    // x spans 500..600 (offset 108), y spans 100..700 (too wide: offset 0,
    // 700 clipped to 255 instead of wrapping).
    const kv_minutiae_record r = record_of({{100, 500, 254, 1, 50, 0}, {700, 600, 253, 2, 60, 0}});
    // Each minutia is three bytes: x tenths, y tenths, then the type in the top two bits over a
    // 6-bit direction. The second minutia is x 600 − 108 → 250, y clipped to 255, type 2 as 0x80
    // and angle 253 → 63.
    const Bytes minutiae{199, 51, 0x40 | 0, 250, 255, 0x80 | 63};

    Record v20, v30;
    ASSERT_EQ(kv_fmr_write_v20_b(&r, &v20.bytes), 0);
    ASSERT_EQ(kv_fmr_write_v30_b(&r, &v30.bytes), 0);
    // The 2.0 record wraps the minutiae in 0x90 inside 0xA1, while the 3.0 record puts them
    // straight under 0x81.
    EXPECT_EQ(to_card(v20), tlv(0x7F2E, tlv(0xA1, tlv(0x90, minutiae))));
    EXPECT_EQ(to_card(v30), tlv(0x7F2E, tlv(0x81, minutiae)));
    // The offsets come from the minutiae taken: x 500 alone moves by 8.
    EXPECT_EQ(to_card(v30, 1), tlv(0x7F2E, tlv(0x81, {250, 51, 0x40})));

    // Cores and deltas move by the same offsets; left of the x offset is 0.
    kv_singular_list cores{}, deltas{};
    // The last field chooses whether angles follow. A core with 1 gets 0x40 and its one angle
    // byte, and a core with 0 gets 0x00 and none. A delta with 1 carries three angle bytes.
    cores.count = 2;
    cores.entries[0] = {200, 600, {9, 0, 0}, 1};
    cores.entries[1] = {300, 50, {0, 0, 0}, 0};
    deltas.count = 1;
    deltas.entries[0] = {400, 300, {1, 2, 3}, 1};
    ASSERT_EQ(kv_fmr_add_core_delta(&v20.bytes, &cores, &deltas), 0);
    uint8_t zq[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    // This is a grid of 2 rows by 4 cells of 160 pixels. Written at 2 bits per cell, the eight
    // codes pack into the two bytes 0x95 0xFA that end 0x94.
    const kv_cell_map zonal{0, zq, 2, 4, 240, 160, 0, 0, nullptr};
    ASSERT_EQ(kv_fmr_add_zonal_quality(&v20.bytes, &zonal, 2), 0);
    // (600 - 108) -> 250, 200 -> 102 (y offset 0), 300 -> 152, 400 -> 203;
    // the zonal grid: s = 1970 / 160 = 12, 4 columns of 640, 2 rows of 480.
    const Bytes c92{0x02, 0x40, 250, 0, 102, 9, 0x00, 0, 0, 152};
    // The delta's x 300 becomes 300 − 108 = 192 pixels, which is 97 tenths; the leading 0x01 is
    // its count.
    const Bytes c93{0x01, 0x40, 97, 0, 203, 1, 2, 3};
    // Cores go under 0x92, deltas under 0x93 and the grid under 0x94, all after the minutiae
    // inside 0xA1.
    EXPECT_EQ(to_card(v20), tlv(0x7F2E, tlv(0xA1, cat({tlv(0x90, minutiae), tlv(0x92, c92), tlv(0x93, c93),
                                                       tlv(0x94, {12, 4, 2, 2, 0x95, 0xFA})}))));
}

TEST(CardFromRecord, RefusesWhatIsNoSingleRecord)
{
    const kv_minutiae_record r = record_of({{100, 100, 0, 1, 0, 0}});
    Record v20, v30;
    ASSERT_EQ(kv_fmr_write_v20_b(&r, &v20.bytes), 0);
    ASSERT_EQ(kv_fmr_write_v30_b(&r, &v30.bytes), 0);
    Bytes a = Bytes(v20.bytes, v20.bytes + v20.size());
    Bytes b = Bytes(v30.bytes, v30.bytes + v30.size());
    // Byte 22 of the 2.0 B layout is the finger view count.
    const Bytes two_views = [&] {
        Bytes x = a;
        x[22] = 2;
        return x;
    }();
    // Byte 13 is the low byte of the 3.0 representation count.
    const Bytes two_reps = [&] {
        Bytes x = b;
        x[13] = 2;
        return x;
    }();
    // Byte 18 is the low byte of the representation length, so the representation now claims one
    // byte past the record.
    const Bytes long_rep = [&] {
        Bytes x = b;
        x[18] = static_cast<uint8_t>(x[18] + 1);
        return x;
    }();
    // Both resolution low bytes become 0xC4, which is 196, and the conversion refuses that with
    // 13.
    const Bytes res = [&] {
        Bytes x = a;
        x[19] = x[21] = 0xC4;
        return x;
    }();
    // The trailing zero extended length gives way to a length of 8 and a zonal block: type 3, data
    // length 4, then the cell width code, the cell height code, the bits per cell and one code
    // byte. Here the width code is 0.
    const Bytes zonal_zero = cat(
        {Bytes(a.begin(), a.end() - 2), {0x00, 0x08, 0x00, 0x03, 0x00, 0x04, 0, 10, 2, 0}});
    const Bytes zonal_small = cat(
        {Bytes(a.begin(), a.end() - 2), {0x00, 0x08, 0x00, 0x03, 0x00, 0x04, 7, 7, 2, 0}});
    // 1970 / 250 = 7 would read back as cells of 281 pixels.
    const Bytes zonal_wide = cat(
        {Bytes(a.begin(), a.end() - 2), {0x00, 0x08, 0x00, 0x03, 0x00, 0x04, 250, 10, 2, 0}});
    // Truncated or foreign input gives 4, a bad zonal block 5, and a resolution other than 197
    // gives 13.
    const struct {
        const char* name;
        Bytes bytes;
        kv_status status;
    } cases[] = {
        {"cut short", Bytes(a.begin(), a.end() - 1), 4},
        {"two finger views", two_views, 4},
        {"two representations", two_reps, 4},
        {"representation past the record", long_rep, 4},
        {"resolution", res, 13},
        {"zonal cell width 0", zonal_zero, 5},
        {"zonal cells of 7 pixels", zonal_small, 5},
        {"zonal cells of 250 pixels", zonal_wide, 5},
        {"no record", Bytes(40, 0x46), 4},
    };
    for (const auto& c : cases) {
        Bytes bytes = c.bytes;
        // Only the zonal cases grew the record, so the low byte of their total length at 11 is
        // rewritten. The cut-short copy keeps its old length and so runs past the buffer.
        if (c.bytes.size() > 40 && c.name[0] == 'z') {
            bytes[11] = static_cast<uint8_t>(bytes.size());
        }
        const Exact buf(bytes);
        // out and size start non-zero, so the checks prove that a refusal clears both.
        uint8_t* out = reinterpret_cast<uint8_t*>(1);
        uint32_t size = 1;
        EXPECT_EQ(kv_fmr_to_card(buf.get(), buf.size, 255, &out, &size), c.status) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
        EXPECT_EQ(size, 0u) << c.name;
    }
}

TEST(CardToRecord, MinutiaeCoresDeltasAndZonalQuality)
{
    // 0x94 sits beside 0xA1 rather than inside it and is still read.
    const Bytes tpl = tlv(0x7F2E, cat({tlv(0xA1, cat({tlv(0x90, {50, 100, 0x45, 10, 20, 0xFF}),
                                                      tlv(0x93, {0x01, 0x40, 10, 0, 20, 1, 2, 3})})),
                                       tlv(0x94, {10, 3, 2, 2, 0x67, 0x09})}));
    const Exact buf(tpl);
    uint8_t* rec = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(kv_card_to_fmr_v20(buf.get(), buf.size, &rec, &size), 0);
    const Bytes b = take(rec, size);
    // (50, 100, 0x45) -> x 99, y 197, type 1, angle 20; (10, 20, 0xFF) ->
    // x 20, y 39, type 3, angle 252. The grid sets the size: 3 x 197, 2 x 197.
    const Bytes expected = cat({{'F', 'M', 'R', 0, ' ', '2', '0', 0},
                                {0, 0, 0, 64},
                                {0, 0},
                                {0x02, 0x4F},
                                {0x01, 0x8A},
                                {0, 197},
                                {0, 197},
                                {1, 0},
                                {0, 0, 0},
                                {2},
                                {0x40, 99, 0, 197, 20, 0},
                                {0xC0, 20, 0, 39, 252, 0},
                                {0, 22},
                                {0x00, 0x02, 0x00, 0x09, 0x00, 0x01, 0x40, 20, 0, 39, 1, 2, 3},
                                {0x00, 0x03, 0x00, 0x05, 197, 197, 2, 0x67, 0x09}});
    EXPECT_EQ(b, expected);

    // The same as version 3.0, and read into a kv_minutiae_record.
    ASSERT_EQ(kv_card_to_fmr_v30(buf.get(), buf.size, &rec, &size), 0);
    const Bytes b30 = take(rec, size);
    // The size is the empty 3.0 B record of 54 bytes, plus 12 bytes of minutiae and 26 of extended
    // data.
    EXPECT_EQ(b30.size(), 54u + 12 + 13 + 13);
    // The representation length at byte 15 covers everything from there to the end.
    EXPECT_EQ(be32(b30, 15), b30.size() - 15);
    // Byte 29 is the product id, which conversion from a card sets to 0x01030000.
    EXPECT_EQ(be32(b30, 29), 0x01030000u);
    kv_cell_map zonal{};
    ASSERT_EQ(kv_fmr_get_zonal_quality(b30.data(), static_cast<uint32_t>(b30.size()), &zonal), 0);
    EXPECT_EQ(Bytes(zonal.cells, zonal.cells + 6), (Bytes{99, 33, 66, 33, 33, 66}));
    std::free(zonal.cells);

    kv_minutiae_record r{};
    ASSERT_EQ(kv_card_to_minutiae_record(buf.get(), buf.size, &r), 0);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.minutiae[0].x, 99);
    EXPECT_EQ(r.minutiae[0].y, 197);
    EXPECT_EQ(r.minutiae[0].type, 1);
    EXPECT_EQ(r.minutiae[0].angle, 20);
    EXPECT_EQ(r.width, 591);
    EXPECT_EQ(r.product_id, 0x01030000u);
}

TEST(CardToRecord, RefusesMalformedObjects)
{
    const Bytes min3 = tlv(0x81, {1, 2, 3});
    // Code 7 means cells of 1970 / 7 = 281 pixels, too large for a byte. A 3 by 2 grid at 2 bits
    // needs two code bytes, not one. A core count of 0 leaves the second byte of {0x00, 0x00}
    // over.
    const struct {
        const char* name;
        Bytes tpl;
        kv_status status;
    } cases[] = {
        {"7-byte minutiae", tlv(0x7F2E, tlv(0x81, {1, 2, 3, 4, 5, 6, 7})), 4},
        {"no minutiae", tlv(0x7F2E, tlv(0xA1, tlv(0x92, {0}))), 4},
        {"minutiae only in the payload", tlv(0x7F2E, tlv(0xA2, min3)), 4},
        {"five cores", tlv(0x7F2E, cat({min3, tlv(0x92, cat({{0x05}, Bytes(20, 0)}))})), 5},
        {"core angle missing", tlv(0x7F2E, cat({min3, tlv(0x92, {0x01, 0x40, 1, 0, 1})})), 5},
        {"core object longer than its cores", tlv(0x7F2E, cat({min3, tlv(0x92, {0x00, 0x00})})), 5},
        {"zonal cell code 0", tlv(0x7F2E, cat({min3, tlv(0x94, {0, 1, 1, 2, 0})})), 5},
        {"zonal cells too large for a byte", tlv(0x7F2E, cat({min3, tlv(0x94, {7, 1, 1, 2, 0})})), 5},
        {"zonal codes short", tlv(0x7F2E, cat({min3, tlv(0x94, {10, 3, 2, 2, 0x67})})), 5},
        {"zonal bits 9", tlv(0x7F2E, cat({min3, tlv(0x94, {10, 1, 1, 9, 0, 0})})), 5},
        {"cut short", Bytes{0x7F, 0x2E, 0x05, 0x81, 0x03, 1, 2}, 4},
    };
    for (const auto& c : cases) {
        const Exact buf(c.tpl);
        // rec starts non-null and r.count at 9, so the checks prove that a refusal clears the
        // output and leaves the record untouched.
        uint8_t* rec = reinterpret_cast<uint8_t*>(1);
        EXPECT_EQ(kv_card_to_fmr_v20(buf.get(), buf.size, &rec, nullptr), c.status) << c.name;
        EXPECT_EQ(rec, nullptr) << c.name;
        kv_minutiae_record r{};
        r.count = 9;
        EXPECT_EQ(kv_card_to_minutiae_record(buf.get(), buf.size, &r), c.status) << c.name;
        EXPECT_EQ(r.count, 9) << c.name;
    }

    // More minutiae than a record counts (256 x 3 bytes, beyond a short
    // length field).
    Bytes many{0x7F, 0x2E, 0x82, 0x03, 0x04, 0x81, 0x82, 0x03, 0x00};
    // The outer length 0x82 0x03 0x04 is 772 = 4 + 768, and the inner 0x82 0x03 0x00 is 768 bytes:
    // 256 minutiae of three bytes each.
    many.resize(many.size() + 768, 1);
    const Exact buf(many);
    uint8_t* rec = nullptr;
    EXPECT_EQ(kv_card_to_fmr_v20(buf.get(), buf.size, &rec, nullptr), 4);
}

TEST(CardRoundTrip, RecordToCardAndBack)
{
    kv_minutiae_record r = record_of({});
    // Of 130 minutiae a card keeps 128, and the offset rule gives 774 − 492 = 282 and 581 − 492 =
    // 89.
    for (int i = 0; i < 130; ++i)
        r.minutiae[r.count++] = {static_cast<uint16_t>(200 + 3 * i),
                                 static_cast<uint16_t>(520 + 2 * i),
                                 static_cast<uint8_t>(7 * i),
                                 static_cast<uint8_t>(i % 3),
                                 90,
                                 1};
    // The 128 taken span x 520..774 (offset 282) and y 200..581 (offset 89).
    for (bool v30 : {false, true}) {
        uint8_t* card = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(v30 ? kv_minutiae_record_to_card_v30(&r, 255, &card, &size)
                      : kv_minutiae_record_to_card(&r, 255, &card, &size),
                  0);
        const Bytes c = take(card, size);
        kv_minutiae_record back{};
        // A card reads back in pixels relative to the offsets. So x and y are compared after
        // subtracting them, within the 2 pixels lost by rounding through tenths.
        ASSERT_EQ(kv_bit_read_minutiae(c.data(), static_cast<uint32_t>(c.size()), &back), 0) << v30;
        ASSERT_EQ(back.count, 128) << v30;  // a card holds 128
        for (int i = 0; i < back.count; ++i) {
            const kv_minutia& m = back.minutiae[i];
            EXPECT_EQ(m.type, r.minutiae[i].type) << i;
            EXPECT_LE(std::abs(int{m.x} - (int{r.minutiae[i].x} - 282)), 2) << i;
            EXPECT_LE(std::abs(int{m.y} - (int{r.minutiae[i].y} - 89)), 2) << i;
            // Angles pass through 6-bit directions and may move by up to 2 units. The int8_t cast
            // measures the difference across the 255-to-0 wrap.
            EXPECT_LE(std::abs(static_cast<int8_t>(m.angle - r.minutiae[i].angle)), 2) << i;
            EXPECT_EQ(m.quality, 0) << i;
        }
        // A card carries no quality, finger position or impression, so these read back as 0.
        EXPECT_EQ(back.finger_position, 0);
        EXPECT_EQ(back.impression, 0);
        EXPECT_EQ(back.product_id, 0x01030000u);
    }

    uint8_t* card = nullptr;
    uint32_t size = 0;
    // With limit 3 the minutiae object holds 3 × 3 = 9 bytes.
    ASSERT_EQ(kv_minutiae_record_to_card_alt(&r, 3, &card, &size), 0);
    kv_tlv_item item;
    ASSERT_EQ(kv_bit_find_minutiae(card, size, &item), 0);
    EXPECT_EQ(item.length, 9u);
    // A group holding the template reads the same; a byte more is refused.
    const Bytes group = tlv(0xE1, Bytes(card, card + size));
    std::free(card);
    kv_minutiae_record back{};
    EXPECT_EQ(kv_bit_to_minutiae_record(group.data(), static_cast<uint32_t>(group.size()), &back), 0);
    EXPECT_EQ(back.count, 3);
    const Exact longer(cat({group, {0}}));
    EXPECT_EQ(kv_bit_read_minutiae(longer.get(), longer.size, &back), KV_ERR_FORMAT);

    // The resolution rule holds on this path too: 196 is refused and card is left null.
    r.resolution = 196;
    EXPECT_EQ(kv_minutiae_record_to_card(&r, 255, &card, &size), KV_ERR_FORMAT);
    EXPECT_EQ(card, nullptr);
}

}  // namespace

// Builders of biometric information templates: quality object, added data
// objects, groups with grids, rebuilt templates and the grid content.
#include <gtest/gtest.h>

#include <cstring>

#include "core/formats/kv_bit.h"
#include "core/kv_blob.h"
#include "fplib/core/formats/formats_bytes.h"

namespace {

using namespace formats_test;

// Allocated with malloc because kv_bit_add_quality gets the buffer by address and its result is
// then handed to take like any library buffer.
uint8_t* heap(const Bytes& b)
{
    auto* p = static_cast<uint8_t*>(std::malloc(b.size()));
    std::memcpy(p, b.data(), b.size());
    return p;
}

// Appends the minutiae in the order given, raising count once for each pair.
kv_minutiae_record record_with(std::initializer_list<std::pair<uint8_t, uint8_t>> quality_kind)
{
    kv_minutiae_record r{};
    for (const auto& [quality, kind] : quality_kind) {
        r.minutiae[r.count].quality = quality;
        r.minutiae[r.count].kind = kind;
        ++r.count;
    }
    return r;
}

// The four bytes that open the quality object's content, ahead of the count and the minutia bytes.
const Bytes kMarker{0x98, 0xEC, 0x15, 0xE1};

TEST(BitQuality, OneByteAMinutiaBehindTheCardObjects)
{
    // Quality x 16 / 100 in the high nibble, the kind in the low one; the
    // best quality keeps the highest nibble instead of wrapping to 0.
    const kv_minutiae_record rec = record_with({{50, 5}, {0, 5}, {99, 0x1F}, {100, 2}, {7, 3}});
    // Worked bytes: 50 gives 800/100 = 8, so 0x85. 0 gives 0x05. 99 gives 15, and kind 0x1F keeps
    // only its low nibble, so 0xFF. 100 gives 16, held at 15, so 0xF2. 7 gives 1, so 0x13. The
    // byte 0x05 before them is the count.
    const Bytes quality = cat({kMarker, Bytes{0x85, 0x05, 0xFF, 0xF2, 0x13}});

    const Bytes h81 = tlv(0x81, {1, 2, 3});
    const Bytes h90 = tlv(0x90, {4, 5, 6});
    const Bytes c92 = tlv(0x92, {0});
    // The result keeps only the card objects and adds an 0x82 quality object. The old payload does
    // not survive. A header, when written, holds 0x81, 0x90 and 0x92 in that order, and a
    // top-level 0x81 replaces the header's own.
    const struct {
        const char* name;
        Bytes input;
        Bytes expected;
    } cases[] = {
        {"only 0x81 at the top: no header", tlv(0x7F2E, cat({h81, tlv(0xA2, tlv(0xC2, {9}))})),
         tlv(0x7F2E, cat({h81, tlv(0x82, quality)}))},
        {"a header with 0x90: a new header", tlv(0x7F2E, tlv(0xA1, h90)),
         tlv(0x7F2E, cat({tlv(0xA1, h90), tlv(0x82, quality)}))},
        {"objects in their order, top level before header",
         tlv(0x7F2E, cat({tlv(0xA1, cat({c92, h90, tlv(0x81, {7, 7, 7})})), h81})),
         tlv(0x7F2E, cat({tlv(0xA1, cat({h81, h90, c92})), tlv(0x82, quality)}))},
    };
    for (const auto& c : cases) {
        uint8_t* buf = heap(c.input);
        uint32_t size = 0;
        ASSERT_EQ(kv_bit_add_quality(&buf, static_cast<uint32_t>(c.input.size()), &rec, &size), 0) << c.name;
        EXPECT_EQ(take(buf, size), c.expected) << c.name;
    }

    // Not a template, or cut short: 4, and the caller's buffer stays.
    for (const Bytes& bad : {tlv(0xE1, tlv(0x7F2E, h81)), Bytes{0x7F, 0x2E, 0x05, 0x81, 0x01}}) {
        uint8_t* buf = heap(bad);
        uint8_t* const before = buf;
        // Size starts at 1 so the check sees it reset to 0 on refusal.
        uint32_t size = 1;
        EXPECT_EQ(kv_bit_add_quality(&buf, static_cast<uint32_t>(bad.size()), &rec, &size), KV_BIT_NOT_FOUND);
        EXPECT_EQ(buf, before);
        EXPECT_EQ(size, 0u);
        // The buffer was not replaced, so take frees the caller's original, which must still hold
        // the input.
        EXPECT_EQ(take(buf, static_cast<uint32_t>(bad.size())), bad);
    }
}

// The new object goes after the last object of the template's payload, also inside a group, where
// the group's own 0xC1 stays. A template without a payload is refused with KV_ERR_RANGE.
TEST(BitAddDataObject, AppendsToThePayload)
{
    const Bytes header = tlv(0xA1, tlv(0x81, {1, 2, 3}));
    const Bytes value{0xCA, 0xFE, 0x00, 0x01};
    const struct {
        const char* name;
        Bytes input;
        kv_status status;
        Bytes expected;
    } cases[] = {
        {"after the payload's objects", tlv(0x7F2E, cat({header, tlv(0xA2, tlv(0xC1, {1}))})), 0,
         tlv(0x7F2E, cat({header, tlv(0xA2, cat({tlv(0xC1, {1}), tlv(0xCA, value)}))}))},
        {"into a group's template", tlv(0xE1, cat({tlv(0x7F2E, tlv(0xA2, tlv(0xC1, {1}))), tlv(0xC1, {2})})),
         0,
         tlv(0xE1, cat({tlv(0x7F2E, tlv(0xA2, cat({tlv(0xC1, {1}), tlv(0xCA, value)}))), tlv(0xC1, {2})}))},
        {"no payload", tlv(0x7F2E, header), KV_ERR_RANGE, {}},
        {"malformed", Bytes{0x7F, 0x2E, 0x09, 0xA1}, KV_ERR_FORMAT, {}},
    };
    for (const auto& c : cases) {
        const Exact buf(c.input);
        uint8_t* out = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(kv_bit_add_data_object(buf.get(), buf.size, 0xCA, value.data(), 4, &out, &size), c.status)
            << c.name;
        // A failure expects empty bytes, so nothing must come back in out.
        EXPECT_EQ(take(out, size), c.expected) << c.name;
    }
}

// Two grids of 2 x 3 cells.
struct Grids {
    uint8_t cells_a[6] = {1, 2, 3, 4, 5, 6};
    uint8_t cells_b[6] = {11, 12, 13, 14, 15, 16};
    // Only a carries non-zero values in the two fields after the two 16s. The plain grids of
    // kPlainGrids do not contain them.
    kv_cell_map a{0, cells_a, 2, 3, 16, 16, 0x0102, 0x0304, nullptr};
    kv_cell_map b{0, cells_b, 2, 3, 16, 16, 0, 0, nullptr};
};

// After five leading bytes, the cells of a and b alternate one by one: 1 11, 2 12, up to 6 16.
const Bytes kPlainGrids{16, 0x04, 2, 0x02, 3, 1, 11, 2, 12, 3, 13, 4, 14, 5, 15, 6, 16};

TEST(BitGrids, GroupWithPlainGrids)
{
    Grids g;
    const Bytes tpl = tlv(0x7F2E, tlv(0xA1, tlv(0x81, {1, 2, 3})));
    const Exact buf(tpl);
    uint8_t* out = nullptr;
    uint32_t size = 0;
    // The template is wrapped in an 0xE1 group, with the grids of a and b in an 0xC1 object after
    // it.
    ASSERT_EQ(kv_bit_group_with_grid(buf.get(), buf.size, &g.a, &g.b, &out, &size), 0);
    EXPECT_EQ(take(out, size), tlv(0xE1, cat({tpl, tlv(0xC1, kPlainGrids)})));

    kv_cell_map other = g.b;
    // The grid shape now differs from a's, and grids of unequal shape are refused.
    other.columns = 2;
    other.rows = 3;
    EXPECT_EQ(kv_bit_group_with_grid(buf.get(), buf.size, &g.a, &other, &out, &size), KV_ERR_MALFORMED);
    kv_cell_map none = g.a;
    none.rows = 0;
    EXPECT_EQ(kv_bit_group_with_grid(buf.get(), buf.size, &none, &none, &out, &size), KV_ERR_MALFORMED);
    const Exact bad(Bytes{0x7F, 0x2E, 0x09});
    // A template whose length overruns its buffer is refused with KV_ERR_FORMAT, and out is left
    // null.
    EXPECT_EQ(kv_bit_group_with_grid(bad.get(), bad.size, &g.a, &g.b, &out, &size), KV_ERR_FORMAT);
    EXPECT_EQ(out, nullptr);
}

TEST(BitGrids, NeighbourhoodCodesOfTheExtendedForm)
{
    // One cell of value 10; its outer bytes give the differences 1, 2, -6, 0,
    // 5, 6, -5, -3 and so the codes 0, 1, -2, 0, 1, 2, -1, -1:
    // 00 01 100 00 01 101 11 11 -> 0x18 0x37 0xC0.
    uint8_t cell_a = 10;
    // Index 4 holds the cell itself and takes no part in the codes. The other eight bytes are
    // compared with the cell value 10.
    const uint8_t ext_a[9] = {11, 12, 4, 10, 10, 15, 16, 5, 7};
    uint8_t cell_b = 200;
    const uint8_t ext_b[9] = {200, 200, 200, 200, 0, 200, 200, 200, 200};
    const kv_cell_map a{0, &cell_a, 1, 1, 8, 8, 0, 0, ext_a};
    const kv_cell_map b{0, &cell_b, 1, 1, 8, 8, 0, 0, ext_b};
    uint8_t* out = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(kv_bit_grid_content(&a, &b, 1, &out, &size), 0);
    // The codes take 2, 2, 3, 2, 2, 3, 2 and 2 bits, 18 in all. Padded with zeros to 24 bits, they
    // give 00011000 00110111 11000000. The cell values 10 and 200 appear after the header bytes.
    EXPECT_EQ(take(out, size), (Bytes{0x00, 0x00, 0x00, 0x07, 8,    0,    1,    0,    1,    10,   200, 0x02,
                                      0x00, 0x09, 0x00, 0x03, 0x18, 0x37, 0xC0, 0x00, 0x02, 0x00, 0x00}));
}

// The top-level 0x81 moves into the header ahead of 0x92 and 0x94, and 0x91 does not survive. The
// payload keeps 0x82, drops 0xC5, and gains the grids as 0xC1 and an 0xC3 object built from the
// last three arguments.
TEST(BitRebuild, CardObjectsGridsImageAndSize)
{
    Grids g;
    const Bytes input = tlv(
        0x7F2E, cat({tlv(0x81, {1, 2, 3}), tlv(0x91, {9}), tlv(0xA1, cat({tlv(0x92, {0}), tlv(0x94, {5})})),
                     tlv(0xA2, cat({tlv(0x82, {8}), tlv(0xC5, {7})}))}));
    const Exact buf(input);
    const Bytes header = tlv(0xA1, cat({tlv(0x81, {1, 2, 3}), tlv(0x92, {0}), tlv(0x94, {5})}));

    uint8_t* out = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(kv_bit_rebuild(buf.get(), buf.size, &g.a, &g.b, 0x0120, 0x0203, 77, &out, &size), 0);
    EXPECT_EQ(take(out, size),
              tlv(0x7F2E, cat({header, tlv(0xA2, cat({tlv(0x82, {8}), tlv(0xC1, kPlainGrids),
                                                      tlv(0xC3, {0x01, 0x20, 0x01, 0x03, 0x02, 77})}))})));

    // No cells: no grids; no size: no image and no size object. An input that
    // is no template contributes nothing; header and payload stay.
    kv_cell_map none = g.a;
    none.columns = 0;
    // With no input, no cells and a zero size argument, only an empty header and an empty payload
    // remain: 7F 2E 04 A1 00 A2 00.
    ASSERT_EQ(kv_bit_rebuild(nullptr, 0, &none, &none, 0, 7, 1, &out, &size), 0);
    EXPECT_EQ(take(out, size), (Bytes{0x7F, 0x2E, 0x04, 0xA1, 0x00, 0xA2, 0x00}));

    // With pixels the image is packed at 500 dpi.
    const uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
    // Here there is no second grid. The 2 x 3 pixels and the 9 are packed into an image object,
    // read back through kv_image_blob_read.
    ASSERT_EQ(kv_bit_rebuild_ex(buf.get(), buf.size, &g.a, nullptr, pixels, 2, 3, 9, 0, &out, &size), 0);
    const Bytes rebuilt = take(out, size);
    kv_tlv_item image, info;
    // The image comes back as the parse's 0xC2 output and the info as its 0xC3 output.
    ASSERT_EQ(
        kv_bit_parse(rebuilt.data(), static_cast<uint32_t>(rebuilt.size()), nullptr, nullptr, &image, &info),
        0);
    const uint8_t* unpacked = nullptr;
    uint16_t rows = 0, columns = 0, hres = 0, vres = 0;
    uint32_t impression = 0;
    ASSERT_EQ(
        kv_image_blob_read(image.value, image.length, &unpacked, &rows, &columns, &hres, &vres, &impression),
        0);
    EXPECT_EQ(Bytes(unpacked, unpacked + 6), Bytes(pixels, pixels + 6));
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(columns, 3);
    EXPECT_EQ(hres, 500);
    EXPECT_EQ(vres, 500);
    EXPECT_EQ(impression, 9u);
    // The info object matches the one the parser test expects, except for the last byte, 0 here.
    EXPECT_EQ(Bytes(info.value, info.value + info.length), (Bytes{1, 2, 0, 3, 0, 0}));
}

}  // namespace

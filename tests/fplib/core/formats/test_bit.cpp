// Biometric information templates: finding data objects, checking and
// splitting templates and groups, removing the image, and the part lookup of
// composite templates.
#include <gtest/gtest.h>

#include <string>

#include "core/formats/kv_bit.h"
#include "core/kv_container.h"
#include "core/kv_template.h"
#include "fplib/core/formats/formats_bytes.h"

namespace {

using namespace formats_test;

// Copies the bytes an item points at into a vector, so a found object can be compared with the
// expected content in one check.
Bytes content(const kv_tlv_item& item)
{
    return Bytes(item.value, item.value + item.length);
}

// The cases show the order of preference: a 0x81 object beats a 0x90 one wherever each sits, and
// for the same tag the template's top level beats the 0xA1 header. Objects inside the 0xA2 payload
// are never found, and neither is a template wrapped in an 0xE1 group.
TEST(BitFind, CardObjectsByPlaceAndPreference)
{
    // Each object gets its own content bytes, so the bytes found tell which of the four places
    // won.
    const Bytes top81 = tlv(0x81, {1, 2, 3});
    const Bytes hdr81 = tlv(0x81, {4, 5, 6});
    const Bytes top90 = tlv(0x90, {7, 8, 9});
    const Bytes hdr90 = tlv(0x90, {10, 11, 12});
    const struct {
        const char* name;
        Bytes tpl;
        Bytes expected;  // empty: not found
    } cases[] = {
        {"top-level 0x81 before the header's", tlv(0x7F2E, cat({tlv(0xA1, hdr81), top81})), {1, 2, 3}},
        {"header 0x81 before a top-level 0x90", tlv(0x7F2E, cat({top90, tlv(0xA1, hdr81)})), {4, 5, 6}},
        {"top-level 0x90 before the header's", tlv(0x7F2E, cat({tlv(0xA1, hdr90), top90})), {7, 8, 9}},
        {"header 0x90 alone", tlv(0x7F2E, tlv(0xA1, hdr90)), {10, 11, 12}},
        {"in the payload it does not count", tlv(0x7F2E, tlv(0xA2, top81)), {}},
        {"a group is no template", tlv(0xE1, tlv(0x7F2E, top81)), {}},
    };
    for (const auto& c : cases) {
        // Exact keeps the input in a heap block of exactly its size, so a finder that reads past
        // the element leaves the allocation.
        const Exact buf(c.tpl);
        kv_tlv_item item;
        const kv_status s = kv_bit_find_minutiae(buf.get(), buf.size, &item);
        if (c.expected.empty()) {
            EXPECT_EQ(s, KV_BIT_NOT_FOUND) << c.name;
            // The item starts uninitialized, so a null value here means the finder clears it on a
            // miss.
            EXPECT_EQ(item.value, nullptr) << c.name;
        } else {
            ASSERT_EQ(s, 0) << c.name;
            EXPECT_EQ(content(item), c.expected) << c.name;
        }
    }
}

// With in_header set, the top level and then the 0xA1 header are searched, and 0xC1 in the payload
// is not reached. Without it, 0x82 is still taken from the top level before the payload's 0x82
// {4}. Other tags come only from the payload, so the top-level 0x92 is not found.
TEST(BitFind, HeaderAndPayloadObjects)
{
    // 7F2E { 92 {1}, A1 { 93 {2} }, 82 {3}, A2 { 82 {4}, C1 {5} } }
    const Exact buf(tlv(0x7F2E, cat({tlv(0x92, {1}), tlv(0xA1, tlv(0x93, {2})), tlv(0x82, {3}),
                                     tlv(0xA2, cat({tlv(0x82, {4}), tlv(0xC1, {5})}))})));
    const struct {
        int in_header;
        uint16_t tag;
        int expected;  // content byte, or -1 for not found
    } cases[] = {
        {1, 0x92, 1}, {1, 0x93, 2},  {1, 0xC1, -1},  // top level, then header
        {0, 0x82, 3},                                // 0x82: top level first
        {0, 0xC1, 5}, {0, 0x92, -1},                 // others: payload only
    };
    for (const auto& c : cases) {
        kv_tlv_item item;
        const kv_status s = kv_bit_find_data_object(buf.get(), buf.size, c.in_header, c.tag, &item);
        if (c.expected < 0) {
            EXPECT_EQ(s, KV_BIT_NOT_FOUND) << std::hex << c.tag;
        } else {
            ASSERT_EQ(s, 0) << std::hex << c.tag;
            EXPECT_EQ(content(item), Bytes{static_cast<uint8_t>(c.expected)}) << std::hex << c.tag;
        }
    }
    // A path goes down one tag at a time: 0xA2 at the top, then 0xC1 inside it, which holds the
    // content 5.
    const uint16_t path[2] = {0xA2, 0xC1};
    kv_tlv_item item;
    ASSERT_EQ(kv_bit_find_path(buf.get(), buf.size, path, 2, &item), 0);
    EXPECT_EQ(content(item), Bytes{5});
    // A well-formed template is reported by its full element size, tag and length bytes included.
    EXPECT_EQ(kv_bit_is_template(buf.get(), buf.size), buf.size);

    // A template cut short is no template for any finder.
    const Exact cut(Bytes(buf.get(), buf.get() + buf.size - 1));
    EXPECT_EQ(kv_bit_is_template(cut.get(), cut.size), 0u);
    EXPECT_EQ(kv_bit_find_data_object(cut.get(), cut.size, 1, 0x92, &item), KV_BIT_NOT_FOUND);
    EXPECT_EQ(kv_bit_find_minutiae(cut.get(), cut.size, &item), KV_BIT_NOT_FOUND);
}

// The parser accepts either a bare 0x7F2E template or an 0xE1 group that starts with one. It hands
// back where the template lies and the contents of 0xC1, 0xC2 and 0xC3. For a group these come
// from the group's own objects beside the template; a template's come from its payload.
TEST(BitParse, TemplatesAndGroups)
{
    const Bytes tpl_core = tlv(0x7F2E, tlv(0xA1, tlv(0x81, {1, 2, 3})));
    const Bytes with_payload = tlv(
        0x7F2E, cat({tlv(0xA1, tlv(0x81, {1, 2, 3})),
                     tlv(0xA2, cat({tlv(0xC3, {1, 2, 0, 3, 0, 9}), tlv(0xC1, {7}), tlv(0xC2, {8, 8})}))}));
    // In the group the template sits after the 0xE1 tag byte and its one length byte, hence the
    // expected offset 2. Its 0xC2 {6} and 0xC1 {5, 5} give c2 and c1 whatever their order.
    const Bytes group = tlv(0xE1, cat({tpl_core, tlv(0xC2, {6}), tlv(0xC1, {5, 5})}));

    struct Expect {
        uint32_t tpl_offset, tpl_size;
        Bytes c1, c2, c3;
    };
    const struct {
        const char* name;
        Bytes input;
        kv_status status;
        Expect expect;
    } cases[] = {
        {"template with payload",
         with_payload,
         0,
         {0, static_cast<uint32_t>(with_payload.size()), {7}, {8, 8}, {1, 2, 0, 3, 0, 9}}},
        {"template without payload", tpl_core, 0, {0, static_cast<uint32_t>(tpl_core.size()), {}, {}, {}}},
        {"group", group, 0, {2, static_cast<uint32_t>(tpl_core.size()), {5, 5}, {6}, {}}},
        {"one byte more than the element", cat({with_payload, Bytes{0}}), KV_ERR_FORMAT, {}},
        {"one byte less", Bytes(with_payload.begin(), with_payload.end() - 1), KV_ERR_FORMAT, {}},
        {"another root", tlv(0xA2, tlv(0xC1, {1})), KV_ERR_FORMAT, {}},
        {"group not starting with a template", tlv(0xE1, cat({tlv(0xC1, {1}), tpl_core})), KV_ERR_FORMAT, {}},
        {"group whose template runs past it", Bytes{0xE1, 0x03, 0x7F, 0x2E, 0x05, 0xA1}, KV_ERR_FORMAT, {}},
        {"empty", {}, KV_ERR_FORMAT, {}},
    };
    for (const auto& c : cases) {
        const Exact buf(c.input);
        // The outputs start with non-zero tag, length and pointer, so the checks see the parser
        // overwrite them. On failure the pointers must be cleared, and on success the template's
        // tag must be 0.
        kv_tlv_item tpl{1, 1, buf.get()}, c1 = tpl, c2 = tpl, c3 = tpl;
        EXPECT_EQ(kv_bit_parse(buf.get(), buf.size, &tpl, &c1, &c2, &c3), c.status) << c.name;
        if (c.status != 0) {
            EXPECT_EQ(tpl.value, nullptr) << c.name;
            EXPECT_EQ(c1.value, nullptr) << c.name;
            continue;
        }
        EXPECT_EQ(tpl.tag, 0) << c.name;
        EXPECT_EQ(tpl.value, buf.get() + c.expect.tpl_offset) << c.name;
        EXPECT_EQ(tpl.length, c.expect.tpl_size) << c.name;
        EXPECT_EQ(content(c1), c.expect.c1) << c.name;
        EXPECT_EQ(content(c2), c.expect.c2) << c.name;
        EXPECT_EQ(content(c3), c.expect.c3) << c.name;
    }
    // Every output may be left out.
    const Exact buf(group);
    // Every output pointer may be null, and a valid group still parses.
    EXPECT_EQ(kv_bit_parse(buf.get(), buf.size, nullptr, nullptr, nullptr, nullptr), 0);
}

// Only the 0xC2 image object is removed, from the payload of a template or from a group's objects.
// An 0xC2 inside the header is kept, and a payload left empty stays as A2 00. In the "malformed
// inside" case, the header A1 02 holds an 0x81 that claims 5 bytes. A template with no 0xC2 in its
// payload is refused with KV_ERR_FORMAT, as is any other root.
TEST(BitRemoveImage, TakesOutThePackedImageOnly)
{
    const Bytes header = tlv(0xA1, tlv(0x81, {1, 2, 3}));
    const struct {
        const char* name;
        Bytes input;
        kv_status status;
        Bytes expected;
    } cases[] = {
        {"template",
         tlv(0x7F2E, cat({header, tlv(0xA2, cat({tlv(0xC1, {1}), tlv(0xC2, {2, 2}), tlv(0xC3, {3})}))})), 0,
         tlv(0x7F2E, cat({header, tlv(0xA2, cat({tlv(0xC1, {1}), tlv(0xC3, {3})}))}))},
        {"group", tlv(0xE1, cat({tlv(0x7F2E, header), tlv(0xC2, {2}), tlv(0xC1, {1})})), 0,
         tlv(0xE1, cat({tlv(0x7F2E, header), tlv(0xC1, {1})}))},
        // An 0xC2 out of place in the header stays; the payload's image goes.
        {"image object, not the first 0xC2",
         tlv(0x7F2E, cat({tlv(0xA1, tlv(0xC2, {9})), tlv(0xA2, tlv(0xC2, {2}))})), 0,
         tlv(0x7F2E, cat({tlv(0xA1, tlv(0xC2, {9})), Bytes{0xA2, 0x00}}))},
        {"no image", tlv(0x7F2E, cat({header, tlv(0xA2, tlv(0xC1, {1}))})), KV_ERR_FORMAT, {}},
        {"malformed inside",
         tlv(0x7F2E, cat({Bytes{0xA1, 0x02, 0x81, 0x05}, tlv(0xA2, tlv(0xC2, {2}))})),
         KV_ERR_FORMAT,
         {}},
        {"not a template", tlv(0xA2, tlv(0xC2, {2})), KV_ERR_FORMAT, {}},
    };
    for (const auto& c : cases) {
        const Exact buf(c.input);
        // Non-null and non-zero starting values let the failure branch check that both outputs are
        // reset to nullptr and 0.
        uint8_t* out = reinterpret_cast<uint8_t*>(1);
        uint32_t size = 1;
        EXPECT_EQ(kv_bit_remove_c2(buf.get(), buf.size, &out, &size), c.status) << c.name;
        if (c.status != 0) {
            EXPECT_EQ(out, nullptr) << c.name;
            EXPECT_EQ(size, 0u) << c.name;
            continue;
        }
        // take takes over the library's buffer and returns its bytes.
        EXPECT_EQ(take(out, size), c.expected) << c.name;
    }
}

// Every template made by a test is recorded through keep, so TearDown releases each one even when
// a check fails part way.
class BitParts : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (kv_template* t : made)
            kv_template_release(t);
    }
    kv_template* keep(kv_template* t)
    {
        EXPECT_NE(t, nullptr);
        made.push_back(t);
        return t;
    }
    // The status is checked with EXPECT, so the test goes on. When no part comes back, data stays
    // null and the result is empty.
    Bytes part(const kv_template* t, uint32_t wanted, kv_status expected = 0)
    {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(kv_template_get_part(t, wanted, &data, &size), expected) << wanted;
        return data ? Bytes(data, data + size) : Bytes{};
    }
    std::vector<kv_template*> made;
};

// For this template, part 2 is the whole element, and 66, 77, 79, 83 and 85 give the contents of
// 0xC1, 0xC5, 0xC6, 0xCA and 0xC9. Parts 78 and 73 give the whole template again.
TEST_F(BitParts, CompositeTemplatesGiveEveryPart)
{
    const Bytes tpl = tlv(0x7F2E, cat({tlv(0xA1, tlv(0x81, {1, 2, 3})),
                                       tlv(0xA2, cat({tlv(0xC1, {0x11}), tlv(0xC5, {0x55}), tlv(0xC6, {0x66}),
                                                      tlv(0xCA, {0xAA}), tlv(0xC9, {0x99})}))}));
    const Bytes group = tlv(0xE1, cat({tlv(0x7F2E, tlv(0xA1, tlv(0x81, {1, 2, 3}))), tlv(0xC1, {0x12})}));

    kv_template* whole = keep(kv_template_create(67, tpl.data(), static_cast<uint32_t>(tpl.size())));
    EXPECT_EQ(part(whole, 2), tpl);
    EXPECT_EQ(part(whole, 66), Bytes{0x11});
    EXPECT_EQ(part(whole, 77), Bytes{0x55});
    EXPECT_EQ(part(whole, 79), Bytes{0x66});
    EXPECT_EQ(part(whole, 83), Bytes{0xAA});
    EXPECT_EQ(part(whole, 85), Bytes{0x99});
    EXPECT_EQ(part(whole, 78), tpl);  // the body holds 0xC5
    EXPECT_EQ(part(whole, 73), tpl);
    // has_part answers 1 for every part that get_part served above.
    for (uint32_t type : {2u, 66u, 77u, 79u, 83u, 85u, 78u})
        EXPECT_EQ(kv_template_has_part(whole, type), 1) << type;

    // A group: its template and the grids beside it; the payload path of the
    // other parts does not pass through a group.
    kv_template* grouped = keep(kv_template_create(73, group.data(), static_cast<uint32_t>(group.size())));
    // Part 2 of a group is its inner template: it starts after the E1 tag and length (offset 2)
    // and stops before the three bytes C1 01 12 of the grid.
    EXPECT_EQ(part(grouped, 2), Bytes(group.begin() + 2, group.end() - 3));
    EXPECT_EQ(part(grouped, 66), Bytes{0x12});
    part(grouped, 77, KV_ERR_MALFORMED);
    part(grouped, 78, KV_ERR_MALFORMED);

    // The card part of a composite entry of a container.
    kv_template* c = keep(kv_container_put_entry(nullptr, 67, tpl.data(), static_cast<uint32_t>(tpl.size())));
    EXPECT_EQ(part(c, 77), Bytes{0x55});
    EXPECT_EQ(part(c, 2), tpl);

    // Damaged bodies give 3, never a part outside them.
    const Bytes cut(tpl.begin(), tpl.end() - 1);
    kv_template* damaged = keep(kv_template_create(67, cut.data(), static_cast<uint32_t>(cut.size())));
    // Even part 2, the whole body, is refused, so a cut body is checked before any part is handed
    // out.
    for (uint32_t type : {2u, 66u, 77u, 78u})
        part(damaged, type, KV_ERR_MALFORMED);
}

}  // namespace

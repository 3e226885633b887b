// BER-TLV fields, in-place readers, validation, trees, parsing and encoding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/kv_tlv.h"
#include "support/exact_bytes.h"

namespace {

using exact_bytes::Bytes;

// The shared exact-size heap copy; empty bytes are handed over as null.
struct Exact : exact_bytes::Exact {
    using exact_bytes::Exact::Exact;
    // Zero size yields null, so every function under test sees empty input as a null pointer with
    // length 0 and not as a pointer into a zero-byte block.
    const uint8_t* get() const { return size ? data.get() : nullptr; }
};

// The caller owns the buffer that kv_tlv_encode hands back and releases it with std::free. The
// bytes are copied into a vector first so the comparison outlives that buffer.
Bytes encode(const kv_tlv_node* tree)
{
    uint8_t* out = nullptr;
    uint32_t size = 0;
    // EXPECT rather than ASSERT lets the helper still return. On a failed encode, out is null and
    // size is 0 (as the refusal test below shows), so the result is an empty vector.
    EXPECT_EQ(kv_tlv_encode(tree, &out, &size), 0);
    Bytes b(out, out + size);
    std::free(out);
    return b;
}

// Wraps the content in `depth` constructed elements (tag 0xA1).
Bytes nest(Bytes content, int depth)
{
    // Each layer adds two bytes, so a 3-byte leaf nested n times is 3 + 2n bytes. The single
    // length byte is only right while the content stays below 128 bytes.
    for (int i = 0; i < depth; ++i) {
        Bytes outer{0xA1, static_cast<uint8_t>(content.size())};
        outer.insert(outer.end(), content.begin(), content.end());
        content = outer;
    }
    return content;
}

// A biometric data template: 7F2E { A1 { 81 01 07 } A2 { C5 03 AA BB CC } }.
const Bytes kTemplate{0x7F, 0x2E, 0x0C, 0xA1, 0x03, 0x81, 0x01, 0x07,
                      0xA2, 0x05, 0xC5, 0x03, 0xAA, 0xBB, 0xCC};

// The writer, the size function and the reader must agree on the shortest form. Up to 127 is one
// byte; above that the marker 0x81, 0x82 or 0x83 is followed by one to three big-endian bytes.
TEST(TlvFields, LengthsUseTheShortestFormAndReadBack)
{
    const struct {
        uint32_t length;
        Bytes field;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x80}},
        {255, {0x81, 0xFF}},
        {256, {0x82, 0x01, 0x00}},
        {65535, {0x82, 0xFF, 0xFF}},
        {65536, {0x83, 0x01, 0x00, 0x00}},
        {0xFFFFFF, {0x83, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // Four bytes is the widest field: 0x83 and three length bytes.
        uint8_t buf[4] = {};
        ASSERT_EQ(kv_tlv_write_length(buf, c.length), c.field.size());
        EXPECT_EQ(Bytes(buf, buf + c.field.size()), c.field);
        EXPECT_EQ(kv_tlv_length_field_size(c.length), c.field.size());
        // Preset to 99 to show that the reader overwrites it.
        uint32_t back = 99;
        EXPECT_EQ(kv_tlv_read_length(buf, &back), c.field.size());
        EXPECT_EQ(back, c.length);
    }
    uint8_t big[4] = {};
    // 2^24 would need four length bytes. The writer refuses it by returning 0 and writes no field.
    EXPECT_EQ(kv_tlv_write_length(big, 0x1000000), 0u);  // 2^24 has no field

    // 0x80 is the indefinite form, 0x84 announces four length bytes, and 0xFF is beyond both. Each
    // is refused, and the output is cleared to 0 rather than left at the preset 7.
    for (uint8_t first : {0x80, 0x84, 0xFF}) {
        const uint8_t field[5] = {first, 0, 0, 0, 1};
        uint32_t len = 7;
        EXPECT_EQ(kv_tlv_read_length(field, &len), 0u) << int(first);
        EXPECT_EQ(len, 0u);
    }
}

TEST(TlvFields, Tags)
{
    // Worked: the first byte is 0x40 (class 1), plus 0x20 (constructed), plus 0x1F (number above
    // 30). That gives 0x7F, followed by the number 0x2E.
    EXPECT_EQ(kv_tlv_make_tag(1, 1, 0x2E), 0x7F2E);
    EXPECT_EQ(kv_tlv_make_tag(2, 0, 1), 0x81);
    EXPECT_EQ(kv_tlv_make_tag(2, 1, 2), 0xA2);
    EXPECT_EQ(kv_tlv_make_tag(7, 0, 5), 0xC5);  // a class above 3 is private
    // 31 no longer fits the five low bits, so it takes the two-byte form 0x1F 0x1F. A number of
    // 128 cannot fit in one following byte, so 0 is returned.
    EXPECT_EQ(kv_tlv_make_tag(0, 0, 31), 0x1F1F);
    EXPECT_EQ(kv_tlv_make_tag(0, 0, 128), 0);

    const uint8_t bdt[] = {0x7F, 0x2E};
    uint16_t tag = 0;
    EXPECT_EQ(kv_tlv_read_tag(bdt, &tag), 2u);
    EXPECT_EQ(tag, 0x7F2E);
    EXPECT_EQ(kv_tlv_split_tag(tag), 1u);
    EXPECT_TRUE(kv_tlv_is_constructed(tag));
    EXPECT_EQ(kv_tlv_tag_size(tag), 2u);
    uint8_t out[2] = {};
    EXPECT_EQ(kv_tlv_write_tag(out, tag), 2u);
    EXPECT_EQ(Bytes(out, out + 2), Bytes(bdt, bdt + 2));

    // A second byte of 0, or one with bit 7 set, is not followed. The reader returns 0 and clears
    // the tag from its preset 1.
    for (uint8_t second : {0x00, 0x80}) {
        const uint8_t bad[] = {0x1F, second};
        tag = 1;
        EXPECT_EQ(kv_tlv_read_tag(bad, &tag), 0u);
        EXPECT_EQ(tag, 0);
    }
    // Invalid tag numbers: a lone two-byte marker, a second byte of 0 or with bit 7.
    for (uint16_t bad : {0x1F, 0x3F, 0x1F00, 0x1F80, 0x7E2E}) {
        EXPECT_EQ(kv_tlv_tag_size(bad), 0u) << bad;
        EXPECT_EQ(kv_tlv_split_tag(bad), 3u) << bad;
        EXPECT_EQ(kv_tlv_is_constructed(bad), 0) << bad;
        // is_primitive is not a validity check: it reports 1 for these invalid tags too.
        EXPECT_EQ(kv_tlv_is_primitive(bad), 1) << bad;
        EXPECT_EQ(kv_tlv_write_tag(out, bad), 0u) << bad;
    }
    EXPECT_EQ(kv_tlv_is_primitive(0xC5), 1);
    EXPECT_EQ(kv_tlv_is_primitive(0xA2), 0);
}

// Each refusal clears the item from its preset values. The same bytes must also fail the buffer
// scan, the parser and the validator, so all four readers share one notion of a complete element.
TEST(TlvRead, BoundedReaderRefusesWhatDoesNotFit)
{
    const struct {
        const char* what;
        Bytes bytes;
    } refused[] = {
        {"nothing", {}},
        {"two-byte tag cut", {0x7F}},
        {"no length byte", {0x81}},
        {"length field cut", {0x81, 0x82, 0x01}},
        {"content cut", {0x81, 0x03, 0x01, 0x02}},
        {"long content cut", {0x81, 0x81, 0x80, 0x00}},
        {"indefinite length", {0x81, 0x80, 0x00, 0x00}},
        {"four-byte length", {0x81, 0x84, 0x00, 0x00, 0x00, 0x01, 0x00}},
        {"unreadable tag", {0x1F, 0x80, 0x00}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        // The exact-size copy means that reading even one byte past the end leaves the allocation.
        const Exact in(c.bytes);
        kv_tlv_item item{0x55, 9, in.get()};
        EXPECT_EQ(kv_tlv_read_item_bounded(in.get(), &item, in.size), 0u);
        EXPECT_EQ(item.tag, 0);
        EXPECT_EQ(item.length, 0u);
        EXPECT_EQ(item.value, nullptr);
        EXPECT_EQ(kv_tlv_find_tag_in_buffer(in.get(), in.size, 0x81, &item), 0);
        kv_tlv_node* tree = nullptr;
        // On failure the parser both returns KV_ERR_FORMAT and leaves the tree null.
        EXPECT_EQ(kv_tlv_parse(in.get(), in.size, &tree), KV_ERR_FORMAT);
        EXPECT_EQ(tree, nullptr);
        EXPECT_EQ(kv_tlv_validate(in.get(), in.size), KV_TLV_INVALID);
    }

    // Tag 0x81, long-form length 0x81 0x02 = 2, then two content bytes: 1 + 2 + 2 = 5 bytes
    // consumed, with the value at offset 3.
    const Exact ok(Bytes{0x81, 0x81, 0x02, 0xAB, 0xCD});
    kv_tlv_item item{};
    EXPECT_EQ(kv_tlv_read_item_bounded(ok.get(), &item, ok.size), 5u);
    EXPECT_EQ(item.tag, 0x81);
    EXPECT_EQ(item.length, 2u);
    EXPECT_EQ(item.value, ok.get() + 3);
    // On well-formed input, the unbounded reader and measure agree with the bounded reader.
    EXPECT_EQ(kv_tlv_read_item(ok.get(), &item), 5u);
    EXPECT_EQ(kv_tlv_measure(ok.get()), 5u);
}

TEST(TlvRead, FindPathWalksNestedLevels)
{
    const Exact in(kTemplate);
    kv_tlv_item item{};
    const uint16_t header[] = {0x7F2E, 0xA1, 0x81};
    // Each path tag is looked up among the elements of one level. The search then continues inside
    // that element's content: 7F2E, then A1 within it, then 81, whose value is 07.
    ASSERT_EQ(kv_tlv_find_path(in.get(), in.size, header, 3, &item), 1);
    EXPECT_EQ(item.tag, 0x81);
    ASSERT_EQ(item.length, 1u);
    EXPECT_EQ(item.value[0], 0x07);

    const uint16_t payload[] = {0x7F2E, 0xA2, 0xC5};
    ASSERT_EQ(kv_tlv_find_path(in.get(), in.size, payload, 3, &item), 1);
    EXPECT_EQ(Bytes(item.value, item.value + item.length), (Bytes{0xAA, 0xBB, 0xCC}));

    // 0xC5 lies in the payload, not in the header.
    const uint16_t wrong[] = {0x7F2E, 0xA1, 0xC5};
    // A failed search leaves item.value null.
    EXPECT_EQ(kv_tlv_find_path(in.get(), in.size, wrong, 3, &item), 0);
    EXPECT_EQ(item.value, nullptr);

    kv_tlv_item untouched{0x42, 1, in.get()};
    // A path of length zero matches at once and leaves the item as it was.
    EXPECT_EQ(kv_tlv_find_path(in.get(), in.size, header, 0, &untouched), 1);
    EXPECT_EQ(untouched.tag, 0x42);

    // The same template cut short anywhere never matches and never over-reads.
    for (uint32_t cut = 0; cut < kTemplate.size(); ++cut) {
        const Exact part(Bytes(kTemplate.begin(), kTemplate.begin() + cut));
        EXPECT_EQ(kv_tlv_find_path(part.get(), part.size, payload, 3, &item), 0) << cut;
    }

    // Two elements in one level: the scan finds the second.
    const Exact pair(Bytes{0x81, 0x01, 0x01, 0x82, 0x01, 0x02});
    // The scan skips the 3-byte first element and finds 0x82 at offset 3, so its value sits at
    // offset 5.
    EXPECT_EQ(kv_tlv_find_tag_in_buffer(pair.get(), pair.size, 0x82, &item), 1);
    EXPECT_EQ(item.value, pair.get() + 5);
}

TEST(TlvValidate, SequencesAndNesting)
{
    // In the template, each constructed element's content is exactly filled by its children.
    EXPECT_EQ(kv_tlv_validate(Exact(kTemplate).get(), static_cast<uint32_t>(kTemplate.size())), 0);
    const Exact two(Bytes{0x81, 0x01, 0x01, 0xA1, 0x03, 0x82, 0x01, 0x02});
    EXPECT_EQ(kv_tlv_validate(two.get(), two.size), 0);

    const struct {
        const char* what;
        Bytes bytes;
    } refused[] = {
        {"empty constructed element", {0xA1, 0x00}},
        {"trailing byte", {0x81, 0x01, 0x01, 0x00}},
        {"child runs past its parent", {0xA1, 0x02, 0x81, 0x01, 0x05}},
    };
    for (const auto& c : refused) {
        const Exact in(c.bytes);
        EXPECT_EQ(kv_tlv_validate(in.get(), in.size), KV_TLV_INVALID) << c.what;
    }
    // A null buffer of length 0 is invalid, so an empty input never validates.
    EXPECT_EQ(kv_tlv_validate(nullptr, 0), KV_TLV_INVALID);

    // The buffer counts as the first of eight levels: seven constructed
    // elements may nest, an eighth is refused.
    const Bytes leaf{0x81, 0x01, 0x00};
    const Exact deepest(nest(leaf, KV_TLV_MAX_DEPTH - 1));
    EXPECT_EQ(kv_tlv_validate(deepest.get(), deepest.size), 0);
    const Exact too_deep(nest(leaf, KV_TLV_MAX_DEPTH));
    EXPECT_EQ(kv_tlv_validate(too_deep.get(), too_deep.size), KV_TLV_INVALID);
}

TEST(TlvParse, RoundTripKeepsShortestForms)
{
    const Exact in(kTemplate);
    kv_tlv_node* tree = nullptr;
    ASSERT_EQ(kv_tlv_parse(in.get(), in.size, &tree), 0);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(kv_tlv_get_tag(tree), 0x7F2E);
    EXPECT_EQ(tree->child_count, 2u);
    // The root length is its content length, 12, not counting its own three header bytes.
    EXPECT_EQ(kv_tlv_get_length(tree), 12u);
    const kv_tlv_node* c5 = kv_tlv_find(tree, 0xC5);
    ASSERT_NE(c5, nullptr);
    // Offset 12: 7F 2E 0C, A1 03, 81 01 07, A2 05, C5 03 come first. Values are not copied, so the
    // input buffer must outlive the tree.
    EXPECT_EQ(kv_tlv_get_value(c5), in.get() + 12);  // points into the buffer
    EXPECT_EQ(kv_tlv_get_parent(c5), kv_tlv_find_child(tree, 0xA2));
    EXPECT_EQ(encode(tree), kTemplate);
    uint32_t size = 0;
    // With a null output pointer, only the size is reported: 15 bytes.
    EXPECT_EQ(kv_tlv_encode(tree, nullptr, &size), 0);
    EXPECT_EQ(size, kTemplate.size());
    kv_tlv_free(tree);

    // A length written longer than needed comes back in the shortest form.
    const Exact padded(Bytes{0xA1, 0x81, 0x05, 0x81, 0x82, 0x00, 0x01, 0x09});
    ASSERT_EQ(kv_tlv_parse(padded.get(), padded.size, &tree), 0);
    EXPECT_EQ(encode(tree), (Bytes{0xA1, 0x03, 0x81, 0x01, 0x09}));
    kv_tlv_free(tree);

    // Long content takes the 0x82 form.
    Bytes big{0xC1, 0x82, 0x01, 0x00};
    big.resize(4 + 256, 0x5A);
    const Exact long_in(big);
    ASSERT_EQ(kv_tlv_parse(long_in.get(), long_in.size, &tree), 0);
    EXPECT_EQ(kv_tlv_get_length(tree), 256u);
    EXPECT_EQ(encode(tree), big);
    kv_tlv_free(tree);
}

TEST(TlvParse, RefusesMalformedInputAndLeavesNoTree)
{
    const struct {
        const char* what;
        Bytes bytes;
    } refused[] = {
        {"second child unreadable", {0xA1, 0x05, 0x81, 0x01, 0x01, 0x1F, 0x80}},
        {"child runs past its parent", {0xA1, 0x03, 0x81, 0x02, 0x01, 0x02}},
        {"root content past the buffer", {0xA1, 0x10, 0x81, 0x01, 0x01}},
        {"four-byte length", {0xC1, 0x84, 0x00, 0x00, 0x00, 0x00}},
        {"too deep", nest({0x81, 0x01, 0x00}, KV_TLV_MAX_DEPTH)},
    };
    for (const auto& c : refused) {
        const Exact in(c.bytes);
        // The tree is preset to its own address, a non-null value that is never dereferenced. This
        // shows the parser writes null on failure.
        kv_tlv_node* tree = reinterpret_cast<kv_tlv_node*>(&tree);
        EXPECT_EQ(kv_tlv_parse(in.get(), in.size, &tree), KV_ERR_FORMAT) << c.what;
        EXPECT_EQ(tree, nullptr) << c.what;
    }

    // The deepest accepted tree, and an empty constructed element, which the
    // parser takes as a node without children although validation refuses it.
    kv_tlv_node* tree = nullptr;
    const Exact deepest(nest({0x81, 0x01, 0x00}, KV_TLV_MAX_DEPTH - 1));
    ASSERT_EQ(kv_tlv_parse(deepest.get(), deepest.size, &tree), 0);
    kv_tlv_free(tree);
    const Exact empty(Bytes{0xA1, 0x00});
    ASSERT_EQ(kv_tlv_parse(empty.get(), empty.size, &tree), 0);
    EXPECT_EQ(tree->child_count, 0u);
    EXPECT_EQ(kv_tlv_get_first_child(tree), nullptr);
    kv_tlv_free(tree);

    // Bytes after the root element are not part of it.
    const Exact trailing(Bytes{0x81, 0x01, 0x07, 0xEE});
    ASSERT_EQ(kv_tlv_parse(trailing.get(), trailing.size, &tree), 0);
    EXPECT_EQ(encode(tree), (Bytes{0x81, 0x01, 0x07}));
    kv_tlv_free(tree);
}

// Each test gets a fresh root and frees only the root in TearDown. Nodes still attached are not
// freed one by one, and the tests free nodes they unlinked or never attached themselves.
class TlvTree : public ::testing::Test {
protected:
    void TearDown() override { kv_tlv_free(root); }
    // A null value creates a node with no content. The append result is checked but the node is
    // returned either way.
    kv_tlv_node* add(kv_tlv_node* parent, uint16_t tag, const Bytes* value = nullptr)
    {
        kv_tlv_node* n = kv_tlv_node_create(tag, value ? static_cast<uint32_t>(value->size()) : 0,
                                            value ? value->data() : nullptr);
        EXPECT_EQ(kv_tlv_append_child(parent, n), 0);
        return n;
    }
    // Length 77 and a value pointer are passed, but for this constructed tag the node keeps
    // neither, as the first test checks.
    kv_tlv_node* root = kv_tlv_node_create(0x7F2E, 77, kTemplate.data());
    const Bytes minutiae{0x01, 0x02, 0x03};
    const Bytes one{0x07};
};

TEST_F(TlvTree, BuildsAndEncodesTheTemplate)
{
    EXPECT_EQ(root->length, 0u);  // a constructed node keeps no value
    EXPECT_EQ(root->value, nullptr);
    kv_tlv_node* payload = add(root, 0xA2);
    kv_tlv_node* header = kv_tlv_node_create(0xA1, 0, nullptr);
    // The header is prepended after the payload was appended, so the order becomes header then
    // payload, which is what kTemplate needs.
    ASSERT_EQ(kv_tlv_prepend_child(root, header), 0);
    add(header, 0x81, &one);
    const Bytes c5{0xAA, 0xBB, 0xCC};
    add(payload, 0xC5, &c5);
    EXPECT_EQ(encode(root), kTemplate);
    EXPECT_EQ(kv_tlv_get_first_child(root), header);
    EXPECT_EQ(kv_tlv_get_last_child(root), payload);
    EXPECT_EQ(kv_tlv_get_next(header), payload);
    EXPECT_EQ(kv_tlv_get_previous(payload), header);
}

TEST_F(TlvTree, UnlinkKeepsSiblingsAndCountsRight)
{
    kv_tlv_node* a = add(root, 0x81, &one);
    kv_tlv_node* b = add(root, 0x82, &one);
    kv_tlv_node* c = add(root, 0x83, &one);
    // Unlinking relinks a to c, lowers the count, and clears b's parent. b is then detached and
    // the test must free it.
    kv_tlv_unlink(b);
    EXPECT_EQ(root->child_count, 2u);
    EXPECT_EQ(kv_tlv_get_next(a), c);
    EXPECT_EQ(kv_tlv_get_previous(c), a);
    EXPECT_EQ(kv_tlv_get_parent(b), nullptr);
    kv_tlv_free(b);
    kv_tlv_free(a);  // frees through the tree: unlinks first
    EXPECT_EQ(kv_tlv_get_first_child(root), c);
    EXPECT_EQ(kv_tlv_get_last_child(root), c);
    EXPECT_EQ(root->child_count, 1u);
    // The root has no parent, so unlinking it does nothing. Freeing null also does nothing.
    kv_tlv_unlink(root);  // no parent: nothing happens
    kv_tlv_free(nullptr);
}

TEST_F(TlvTree, LinkingRules)
{
    kv_tlv_node* leaf = add(root, 0x81, &one);
    kv_tlv_node* orphan = kv_tlv_node_create(0x82, 1, one.data());
    // A primitive node cannot take children and gives KV_ERR_RANGE. A null child gives
    // KV_ERR_NO_MEMORY, the same code as a failed create would pass on.
    EXPECT_EQ(kv_tlv_append_child(leaf, orphan), KV_ERR_RANGE);
    EXPECT_EQ(kv_tlv_append_child(root, nullptr), KV_ERR_NO_MEMORY);
    EXPECT_EQ(kv_tlv_prepend_child(root, nullptr), KV_ERR_NO_MEMORY);
    // A node already in a tree, or one that would hold itself, is refused.
    kv_tlv_node* inner = add(root, 0xA1);
    // The code 2 is returned for an attached node, an ancestor, and the node itself. None of these
    // changes the tree, so the root still counts two children.
    EXPECT_EQ(kv_tlv_append_child(inner, leaf), 2);
    EXPECT_EQ(kv_tlv_append_child(inner, root), 2);
    EXPECT_EQ(kv_tlv_append_child(inner, inner), 2);
    EXPECT_EQ(root->child_count, 2u);
    // orphan was never attached, so TearDown would not reach it.
    kv_tlv_free(orphan);
}

TEST_F(TlvTree, SearchIsPreOrderOverSubtreeThenFollowingSiblings)
{
    kv_tlv_node* header = add(root, 0xA1);
    kv_tlv_node* first = add(header, 0x81, &one);
    kv_tlv_node* payload = add(root, 0xA2);
    kv_tlv_node* second = add(payload, 0x81, &one);
    // The 0x81 under the header comes first in pre-order, before the one under the payload.
    EXPECT_EQ(kv_tlv_find(root, 0x81), first);
    EXPECT_EQ(kv_tlv_find_in_subtree(root, 0x81), first);
    EXPECT_EQ(kv_tlv_find(payload, 0x81), second);
    // The header's own subtree has no A2, so the search moves on to the following sibling.
    EXPECT_EQ(kv_tlv_find(header, 0xA2), payload);   // a following sibling
    EXPECT_EQ(kv_tlv_find(payload, 0xA1), nullptr);  // not a preceding one
    EXPECT_EQ(kv_tlv_find(nullptr, 0x81), nullptr);
    // Both 0x81 nodes are grandchildren of the root, and find_child looks at direct children only.
    EXPECT_EQ(kv_tlv_find_child(root, 0x81), nullptr);
    EXPECT_EQ(kv_tlv_find_child(root, 0xA2), payload);
    // Two elements of A1 or A2 wrapping 81 01 07 are 5 bytes each: 10.
    EXPECT_EQ(kv_tlv_get_length(root), 10u);
}

TEST_F(TlvTree, EncodeRefusesWhatNoFieldCanHold)
{
    kv_tlv_node* huge = add(root, 0xC1);
    // The length is checked before the value is read, so this one-byte value is never over-read.
    huge->length = KV_TLV_MAX_LENGTH + 1;  // never read: refused before writing
    huge->value = one.data();
    // out is preset to its own address as a non-null sentinel. The refusal must reset it to null
    // and size to 0.
    uint8_t* out = reinterpret_cast<uint8_t*>(&out);
    uint32_t size = 5;
    EXPECT_EQ(kv_tlv_encode(root, &out, &size), 14);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
    huge->length = 1;
    huge->tag = 0x1F;  // no valid tag
    EXPECT_EQ(kv_tlv_encode(root, &out, &size), KV_ERR_FORMAT);
    huge->tag = 0xC1;
    huge->value = nullptr;  // content without bytes
    // The code 2 is returned both for content of length 1 with no bytes and for a null tree.
    EXPECT_EQ(kv_tlv_encode(root, &out, &size), 2);
    EXPECT_EQ(kv_tlv_encode(nullptr, &out, &size), 2);
}

}  // namespace

// The keypoint template body: the version-6 writer byte for byte, round
// trips, the block readers' refusals, and the fixed layouts of versions 1
// to 5.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "extract/keypoints/descriptors/kv_descriptor_type.h"
#include "fplib/extract/keypoints/keypoint_test_util.h"

namespace {

using namespace keypoint_test;

// Pairs a parse status with the set it produced; the set pointer is null whenever the status is
// not KV_OK, so callers can test either one.
struct parsed {
    kv_status status;
    set_ptr set;
};

// Runs kv_keypoints_parse on a byte vector and checks that a failed parse leaves the output null.
// The defaults skip nothing and pass a maximum of 0, which later tests show keeps every keypoint.
parsed parse(const bytes& b, int skip_valley = 0, int32_t maximum = 0)
{
    // Seeding the output with a non-null value means a parser that returns an error without
    // writing the output is caught by the check below.
    kv_keypoint_set* s = reinterpret_cast<kv_keypoint_set*>(0x1);  // must be cleared
    const kv_status st = kv_keypoints_parse(b.data(), uint32_t(b.size()), skip_valley, maximum, &s);
    if (st != KV_OK) {
        EXPECT_EQ(s, nullptr);
    }
    // Only a successful result is adopted by set_ptr, so the sentinel value is never handed to the
    // deleter.
    return {st, set_ptr(st == KV_OK ? s : nullptr)};
}

// Writes a set with kv_keypoints_serialize and copies the buffer out. body_ptr owns the writer's
// allocation, so it is released once copied. On a refused write the writer leaves body null and
// size 0, so the result is an empty vector next to the recorded test failure.
bytes serialize(kv_keypoint_set* s)
{
    uint8_t* body = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(kv_keypoints_serialize(s, &body, &size), KV_OK);
    body_ptr owned(body);
    return bytes(body, body + size);
}

// Expected bytes of one type-2 keypoint: x and y narrowed to one byte each, the angle, then the 16
// descriptor bytes, 19 bytes in all. Attribute, class and flag are not part of these bytes.
bytes record_bytes(const kv_keypoint& r)
{
    bytes b{uint8_t(r.x), uint8_t(r.y), r.angle};
    b.insert(b.end(), r.desc_2_32_64, r.desc_2_32_64 + 16);
    return b;
}

TEST(KeypointCodec, WritesTheThreeKeypointExampleByteForByte)
{
    // Going by the round-trip test, make_set takes the mask, the count, then the height and the
    // width.
    set_ptr s = make_set(2, 3, 90, 120);
    ASSERT_TRUE(s);
    const uint8_t classes[] = {3, 2, 2};
    const uint8_t attrs[] = {70, 20, 90};
    for (int k = 0; k < 3; ++k) {
        kv_keypoint& r = s->records[k];
        // Classes 3, 2, 2 with attributes 70, 20, 90. Only record 2 has a non-zero flag.
        r.x = uint16_t(10 + k), r.y = uint16_t(200 + k), r.angle = uint8_t(k * 40);
        r.attr = attrs[k], r.cls = classes[k], r.flag = k == 2 ? 9 : 0;
        for (int b = 0; b < 16; ++b)
            r.desc_2_32_64[b] = uint8_t(k * 16 + b);
    }
    // Record 2 (attribute 90) is written before record 1 (attribute 20), so a class's records go
    // out by descending attribute.
    const kv_keypoint a = s->records[2], b = s->records[1], c = s->records[0];  // class 2 by attr, then 3
    // The expected body is built from the version bytes and the leading blocks, the two class-2
    // records, a short class-3 run, its record and a trailing block.
    bytes want = {0x00, 0x06, 0x12, 0x34, 0x00, 0x08, 0x00, 0x02, 0x00, 120,  0x00, 90,
                  0x00, 0x03, 0x00, 0x06, 0x00, 0x08, 0x01, 0x00, 0x02, 0x10, 0x47, 0xA1,
                  0x2F, 0x37, 0x00, 0x01, 0x00, 0x2B, 0x02, 0x00, 0x00, 0x00, 0x02};
    for (const kv_keypoint* r : {&a, &b}) {
        const bytes rb = record_bytes(*r);
        want.insert(want.end(), rb.begin(), rb.end());
    }
    const bytes head3 = {0x00, 0x01, 0x00, 0x18, 0x03, 0x00, 0x02, 0x00, 0x01};
    want.insert(want.end(), head3.begin(), head3.end());
    const bytes rc = record_bytes(c);
    want.insert(want.end(), rc.begin(), rc.end());
    const bytes tail = {0x00, 0x04, 0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 90,   20,
                        70,   0x00, 0x05, 0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x01};
    want.insert(want.end(), tail.begin(), tail.end());
    // Checking the length first catches a typo in the hand-built table before it is compared with
    // the writer's output.
    ASSERT_EQ(want.size(), 121u);
    EXPECT_EQ(serialize(s.get()), want);
    // The set itself was reordered and recounted.
    EXPECT_EQ(s->records[0].attr, 90);
    EXPECT_EQ(s->class_count[2], 2);
    EXPECT_EQ(s->class_start[3], 2);
}

TEST(KeypointCodec, RoundTripRestoresRecordsInClassThenAttributeOrder)
{
    // Five descriptor types. Type 16 gives 8 bytes and each of the other four gives 16, which is
    // the 72 checked below.
    const uint32_t mask = 16 | 1 | 8 | 64 | 256;
    set_ptr s = make_set(mask, 12, 60, 80);
    ASSERT_TRUE(s);
    for (int k = 0; k < 12; ++k) {
        kv_keypoint& r = s->records[k];
        fill_descriptors(&r, uint32_t(k));
        r.x = uint16_t(k * 20), r.y = uint16_t(255 - k), r.angle = uint8_t(k * 21);
        // Attributes take the values 0..10 with repeats, so ties are exercised. Classes 0..3 get
        // three records each, and every third record has a flag of 0x20.
        r.attr = uint8_t((k * 37) % 11), r.cls = uint8_t(k % 4), r.flag = uint8_t(k % 3 == 0 ? 0x20 : 0);
        // Some records have no extra and some have an all-none mask, so the absent forms
        // round-trip too.
        if (k % 5 == 1)
            r.extra_256 = KV_EXTRA_256_NONE;
        if (k % 4 == 2)
            std::memset(r.mask_64, KV_MASK_64_NONE, 16);
    }
    s->records[4].x = 999;  // class 0: never written, so its column does not matter
    const bytes body = serialize(s.get());
    // The expected records are read after serialize has reordered s, so their order is the
    // writer's. Class 0 is left out because it is never written. Flags come back as 0 or 1, which
    // is why they are reduced here.
    std::vector<kv_keypoint> want;
    for (int k = 0; k < s->count; ++k)
        if (s->records[k].cls != 0) {
            kv_keypoint r = s->records[k];
            r.flag = r.flag ? 1 : 0;
            want.push_back(r);
        }
    parsed p = parse(body);
    ASSERT_EQ(p.status, KV_OK);
    // 12 records minus the three of class 0 leaves 9.
    ASSERT_EQ(p.set->count, int32_t(want.size()));
    EXPECT_EQ(p.set->width, 80);
    EXPECT_EQ(p.set->height, 60);
    EXPECT_EQ(p.set->types_mask, mask);
    EXPECT_EQ(p.set->desc_bytes, 8u + 16 + 16 + 16 + 16);
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_EQ(std::memcmp(&p.set->records[k], &want[k], sizeof(kv_keypoint)), 0) << k;
    // Class 0 is empty after parsing. Class 1 holds k = 1, 5, 9, and class 3 starts at 6 because
    // classes 1 and 2 hold three records each.
    EXPECT_EQ(p.set->class_count[0], 0);
    EXPECT_EQ(p.set->class_count[1], 3);
    EXPECT_EQ(p.set->class_start[3], 6);
    // Written and read again, the parsed set keeps its records.
    const bytes again = serialize(p.set.get());
    parsed q = parse(again);
    ASSERT_EQ(q.status, KV_OK);
    ASSERT_EQ(q.set->count, p.set->count);
    EXPECT_EQ(std::memcmp(q.set->records, p.set->records, sizeof(kv_keypoint) * size_t(q.set->count)), 0);
}

TEST(KeypointCodec, WriterRefusesWhatTheBodyCannotHold)
{
    set_ptr s = make_set(2, 2);
    ASSERT_TRUE(s);
    s->records[0].cls = 1;
    s->records[1].cls = 2;
    // A y of 256 does not fit the one byte a type-2 record gives it, so the whole write is
    // refused.
    s->records[1].y = 256;
    s->records[1].attr = 77;
    uint8_t* body = reinterpret_cast<uint8_t*>(0x1);
    uint32_t size = 5;
    // On refusal the outputs are reset to null and 0 from their seeded non-null values, and the
    // records are not reordered.
    EXPECT_EQ(kv_keypoints_serialize(s.get(), &body, &size), KV_ERR_WRONG_TYPE);
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(s->records[1].attr, 77);  // untouched
    s->records[1].y = 255;
    // The total counts the version, a 12-byte header block (4 framing plus 8 payload) and a
    // 12-byte types block. Each class block adds 9 bytes of framing and run header plus one
    // 19-byte record, and two trailing blocks follow.
    EXPECT_EQ(serialize(s.get()).size(), 2u + 12 + 12 + 2 * (9 + 19) + 10 + 9);

    // 65536 keypoints do not fit the 16-bit count field of the header.
    set_ptr big = make_set(2, 65536);
    ASSERT_TRUE(big);
    EXPECT_EQ(kv_keypoints_serialize(big.get(), &body, &size), KV_ERR_WRONG_TYPE);
    // Fewer keypoints, but a class block longer than its 16-bit length.
    set_ptr wide = make_set(2, 4000);
    ASSERT_TRUE(wide);
    // 4000 records of 19 bytes make 76000 payload bytes in one class block, more than a 16-bit
    // block length holds.
    for (int k = 0; k < 4000; ++k)
        wide->records[k].cls = 2;
    EXPECT_EQ(kv_keypoints_serialize(wide.get(), &body, &size), KV_ERR_WRONG_TYPE);
    EXPECT_EQ(kv_keypoints_serialize(nullptr, &body, &size), KV_ERR_BAD_ARGUMENT);
}

// A small valid version-6 body of type 2: one class-2 keypoint.
bytes header_block(uint32_t mask, uint32_t count)
{
    // Header payload of four big-endian 16-bit values: the mask, 50, 40 and the count, framed as
    // block 0x1234.
    bytes p;
    append_be16(p, mask);
    append_be16(p, 50);
    append_be16(p, 40);
    append_be16(p, count);
    bytes b;
    append_block(b, 0x1234, p);
    return b;
}

bytes types_block(std::vector<std::pair<uint32_t, uint32_t>> id_crc)
{
    // Types payload: a count byte, then for each type its 16-bit id, a descriptor length byte (8
    // for type 16, else 16) and a 32-bit checksum written as high half then low half. It is framed
    // as block 6.
    bytes p{uint8_t(id_crc.size())};
    for (auto [id, crc] : id_crc) {
        append_be16(p, id);
        p.push_back(id == 16 ? 8 : 16);
        append_be16(p, crc >> 16);
        append_be16(p, crc & 0xFFFF);
    }
    bytes b;
    append_block(b, 6, p);
    return b;
}

bytes class_block(uint8_t c, uint32_t first, uint32_t k, uint32_t desc_bytes)
{
    // Keypoint run payload: class, index of the first keypoint, count, then per keypoint x = 5+i,
    // y = 6+i, angle 7 and desc_bytes copies of 0xA0+i. It is framed as block 1.
    bytes p{c};
    append_be16(p, first);
    append_be16(p, k);
    for (uint32_t i = 0; i < k; ++i) {
        p.push_back(uint8_t(5 + i));
        p.push_back(uint8_t(6 + i));
        p.push_back(7);
        p.insert(p.end(), desc_bytes, uint8_t(0xA0 + i));
    }
    bytes b;
    append_block(b, 1, p);
    return b;
}

bytes cat(std::initializer_list<bytes> parts)
{
    // Every assembled body starts with the version-6 bytes.
    bytes b{0x00, 0x06};
    for (const bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

TEST(KeypointCodec, ParsesTheVersion6Corners)
{
    // The descriptor types' pattern values act as the checksums the reader expects in the types
    // block, so flipping one bit of p2 makes the block foreign.
    const uint32_t p2 = kv_descriptor_type_2.pattern();
    const uint32_t p64 = kv_descriptor_type_64.pattern();
    struct Case {
        const char* what;
        bytes body;
        kv_status status;
    };
    bytes extras_short;
    {
        // Block 7 carries extras: a class, a type index, the first index and count, then per
        // keypoint a presence byte and the extra bytes.
        bytes p{2, 0};  // class 2, type index 0 (type 64)
        append_be16(p, 0);
        append_be16(p, 1);
        p.push_back(0x01);            // keypoint 0 has an extra ...
        p.insert(p.end(), 10, 0x55);  // ... but only 10 of its 16 bytes follow
        append_block(extras_short, 7, p);
    }
    // Errors in block framing, block order, repetition or type lists give KV_ERR_MALFORMED. A
    // keypoint or header whose length does not match its type, an extra cut short, and a
    // single-byte body give KV_ERR_WRONG_TYPE instead. A bare version gives an empty set.
    const Case cases[] = {
        {"version only", {0x00, 0x06}, KV_OK},
        {"3 bytes", {0x00, 0x06, 0x00}, KV_ERR_MALFORMED},
        {"5 bytes", {0x00, 0x06, 0x12, 0x34, 0x00}, KV_ERR_MALFORMED},
        {"1 byte", {0x00}, KV_ERR_WRONG_TYPE},
        {"block header cut", cat({header_block(2, 1), bytes{0x00}}), KV_ERR_MALFORMED},
        {"payload past the end", cat({header_block(2, 1), bytes{0x00, 0x04, 0x00, 0x03, 0x00, 0x00}}),
         KV_ERR_MALFORMED},
        {"unknown block skipped",
         cat({header_block(2, 1), bytes{0x00, 0x02, 0x00, 0x01, 0xEE}, types_block({{2, p2}}),
              class_block(2, 0, 1, 16)}),
         KV_OK},
        {"keypoints before the header", cat({class_block(2, 0, 1, 0), header_block(2, 1)}), KV_ERR_MALFORMED},
        {"foreign checksum", cat({header_block(2, 1), types_block({{2, p2 ^ 1}})}), KV_ERR_MALFORMED},
        {"type 128", cat({header_block(2, 1), types_block({{128, 0}})}), KV_ERR_MALFORMED},
        {"two types of one slot", cat({header_block(2, 1), types_block({{2, p2}, {64, p64}})}),
         KV_ERR_MALFORMED},
        {"a type twice", cat({header_block(2, 1), types_block({{2, p2}, {2, p2}})}), KV_ERR_MALFORMED},
        {"header mask with 128", cat({header_block(2 | 128, 1)}), KV_ERR_MALFORMED},
        {"header mask 4 and 256", cat({header_block(4 | 256, 1)}), KV_ERR_MALFORMED},
        {"repeated header", cat({header_block(2, 1), header_block(2, 1)}), KV_ERR_MALFORMED},
        {"repeated types", cat({header_block(2, 1), types_block({{2, p2}}), types_block({{2, p2}})}),
         KV_ERR_MALFORMED},
        {"run past the count", cat({header_block(2, 1), types_block({{2, p2}}), class_block(2, 1, 1, 16)}),
         KV_ERR_MALFORMED},
        {"keypoint length mismatch",
         cat({header_block(2, 1), types_block({{2, p2}}), class_block(2, 0, 1, 15)}), KV_ERR_WRONG_TYPE},
        {"header of 7 bytes", cat({bytes{0x12, 0x34, 0x00, 0x07, 0, 2, 0, 1, 0, 1, 0}}), KV_ERR_WRONG_TYPE},
        {"projection of 11 bytes", cat({bytes{0x00, 0x03, 0x00, 0x0B}, bytes(11, 0)}), KV_ERR_MALFORMED},
        {"extras of a type without them",
         cat({header_block(2, 1), types_block({{2, p2}}),
              bytes{0x00, 0x07, 0x00, 0x07, 2, 0, 0, 0, 0, 1, 0}}),
         KV_ERR_MALFORMED},
        {"extra cut short", cat({header_block(64, 1), types_block({{64, p64}}), extras_short}),
         KV_ERR_WRONG_TYPE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.body).status, c.status) << c.what;
    parsed empty = parse({0x00, 0x06});
    ASSERT_EQ(empty.status, KV_OK);
    EXPECT_EQ(empty.set->count, 0);
    // The body with the unknown block is parsed again to show the skipped block does not disturb
    // the keypoint: x is 5 and the last descriptor byte is 0xA0, as class_block writes for i = 0.
    parsed skipped = parse(cat({header_block(2, 1), bytes{0x00, 0x02, 0x00, 0x01, 0xEE},
                                types_block({{2, p2}}), class_block(2, 0, 1, 16)}));
    ASSERT_EQ(skipped.status, KV_OK);
    ASSERT_EQ(skipped.set->count, 1);
    EXPECT_EQ(skipped.set->records[0].x, 5);
    EXPECT_EQ(skipped.set->records[0].desc_2_32_64[15], 0xA0);

    kv_keypoint_set* s = nullptr;
    // A null buffer with a non-zero length is a range error, while a null output pointer is a bad
    // argument.
    EXPECT_EQ(kv_keypoints_parse(nullptr, 4, 0, 0, &s), KV_ERR_RANGE);
    const uint8_t two[] = {0, 6};
    EXPECT_EQ(kv_keypoints_parse(two, 2, 0, 0, nullptr), KV_ERR_BAD_ARGUMENT);
}

// A written set of 50 keypoints of classes 1..3 and distinct attributes.
set_ptr fifty()
{
    // 7 and 50 share no factor, so (k*7)%50 visits 0..49 once each and the attributes 100..149 are
    // distinct. Classes 1, 2 and 3 get 17, 17 and 16 records.
    set_ptr s = make_set(2, 50);
    for (int k = 0; k < 50; ++k) {
        kv_keypoint& r = s->records[k];
        r.x = uint16_t(k), r.y = uint16_t(2 * k);
        r.attr = uint8_t((k * 7) % 50 + 100);
        r.cls = uint8_t(1 + k % 3);
        fill_descriptors(&r, uint32_t(k));
    }
    return s;
}

TEST(KeypointCodec, MaximumKeepsTheStrongestOrderedByClass)
{
    set_ptr s = fifty();
    const bytes body = serialize(s.get());
    // With a maximum of 10, only the ten highest attributes (140..149) may survive, and they must
    // come out grouped by non-decreasing class.
    parsed p = parse(body, 0, 10);
    ASSERT_EQ(p.status, KV_OK);
    ASSERT_EQ(p.set->count, 10);
    int32_t total = 0;
    for (int k = 0; k < 10; ++k) {
        EXPECT_GE(p.set->records[k].attr, 140) << k;  // attributes 100..149, all distinct
        if (k > 0) {
            EXPECT_LE(p.set->records[k - 1].cls, p.set->records[k].cls);
        }
    }
    // The per-class counts must be recomputed for the kept subset, so they sum to the maximum.
    for (int c = 0; c < 8; ++c)
        total += p.set->class_count[c];
    EXPECT_EQ(total, 10);
    // A maximum of the count or more, or 0, keeps every keypoint.
    for (int32_t m : {0, 50, 51, -1})
        EXPECT_EQ(parse(body, 0, m).set->count, 50) << m;
}

// Versions 4 and 5: the fixed header and n keypoints of class 1, 2, 3.
bytes fixed_v45(uint32_t version, uint32_t mask, uint32_t n1, uint32_t n2, uint32_t n3, uint32_t desc_bytes)
{
    // Header: version, mask, width 77, height 66 and the three class counts as 16-bit values, then
    // 12 projection bytes 1..12. Each keypoint is x, y, angle, a packed attribute/flag byte, then
    // desc_bytes copies of 0x10+k.
    bytes b;
    append_be16(b, version);
    append_be16(b, mask);
    append_be16(b, 77);  // width
    append_be16(b, 66);  // height
    append_be16(b, n1);
    append_be16(b, n2);
    append_be16(b, n3);
    for (int i = 0; i < 12; ++i)
        b.push_back(uint8_t(i + 1));
    const uint32_t n = n1 + n2 + n3;
    for (uint32_t k = 0; k < n; ++k) {
        b.push_back(uint8_t(k));
        b.push_back(uint8_t(k + 1));
        b.push_back(uint8_t(k + 2));
        b.push_back(uint8_t(0x41 + 0x40 * (k % 3)));  // 0x41, 0x81, 0xC1
        b.insert(b.end(), desc_bytes, uint8_t(0x10 + k));
    }
    return b;
}

// Versions 1 to 3: d = (a * b) >> 3 descriptor bytes a keypoint.
bytes fixed_v13(uint32_t version, uint8_t a, uint8_t b_factor, uint32_t n1, uint32_t n2, uint32_t n3)
{
    // Example: a = 16 and b = 4 give 64 >> 3 = 8 bytes. a = 17 and b = 8 give 17, one more than a
    // descriptor holds.
    const uint32_t d = (uint32_t(a) * b_factor) >> 3;
    const uint32_t n = n1 + n2 + n3;
    bytes b;
    append_be16(b, version);
    b.push_back(a);
    b.push_back(b_factor);
    // The fixed byte 7 at offset 4 is checked by the reader: a 6 there is unsupported.
    b.push_back(7);
    b.push_back(0);
    // Versions 2 and 3 repeat the total as three class counts that must add up to it. Version 1
    // has none, and its keypoints come back as class 3.
    append_be16(b, n);
    if (version >= 2) {
        append_be16(b, n1);
        append_be16(b, n2);
        append_be16(b, n3);
    }
    if (version == 3)
        for (int i = 0; i < 12; ++i)
            b.push_back(uint8_t(20 + i));
    for (uint32_t k = 0; k < n; ++k) {
        // Per keypoint: 16-bit x and y, a byte k, the attribute 50+k, then d descriptor bytes. The
        // width and height come after all keypoints.
        append_be16(b, 300 + k);
        append_be16(b, 400 + k);
        b.push_back(uint8_t(k));
        b.push_back(uint8_t(50 + k));
        b.insert(b.end(), d, uint8_t(0x30 + k));
    }
    append_be16(b, 123);
    append_be16(b, 45);
    return b;
}

TEST(KeypointCodec, ReadsVersions4And5)
{
    // Mask 2|16 with 24 descriptor bytes a keypoint: 8 for type 16 followed by 16 for type 2.
    const bytes v5 = fixed_v45(5, 2 | 16, 1, 1, 1, 24);
    parsed p = parse(v5);
    ASSERT_EQ(p.status, KV_OK);
    ASSERT_EQ(p.set->count, 3);
    EXPECT_EQ(p.set->width, 77);
    EXPECT_EQ(p.set->height, 66);
    EXPECT_EQ(p.set->desc_bytes, 24u);
    EXPECT_EQ(p.set->n_types, 2);
    EXPECT_EQ(p.set->projection_counts[11], 12);
    // Byte b: attribute 2b mod 256, flag b AND 0x80.
    const uint8_t attrs[] = {0x82, 0x02, 0x82};
    const uint8_t flags[] = {0x00, 0x80, 0x80};
    for (int k = 0; k < 3; ++k) {
        const kv_keypoint& r = p.set->records[k];
        EXPECT_EQ(r.cls, k + 1);
        EXPECT_EQ(r.attr, attrs[k]) << k;
        EXPECT_EQ(r.flag, flags[k]) << k;
        EXPECT_EQ(r.x, k);
        EXPECT_EQ(r.desc_16[7], 0x10 + k);       // type 16 first ...
        EXPECT_EQ(r.desc_2_32_64[0], 0x10 + k);  // ... then type 2
    }
    EXPECT_EQ(p.set->class_count[1], 1);
    // In version 4 the packed byte is taken as the attribute unchanged (0x81) with no flag.
    parsed v4 = parse(fixed_v45(4, 2, 0, 2, 0, 16));
    ASSERT_EQ(v4.status, KV_OK);
    EXPECT_EQ(v4.set->records[1].attr, 0x81);
    EXPECT_EQ(v4.set->records[1].flag, 0);
}

TEST(KeypointCodec, ReadsVersions1To3)
{
    // Version 1 keypoints are all class 3. Their 8 descriptor bytes fill the first half of a
    // 16-byte type-1 descriptor, and the rest stays zero.
    parsed v1 = parse(fixed_v13(1, 16, 4, 0, 0, 2));  // d = 8
    ASSERT_EQ(v1.status, KV_OK);
    ASSERT_EQ(v1.set->count, 2);
    EXPECT_EQ(v1.set->records[1].x, 301);
    EXPECT_EQ(v1.set->records[1].y, 401);
    EXPECT_EQ(v1.set->records[1].attr, 51);
    EXPECT_EQ(v1.set->records[1].cls, 3);
    EXPECT_EQ(v1.set->records[1].desc_1[7], 0x31);
    EXPECT_EQ(v1.set->records[1].desc_1[8], 0);
    EXPECT_EQ(v1.set->width, 123);
    EXPECT_EQ(v1.set->height, 45);
    EXPECT_EQ(v1.set->types_mask, 1u);
    EXPECT_EQ(v1.set->desc_bytes, 16u);
    EXPECT_EQ(v1.set->n_types, 0);
    EXPECT_EQ(v1.set->class_count[3], 2);

    // Classes 1, 2, 2, 3 for counts 1, 2, 1. The projection counts are the 12 bytes starting at
    // 20.
    parsed v3 = parse(fixed_v13(3, 16, 8, 1, 2, 1));  // d = 16
    ASSERT_EQ(v3.status, KV_OK);
    ASSERT_EQ(v3.set->count, 4);
    EXPECT_EQ(v3.set->projection_counts[0], 20);
    EXPECT_EQ(v3.set->records[3].cls, 3);
    EXPECT_EQ(v3.set->records[3].desc_1[15], 0x33);
    EXPECT_EQ(v3.set->class_count[2], 2);
}

TEST(KeypointCodec, SkipValleyDropsClass1InEveryVersion)
{
    set_ptr s = fifty();
    const bytes bodies[] = {serialize(s.get()), fixed_v45(4, 2, 2, 1, 1, 16), fixed_v45(5, 2, 1, 0, 2, 16),
                            fixed_v13(2, 8, 8, 2, 1, 1), fixed_v13(3, 8, 8, 1, 1, 0)};
    // Class 1 is dropped: the fifty set keeps 50 - 17 = 33, and the fixed bodies keep their
    // class-2 and class-3 counts, 2, 2, 2 and 1.
    const int32_t kept[] = {33, 2, 2, 2, 1};
    for (size_t b = 0; b < std::size(bodies); ++b) {
        parsed p = parse(bodies[b], 1);
        ASSERT_EQ(p.status, KV_OK) << b;
        EXPECT_EQ(p.set->count, kept[b]) << b;
        EXPECT_EQ(p.set->class_count[1], 0) << b;
        for (int k = 0; k < p.set->count; ++k)
            EXPECT_NE(p.set->records[k].cls, 1) << b;
    }
    // The stepped-over keypoints are not read: the first kept one is the
    // second keypoint of the body.
    EXPECT_EQ(parse(fixed_v45(4, 2, 1, 1, 0, 16), 1).set->records[0].x, 1);
    // Version 2 with one class-1 and one class-2 keypoint keeps only the second, whose x is 301.
    EXPECT_EQ(parse(fixed_v13(2, 8, 8, 1, 1, 0), 1).set->records[0].x, 301);
}

// The brief form of a body of every version: the kept records' angles and
// strengths in order, and the statuses of the bodies that do not read.
TEST(KeypointCodec, BriefFormOfEveryVersion)
{
    set_ptr s = fifty();
    // The last three bodies fail to read: version 0, a version-6 body cut inside a block, and a
    // single byte.
    const bytes bodies[] = {serialize(s.get()), fixed_v45(4, 2, 2, 1, 1, 16), fixed_v45(5, 2, 1, 0, 2, 16),
                            fixed_v13(1, 16, 4, 0, 0, 2), fixed_v13(2, 8, 8, 2, 1, 1), fixed_v13(3, 8, 8, 1, 1, 0),
                            bytes{0x00, 0x00}, bytes{0x00, 0x06, 0x12}, bytes{0x00}};
    for (size_t b = 0; b < std::size(bodies); ++b) {
        parsed p = parse(bodies[b], 0);
        kv_keypoint_brief brief{};
        // The brief reader must return exactly the status of a full parse of the same bytes.
        ASSERT_EQ(kv_keypoints_parse_brief(bodies[b].data(), uint32_t(bodies[b].size()), &brief), p.status) << b;
        if (p.status != KV_OK) {
            // A failed brief read leaves no pair array behind.
            EXPECT_EQ(brief.pairs, nullptr) << b;
            continue;
        }
        ASSERT_EQ(brief.count, p.set->count) << b;
        for (int32_t k = 0; k < brief.count; ++k) {
            EXPECT_EQ(brief.pairs[k][0], p.set->records[k].angle) << b << " " << k;
            EXPECT_EQ(brief.pairs[k][1], p.set->records[k].attr) << b << " " << k;
        }
        EXPECT_EQ(std::memcmp(brief.projection_counts, p.set->projection_counts, 12), 0) << b;
        // Freeing the brief resets its pair pointer, so a second free or a stale read is visible.
        kv_keypoint_brief_free(&brief);
        EXPECT_EQ(brief.pairs, nullptr);
    }
    // With both the buffer and the output null, the brief reader reports a bad argument. With only
    // the buffer null it reports a range error, as the full parser does.
    EXPECT_EQ(kv_keypoints_parse_brief(nullptr, 4, nullptr), KV_ERR_BAD_ARGUMENT);
    kv_keypoint_brief none{};
    EXPECT_EQ(kv_keypoints_parse_brief(nullptr, 4, &none), KV_ERR_RANGE);
}

TEST(KeypointCodec, RefusesShortAndMalformedFixedLayouts)
{
    struct Case {
        const char* what;
        bytes body;
        kv_status status;
    };
    // Offset 4 holds the marker 7, and offsets 6..7 hold the total. Setting the total's low byte
    // to 2 against class counts of 1, 0, 0 breaks their sum.
    bytes bad_marker = fixed_v13(2, 8, 8, 1, 0, 0);
    bad_marker[4] = 6;
    bytes bad_sum = fixed_v13(2, 8, 8, 1, 0, 0);
    bad_sum[7] = 2;
    bytes long_desc = fixed_v13(1, 17, 8, 0, 0, 1);  // d = 17
    const bytes v1 = fixed_v13(1, 8, 8, 0, 0, 2);
    const bytes v3 = fixed_v13(3, 8, 8, 0, 0, 0);
    const bytes v5 = fixed_v45(5, 2, 1, 1, 0, 16);
    const Case cases[] = {
        {"version 0", {0x00, 0x00, 0, 0, 7, 0, 0, 0}, KV_ERR_UNSUPPORTED},
        {"version 1 header cut", bytes(v1.begin(), v1.begin() + 7), KV_ERR_WRONG_TYPE},
        {"version 3 header cut", bytes(v3.begin(), v3.begin() + 25), KV_ERR_WRONG_TYPE},
        {"version 5 header cut", bytes(v5.begin(), v5.begin() + 25), KV_ERR_WRONG_TYPE},
        {"marker not 7", bad_marker, KV_ERR_UNSUPPORTED},
        {"class counts off", bad_sum, KV_ERR_MALFORMED},
        {"17 descriptor bytes", long_desc, KV_ERR_MALFORMED},
        {"version 1 keypoints cut", bytes(v1.begin(), v1.end() - 5), KV_ERR_MALFORMED},
        {"version 5 keypoints cut", bytes(v5.begin(), v5.end() - 1), KV_ERR_MALFORMED},
        {"mask 0", fixed_v45(4, 0, 1, 0, 0, 0), KV_ERR_MALFORMED},
        {"mask with 128", fixed_v45(4, 2 | 128, 1, 0, 0, 16), KV_ERR_MALFORMED},
        {"mask 2 and 32", fixed_v45(4, 2 | 32, 1, 0, 0, 32), KV_ERR_MALFORMED},
        {"no keypoints", fixed_v45(5, 2, 0, 0, 0, 16), KV_ERR_UNSUPPORTED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.body).status, c.status) << c.what;
    // Only valley keypoints, all skipped: an empty version-4/5 set.
    EXPECT_EQ(parse(fixed_v45(4, 2, 2, 0, 0, 16), 1).status, KV_ERR_UNSUPPORTED);
}

}  // namespace

namespace {

// Everything a parsed set holds, for comparing two readers.
bytes set_bytes(const kv_keypoint_set* s)
{
    bytes b;
    // Appends the raw bytes of one field, so two sets compare equal only if every listed field
    // matches byte for byte.
    auto put = [&](const void* p, size_t n) {
        const auto* c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + n);
    };
    put(&s->width, sizeof s->width);
    put(&s->height, sizeof s->height);
    put(&s->types_mask, sizeof s->types_mask);
    put(&s->desc_bytes, sizeof s->desc_bytes);
    put(&s->n_types, sizeof s->n_types);
    put(s->types, sizeof s->types);
    put(&s->count, sizeof s->count);
    // Only the first count records are included, so storage past the count does not affect the
    // comparison.
    if (s->count > 0)
        put(s->records, size_t(s->count) * sizeof(kv_keypoint));
    put(s->projection_counts, sizeof s->projection_counts);
    put(s->class_count, sizeof s->class_count);
    put(s->class_start, sizeof s->class_start);
    return b;
}

// The blocks of a version-6 body, each with its id and length.
std::vector<bytes> blocks_of(const bytes& body)
{
    std::vector<bytes> out;
    // Starts after the 2-byte version. Each block is a 4-byte head whose last two bytes give the
    // big-endian payload length. The last block is clipped at the end of the body, and a tail
    // shorter than 4 bytes is dropped.
    size_t at = 2;
    while (at + 4 <= body.size()) {
        const size_t n = 4 + (size_t(body[at + 2]) << 8 | body[at + 3]);
        out.emplace_back(body.begin() + long(at), body.begin() + long(std::min(at + n, body.size())));
        at += n;
    }
    return out;
}

}  // namespace

// The parser zeroes each record on its first write instead of the whole
// array up front: on written sets, reordered, repeated or dropped blocks and
// mutated bytes it gives the status and the set the zero-filling form gives.
// The brief reader gives the plain parse's status and, in order, the angle
// and strength of each record it keeps, and its projection counts.
TEST(KeypointCodec, ParseAgreesWithTheZeroFillingFormAndTheBriefForm)
{
    // A fixed seed keeps every round reproducible, so a failure message's round number can be
    // replayed.
    std::mt19937 gen(4902);
    const uint32_t masks[] = {2, 16, 18, 1 | 8, 4, 256, 64, 1 | 2 | 8 | 16, 32, 4 | 16};
    const int32_t sizes[] = {0, 1, 3, 17, 60, 300};
    int compared = 0;
    for (int round = 0; round < 600; ++round) {
        const set_ptr s = make_set(masks[gen() % std::size(masks)], sizes[gen() % std::size(sizes)],
                                   uint16_t(60 + gen() % 200), uint16_t(60 + gen() % 200));
        // Mask and size combinations that make_set rejects, and sets the writer refuses, are
        // skipped.
        if (!s)
            continue;
        for (int32_t k = 0; k < s->count; ++k) {
            kv_keypoint& r = s->records[k];
            fill_descriptors(&r, gen());
            r.x = uint16_t(gen() % 256), r.y = uint16_t(gen() % 256), r.angle = uint8_t(gen());
            r.attr = uint8_t(gen()), r.cls = uint8_t(1 + gen() % 3), r.flag = uint8_t(gen() % 2);
        }
        uint8_t* raw = nullptr;
        uint32_t size = 0;
        if (kv_keypoints_serialize(s.get(), &raw, &size) != KV_OK)
            continue;
        const body_ptr owned(raw);
        bytes body(raw, raw + size);
        // Rearrange the blocks: shuffle, repeat one, drop one.
        const int how = int(gen() % 6);
        if (how <= 2) {
            std::vector<bytes> blocks = blocks_of(body);
            if (!blocks.empty()) {
                if (how == 0)
                    std::shuffle(blocks.begin() + 1, blocks.end(), gen);
                else if (how == 1)
                    blocks.push_back(blocks[gen() % blocks.size()]);
                else
                    blocks.erase(blocks.begin() + long(gen() % blocks.size()));
            }
            // Cutting back to 2 bytes keeps the version before the blocks are re-appended.
            body.resize(2);
            for (const bytes& b : blocks)
                body.insert(body.end(), b.begin(), b.end());
        }
        // Mutate a few bytes, sometimes cut the end.
        const int flips = int(gen() % 4);
        // Mutations and cuts start at offset 2, so every body keeps its version bytes and reaches
        // the version-6 reader.
        for (int f = 0; f < flips && body.size() > 2; ++f)
            body[2 + gen() % (body.size() - 2)] = uint8_t(gen());
        if (gen() % 8 == 0 && body.size() > 2)
            body.resize(2 + gen() % (body.size() - 2));
        {
            kv_keypoint_set* whole = nullptr;
            kv_keypoint_brief brief{};
            const kv_status sw = kv_keypoints_parse(body.data(), uint32_t(body.size()), 0, 0, &whole);
            const kv_status sb = kv_keypoints_parse_brief(body.data(), uint32_t(body.size()), &brief);
            const set_ptr parsed(whole);
            // The brief reader must agree with the full parse on every body, valid or not. On
            // failure it must leave its count at 0 and its pairs null.
            ASSERT_EQ(sb, sw) << round;
            if (parsed) {
                ASSERT_EQ(brief.count, parsed->count) << round;
                for (int32_t k = 0; k < brief.count; ++k) {
                    ASSERT_EQ(brief.pairs[k][0], parsed->records[k].angle) << round << " " << k;
                    ASSERT_EQ(brief.pairs[k][1], parsed->records[k].attr) << round << " " << k;
                }
                ASSERT_EQ(std::memcmp(brief.projection_counts, parsed->projection_counts, 12), 0) << round;
            } else {
                ASSERT_EQ(brief.count, 0);
                ASSERT_EQ(brief.pairs, nullptr);
            }
            kv_keypoint_brief_free(&brief);
        }
        for (const int skip : {0, 1}) {
            // A third of the time a maximum in 0..39 is applied, and 0 keeps everything, so both
            // the trimming and non-trimming paths are compared.
            const int32_t maximum = gen() % 3 == 0 ? int32_t(gen() % 40) : 0;
            kv_keypoint_set* a = nullptr;
            kv_keypoint_set* b = nullptr;
            const kv_status sa = kv_keypoints_parse(body.data(), uint32_t(body.size()), skip, maximum, &a);
            const kv_status sb = kv_keypoints_parse_plain(body.data(), uint32_t(body.size()), skip, maximum, &b);
            const set_ptr fast(a), plain(b);
            ASSERT_EQ(sa, sb) << round;
            // Both readers must agree on whether a set exists, not just on the status.
            ASSERT_EQ(fast == nullptr, plain == nullptr) << round;
            if (fast) {
                ASSERT_TRUE(set_bytes(fast.get()) == set_bytes(plain.get())) << round;
                ++compared;
            }
        }
    }
    // At least 300 successful comparisons out of up to 1200 show the mutated bodies did not mostly
    // fail, which would leave the agreement untested.
    EXPECT_GT(compared, 300);
}

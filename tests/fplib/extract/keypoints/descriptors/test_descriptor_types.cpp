// Descriptor types: selection, pattern tables and checksums, slot and extra
// copies, descriptor sets, the Hamming kernels and distances, and the
// nearest-neighbour search of the 64-bit type.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "extract/keypoints/descriptors/kv_descriptor_compute.h"
#include "extract/keypoints/descriptors/kv_descriptor_type.h"
#include "extract/keypoints/descriptors/kv_hamming.h"
#include "extract/keypoints/descriptors/kv_pair_patterns.h"
#include "fplib/extract/keypoints/keypoint_test_util.h"

namespace {

using namespace keypoint_test;

// Exercises the descriptor type registry: selection by id bitmask, each type's operation table,
// pattern checksums and pair tables, byte copies of slots and extras, the Hamming kernels,
// descriptor sets and their distances, and the 64-bit type's nearest-neighbour search. plain_count
// is the reference every kernel and distance is checked against: it XORs each byte pair, applies
// an optional mask and adds the bits one at a time. Descriptor sets come from build, which owns
// the result through a unique_ptr that frees it with kv_descriptor_set_free. random_set fills
// every record byte from offset 8 onward with seeded noise, so each slot and extra holds data that
// can be compared.
TEST(DescriptorTypes, SelectionFollowsTheFixedOrder)
{
    // 0x1FF has all nine id bits 1..256 set, so the list holds every type, with 16 placed ahead of
    // the ascending rest.
    const kv_descriptor_list all = kv_descriptor_types_select(0x1FF);
    const uint32_t order[] = {16, 1, 2, 4, 8, 32, 64, 128, 256};
    ASSERT_EQ(all.count, 9);
    for (int t = 0; t < 9; ++t) {
        EXPECT_EQ(kv_descriptor_type_id(all.types[t]), order[t]) << t;
        EXPECT_EQ(kv_descriptor_type_by_id(order[t]), all.types[t]);
    }
    // 0xFE00 sets only bits above 256, which match no id, so the list is empty.
    EXPECT_EQ(kv_descriptor_types_select(0xFE00).count, 0);
    // 3 is not one of the single-bit ids, so there is no type for it.
    EXPECT_EQ(kv_descriptor_type_by_id(3), nullptr);
    EXPECT_EQ(kv_descriptor_type_id(nullptr), 0u);
    EXPECT_TRUE(kv_descriptor_mask_usable(16 | 1 | 2 | 4 | 8));
    EXPECT_TRUE(kv_descriptor_mask_usable(64 | 256));
    // The refused pairs share a record slot: 32 and 64 both use desc_2_32_64, and 4 and 256 both
    // use desc_4_256. 128 alone is refused as well.
    EXPECT_FALSE(kv_descriptor_mask_usable(32 | 64));
    EXPECT_FALSE(kv_descriptor_mask_usable(4 | 256));
    EXPECT_FALSE(kv_descriptor_mask_usable(128));
}

TEST(DescriptorTypes, OperationTablesMatchTheirTypes)
{
    struct Case {
        const kv_descriptor_type* type;
        uint32_t size;
        bool extras;
        bool nn;
        uint32_t flag;
    };
    // Only 64 and 256 carry extras and report flag 1. Only 16 has a nearest-neighbour search and
    // an 8-byte size.
    const Case cases[] = {
        {&kv_descriptor_type_16, 8, false, true, 0},  {&kv_descriptor_type_1, 16, false, false, 0},
        {&kv_descriptor_type_2, 16, false, false, 0}, {&kv_descriptor_type_4, 16, false, false, 0},
        {&kv_descriptor_type_8, 16, false, false, 0}, {&kv_descriptor_type_32, 16, false, false, 0},
        {&kv_descriptor_type_64, 16, true, false, 1}, {&kv_descriptor_type_256, 16, true, false, 1},
    };
    for (const Case& c : cases) {
        const uint32_t id = kv_descriptor_type_id(c.type);
        EXPECT_EQ(c.type->reserved, nullptr) << id;
        ASSERT_NE(c.type->compute, nullptr) << id;
        EXPECT_EQ(c.type->size(), c.size) << id;
        EXPECT_EQ(c.type->write_extra != nullptr, c.extras) << id;
        EXPECT_EQ(c.type->read_extra != nullptr, c.extras) << id;
        EXPECT_EQ(c.type->nn_search != nullptr, c.nn) << id;
        EXPECT_EQ(c.type->flag(), c.flag) << id;
    }
    // Type 128 is listed by the selection, yet its table compares equal to a zero-initialised one,
    // so it has no operations at all.
    const kv_descriptor_type empty{};
    EXPECT_EQ(std::memcmp(&kv_descriptor_type_128, &empty, sizeof empty), 0);
}

TEST(DescriptorTypes, PatternChecksums)
{
    // Types 2 and 64 report the same checksum because both read kv_pattern_p2.
    EXPECT_EQ(kv_descriptor_type_2.pattern(), 0x47A12F37u);
    EXPECT_EQ(kv_descriptor_type_64.pattern(), 0x47A12F37u);
    EXPECT_EQ(kv_descriptor_type_4.pattern(), 1u);
    EXPECT_EQ(kv_descriptor_type_256.pattern(), 1u);
    // Lengths are four signed bytes per pair: 64 pairs give 256 bytes, 128 pairs give 512. The
    // threshold table is 128 bytes.
    EXPECT_EQ(kv_descriptor_type_16.pattern(), kv_crc32(kv_pattern_p16.data(), 256));
    EXPECT_EQ(kv_descriptor_type_8.pattern(), kv_crc32(kv_pattern_p8.data(), 512));
    EXPECT_EQ(kv_descriptor_type_32.pattern(), kv_crc32(kv_pattern_p32.data(), 512));
    EXPECT_EQ(kv_descriptor_type_1.pattern(), kv_crc32(kv_orient_hist_thresholds.data(), 128));
    // The completed tables are fixed: templates carry their checksums, so
    // they are pinned (values from an independent evaluation of the
    // completion rule).
    EXPECT_EQ(kv_descriptor_type_16.pattern(), 286128899u);
    EXPECT_EQ(kv_descriptor_type_8.pattern(), 68325990u);
    EXPECT_EQ(kv_descriptor_type_32.pattern(), 140195307u);
    EXPECT_EQ(kv_descriptor_type_1.pattern(), 2048740469u);
}

TEST(DescriptorTypes, PairTablesKeepTheirFormAndGivenPairs)
{
    struct Case {
        const int8_t* table;
        // Each pair takes four table entries, first point (dx, dy) then second point (dx, dy), so
        // the table length is 4 * pairs.
        size_t pairs;
        std::vector<int> head;
    };
    const Case cases[] = {
        {kv_pattern_p2.data(), 128, {-6, -10, -6, 12, 0, 8, 10, 8}},
        {kv_pattern_p16.data(), 64, {-2, -12, 10, 4, -12, -6, -4,  -6, 2,   10, 12, 0,
                                     -6, -2,  6,  8, -10, -2, -10, 6,  -12, -4, 8,  10}},
        {kv_pattern_p8.data(), 128, {-6, -10, -6, -6, 2, -10, 4, 4,  -8, -6, -6, 2,
                                     -4, -6,  -4, -2, 6, 8,   6, 12, -6, -2, -4, 12}},
        {kv_pattern_p32.data(), 128, {-2, -12, 10, 4,  2, 10,  12, 0,  2,  8, 2,  -10,
                                      -4, 6,   -2, -4, 2, -12, 12, -6, 10, 8, 10, -6}},
    };
    for (const Case& c : cases) {
        for (size_t k = 0; k < c.head.size(); ++k)
            EXPECT_EQ(c.table[k], c.head[k]) << k;
        // Every offset is even and lies within -14..14.
        for (size_t k = 0; k < 4 * c.pairs; ++k) {
            EXPECT_EQ(c.table[k] % 2, 0) << k;
            EXPECT_LE(std::abs(c.table[k]), 14) << k;
        }
    }
    // The second half of p32 negates the first, so pair k + 64 is pair k with all four offsets
    // negated.
    for (size_t k = 0; k < 256; ++k)
        EXPECT_EQ(kv_pattern_p32[256 + k], -kv_pattern_p32[k]) << k;
}

TEST(DescriptorTypes, SlotsAndExtrasCopyTheirBytes)
{
    kv_keypoint r{};
    fill_descriptors(&r, 7);
    uint8_t buf[16] = {};
    struct Case {
        const kv_descriptor_type* type;
        const uint8_t* slot;
    };
    const Case cases[] = {{&kv_descriptor_type_16, r.desc_16},
                          {&kv_descriptor_type_1, r.desc_1},
                          {&kv_descriptor_type_2, r.desc_2_32_64},
                          {&kv_descriptor_type_4, r.desc_4_256},
                          {&kv_descriptor_type_8, r.desc_8}};
    for (const Case& c : cases) {
        const uint32_t n = c.type->size();
        // A null buffer only reports the byte count, so callers can size a buffer before writing.
        EXPECT_EQ(c.type->write(&r, nullptr), n);
        EXPECT_EQ(c.type->write(&r, buf), n);
        EXPECT_EQ(std::memcmp(buf, c.slot, n), 0);
        kv_keypoint back{};
        // Reading needs at least size() bytes, so n - 1 available bytes gives 0.
        EXPECT_EQ(c.type->read(buf, n - 1, &back), 0u);  // too few bytes: nothing read
        EXPECT_EQ(c.type->read(nullptr, 16, &back), 0u);
        EXPECT_EQ(c.type->read(buf, n, &back), n);
        // Writing what was read back must give the original slot bytes.
        EXPECT_EQ(c.type->write(&back, buf), n);
        EXPECT_EQ(std::memcmp(buf, c.slot, n), 0);
    }
    // Type 256: big-endian, 0xFFFF is none.
    r.extra_256 = 0x1234;
    // The extra is stored big-endian in two bytes: 0x1234 becomes 0x12, 0x34.
    EXPECT_EQ(kv_descriptor_type_256.write_extra(&r, buf), 2u);
    EXPECT_EQ(buf[0], 0x12);
    EXPECT_EQ(buf[1], 0x34);
    kv_keypoint back{};
    EXPECT_EQ(kv_descriptor_type_256.read_extra(buf, 1, &back), 0u);
    EXPECT_EQ(kv_descriptor_type_256.read_extra(buf, 2, &back), 2u);
    EXPECT_EQ(back.extra_256, 0x1234);
    // With no bytes, reading resets the extra to KV_EXTRA_256_NONE. Writing that value emits
    // nothing, so an absent extra round-trips as absent.
    EXPECT_EQ(kv_descriptor_type_256.read_extra(nullptr, 0, &back), 0u);
    EXPECT_EQ(back.extra_256, KV_EXTRA_256_NONE);
    EXPECT_EQ(kv_descriptor_type_256.write_extra(&back, buf), 0u);
    // Type 64: sixteen bytes, all 0xFF is none.
    std::memset(r.mask_64, 0xFF, 16);
    // An all-0xFF mask counts as none and writes 0 bytes. Clearing a single bit (byte 9 set to
    // 0x7F) makes it write all 16.
    EXPECT_EQ(kv_descriptor_type_64.write_extra(&r, buf), 0u);
    r.mask_64[9] = 0x7F;
    EXPECT_EQ(kv_descriptor_type_64.write_extra(&r, buf), 16u);
    EXPECT_EQ(buf[9], 0x7F);
    EXPECT_EQ(kv_descriptor_type_64.read_extra(buf, 15, &back), 0u);
    EXPECT_EQ(kv_descriptor_type_64.read_extra(buf, 16, &back), 16u);
    EXPECT_EQ(std::memcmp(back.mask_64, r.mask_64, 16), 0);
    // A null read restores the all-0xFF "none" mask.
    EXPECT_EQ(kv_descriptor_type_64.read_extra(nullptr, 0, &back), 0u);
    for (uint8_t b : back.mask_64)
        EXPECT_EQ(b, 0xFF);
}

// Bits differing between two byte strings, one at a time.
uint32_t plain_count(const uint8_t* a, const uint8_t* b, size_t n, const uint8_t* mask = nullptr)
{
    // Example: a = 0x0F, b = 0x00 and mask 0x03 give (0x0F & 0x03) = 0x03, which is 2 bits.
    uint32_t bits = 0;
    for (size_t k = 0; k < n; ++k)
        for (int i = 0; i < 8; ++i)
            bits += ((a[k] ^ b[k]) & (mask ? mask[k] : 0xFF)) >> i & 1;
    return bits;
}

// 32-byte alignment satisfies every kernel's alignment check. 32 * 40 bytes hold 40 elements of
// the 256-bit kernel.
struct alignas(32) aligned_block {
    uint8_t bytes[32 * 40];
};

TEST(HammingKernels, MatchAPlainBitCountOnRandomData)
{
    std::mt19937 rng(25);
    aligned_block q{}, qm{}, arr{}, masks{};
    for (auto* b : {&q, &qm, &arr, &masks})
        for (uint8_t& v : b->bytes)
            v = uint8_t(rng());
    std::memset(arr.bytes + 64, 0, 32);            // element 2 of the 256-bit kernel ...
    std::memset(q.bytes, 0xFF, 32);                // ... differs in all 256 bits
    std::memcpy(arr.bytes + 16 * 3, q.bytes, 16);  // element 3 of the 128-bit kernels equals the query
    // 80 bytes because the masked kernels write two counts per element, and there are 40 elements.
    uint8_t out[80];
    // The 128-bit kernel steps 16 bytes per element and compares all 16.
    ASSERT_EQ(kv_hamming128(q.bytes, arr.bytes, 40, out), KV_OK);
    for (int e = 0; e < 40; ++e)
        EXPECT_EQ(out[e], plain_count(q.bytes, arr.bytes + 16 * e, 16)) << e;
    EXPECT_EQ(out[3], 0);
    // The 64-bit kernel still steps 16 bytes per element but compares only the first 8.
    ASSERT_EQ(kv_hamming64(q.bytes, arr.bytes, 40, out), KV_OK);
    for (int e = 0; e < 40; ++e)
        EXPECT_EQ(out[e], plain_count(q.bytes, arr.bytes + 16 * e, 8)) << e;
    // Elements are 32 bytes apart. A count is one byte, so 256 differing bits clip to 255.
    ASSERT_EQ(kv_hamming256(q.bytes, arr.bytes, 40, out), KV_OK);
    for (int e = 0; e < 40; ++e)
        EXPECT_EQ(out[e], std::min(255u, plain_count(q.bytes, arr.bytes + 32 * e, 32))) << e;
    EXPECT_EQ(out[2], 255);  // 256 saturates
    // From the same XOR, out[2e] is masked by the query's mask and out[2e+1] by element e's own
    // mask.
    ASSERT_EQ(kv_hamming128_masked(q.bytes, qm.bytes, arr.bytes, masks.bytes, 40, out), KV_OK);
    for (int e = 0; e < 40; ++e) {
        EXPECT_EQ(out[2 * e], plain_count(q.bytes, arr.bytes + 16 * e, 16, qm.bytes)) << e;
        EXPECT_EQ(out[2 * e + 1], plain_count(q.bytes, arr.bytes + 16 * e, 16, masks.bytes + 16 * e)) << e;
    }
    ASSERT_EQ(kv_hamming64_masked(q.bytes, qm.bytes, arr.bytes, masks.bytes, 40, out), KV_OK);
    for (int e = 0; e < 40; ++e) {
        EXPECT_EQ(out[2 * e], plain_count(q.bytes, arr.bytes + 16 * e, 8, qm.bytes)) << e;
        EXPECT_EQ(out[2 * e + 1], plain_count(q.bytes, arr.bytes + 16 * e, 8, masks.bytes + 16 * e)) << e;
    }
}

TEST(HammingKernels, RefuseMisalignedArrays)
{
    aligned_block a{}, b{};
    uint8_t out[8] = {0x5A};
    // Each offset tried here (+1, +2, +4, +8) is refused.
    EXPECT_EQ(kv_hamming128(a.bytes + 1, b.bytes, 1, out), KV_ERR_MISALIGNED);
    EXPECT_EQ(kv_hamming64(a.bytes, b.bytes + 8, 1, out), KV_ERR_MISALIGNED);
    EXPECT_EQ(kv_hamming256(a.bytes + 4, b.bytes, 1, out), KV_ERR_MISALIGNED);
    EXPECT_EQ(kv_hamming128_masked(a.bytes, a.bytes + 2, b.bytes, b.bytes, 1, out), KV_ERR_MISALIGNED);
    EXPECT_EQ(kv_hamming128_masked(a.bytes, a.bytes, b.bytes, b.bytes + 2, 1, out), KV_ERR_MISALIGNED);
    // The 64-bit masked kernel checks only the query and the array.
    EXPECT_EQ(kv_hamming64_masked(a.bytes, a.bytes + 2, b.bytes, b.bytes, 1, out), KV_OK);
    EXPECT_EQ(kv_hamming64_masked(a.bytes, a.bytes, b.bytes + 2, b.bytes, 1, out), KV_ERR_MISALIGNED);
    // The one accepted call wrote out[0], replacing 0x5A; it is 0 because both zeroed blocks are
    // equal.
    EXPECT_EQ(out[0], 0);
}

struct desc_set_deleter {
    void operator()(kv_descriptor_set* d) const { kv_descriptor_set_free(d); }
};
using desc_set_ptr = std::unique_ptr<kv_descriptor_set, desc_set_deleter>;

// d starts null, so a failed build_set yields an empty pointer after the EXPECT records the
// failure.
desc_set_ptr build(const kv_descriptor_type& type, const kv_keypoint_set* s, uint32_t flags = 0)
{
    kv_descriptor_set* d = nullptr;
    EXPECT_EQ(type.build_set(s, flags, &d), KV_OK);
    return desc_set_ptr(d);
}

set_ptr random_set(uint32_t mask, int32_t count, uint32_t seed)
{
    set_ptr s = make_set(mask, count);
    std::mt19937 rng(seed);
    for (int k = 0; k < count; ++k) {
        auto* b = reinterpret_cast<uint8_t*>(&s->records[k]);
        // The first eight bytes of each record keep what make_set put there.
        for (size_t i = 8; i < sizeof(kv_keypoint); ++i)
            b[i] = uint8_t(rng());
    }
    return s;
}

TEST(DescriptorSets, BuildAlignedArraysAndMasks)
{
    set_ptr s = random_set(64, 5, 1);
    // Each of the 16 bits of extra_256 expands to one mask byte. 0x8001 has two bits set, which
    // become bytes 0 and 15 of 0xFF; every clear bit becomes 0x00.
    s->records[2].extra_256 = 0x8001;
    desc_set_ptr d64 = build(kv_descriptor_type_64, s.get());
    desc_set_ptr d256 = build(kv_descriptor_type_256, s.get());
    desc_set_ptr d16 = build(kv_descriptor_type_16, s.get());
    ASSERT_TRUE(d64 && d256 && d16);
    for (auto* d : {d64.get(), d256.get(), d16.get()}) {
        // 16-byte alignment is what the 128-bit kernels check, so the arrays can be passed to them
        // directly.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(d->desc) % 16, 0u);
        EXPECT_EQ(d->count, 5);
    }
    EXPECT_EQ(d16->mask, nullptr);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(std::memcmp(d64->desc + 16 * k, s->records[k].desc_2_32_64, 16), 0);
        EXPECT_EQ(std::memcmp(d64->mask + 16 * k, s->records[k].mask_64, 16), 0);
        // Type 16 descriptors are 8 bytes, but the set still strides 16 bytes per record.
        EXPECT_EQ(std::memcmp(d16->desc + 16 * k, s->records[k].desc_16, 8), 0);
    }
    // The mask row of record 2 starts at 2 * 16 = 32.
    const uint8_t* m = d256->mask + 32;
    EXPECT_EQ(m[0], 0xFF);
    EXPECT_EQ(m[15], 0xFF);
    for (int b = 1; b < 15; ++b)
        EXPECT_EQ(m[b], 0x00) << b;

    // Type 32 inverted: halves exchanged and complemented.
    desc_set_ptr inv = build(kv_descriptor_type_32, s.get(), 1);
    ASSERT_TRUE(inv);
    // Record 1 starts at byte 16. Its inverted form puts the complement of bytes 8..15 first, then
    // the complement of bytes 0..7.
    for (int b = 0; b < 8; ++b) {
        EXPECT_EQ(inv->desc[16 + b], uint8_t(~s->records[1].desc_2_32_64[8 + b]));
        EXPECT_EQ(inv->desc[16 + 8 + b], uint8_t(~s->records[1].desc_2_32_64[b]));
    }
    // Flags on any other type are refused.
    for (const kv_descriptor_type* t : {&kv_descriptor_type_2, &kv_descriptor_type_16, &kv_descriptor_type_64,
                                        &kv_descriptor_type_256, &kv_descriptor_type_1}) {
        // d is preset to a non-null value to show that a refused build clears it.
        kv_descriptor_set* d = reinterpret_cast<kv_descriptor_set*>(0x1);
        EXPECT_EQ(t->build_set(s.get(), 1, &d), KV_ERR_UNSUPPORTED);
        EXPECT_EQ(d, nullptr);
    }
    // Freeing null must be accepted.
    kv_descriptor_set_free(nullptr);
}

TEST(DescriptorSets, DistancesPerTypeAndBits)
{
    set_ptr a = random_set(2, 3, 2);
    set_ptr b = random_set(2, 6, 3);
    struct Case {
        const kv_descriptor_type* type;
        uint32_t bits;
        size_t compared;  // bytes of each descriptor compared
    };
    // bits 0 and 128 compare all 16 bytes, while 64 compares the first 8. Type 16 always compares
    // its 8 bytes.
    const Case cases[] = {
        {&kv_descriptor_type_2, 0, 16},    {&kv_descriptor_type_2, 128, 16}, {&kv_descriptor_type_2, 64, 8},
        {&kv_descriptor_type_16, 0, 8},    {&kv_descriptor_type_16, 128, 8}, {&kv_descriptor_type_16, 64, 8},
        {&kv_descriptor_type_64, 128, 16}, {&kv_descriptor_type_64, 64, 8},
    };
    for (const Case& c : cases) {
        desc_set_ptr da = build(*c.type, a.get());
        desc_set_ptr db = build(*c.type, b.get());
        uint8_t out[12] = {};
        const uint32_t id = kv_descriptor_type_id(c.type);
        // The query is record 2 of a (bytes 32..47) and the elements are records 1..5 of b.
        // Flagged types write two counts per element, others one.
        ASSERT_EQ(c.type->distance(2, 1, 5, da.get(), db.get(), c.bits, out), KV_OK) << id << " " << c.bits;
        for (int e = 0; e < 5; ++e) {
            const uint8_t* q = da->desc + 32;
            const uint8_t* x = db->desc + 16 * (1 + e);
            if (c.type->flag()) {
                EXPECT_EQ(out[2 * e], plain_count(q, x, c.compared, da->mask + 32)) << e;
                EXPECT_EQ(out[2 * e + 1], plain_count(q, x, c.compared, db->mask + 16 * (1 + e))) << e;
                EXPECT_LE(out[2 * e], c.compared * 8);
            } else {
                EXPECT_EQ(out[e], plain_count(q, x, c.compared)) << id << " " << c.bits << " " << e;
            }
        }
        // Only 0, 64 and 128 are accepted as bit counts.
        for (uint32_t bits : {1u, 32u, 63u, 65u, 127u, 129u, 256u}) {
            EXPECT_EQ(c.type->distance(0, 0, 1, da.get(), db.get(), bits, out), KV_ERR_UNSUPPORTED) << bits;
        }
        // Query 3 is past a's three records. Elements 2..6 run past b's six records (last index
        // 5).
        EXPECT_EQ(c.type->distance(3, 0, 1, da.get(), db.get(), 0, out), KV_ERR_RANGE);
        EXPECT_EQ(c.type->distance(0, 2, 5, da.get(), db.get(), 0, out), KV_ERR_RANGE);
    }
}

TEST(DescriptorSets, NearestNeighboursKeepTheFirstMinimum)
{
    set_ptr a = random_set(16, 2, 4);
    set_ptr b = random_set(16, 5, 5);
    // Records 1 and 3 of b are equally near record 0 of a (one bit off).
    std::memcpy(b->records[1].desc_16, a->records[0].desc_16, 8);
    std::memcpy(b->records[3].desc_16, a->records[0].desc_16, 8);
    b->records[1].desc_16[2] ^= 0x10;
    b->records[3].desc_16[7] ^= 0x01;
    // The presets are placeholders that show which fields the search leaves untouched.
    std::vector<kv_nn_entry> best_a(2, {0xFFFF, 0xEEEE, 0xEEEE});
    std::vector<kv_nn_entry> best_b(5, {0xFFFF, 0xEEEE, 0xEEEE});
    ASSERT_EQ(
        kv_descriptor_type_16.nn_search(0, 0, 5, &a->records[0], b->records, best_a.data(), best_b.data()),
        KV_OK);
    // Records 1 and 3 of b are both at distance 1. The earlier one, 1, is kept, because a later
    // equal distance does not replace the stored match.
    EXPECT_EQ(best_a[0].distance, 1u);
    EXPECT_EQ(best_a[0].second, 1);
    // Query-side entries record their match in second; first is not written.
    EXPECT_EQ(best_a[0].first, 0xEEEE);  // the spare stays
    // b-side entries record the query index in first.
    EXPECT_EQ(best_b[3].distance, 1u);
    EXPECT_EQ(best_b[3].first, 0);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(best_b[k].distance, plain_count(a->records[0].desc_16, b->records[k].desc_16, 8)) << k;
    // A second query that ties with the first on b's entries does not replace them.
    std::memcpy(a->records[1].desc_16, a->records[0].desc_16, 8);
    // This call searches with query 1 over b records 2 and 3, leaving record 4 untouched.
    ASSERT_EQ(
        kv_descriptor_type_16.nn_search(1, 2, 4, &a->records[1], b->records, best_a.data(), best_b.data()),
        KV_OK);
    // a[1] equals a[0], so it ties on b[3] at distance 1 and the earlier query 0 stays.
    EXPECT_EQ(best_b[3].first, 0);
    EXPECT_EQ(best_a[1].second, 3);
    // b[4] was outside this call's range, and b-side entries never write second, so the preset
    // remains.
    EXPECT_EQ(best_b[4].second, 0xEEEE);
}

}  // namespace

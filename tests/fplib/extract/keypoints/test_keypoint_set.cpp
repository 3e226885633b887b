// Keypoint sets: creation with its type selection and refusals, the
// descriptor copy, the orders and sort-and-bucket.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "extract/keypoints/descriptors/kv_descriptor_type.h"
#include "extract/keypoints/kv_keypoint.h"
#include "extract/keypoints/kv_keypoint_sort.h"
#include "fplib/extract/keypoints/keypoint_test_util.h"

namespace {

using namespace keypoint_test;

// Maps each selected type in s->types back to its mask id, in stored order, so a case checks both
// which types were chosen and their order.
std::vector<uint32_t> type_ids(const kv_keypoint_set* s)
{
    std::vector<uint32_t> ids;
    for (int32_t t = 0; t < s->n_types; ++t)
        ids.push_back(kv_descriptor_type_id(s->types[t]));
    return ids;
}

TEST(KeypointSet, CreateSelectsTypesInSelectionOrder)
{
    struct Case {
        uint32_t mask;
        std::vector<uint32_t> ids;
        uint32_t desc_bytes;
    };
    // The ids show the stored order is not ascending bit order: mask 16 | 2 gives {16, 2}. The
    // descriptor bytes add up per type: 2 alone gives 16, and 16 | 2 gives 24. Mask 0 selects
    // nothing, and 0x200 | 4 still reports the full mask in types_mask.
    const Case cases[] = {
        {2, {2}, 16}, {16 | 2, {16, 2}, 24}, {256 | 8 | 1 | 16, {16, 1, 8, 256}, 56},
        {0, {}, 0},   {0x200 | 4, {4}, 16},  // bits above 256 are ignored
    };
    for (const Case& c : cases) {
        kv_keypoint_set* s = nullptr;
        ASSERT_EQ(kv_keypoints_create(40, 60, 3, c.mask, &s), KV_OK) << c.mask;
        set_ptr owned(s);
        EXPECT_EQ(type_ids(s), c.ids) << c.mask;
        EXPECT_EQ(s->desc_bytes, c.desc_bytes) << c.mask;
        EXPECT_EQ(s->types_mask, c.mask);
        EXPECT_EQ(s->height, 40);
        EXPECT_EQ(s->width, 60);
        ASSERT_EQ(s->count, 3);
        // A value-initialised record is the reference, so every created record must start with all
        // bytes zero.
        const kv_keypoint zero{};
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(std::memcmp(&s->records[k], &zero, sizeof zero), 0);
    }
}

TEST(KeypointSet, CreateRefusesMasksThatCannotBeStored)
{
    // Two types of one record slot, or type 128 that has no operations.
    for (uint32_t mask : {4u | 256u, 2u | 32u, 2u | 64u, 32u | 64u, 128u, 0x1FFu}) {
        // The output starts non-null (the address of mask), so the check below proves that a
        // refusal writes nullptr instead of leaving the pointer as it was.
        kv_keypoint_set* s = reinterpret_cast<kv_keypoint_set*>(&mask);
        EXPECT_EQ(kv_keypoints_create(10, 10, 1, mask, &s), KV_ERR_UNSUPPORTED) << mask;
        EXPECT_EQ(s, nullptr);
    }
    kv_keypoint_set* s = nullptr;
    // A negative count and a null output are bad arguments, while a count of 0 is accepted and
    // gives an empty set. Freeing nullptr is also accepted.
    EXPECT_EQ(kv_keypoints_create(10, 10, -1, 2, &s), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_keypoints_create(10, 10, 1, 2, nullptr), KV_ERR_BAD_ARGUMENT);
    ASSERT_EQ(kv_keypoints_create(10, 10, 0, 2, &s), KV_OK);
    EXPECT_EQ(s->count, 0);
    kv_keypoints_free(s);
    kv_keypoints_free(nullptr);
}

TEST(KeypointSet, CopyDescriptorsKeepsTheTargetsOwnFields)
{
    // The two records get different descriptor bytes (seeds 1 and 2) and different own fields, so
    // any byte the copy takes from the wrong side shows.
    kv_keypoint source{}, target{};
    fill_descriptors(&source, 1);
    source.x = 1, source.y = 2, source.angle = 3, source.attr = 4, source.cls = 1, source.flag = 6;
    fill_descriptors(&target, 2);
    target.x = 11, target.y = 12, target.angle = 13, target.attr = 14, target.cls = 3, target.flag = 0;
    kv_keypoint_copy_descriptors(&target, &source);
    EXPECT_EQ(target.x, 11);
    EXPECT_EQ(target.y, 12);
    EXPECT_EQ(target.angle, 13);
    EXPECT_EQ(target.attr, 14);
    EXPECT_EQ(target.cls, 3);
    EXPECT_EQ(target.flag, 0);
    // Offset 8 is where fill_descriptors starts writing. Everything from there on must equal the
    // source.
    EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(&target) + 8, reinterpret_cast<uint8_t*>(&source) + 8,
                          sizeof(kv_keypoint) - 8),
              0);
}

TEST(KeypointSet, SortAndBucketKeepsTheStrongestByClass)
{
    // Trace: attrs {10, 50, 30, 50, 20} with classes {3, 1, 2, 3, 1}. The three largest attributes
    // are 50 (x 1, class 1), 50 (x 3, class 3) and 30 (x 2, class 2). Ordered by class, they give
    // x = 1, 2, 3.
    set_ptr s = make_set(2, 5);
    ASSERT_TRUE(s);
    const uint8_t attrs[] = {10, 50, 30, 50, 20};
    const uint8_t classes[] = {3, 1, 2, 3, 1};
    for (int k = 0; k < 5; ++k) {
        s->records[k].attr = attrs[k];
        s->records[k].cls = classes[k];
        s->records[k].x = uint16_t(k);
    }
    kv_keypoints_sort_and_bucket(s.get(), 3);
    ASSERT_EQ(s->count, 3);
    const uint8_t want_attr[] = {50, 30, 50};
    const uint8_t want_class[] = {1, 2, 3};
    const uint16_t want_x[] = {1, 2, 3};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s->records[k].attr, want_attr[k]) << k;
        EXPECT_EQ(s->records[k].cls, want_class[k]) << k;
        EXPECT_EQ(s->records[k].x, want_x[k]) << k;
    }
    const int32_t counts[8] = {0, 1, 1, 1, 0, 0, 0, 0};
    // Each class_start is the sum of the counts of the lower classes. Empty classes 4 to 7
    // therefore start at 3, the kept count.
    const int32_t starts[8] = {0, 0, 1, 2, 3, 3, 3, 3};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(s->class_count[c], counts[c]) << c;
        EXPECT_EQ(s->class_start[c], starts[c]) << c;
    }
}

TEST(KeypointSet, OrdersCompareTheirKeys)
{
    kv_keypoint a{}, b{};
    a.attr = 5, b.attr = 9;
    // A positive result puts the first argument later, so attribute order is descending. Class
    // order is ascending, since class 2 comes after class 1.
    EXPECT_GT(kv_keypoint_order_attribute(&a, &b), 0);  // weaker after stronger
    EXPECT_LT(kv_keypoint_order_attribute(&b, &a), 0);
    a.cls = 2, b.cls = 1;
    EXPECT_GT(kv_keypoint_order_class(&a, &b), 0);
    EXPECT_GT(kv_keypoint_order_class_attribute(&a, &b), 0);  // class first
    a.cls = b.cls;
    // With equal classes, attribute 5 against 9 decides the result, giving the same sign as the
    // attribute order.
    EXPECT_GT(kv_keypoint_order_class_attribute(&a, &b), 0);  // then attribute
    EXPECT_EQ(kv_keypoint_order_class_attribute(&a, &a), 0);

    kv_local_maximum m{1, 1, -3}, n{2, 2, 7};
    // Score order is descending, so score 7 comes before -3. Response order ranks m first.
    EXPECT_GT(kv_local_maximum_order_score(&m, &n), 0);
    EXPECT_LT(kv_local_maximum_order_response(&m, &n), 0);  // 0xFFFD is the larger response
}

// The typed sorts against the kit's Shell sort through the comparison
// pointer, whose order of tied elements they must keep: random arrays with
// few distinct keys (many ties), sizes around the gaps and past the typed
// class sort's key limit; every field of the records is random, so any
// difference in which tied record lands where shows.
TEST(KeypointSort, TypedSortsGiveTheKitsOrderTiesIncluded)
{
    uint32_t state = 77;
    // The linear congruential step drops its low 8 bits. A spread of 1 makes every attribute 0, so
    // all elements tie. A spread of 3 gives few keys, and 256 gives the full byte range.
    auto random = [&] { return (state = state * 1103515245u + 12345u) >> 8; };
    for (const uint32_t count : {1u, 2u, 3u, 7u, 8u, 22u, 49u, 113u, 350u, 862u, 1024u, 1025u, 2000u}) {
        for (const uint32_t spread : {1u, 3u, 256u}) {
            std::vector<kv_keypoint_candidate> candidates(count);
            std::vector<kv_keypoint> records(count);
            for (uint32_t k = 0; k < count; ++k) {
                candidates[k] = {uint16_t(random()), uint16_t(random()), uint8_t(random()),
                                 uint8_t(random() % spread), uint8_t(random() % 4), uint8_t(random())};
                // Every byte, padding and descriptors included, is random before attr and cls are
                // set. Two tied records therefore never compare equal by memcmp.
                auto* bytes = reinterpret_cast<uint8_t*>(&records[k]);
                for (size_t b = 0; b < sizeof(kv_keypoint); ++b)
                    bytes[b] = uint8_t(random());
                records[k].attr = uint8_t(random() % spread);
                // Only at spread 256 does the class take any byte value. Otherwise it stays within
                // 0 to 3.
                records[k].cls = uint8_t(spread == 256 ? random() : random() % 4);
            }
            std::vector<kv_keypoint_candidate> want_candidates = candidates;
            // b minus a on attr gives descending attributes. The typed candidate sort must match
            // this comparison-pointer order exactly.
            kv_sort(want_candidates.data(), count, sizeof(kv_keypoint_candidate), [](const void* a, const void* b) {
                return int(static_cast<const kv_keypoint_candidate*>(b)->attr) -
                       int(static_cast<const kv_keypoint_candidate*>(a)->attr);
            });
            kv_candidates_sort_by_attribute(candidates.data(), count);
            ASSERT_EQ(std::memcmp(candidates.data(), want_candidates.data(), count * sizeof(kv_keypoint_candidate)),
                      0)
                << "candidates, count " << count << " spread " << spread;

            std::vector<kv_keypoint> want_records = records;
            kv_sort(want_records.data(), count, sizeof(kv_keypoint), kv_keypoint_order_class_attribute);
            kv_keypoints_sort_class_attribute(records.data(), count);
            ASSERT_EQ(std::memcmp(records.data(), want_records.data(), count * sizeof(kv_keypoint)), 0)
                << "records, count " << count << " spread " << spread;
        }
    }
}

}  // namespace

// The listing walks: ordering, the count written, the listing end flag and
// the member walk's merge of matched templates.
#include <gtest/gtest.h>

#include "fplib/match/algorithm/chain/chain_fakes.h"
#include "match/algorithm/chain/kv_adaptive_chain.h"
#include "match/algorithm/update/kv_mt_update.h"

using namespace chain_test;

namespace {

// Releases the transform held by each of the first n entries that a listing call filled.
void release_all(kv_match_entry* out, uint8_t n)
{
    for (uint8_t i = 0; i < n; ++i)
        kv_transform_release(out[i].transform);
}

// Merges by appending the probe's tag to the entry's and the entry's to the probe's.
kv_status merge_tags(kv_context*, kv_template* first, kv_template** first_out, kv_template* second,
                     kv_template** second_out, kv_transform*)
{
    const uint8_t* a = kv_template_get_data(first);
    const uint8_t* b = kv_template_get_data(second);
    // Each output copies its input's two score bytes and adds 100 to the tag, so after a merge tag
    // 1 reads 101 and tag 2 reads 102.
    const uint8_t fa[3] = {a[0], a[1], static_cast<uint8_t>(a[2] + 100)};
    const uint8_t fb[3] = {b[0], b[1], static_cast<uint8_t>(b[2] + 100)};
    *first_out = kv_template_create(KV_TEMPLATE_KEYPOINTS, fa, 3);
    *second_out = kv_template_create(KV_TEMPLATE_KEYPOINTS, fb, 3);
    return KV_OK;
}
const kv_verifier_slot kMergingSlot = {fake_verify, last_score, merge_tags};
// The same as the fake model except for the merging slot, so the member walk has a merge function
// to call.
const kv_verifier_model kMergingModel = {&kMergingSlot, 0, {nullptr, 16, 1, pass_through}, nullptr};
const kv_verifier_model* const kMergingModels[] = {&kMergingModel, nullptr};

}  // namespace

TEST(ChainList, WritesTheBestCountFirst)
{
    Alg a = algorithm_of({fake_link()});
    const uint16_t scores[8] = {500, 800, 100, 900, 300, 800, 700, 200};
    std::vector<Tpl> list;
    for (uint8_t i = 0; i < 8; ++i)
        list.push_back(sub(scores[i], i));
    std::vector<kv_template*> r = raw(list);
    Tpl probe = sub(0, 0xEE);
    // count goes in as the number of entries wanted and comes back as the number written.
    kv_match_entry out[8] = {};
    uint8_t count = 5;
    // Level 5 (11558 and above are matches) marks none; level 0 marks all.
    ASSERT_EQ(
        kv_adaptive_chain_match_list(r.data(), 8, a->chain, a->context, probe.get(), 0, &count, out, nullptr),
        KV_OK);
    ASSERT_EQ(count, 5);
    // Scores in descending order: 900 (index 3), 800 (1), 800 (5), 700 (6), 500 (0); the two 800s
    // keep their list order.
    const uint32_t order[5] = {3, 1, 5, 6, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(out[i].index, order[i]);
        EXPECT_EQ(out[i].score, scores[order[i]]);
        EXPECT_EQ(out[i].matched, 1u);
        // fake_verify moves the transform by the reference's tag, which here equals its index.
        EXPECT_EQ(kv_transform_get_dx(out[i].transform), static_cast<int32_t>(order[i]));
    }
    release_all(out, count);

    // Asking for 20 from a list of 8 writes back 8, and at level 5 even the best score, 900, is
    // not marked matched.
    count = 20;
    ASSERT_EQ(
        kv_adaptive_chain_match_list(r.data(), 8, a->chain, a->context, probe.get(), 5, &count, out, nullptr),
        KV_OK);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(out[0].matched, 0u);
    release_all(out, count);
}

// The second link carries KV_LINK_ENDS_LISTING, so only the first link compares: two comparisons,
// not four, and the 30 at index 1 ranks first.
TEST(ChainList, StopsBeforeALinkThatEndsTheListings)
{
    kv_algorithm_link* second = fake_link();
    kv_algorithm_link_set_flags(second, KV_LINK_ENDS_LISTING);
    Alg a = algorithm_of({fake_link(), second});
    std::vector<Tpl> list;
    list.push_back(sub(10, 1));
    list.push_back(sub(30, 2));
    std::vector<kv_template*> r = raw(list);
    Tpl probe = sub(0);
    kv_match_entry out[2] = {};
    uint8_t count = 2;
    g_compared.clear();
    ASSERT_EQ(
        kv_adaptive_chain_match_list(r.data(), 2, a->chain, a->context, probe.get(), 0, &count, out, nullptr),
        KV_OK);
    EXPECT_EQ(g_compared.size(), 2u);
    EXPECT_EQ(out[0].index, 1u);
    release_all(out, count);
}

TEST(ChainList, MemberWalkMergesMatchedTemplatesIntoTheList)
{
    Alg a = algorithm_of({fake_link(0, 0, &kMergingSlot)});
    kv_algorithm_set_descriptor(a.get(), kMergingModels);
    std::vector<Tpl> list;
    list.push_back(sub(40000, 1));  // matched at level 14
    list.push_back(sub(0, 2));      // the member
    list.push_back(sub(10, 3));     // not matched
    std::vector<kv_template*> r;
    for (Tpl& t : list)
        r.push_back(kv_template_retain(t.get()));
    kv_match_entry out[2] = {};
    uint8_t count = 2;
    ASSERT_EQ(
        kv_adaptive_chain_update_dynamic(r.data(), 3, a->chain, a->context, 1, 14, &count, out, nullptr),
        KV_OK);
    // The member (index 1) is left out of the output, leaving the matched entry 0 and the
    // unmatched entry 2.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(out[0].index, 0u);
    EXPECT_EQ(out[0].matched, 1u);
    EXPECT_EQ(out[1].index, 2u);
    // Slot 0 now holds the matched entry's merge (tag 1 + 100) and slot 1 the member's (tag 2 +
    // 100), while slot 2 still holds the original pointer.
    EXPECT_EQ(kv_template_get_data(r[0])[2], 101);
    EXPECT_EQ(kv_template_get_data(r[1])[2], 102);
    EXPECT_EQ(r[2], list[2].get());
    release_all(out, count);
    for (kv_template* t : r)
        kv_template_release(t);
}

TEST(ChainList, GraphUpdateLinksNewSamplesThroughTheWalk)
{
    // A multi-template that keeps groups takes new samples through the graph
    // strategy, which matches them against each other with the member walk.
    Alg a = algorithm_of({fake_link()});
    kv_multitemplate* mt = kv_multitemplate_create(8);
    Tpl first = sub(40000, 1);
    ASSERT_EQ(kv_mt_store_add_entry(mt->store, 1, first.get()), KV_OK);
    // Entry 1 gets group 0 and a placement record with no flags set, so the store has a group for
    // kv_multitemplate_mark_groups to mark.
    const uint8_t group = 0;
    ASSERT_EQ(kv_mt_store_add(mt->store, 1, KV_MT_ATTR_GROUP, &group, 1), KV_OK);
    const uint8_t placement[6] = {0, 0, 0, 0, 0, 0};
    ASSERT_EQ(kv_mt_store_add(mt->store, 1, KV_MT_ATTR_PLACEMENT, placement, 6), KV_OK);
    kv_multitemplate_set_select_mode(mt, 0);
    ASSERT_NE(kv_multitemplate_mark_groups(mt), nullptr);
    Tpl second = sub(40000, 2);
    kv_template* news[] = {second.get()};
    uint32_t updated = 0;
    // The single new sample must be stored as an active entry, taking the store from one entry to
    // two.
    EXPECT_EQ(kv_multitemplate_dynamic_update(mt, a->chain, news, 1, a->context, 0, &updated, nullptr),
              KV_OK);
    EXPECT_EQ(updated, KV_MT_UPDATED_ACTIVE);
    EXPECT_EQ(kv_mt_store_count(mt->store), 2u);
    kv_multitemplate_release(mt);
}

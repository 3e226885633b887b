// The staged verification: acceptance against the level and the accept
// offset, combined scores, the end-of-stage keep count, reject levels, the
// reject pair, forced pruning, the rotation's order and the matched entry.
#include <gtest/gtest.h>

#include <cstring>

#include "core/kv_image.h"
#include "fplib/match/algorithm/chain/chain_fakes.h"
#include "match/algorithm/chain/kv_adaptive_chain.h"
#include "match/scoring/kv_far_table.h"

using namespace chain_test;

namespace {

struct Outcome {
    kv_status status;
    Result result;
};

// Clears g_compared, then verifies a probe with score 0 and tag 0xEE and no image against the
// references, with a fresh result sized to their count, so each run's comparison order can be
// checked.
Outcome verify(kv_algorithm* a, const std::vector<Tpl>& refs, uint32_t level)
{
    g_compared.clear();
    std::vector<kv_template*> r = raw(refs);
    Result result(kv_verify_result_create(static_cast<int32_t>(r.size())));
    Tpl probe = sub(0, 0xEE);
    const kv_status s = kv_adaptive_chain_verify(r.data(), static_cast<uint8_t>(r.size()), a->chain,
                                                 a->context, probe.get(), nullptr, level, result.get(),
                                                 nullptr, &a->params);
    return {s, std::move(result)};
}

// Comparisons made for one reference at one stage, where stage n is the chain's nth link.
uint32_t comparisons(const kv_verify_result* r, int reference, int stage)
{
    return r->entries[reference].cells[stage].comparisons;
}

}  // namespace

TEST(ChainVerify, AcceptsAtTheFirstCombinedScoreAboveTheStageThreshold)
{
    // Level 0 with an accept offset of 1: the threshold is 2048, to be passed strictly.
    Alg a = algorithm_of({fake_link(1)});
    std::vector<Tpl> refs;
    refs.push_back(reference({2048}, 1));
    refs.push_back(reference({2049}, 2));
    refs.push_back(reference({9000}, 3));
    Outcome run = verify(a.get(), refs, 0);
    ASSERT_EQ(run.status, KV_OK);
    EXPECT_EQ(run.result->decision, 1);
    EXPECT_EQ(run.result->matching_index, 1);
    // Reference 3 is never compared once reference 2 is accepted.
    EXPECT_EQ(g_compared, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(run.result->entry_key, 10u);
    EXPECT_EQ(run.result->best_score, 1);  // adjusted by the offset
    EXPECT_EQ(run.result->overlap_area, -1);
    // The result holds a probe template, which the test retains and releases through a handle.
    Tpl probe_copy(kv_template_retain(run.result->probe_template));
    EXPECT_NE(probe_copy, nullptr);

    // Level 28 accepts nothing, however high the score.
    Outcome never = verify(a.get(), refs, KV_LEVEL_NO_DECISION);
    ASSERT_EQ(never.status, KV_OK);
    EXPECT_EQ(never.result->decision, 0);
    EXPECT_EQ(never.result->matching_index, 2);  // the best is still reported
    EXPECT_EQ(never.result->best_score, 9000 - 2048);
    EXPECT_EQ(never.result->level, 3u);  // 6952 lies between the scores of levels 3 and 4
}

TEST(ChainVerify, AReferenceWithoutActiveSubTemplatesIsDoneAtOnce)
{
    // The only sub-template carries the inactive flag, so neither of the two links compares
    // anything and no entry key is matched.
    Alg a = algorithm_of({fake_link(), fake_link()});
    std::vector<Tpl> refs;
    refs.push_back(reference({60000}, 1, {0}));
    Outcome run = verify(a.get(), refs, 0);
    ASSERT_EQ(run.status, KV_OK);
    EXPECT_EQ(run.result->decision, 0);
    EXPECT_TRUE(g_compared.empty());
    EXPECT_EQ(run.result->decision_stage, 0u);
    EXPECT_EQ(run.result->entry_key, KV_MT_GLOBAL_KEY);
}

TEST(ChainVerify, CombinedScoreMixesTheBestTwoByTheSubTemplateCount)
{
    Alg a = algorithm_of({fake_link()});
    struct Case {
        std::vector<uint16_t> scores;
        int16_t combined;
    };
    std::vector<uint16_t> twelve;
    for (uint16_t i = 1; i <= 12; ++i)
        twelve.push_back(static_cast<uint16_t>(100 * i));
    // At KV_LEVEL_NO_DECISION nothing is accepted, so each reference's combined score ends in
    // best_score: one score passes as it is; 1200 and 1100 weighted 10 and 2 give 14200 / 12 =
    // 1183; 400 and 100 weighted 10 and 1 give 4100 / 11 = 372.
    const Case cases[] = {
        {{700}, 700},
        {twelve, (2 * 1100 + 10 * 1200) / 12},
        {{100, 400}, (1 * 100 + 10 * 400) / 11},
    };
    for (const Case& c : cases) {
        std::vector<Tpl> refs;
        refs.push_back(reference(c.scores));
        Outcome run = verify(a.get(), refs, KV_LEVEL_NO_DECISION);
        ASSERT_EQ(run.status, KV_OK);
        EXPECT_EQ(run.result->best_score, c.combined) << c.scores.size();
    }
}

TEST(ChainVerify, EndOfStageKeepsOrDropsReferences)
{
    struct Case {
        const char* what;
        uint32_t reject;       // reject level of the first link
        uint8_t next_count;    // count of the second link
        size_t compared_next;  // comparisons at the second stage
    };
    const Case cases[] = {
        {"next count 0 ends every reference", 0, 0, 0},
        {"reject level 28 drops every reference", 28, 5, 0},
        {"a reject level below the combined score keeps it", 1, 2, 2},
    };
    for (const Case& c : cases) {
        kv_algorithm_link* second = fake_link();
        kv_algorithm_link_set_count(second, c.next_count);
        Alg a = algorithm_of({fake_link(0, c.reject), second});
        std::vector<Tpl> refs;
        refs.push_back(reference({3000, 5000, 4000}));
        Outcome run = verify(a.get(), refs, KV_LEVEL_NO_DECISION);
        ASSERT_EQ(run.status, KV_OK) << c.what;
        // In every case the first link compares all three sub-templates, so only the second
        // stage's share of the comparisons differs.
        EXPECT_EQ(g_compared.size(), 3 + c.compared_next) << c.what;
        EXPECT_EQ(comparisons(run.result.get(), 0, 1), c.compared_next) << c.what;
    }
}

TEST(ChainVerify, KeepsTheBestSubTemplatesForTheNextLink)
{
    kv_algorithm_link* second = fake_link();
    kv_algorithm_link_set_count(second, 2);
    Alg a = algorithm_of({fake_link(), second});
    std::vector<Tpl> refs;
    // Tags 1 to 4 hold 3000, 5000, 4000 and 5000; the first link compares all four and the second
    // only the two 5000s.
    refs.push_back(reference({3000, 5000, 4000, 5000}, 1));
    Outcome run = verify(a.get(), refs, KV_LEVEL_NO_DECISION);
    ASSERT_EQ(run.status, KV_OK);
    // Highest first, equal scores in their order.
    EXPECT_EQ(g_compared, (std::vector<uint8_t>{1, 2, 3, 4, 2, 4}));
}

TEST(ChainVerify, ForcedPruningThreshold)
{
    struct Case {
        int32_t forced;
        uint32_t reject;
        size_t kept;
    };
    // 0 with reject level 0 prunes below 0 (nothing); 3 with level 9 prunes
    // below 20409 + 3 x 2048 = 26553.
    const Case cases[] = {{-1, 9, 3}, {0, 0, 3}, {3, 9, 2}};
    // With -1 all three sub-templates reach the second link even at reject level 9; with 3 and
    // level 9, 26552 falls below 26553 and is dropped, the other two going on.
    for (const Case& c : cases) {
        Alg a = algorithm_of({fake_link(0, c.reject), fake_link()});
        kv_params_set_int(a->context, KV_CHAIN_FORCED_PRUNING, c.forced);
        std::vector<Tpl> refs;
        refs.push_back(reference({26552, 26553, 30000}));
        Outcome run = verify(a.get(), refs, KV_LEVEL_NO_DECISION);
        ASSERT_EQ(run.status, KV_OK);
        EXPECT_EQ(comparisons(run.result.get(), 0, 1), c.kept) << c.forced;
    }
}

TEST(ChainVerify, KeepCountGrowsWithTheReferenceBetweenLimits)
{
    // ref_mt_size 30, subtemplates_limit 16, next count 4: a reference of 16
    // sub-templates keeps 16, one of 30 keeps 4, one of 23 keeps 10.
    struct Case {
        uint16_t n;
        uint32_t kept;
    };
    // 23 lies halfway from 16 to 30, and the keep count falls halfway from 16 to 4, giving 10.
    for (const Case c : {Case{16, 16}, Case{30, 4}, Case{23, 10}}) {
        kv_algorithm_link* second = fake_link();
        kv_algorithm_link_set_count(second, 4);
        Alg a = algorithm_of({fake_link(), second});
        kv_params_set_int(a->context, KV_CHAIN_REF_MT_SIZE, 30);
        kv_params_set_int(a->context, KV_CHAIN_SUBTEMPLATES_LIMIT, 16);
        std::vector<Tpl> refs;
        refs.push_back(reference(std::vector<uint16_t>(c.n, 1000)));
        Outcome run = verify(a.get(), refs, KV_LEVEL_NO_DECISION);
        ASSERT_EQ(run.status, KV_OK);
        EXPECT_EQ(comparisons(run.result.get(), 0, 1), c.kept) << c.n;
    }
}

TEST(ChainVerify, RejectPairDropsAfterItsMinimumComparisons)
{
    kv_algorithm_link* link = fake_link();
    kv_algorithm_link_set_pair(link, 5, 3);  // at or below 11558 after 3 comparisons
    Alg a = algorithm_of({link});
    std::vector<Tpl> refs;
    refs.push_back(reference({11558, 11558, 11558, 11558, 11558}));
    refs.push_back(reference({11559, 11559, 11559, 11559}));
    // Level 14 accepts neither reference, so only the reject pair can end a walk early: the 11558s
    // are at the pair's score and stop after 3, while the 11559s lie above it and run all four.
    Outcome run = verify(a.get(), refs, 14);
    ASSERT_EQ(run.status, KV_OK);
    EXPECT_EQ(comparisons(run.result.get(), 0, 0), 3u);
    EXPECT_EQ(comparisons(run.result.get(), 1, 0), 4u);
    EXPECT_EQ(run.result->decision, 0);
}

TEST(ChainVerify, LinksWithoutModelNeverAcceptOrReject)
{
    // kUnmodelledSlot is not in kFakeModels, so neither level 0 nor the reject pair (5, 1) acts on
    // its scores.
    kv_algorithm_link* link = fake_link(0, 0, &kUnmodelledSlot);
    kv_algorithm_link_set_pair(link, 5, 1);
    Alg a = algorithm_of({link});
    std::vector<Tpl> refs;
    refs.push_back(reference({100, 60000}));
    Outcome run = verify(a.get(), refs, 0);
    ASSERT_EQ(run.status, KV_OK);
    EXPECT_EQ(run.result->decision, 0);
    EXPECT_EQ(g_compared.size(), 2u);
    // Both sub-templates belong to the only reference, so index 0 is reported, with 60000 as the
    // highest raw score.
    EXPECT_EQ(run.result->matching_index, 0);
    EXPECT_EQ(static_cast<uint16_t>(run.result->highest_raw_score), 60000);
}

TEST(ChainVerify, RotationTakesReferencesByTheirTopScoreStably)
{
    kv_algorithm_link* second = fake_link();
    kv_algorithm_link_set_count(second, 1);
    Alg a = algorithm_of({fake_link(), second});
    std::vector<Tpl> refs;
    // Top scores are 100, 300 and 300, so the second stage takes reference 1 (tag 20), then 2
    // (30), then 0 (10), each through its best sub-template.
    refs.push_back(reference({100, 50}, 10));
    refs.push_back(reference({300}, 20));
    refs.push_back(reference({300, 10}, 30));
    Outcome run = verify(a.get(), refs, KV_LEVEL_NO_DECISION);
    ASSERT_EQ(run.status, KV_OK);
    // Stage 0 rotates one entry per reference per pass; stage 1 takes the
    // references by their top score, ties in their earlier order.
    EXPECT_EQ(g_compared, (std::vector<uint8_t>{10, 20, 30, 11, 31, 20, 30, 10}));
}

TEST(ChainVerify, EntryKeyCountsActiveSubTemplatesOnly)
{
    // Keys 10 (inactive), 11 and 12: the match is the second active entry, key 12.
    Alg a = algorithm_of({fake_link()});
    std::vector<Tpl> refs;
    refs.push_back(reference({9999, 100, 5000}, 1, {0}));
    // The inactive 9999 is never compared; 100 fails level 1 and 5000, with tag 3, passes it.
    Outcome run = verify(a.get(), refs, 1);
    ASSERT_EQ(run.status, KV_OK);
    EXPECT_EQ(run.result->decision, 1);
    EXPECT_EQ(run.result->entry_index, 1u);
    EXPECT_EQ(run.result->entry_key, 12u);
    EXPECT_EQ(kv_transform_get_dx(run.result->transform), -3);  // the inverse of the verifier's move
}

TEST(ChainVerify, RefusesBadArguments)
{
    Alg a = algorithm_of({fake_link()});
    std::vector<Tpl> refs;
    refs.push_back(reference({100}));
    std::vector<kv_template*> r = raw(refs);
    Result result(kv_verify_result_create(1));
    Tpl probe = sub(0);
    std::vector<uint8_t> px(16, 0);
    kv_image* image = kv_image_create(4, 4, 500, 500, px.data(), 0);
    // An image given alongside a probe template is refused.
    EXPECT_EQ(kv_adaptive_chain_verify(r.data(), 1, a->chain, a->context, probe.get(), image, 0, result.get(),
                                       nullptr, &a->params),
              KV_ERR_BAD_ARGUMENT);
    kv_image_release(image);
    // A plain sub-template where a serialised multi-template is expected is refused as malformed.
    Tpl not_multi = sub(5);
    kv_template* bad[] = {not_multi.get()};
    EXPECT_EQ(kv_adaptive_chain_verify(bad, 1, a->chain, a->context, probe.get(), nullptr, 0, result.get(),
                                       nullptr, &a->params),
              KV_ERR_MALFORMED);
}

// A probe that owns its bytes is shared by the walk (the forms verifiers keep
// with it serve every stored template and stay with the result); one that
// borrows the caller's buffer is copied, so the result never points into it.
TEST(ChainVerify, SharesAnOwnedProbeAndCopiesABorrowedOne)
{
    Alg a = algorithm_of({fake_link(1)});
    std::vector<Tpl> refs;
    refs.push_back(reference({9000}, 1));
    std::vector<kv_template*> r = raw(refs);
    const uint8_t bytes[] = {0xEE, 1, 2, 3};
    Tpl owned(kv_template_create(KV_TEMPLATE_KEYPOINTS, bytes, sizeof bytes));
    Tpl borrowed(kv_template_wrap(KV_TEMPLATE_KEYPOINTS, bytes, sizeof bytes));
    // Both probes hold the same four bytes and are accepted against the 9000 reference, so each
    // run's result keeps a probe.
    for (kv_template* probe : {owned.get(), borrowed.get()}) {
        Result result(kv_verify_result_create(1));
        ASSERT_EQ(kv_adaptive_chain_verify(r.data(), 1, a->chain, a->context, probe, nullptr, 0, result.get(),
                                           nullptr, &a->params),
                  KV_OK);
        ASSERT_EQ(result->decision, 1);
        const kv_template* kept = result->probe_template;
        ASSERT_NE(kept, nullptr);
        if (probe == owned.get()) {
            EXPECT_EQ(kept, probe);
        } else {
            EXPECT_NE(kept, probe);
            EXPECT_NE(kv_template_get_data(kept), bytes);
        }
        // Whether shared or copied, the kept probe must have the original size and bytes.
        EXPECT_EQ(kv_template_get_size(kept), sizeof bytes);
        EXPECT_EQ(std::memcmp(kv_template_get_data(kept), bytes, sizeof bytes), 0);
    }
}

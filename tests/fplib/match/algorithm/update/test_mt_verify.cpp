// Verification of a probe against a multi-template: fused scores of the
// active sub-templates, the model variants, and the alignment into the
// multi-template's frame.
#include <array>
#include <cstring>

#include "fplib/match/algorithm/update/update_fixtures.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/algorithm/update/kv_mt_verify.h"
#include "match/scoring/kv_verifier_slot.h"

using namespace upd_test;

namespace {

// A sub-template's bytes: {score / 10, alignment dx, model variant, ...}.
kv_status fake_verify(kv_context*, kv_template* reference, kv_template*, uint16_t** scores, uint8_t* count,
                      kv_transform** transform)
{
    // The reference's bytes drive the result: byte 0 times 10 becomes the only score, and byte 1,
    // read as signed, becomes the transform's dx. The score array is allocated here with malloc.
    const uint8_t* b = kv_template_get_data(reference);
    *scores = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t)));
    (*scores)[0] = static_cast<uint16_t>(b[0] * 10);
    *count = 1;
    // Any transform already held is released before a new one replaces it. When no transform
    // pointer is given, only the score is produced.
    if (transform) {
        kv_transform_release(*transform);
        *transform = kv_transform_create(static_cast<int8_t>(b[1]), 0, 0);
    }
    return KV_OK;
}

// Returns the first raw score unchanged, so the fused scores seen by the tests are the per-entry
// scores times 10.
kv_status fake_score(kv_context*, kv_template*, kv_template*, const uint16_t* scores, uint32_t,
                     const kv_verifier_model*, uint16_t* score)
{
    *score = scores[0];
    return KV_OK;
}

// Byte 2 of the reference's data is the model variant.
kv_status fake_variant(kv_context*, kv_template* reference, kv_template*, uint16_t* variant)
{
    *variant = kv_template_get_data(reference)[2];
    return KV_OK;
}

const kv_verifier_slot kSlot = {fake_verify, fake_score, nullptr};
const kv_score_model_input kInput = {0, 65535, 0, 1, 1, 0};
const kv_verifier_model kModel0 = {&kSlot, 0, {&kInput, 16, 1, kv_score_model_linear}, nullptr};
// The model list ends with a null entry.
const kv_verifier_model* const kModels[] = {&kModel0, nullptr};

struct AlgorithmRelease {
    void operator()(kv_algorithm* a) const { kv_algorithm_release(a); }
};

class MtVerify : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx.reset(kv_context_retain_or_create(nullptr));
        algo.reset(
            kv_algorithm_create_base(ctx.get(), kv_list_create(), 80, 0, 0, nullptr, 0, nullptr, 0, nullptr));
        ASSERT_TRUE(algo);
        kv_algorithm_set_descriptor(algo.get(), kModels);
        kv_algorithm_set_model_variant_op(algo.get(), fake_variant);
    }
    // A multi-template of sub-templates {score / 10, dx, variant, flags},
    // each placed 10 px right.
    Mt build(const std::vector<std::array<uint8_t, 4>>& subs)
    {
        // Keys count up from 1 in input order. tpls holds each created template so its handle
        // lasts as long as the fixture.
        Mt mt(kv_multitemplate_create(64));
        uint32_t key = 1;
        for (const auto& s : subs) {
            tpls.emplace_back(kv_template_create(KV_TEMPLATE_KEYPOINTS, s.data(), 4));
            EXPECT_EQ(kv_mt_store_add_entry(mt->store, key, tpls.back().get()), KV_OK);
            // Byte 3 of each four-byte spec becomes the placement's flag byte, beside the fixed 10
            // px offset.
            const Bytes p = placed(10, 0, 0, s[3]);
            EXPECT_EQ(kv_mt_store_add(mt->store, key, KV_MT_ATTR_PLACEMENT, p.data(), 6), KV_OK);
            ++key;
        }
        return mt;
    }
    kv_status run(kv_multitemplate* mt)
    {
        return kv_multitemplate_verify_model_variant(mt, &kSlot, ctx.get(), probe.get(), &result);
    }
    // Clearing frees whatever transform and data the last run stored in result.
    void TearDown() override { kv_link_slot_clear(&result); }

    Context ctx;
    std::unique_ptr<kv_algorithm, AlgorithmRelease> algo;
    std::vector<Tpl> tpls;
    Tpl probe = blob(0);
    kv_link_slot result{};
};

TEST_F(MtVerify, OneActiveEntryGivesItsScoreAndTheAlignmentIntoTheFrame)
{
    // Byte 0 = 7 gives score 70, and the single entry is index 0 with one raw score in data.
    Mt mt = build({{7, 3, 0, 0}});
    ASSERT_EQ(run(mt.get()), KV_OK);
    EXPECT_EQ(result.score, 70);
    EXPECT_EQ(result.index, 0u);
    ASSERT_EQ(result.data_size, 1u);
    EXPECT_EQ(result.data[0], 70);
    // Probe to sub-template undoes the verifier's 3 px, then the placement's 10 px.
    EXPECT_EQ(kv_transform_get_dx(result.transform), 7);
    EXPECT_EQ(kv_transform_get_dy(result.transform), 0);
}

TEST_F(MtVerify, TwelveActiveEntriesWeighTheSecondBestTwice)
{
    std::vector<std::array<uint8_t, 4>> subs;
    // Scores run from 10 to 120; the swap puts 120 at index 3 and 40 at index 11.
    for (uint8_t i = 1; i <= 12; ++i)
        subs.push_back({i, 0, 0, 0});
    std::swap(subs[3], subs[11]);  // the best is the fourth
    Mt mt = build(subs);
    ASSERT_EQ(run(mt.get()), KV_OK);
    // With 12 entries the second best (110) gets weight 2 against 10 for the best (120): (220 +
    // 1200) / 12 = 118.
    EXPECT_EQ(result.score, (2 * 110 + 10 * 120) / 12);
    EXPECT_EQ(result.index, 3u);
}

TEST(MtFuse, WeightOfTheSecondBestGrowsWithTheEntries)
{
    const std::pair<uint32_t, uint32_t> weights[] = {{2, 1},  {8, 1},  {9, 2},  {17, 2}, {18, 3},
                                                     {27, 3}, {28, 4}, {35, 4}, {36, 5}, {255, 5}};
    for (const auto& [n, w] : weights) {
        SCOPED_TRACE(n);
        // Entry counts up to 8 give weight 1, 9 to 17 give 2, 18 to 27 give 3, 28 to 35 give 4,
        // and 36 and above give 5. E.g. n = 9: 2 * 1100 / 12 = 183.
        EXPECT_EQ(kv_mt_fuse_scores(n, 0, 1100), w * 1100 / (w + 10));
    }
    // With a single entry the second argument is returned as is and the third is ignored.
    EXPECT_EQ(kv_mt_fuse_scores(1, 500, 900), 500);
}

TEST_F(MtVerify, UpdateModeEntriesCountButAreNotScored)
{
    // Three active entries, the first (the best) added under the update mode.
    Mt mt = build({{9, 0, 0, KV_MT_FLAG_UPDATE_MODE}, {2, 0, 0, 0}, {3, 0, 1, 0}});
    ASSERT_EQ(run(mt.get()), KV_OK);
    // The update-mode entry raises the count to three, giving weight 1, but its 90 is not scored:
    // (20 + 10 * 30) / 11 = 29. The best scored entry carries byte 2 = 1, which becomes the
    // variant.
    EXPECT_EQ(result.score, (1 * 20 + 10 * 30) / 11);
    EXPECT_EQ(result.index, 1u);
    EXPECT_EQ(result.variant, 1);
}

TEST_F(MtVerify, FilteredVariantsAndMissingEntries)
{
    Mt mt = build({{2, 0, 0, 0}, {3, 0, 1, 0}});
    // With the filter set to 1, only the variant-1 entry is scored and the second best counts as
    // 0: 300 / 11 = 27.
    ASSERT_EQ(kv_params_set_int(ctx.get(), KV_VERIFIER_FILTER_MODEL_VARIANT, 1), KV_OK);
    ASSERT_EQ(run(mt.get()), KV_OK);
    EXPECT_EQ(result.score, (1 * 0 + 10 * 30) / 11);
    EXPECT_EQ(result.index, 1u);

    ASSERT_EQ(kv_params_set_int(ctx.get(), KV_VERIFIER_FILTER_MODEL_VARIANT, 5), KV_OK);
    // No entry has variant 5. The run fails with KV_ERR_MALFORMED and leaves result with no
    // transform and a zero score.
    EXPECT_EQ(run(mt.get()), KV_ERR_MALFORMED);
    EXPECT_EQ(result.transform, nullptr);
    EXPECT_EQ(result.score, 0);

    // No active entry: the result is not touched.
    Mt idle = build({{2, 0, 0, KV_MT_FLAG_INACTIVE}});
    result.score = 77;
    EXPECT_EQ(run(idle.get()), KV_ERR_WRONG_TYPE);
    EXPECT_EQ(result.score, 77);
    result.score = 0;

    const uint8_t junk[] = {'K', 'V', 'M', 'T', 0, 7, 0, 0};
    Tpl bad(kv_template_create(KV_TEMPLATE_MULTI, junk, sizeof junk));
    // Serialised multi-templates take the same path through kv_template_verify_via_multitemplate,
    // where unreadable bytes are refused as malformed.
    EXPECT_EQ(kv_template_verify_via_multitemplate(bad.get(), &kSlot, ctx.get(), probe.get(), &result),
              KV_ERR_MALFORMED);
    Tpl good(kv_multitemplate_to_template(mt.get(), 0));
    // With the filter at -1 both entries are scored again, giving the same 29 as in the
    // update-mode test.
    ASSERT_EQ(kv_params_set_int(ctx.get(), KV_VERIFIER_FILTER_MODEL_VARIANT, -1), KV_OK);
    EXPECT_EQ(kv_template_verify_via_multitemplate(good.get(), &kSlot, ctx.get(), probe.get(), &result),
              KV_OK);
    EXPECT_EQ(result.score, (1 * 20 + 10 * 30) / 11);
}

TEST(LinkSlot, MoveHandsOverOwnership)
{
    kv_link_slot from{}, to{};
    from.score = 5;
    from.transform = kv_transform_create(1, 2, 3);
    from.data = static_cast<uint16_t*>(std::malloc(4));
    from.data_size = 2;
    to.transform = kv_transform_create(0, 0, 0);
    // The destination already holds a transform. After the move the source has no transform or
    // data, and the destination has the source's score and transform (dx 1).
    kv_link_slot_move(&to, &from);
    EXPECT_EQ(from.transform, nullptr);
    EXPECT_EQ(from.data, nullptr);
    EXPECT_EQ(to.score, 5);
    EXPECT_EQ(kv_transform_get_dx(to.transform), 1);
    kv_link_slot_clear(&to);
    EXPECT_EQ(to.transform, nullptr);
    // Clearing a null slot is accepted without effect.
    kv_link_slot_clear(nullptr);
}

}  // namespace

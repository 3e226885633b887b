// Verification and update through an algorithm: argument checks, stored
// templates wrapped into one-sample multi-templates, the entry points'
// outputs, the raw-score verify operation, the decision and both updates.
#include <gtest/gtest.h>

#include "core/kv_image.h"
#include "fplib/match/algorithm/chain/chain_fakes.h"
#include "match/algorithm/chain/kv_verification.h"
#include "match/algorithm/update/kv_mt_update.h"
#include "match/scoring/kv_far_table.h"

using namespace chain_test;

using owned_handles::Image;

TEST(Verification, RefusesMissingArguments)
{
    Alg a = extracting_algorithm();
    Image image = image_of(100);
    // The decision and index start at 7 so the test can see that a refused call still resets both
    // to 0.
    Tpl stored = reference({40000});
    kv_template* refs[] = {stored.get()};
    uint32_t decision = 7;
    uint32_t index = 7;
    // A count of zero is refused even though refs points at a valid stored template.
    EXPECT_EQ(kv_algorithm_verify_templates(a.get(), refs, 0, image.get(), 14, &decision, nullptr, &index,
                                            nullptr, nullptr),
              KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(decision, 0u);
    EXPECT_EQ(index, 0u);
    // A null template array with a count of 1 is refused in the same way.
    EXPECT_EQ(kv_algorithm_verify_templates(a.get(), nullptr, 1, image.get(), 14, &decision, nullptr, nullptr,
                                            nullptr, nullptr),
              KV_ERR_BAD_ARGUMENT);
    kv_verify_result* result = nullptr;
    // The _ex form refuses the same zero count and leaves its result pointer null, so the caller
    // has nothing to release.
    EXPECT_EQ(kv_algorithm_verify_templates_ex(a.get(), refs, 0, image.get(), 14, &result),
              KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(result, nullptr);

    Result r(kv_verify_result_create(1));
    Tpl probe = sub(1);
    // verify_many takes a probe template or an image but not both; passing both is refused.
    EXPECT_EQ(kv_algorithm_op_verify_many(a.get(), refs, 1, probe.get(), image.get(), 14, r.get()),
              KV_ERR_BAD_ARGUMENT);
    // Passing neither a probe template nor an image is refused as well.
    EXPECT_EQ(kv_algorithm_op_verify_many(a.get(), refs, 1, nullptr, nullptr, 14, r.get()),
              KV_ERR_BAD_ARGUMENT);
}

TEST(Verification, ImageAgainstMultiTemplatesAndPlainTemplates)
{
    Alg a = extracting_algorithm();
    Tpl plain = sub(40000, 9);  // not a multi-template: wrapped into one
    Tpl multi = reference({100, 200});
    kv_template* refs[] = {multi.get(), plain.get()};
    Image image = image_of(3);
    uint32_t decision = 0;
    uint32_t index = 9;
    uint32_t sub_index = 9;
    kv_transform* transform = nullptr;
    kv_template* probe = nullptr;
    // The multi-template comes first and the plain template second; the match is reported at index
    // 1, sub-template 0, because the wrapped plain template holds a single sample and the first
    // template's samples do not pass.
    ASSERT_EQ(kv_algorithm_verify_templates(a.get(), refs, 2, image.get(), 14, &decision, &transform, &index,
                                            &sub_index, &probe),
              KV_OK);
    EXPECT_EQ(decision, 1u);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(sub_index, 0u);
    ASSERT_NE(probe, nullptr);
    EXPECT_TRUE(kv_template_has_part(probe, KV_TEMPLATE_KEYPOINTS));  // the link's part, from the image
    // The test expects a dx of -9 for the matching template, the one made by sub(40000, 9).
    EXPECT_EQ(kv_transform_get_dx(transform), -9);
    // The caller owns both the transform and the probe handed back, so both are released here.
    kv_transform_release(transform);
    kv_template_release(probe);

    kv_verify_result* result = nullptr;
    // Only the first stored template is offered (count 1), so the match found above at index 1 is
    // out of reach and the decision is 0; the result still carries the probe image.
    ASSERT_EQ(kv_algorithm_verify_templates_ex(a.get(), refs, 1, image.get(), 14, &result), KV_OK);
    EXPECT_EQ(result->decision, 0);
    EXPECT_EQ(result->probe_image != nullptr, true);
    kv_verify_result_release(result);

    Tpl probe_tpl = sub(0);
    // A probe template in place of the image reaches the same passing decision on both stored
    // templates.
    ASSERT_EQ(kv_algorithm_verify_probe_template(a.get(), refs, 2, probe_tpl.get(), 14, &decision, nullptr,
                                                 &index, nullptr),
              KV_OK);
    EXPECT_EQ(decision, 1u);
}

TEST(Verification, RawScoreOfOneLink)
{
    Alg a = extracting_algorithm();
    Tpl first = reference({500, 700});
    Tpl second = reference({700});
    kv_template* refs[] = {first.get(), second.get()};
    Tpl probe = sub(0);
    uint16_t score = 0;
    kv_transform* transform = nullptr;
    // Both stored multi-templates contain a 700 sample, and the one reported is the second
    // template's.
    ASSERT_EQ(kv_algorithm_verify_score(a.get(), refs, 2, probe.get(), &score, &transform), KV_OK);
    EXPECT_EQ(score, 700);  // the later of two equal scores
    kv_transform_release(transform);

    // With KV_VERIFIER_FORCE_RAW_LINK set to 1 or to -1 the score call returns KV_ERR_FAILURE; the
    // value streamed after the expectation names the case that failed.
    for (int32_t forced : {1, -1}) {
        kv_params_set_int(a->context, KV_VERIFIER_FORCE_RAW_LINK, forced);
        EXPECT_EQ(kv_algorithm_verify_score(a.get(), refs, 2, probe.get(), &score, nullptr), KV_ERR_FAILURE)
            << forced;
    }
}

TEST(Verification, DecideNeedsTheLastLinksModelAndTable)
{
    Alg a = extracting_algorithm();
    // The decision starts at 5 so the reset to 0 on KV_ERR_WRONG_TYPE is visible.
    uint32_t decision = 5;
    EXPECT_EQ(kv_algorithm_decide(a.get(), 60000, 14, &decision), KV_ERR_WRONG_TYPE);  // model without table
    EXPECT_EQ(decision, 0u);
    // Clearing the descriptor does not change the outcome: decide still returns KV_ERR_WRONG_TYPE.
    kv_algorithm_set_descriptor(a.get(), nullptr);
    EXPECT_EQ(kv_algorithm_decide(a.get(), 60000, 14, &decision), KV_ERR_WRONG_TYPE);
}

TEST(Verification, UpdateWithProbesReturnsATemplateOnlyWhenChanged)
{
    Alg a = extracting_algorithm();
    // Stored as final, the multi-template cannot be updated: nothing changes.
    kv_multitemplate* mt = kv_multitemplate_create(8);
    Tpl one = sub(100, 1);
    ASSERT_EQ(kv_mt_store_add_entry(mt->store, 1, one.get()), KV_OK);
    // The same store is serialised twice, with flag 1 and with flag 0, before the multi-template
    // is released.
    Tpl fixed(kv_multitemplate_to_template(mt, 1));
    Tpl open(kv_multitemplate_to_template(mt, 0));
    kv_multitemplate_release(mt);

    Tpl probe = sub(200, 2);
    kv_template* probes[] = {probe.get()};
    // The output starts as a non-null sentinel so the test can see that an unchanged
    // multi-template yields null.
    kv_template* updated = reinterpret_cast<kv_template*>(1);
    EXPECT_EQ(kv_algorithm_update_multitemplate(a.get(), fixed.get(), probes, 1, &updated), KV_OK);
    EXPECT_EQ(updated, nullptr);
    // The open copy takes the probe and yields a new template that the caller releases.
    ASSERT_EQ(kv_algorithm_update_multitemplate(a.get(), open.get(), probes, 1, &updated), KV_OK);
    ASSERT_NE(updated, nullptr);
    kv_template_release(updated);

    // Driven by a result, the update always returns the multi-template.
    Result r(kv_verify_result_create(1));
    // The result takes its own reference to the probe.
    r->probe_template = kv_template_retain(probe.get());
    ASSERT_EQ(kv_algorithm_update_multitemplate_ex(a.get(), fixed.get(), r.get(), &updated), KV_OK);
    EXPECT_NE(updated, nullptr);
    kv_template_release(updated);

    Tpl garbage = sub(1);
    // A plain one-sample template in the stored slot makes the probes update return
    // KV_ERR_NO_MEMORY.
    EXPECT_EQ(kv_algorithm_update_multitemplate(a.get(), garbage.get(), probes, 1, &updated),
              KV_ERR_NO_MEMORY);
}

TEST(Verification, UpdateFromAResultNeedsTheMinimumAreaUnderTheUpdateMode)
{
    Alg a = extracting_algorithm();
    Tpl stored = reference({100});
    Tpl probe = sub(200, 2);
    // Update mode 1 makes the result-driven update depend on the result's overlap area.
    kv_params_set_int(a->context, KV_DYNUPDATE_MODE, 1);
    struct Case {
        int32_t area;
        bool updated;
    };
    // The cases bracket a threshold: an area of 14 gives no template, 15 gives one, and -1 gives
    // none; the call returns KV_OK every time, and only its output differs.
    for (const Case c : {Case{14, false}, Case{15, true}, Case{-1, false}}) {
        Result r(kv_verify_result_create(1));
        r->probe_template = kv_template_retain(probe.get());
        r->overlap_area = c.area;
        kv_template* updated = nullptr;
        ASSERT_EQ(kv_algorithm_update_multitemplate_ex(a.get(), stored.get(), r.get(), &updated), KV_OK)
            << c.area;
        EXPECT_EQ(updated != nullptr, c.updated) << c.area;
        // Releasing the output is done in every case, including the ones where it is null.
        kv_template_release(updated);
    }
}

TEST(Verification, UpdateFromAResultCompletesItsProbeFromTheImage)
{
    Alg a = extracting_algorithm();
    Tpl stored = reference({100});
    Image image = image_of(5);
    Result r(kv_verify_result_create(1));
    // The result carries only an image, so the update builds the probe template from it and stores
    // it back into the result.
    r->probe_image = kv_image_retain(image.get());
    kv_template* updated = nullptr;
    ASSERT_EQ(kv_algorithm_update_multitemplate_ex(a.get(), stored.get(), r.get(), &updated), KV_OK);
    ASSERT_NE(r->probe_template, nullptr);
    // The first data byte of that probe is the 5 the image was made from.
    EXPECT_EQ(kv_template_get_data(r->probe_template)[0], 5);
    kv_template_release(updated);

    Result empty(kv_verify_result_create(1));
    // A result with neither a probe template nor an image fails and leaves the output null.
    EXPECT_EQ(kv_algorithm_update_multitemplate_ex(a.get(), stored.get(), empty.get(), &updated),
              KV_ERR_FAILURE);
    EXPECT_EQ(updated, nullptr);
}

TEST(Verification, MakeMultiTemplateWrapsEverySample)
{
    Alg a = extracting_algorithm();
    Tpl s1 = sub(1, 1);
    Tpl s2 = sub(2, 2);
    kv_template* samples[] = {s1.get(), s2.get()};
    kv_template* out = nullptr;
    // Two samples wrapped into one multi-template.
    ASSERT_EQ(kv_algorithm_make_multitemplate(a.get(), samples, 2, &out), KV_OK);
    kv_multitemplate* mt = kv_multitemplate_create_from_template(out);
    ASSERT_NE(mt, nullptr);
    // Read back, the multi-template holds both samples as active entries, with a capacity of 96.
    EXPECT_EQ(kv_multitemplate_count_active(mt), 2u);
    EXPECT_EQ(kv_multitemplate_get_capacity(mt), 96);
    kv_multitemplate_release(mt);
    kv_template_release(out);
    // Zero samples are refused.
    EXPECT_EQ(kv_algorithm_make_multitemplate(a.get(), samples, 0, &out), KV_ERR_BAD_ARGUMENT);
}

TEST(Verification, TiledBuildAndVerification)
{
    Alg a = extracting_algorithm();
    kv_algorithm_params* p = kv_algorithm_get_params(a.get());
    p->tiling = {1, 2, 2, 2, 0};  // two tiles of 2 x 2 side by side
    // Each row of the 2 x 4 image is 10, 10, 200, 200, so the left tile is all 10s and the right
    // tile is all 200s.
    std::vector<uint8_t> px = {10, 10, 200, 200, 10, 10, 200, 200};
    Image image(kv_image_create(2, 4, 500, 500, px.data(), 0));
    kv_template* built = nullptr;
    // With tiling set, building from the image gives a multi-template with one active entry per
    // tile, two here.
    ASSERT_EQ(kv_algorithm_build_template(a.get(), image.get(), nullptr, &built), KV_OK);
    ASSERT_EQ(kv_template_get_type(built), KV_TEMPLATE_MULTI);
    kv_multitemplate* mt = kv_multitemplate_create_from_template(built);
    ASSERT_NE(mt, nullptr);
    EXPECT_EQ(kv_multitemplate_count_active(mt), 2u);
    kv_multitemplate_release(mt);
    kv_template_release(built);

    // The second tile (score 200 x 256) matches; the first does not.
    Tpl stored = reference({40000});
    kv_template* refs[] = {stored.get()};
    kv_verify_result* result = nullptr;
    // Verification of the same tiled image passes against the single stored template.
    ASSERT_EQ(kv_algorithm_verify_templates_ex(a.get(), refs, 1, image.get(), 14, &result), KV_OK);
    EXPECT_EQ(result->decision, 1);
    kv_verify_result_release(result);
}

TEST(Verification, ReplaceKeyModeOnlyInTheUpdateDrivenByAResult)
{
    // "kv.dynupdate.fast" 4 picks the counters' strategy where a result names
    // the entry to replace; with probe templates it falls back to mode 0, the
    // graph strategy, which matches the new sample through the chain's walk.
    Alg a = extracting_algorithm();
    kv_params_set_int(a->context, KV_DYNUPDATE_FAST, 4);
    kv_multitemplate* mt = kv_multitemplate_create(8);
    Tpl first = sub(40000, 1);
    // The store holds one entry under key 1, with a group record and a six-byte placement record
    // attached to it.
    ASSERT_EQ(kv_mt_store_add_entry(mt->store, 1, first.get()), KV_OK);
    const uint8_t group = 0;
    const uint8_t placement[6] = {0, 0, 0, 0, 0, 0};
    ASSERT_EQ(kv_mt_store_add(mt->store, 1, KV_MT_ATTR_GROUP, &group, 1), KV_OK);
    ASSERT_EQ(kv_mt_store_add(mt->store, 1, KV_MT_ATTR_PLACEMENT, placement, 6), KV_OK);
    Tpl stored(kv_multitemplate_to_template(mt, 0));
    kv_multitemplate_release(mt);
    Tpl probe = sub(40000, 2);

    // g_compared is cleared before each update, so the emptiness checks see only that update's
    // effect.
    g_compared.clear();
    kv_template* probes[] = {probe.get()};
    kv_template* updated = nullptr;
    ASSERT_EQ(kv_algorithm_update_multitemplate(a.get(), stored.get(), probes, 1, &updated), KV_OK);
    // With probe templates the update runs the graph strategy, so comparisons are recorded.
    EXPECT_FALSE(g_compared.empty());
    kv_template_release(updated);

    g_compared.clear();
    Result r(kv_verify_result_create(1));
    r->probe_template = kv_template_retain(probe.get());
    // The result names entry 1 as the one to replace, so the counters' strategy records no
    // comparison.
    r->entry_key = 1;
    ASSERT_EQ(kv_algorithm_update_multitemplate_ex(a.get(), stored.get(), r.get(), &updated), KV_OK);
    EXPECT_TRUE(g_compared.empty());
    kv_template_release(updated);
}

// Hybrid verifiers and the multiscore verify over stub verifiers, and their
// score operations.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fplib/match/verifiers/verifier_fixtures.h"
#include "match/scoring/kv_score_model.h"
#include "match/verifiers/hybrid/kv_hybrid_verify.h"

namespace {

using namespace verifier_test;

// Each verifier stub has one StubCall, which records how it was called, and one StubAnswer, which
// sets what it returns: status, count, first score, dx, dy, angle, and whether a transform is
// handed back. The expectations read the k-th score as the first score plus k, for example 100 +
// 29 = 129.
struct HybridStubs {
    StubCall ehm, minutiae, cardo, variant, core;
    StubAnswer ehm_answer{0, 30, 100, 7, 8, 16, true};
    StubAnswer minutiae_answer{0, 27, 1000, 9, 10, 4, true};
    StubAnswer cardo_answer{0, 1, 3400, 3, 4, 8, true};
    StubAnswer variant_answer{0, 1, 1200, 5, 6, 2, true};
    StubAnswer core_answer{0, 1, 5000, 1, 1, 1, true};
};
// The stubs are plain function pointers with no user data, so they share this global; it is reset
// before each test and before each case.
HybridStubs g;

kv_status s_ehm(kv_context*, kv_template*, kv_template*, uint16_t** s, uint8_t* n, kv_transform** t)
{
    stub_record(&g.ehm, t);
    return stub_answer(g.ehm_answer, s, n, t);
}
kv_status s_minutiae(kv_context*, kv_template*, kv_template*, uint16_t** s, uint8_t* n, kv_transform** t)
{
    stub_record(&g.minutiae, t);
    return stub_answer(g.minutiae_answer, s, n, t);
}
kv_status s_cardo(kv_context*, kv_template*, kv_template*, uint16_t** s, uint8_t* n, kv_transform** t)
{
    stub_record(&g.cardo, t);
    return stub_answer(g.cardo_answer, s, n, t);
}
kv_status s_variant(kv_context*, kv_template*, kv_template*, uint16_t** s, uint8_t* n, kv_transform** t)
{
    stub_record(&g.variant, t);
    return stub_answer(g.variant_answer, s, n, t);
}
// The RANSAC settings are ignored; only the call and the transform slot are recorded.
kv_status s_core(kv_context*, kv_template*, kv_template*, uint16_t** s, uint8_t* n, kv_transform** t,
                 const kv_ransac_settings*)
{
    stub_record(&g.core, t);
    return stub_answer(g.core_answer, s, n, t);
}
// Stubs in the order that kv_hybrid_parts expects: ehm, minutiae, keypoint, minutiae variant,
// keypoint core.
const kv_hybrid_parts kStubs = {s_ehm, s_minutiae, s_cardo, s_variant, s_core};

using WithFn = kv_status (*)(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*, kv_transform**,
                             const kv_hybrid_parts*);

using Outcome = VerifyOutcome;

Outcome run(WithFn op, kv_transform* given)
{
    // Context and templates are null because the stubs never read them; collect handles the given
    // transform and gathers the outputs.
    return collect([&](uint16_t** scores, uint8_t* count,
                       kv_transform** t) { return op(nullptr, nullptr, nullptr, scores, count, t, &kStubs); },
                   given);
}

struct HybridFixture : ::testing::Test {
    void SetUp() override { g = {}; }
};

TEST_F(HybridFixture, EhmThenMinutiae)
{
    kv_transform* mine = kv_transform_create(50, 50, 50);
    kv_transform_retain(mine);
    const Outcome o = run(kv_hybrid_verify_ehm_minutiae_with, mine);
    EXPECT_EQ(mine->refcount, 1u) << "the caller's transform is released";
    kv_transform_release(mine);
    ASSERT_EQ(o.status, 0);
    // 30 ehm scores followed by 27 minutiae scores; the minutiae block starts at index 30, and
    // 1000 + 26 gives the last score, 1026.
    ASSERT_EQ(o.scores.size(), 57u);
    EXPECT_EQ(o.scores[0], 100);
    EXPECT_EQ(o.scores[29], 129);
    EXPECT_EQ(o.scores[30], 1000);
    EXPECT_EQ(o.scores[56], 1026);
    // −999 is what the ehm stub recorded, meaning it saw no transform even though the caller
    // passed one.
    EXPECT_EQ(g.ehm.dx, -999) << "never started from the caller's transform";
    // The ehm answer's dx of 7 and angle of 16 seed the minutiae stub.
    EXPECT_EQ(g.minutiae.dx, 7) << "the minutiae start from the ehm alignment";
    EXPECT_EQ(g.minutiae.angle, 16);
    EXPECT_EQ(o.dx, 9) << "the minutiae verifier's alignment is handed out";
}

TEST_F(HybridFixture, EhmThenMinutiaeFailures)
{
    struct Case {
        const char* what;
        void (*setup)();
        kv_status expected;
    };
    // Status 17 rejects any count other than exactly 30 ehm and 27 minutiae scores; a failing
    // stub's own status passes through unchanged.
    const Case cases[] = {
        {"30 + 26 scores", [] { g.minutiae_answer.count = 26; }, 17},
        {"29 + 27 scores", [] { g.ehm_answer.count = 29; }, 17},
        {"ehm fails", [] { g.ehm_answer.status = 5; }, 5},
        {"minutiae fail", [] { g.minutiae_answer.status = 1; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets one field on a cleared state, so only that field differs from the passing
        // answers.
        g = {};
        c.setup();
        const Outcome o = run(kv_hybrid_verify_ehm_minutiae_with, kv_transform_create(1, 1, 1));
        EXPECT_EQ(o.status, c.expected);
        EXPECT_FALSE(o.has_transform);
    }
}

TEST_F(HybridFixture, KeypointsThenMinutiae)
{
    Outcome o = run(kv_hybrid_verify_cardo_minutiae_with, kv_transform_create(50, 50, 50));
    ASSERT_EQ(o.status, 0);
    ASSERT_EQ(o.scores.size(), 2u);
    // The two single scores come back reversed from the call order: the minutiae score first, then
    // the keypoint score.
    EXPECT_EQ(o.scores[0], 1200) << "the minutiae verifier's first score";
    EXPECT_EQ(o.scores[1], 3400) << "then the keypoint verifier's";
    EXPECT_TRUE(g.cardo.had_pointer);
    EXPECT_EQ(g.cardo.dx, -999) << "the keypoint verify starts without a transform";
    // The minutiae variant starts from the keypoint alignment (dx 3, angle 8); the handed-out dx
    // of 5 is the variant's own.
    EXPECT_EQ(g.variant.dx, 3);
    EXPECT_EQ(g.variant.angle, 8);
    EXPECT_EQ(o.dx, 5);

    // No keypoint alignment: the minutiae start from the identity.
    g = {};
    g.cardo_answer.give_transform = false;
    o = run(kv_hybrid_verify_cardo_minutiae_with, nullptr);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(g.variant.dx, 0);
    EXPECT_EQ(g.variant.dy, 0);
    EXPECT_EQ(g.variant.angle, 0);

    // The counts are not compared; failures pass through.
    g = {};
    // 27 scores from the variant is still accepted, because this hybrid checks no counts.
    g.variant_answer.count = 27;
    EXPECT_EQ(run(kv_hybrid_verify_cardo_minutiae_with, nullptr).status, 0);
    g = {};
    g.cardo_answer.status = 1;
    EXPECT_EQ(run(kv_hybrid_verify_cardo_minutiae_with, nullptr).status, 1);
    // A keypoint failure stops the chain before the minutiae verifier runs.
    EXPECT_FALSE(g.variant.called);
}

TEST_F(HybridFixture, Multiscore)
{
    const Outcome o = run(kv_cardo_verify_multiscore_with, kv_transform_create(50, 50, 50));
    ASSERT_EQ(o.status, 0);
    // The 57 scores of the ehm-then-minutiae hybrid, followed by the single keypoint core score at
    // index 57.
    ASSERT_EQ(o.scores.size(), 58u);
    EXPECT_EQ(o.scores[0], 100);
    EXPECT_EQ(o.scores[56], 1026);
    EXPECT_EQ(o.scores[57], 5000);
    EXPECT_EQ(g.ehm.dx, -999);
    EXPECT_EQ(g.core.dx, 9) << "the keypoint verify is seeded with the hybrid's alignment";
    EXPECT_EQ(o.dx, 9) << "and the hybrid's alignment is handed out";

    g = {};
    // A keypoint core that gives 2 scores instead of 1 fails with status 17.
    g.core_answer.count = 2;
    EXPECT_EQ(run(kv_cardo_verify_multiscore_with, nullptr).status, 17);
    g = {};
    g.minutiae_answer.count = 26;
    EXPECT_EQ(run(kv_cardo_verify_multiscore_with, nullptr).status, 17);
    // A bad hybrid count fails before the keypoint core is called.
    EXPECT_FALSE(g.core.called);
}

TEST(HybridScores, CountsModelsAndFirst)
{
    static kv_score_model_input inputs[58];
    for (auto& in : inputs)
        in = {0, 65535, 0, 65536, 1000, 0};
    const std::vector<uint16_t> scores(58, 300);
    struct Case {
        const char* what;
        kv_slot_score_fn op;
        uint32_t count;
        bool model_required;
    };
    const Case cases[] = {
        {"model2", kv_hybrid_score_model2, 2, true},
        {"model57", kv_hybrid_score_model57, 57, true},
        {"model58", kv_cardo_score_model58, 58, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kv_verifier_model m = {
            nullptr, 0, {inputs, 16 * c.count, c.count, kv_score_model_linear}, nullptr};
        uint16_t score = 9, expected = 0;
        // One score short fails with 17 and resets the preset output of 9 to 0.
        EXPECT_EQ(c.op(nullptr, nullptr, nullptr, scores.data(), c.count - 1, &m, &score), 17);
        EXPECT_EQ(score, 0);
        // With no model, the two hybrid operations fail with 17; the 58-score operation returns 2
        // instead.
        EXPECT_EQ(c.op(nullptr, nullptr, nullptr, scores.data(), c.count, nullptr, &score),
                  c.model_required ? 17 : 2);
        ASSERT_EQ(c.op(nullptr, nullptr, nullptr, scores.data(), c.count, &m, &score), 0);
        // The expected value comes from the generic model score on the same scores, so each
        // operation must add nothing of its own.
        ASSERT_EQ(kv_verifier_model_score(nullptr, scores.data(), uint8_t(c.count), &m, &expected), 0);
        EXPECT_EQ(score, expected);
    }
    const uint16_t pair[2] = {1200, 3400};
    uint16_t score = 0;
    // kv_hybrid_score_first passes the first score through unchanged and needs no model; with zero
    // scores it fails with 17 and clears the output.
    EXPECT_EQ(kv_hybrid_score_first(nullptr, nullptr, nullptr, pair, 2, nullptr, &score), 0);
    EXPECT_EQ(score, 1200);
    EXPECT_EQ(kv_hybrid_score_first(nullptr, nullptr, nullptr, pair, 0, nullptr, &score), 17);
    EXPECT_EQ(score, 0);
}

}  // namespace

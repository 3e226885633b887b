// The keypoint verification core over a stub engine and the main link over
// stub verifiers: seeds, results, statuses and what is handed on.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/kv_fixed.h"
#include "fplib/match/verifiers/verifier_fixtures.h"
#include "match/verifiers/keypoint/kv_cardo_verify.h"

namespace {

using namespace verifier_test;

// ---------------------------------------------------------------------------
// Stub engine
// ---------------------------------------------------------------------------

struct EngineStub {
    kv_status status = 0;
    uint8_t count = 1;
    uint16_t score = 4321;
    kv_rigid_q14 result = KV_RIGID_Q14_IDENTITY;
    // Seen on the last call.
    kv_rigid_q14 first = {};
    kv_ransac_settings settings = {};
};
EngineStub g_engine;

kv_status stub_engine(const uint8_t*, uint32_t, const uint8_t*, uint32_t, const kv_ransac_settings* settings,
                      uint16_t* scores, uint8_t* count, kv_rigid_q14* t, kv_alloc_fn)
{
    // The seed and settings are recorded before the status check, so a failing call is still
    // observable. `*t` is read on every call, so the core must hand the engine a transform of its
    // own even when its caller passed none; the null-pointer case in StatusesAndOutputs depends on
    // this.
    g_engine.first = *t;
    g_engine.settings = *settings;
    if (g_engine.status != 0)
        return g_engine.status;
    scores[0] = g_engine.score;
    *count = g_engine.count;
    *t = g_engine.result;
    return 0;
}

// Builds a `kv_rigid_q14` in field order dx, dy, cos, sin, angle. The cos and sin come from the
// 8-bit angle, so the seed and the result stay consistent with each other.
kv_rigid_q14 rigid(int32_t dx, int32_t dy, uint8_t angle)
{
    return {dx, dy, kv_cos8(angle), kv_sin8(angle), angle};
}

struct CoreFixture : ::testing::Test {
    // `g_engine` is global because `stub_engine` is a plain function pointer with no user data.
    // Resetting it here keeps each test independent of the previous one's status, count and
    // result.
    void SetUp() override { g_engine = {}; }
    // The stub ignores the template bytes, so one two-byte keypoint template serves as both
    // reference and probe.
    TemplatePtr keypoints{kv_template_create(KV_TEMPLATE_KEYPOINTS, "kp", 2)};
    kv_ransac_settings settings{};

    // `raw` starts null and is handed to `ScoresPtr` whatever the status, so a failure must leave
    // it null or owned by the caller.
    kv_status core(kv_context* c, kv_transform** t, ScoresPtr* scores, uint8_t* count)
    {
        uint16_t* raw = nullptr;
        const kv_status s = kv_cardo_verify_core_using(c, keypoints.get(), keypoints.get(), &raw, count, t,
                                                       &settings, stub_engine);
        scores->reset(raw);
        return s;
    }
};

TEST_F(CoreFixture, ResultFedBackAsSeedGivesTheSameHypothesis)
{
    // At 254 dpi the result is rescaled on output (see the next test), so feeding it back also
    // checks that the seed is converted back to engine pixels.
    for (int32_t dpi : {500, 254}) {
        SCOPED_TRACE(dpi);
        const ContextPtr c = context_with({{"kv.cardo.extract.preferred_dpi", dpi}});
        g_engine.result = rigid(10, -7, 20);
        kv_transform* t = nullptr;
        ScoresPtr scores;
        uint8_t count = 0;
        ASSERT_EQ(core(c.get(), &t, &scores, &count), 0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(scores.get()[0], 4321);
        EXPECT_EQ(g_engine.first.dx, 0) << "a pointer to none starts from the identity";
        EXPECT_EQ(g_engine.first.cos, 16384);

        // `t` from the first call is now the seed. The engine must see 10, -7 and 20 again even
        // though at 254 dpi the stored dx is about 20, so the conversion is undone on input.
        ASSERT_EQ(core(c.get(), &t, &scores, &count), 0);
        EXPECT_EQ(g_engine.first.dx, 10);
        EXPECT_EQ(g_engine.first.dy, -7);
        EXPECT_EQ(g_engine.first.angle, 20u);
        EXPECT_EQ(g_engine.first.cos, kv_cos8(20));
        EXPECT_EQ(g_engine.first.sin, kv_sin8(20));
        kv_transform_release(t);
    }
}

TEST_F(CoreFixture, ResultIsWrittenAtThePreferredResolution)
{
    const ContextPtr c = context_with({{"kv.cardo.extract.preferred_dpi", 254}});
    g_engine.result = rigid(10, 0, 0);
    kv_transform* t = nullptr;
    ScoresPtr scores;
    uint8_t count = 0;
    ASSERT_EQ(core(c.get(), &t, &scores, &count), 0);
    // 10 * 500 / 254 is about 19.7, which is stored as 20.
    EXPECT_EQ(kv_transform_get_dx(t), 20) << "10 pixels at 254 dpi are about 20 at 500";
    kv_transform_release(t);
}

TEST_F(CoreFixture, StatusesAndOutputs)
{
    const ContextPtr c = context_with({});
    struct Case {
        const char* what;
        kv_status engine;
        uint8_t count;
        kv_status expected;
    };
    // Engine status 13 is mapped to 1, 9 passes through unchanged, and 3 becomes 17; a successful
    // call reporting two scores also gives 17. In every case the incoming transform is consumed
    // and nothing is handed out.
    const Case cases[] = {
        {"no usable pair", 13, 1, 1},
        {"memory", 9, 1, 9},
        {"malformed", 3, 1, 17},
        {"two scores", 0, 2, 17},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        g_engine.status = k.engine;
        g_engine.count = k.count;
        // `t` and `count` start non-null and non-zero, so the assertions show that a failure
        // clears the transform rather than leaving it as it was.
        kv_transform* t = kv_transform_create(1, 2, 3);
        ScoresPtr scores;
        uint8_t count = 9;
        EXPECT_EQ(core(c.get(), &t, &scores, &count), k.expected);
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(scores, nullptr);
    }
    // Without a transform pointer: a score, no transform.
    g_engine = {};
    ScoresPtr scores;
    uint8_t count = 0;
    EXPECT_EQ(core(c.get(), nullptr, &scores, &count), 0);
    EXPECT_EQ(count, 1);
    // A template without keypoints: the part lookup's status as it is.
    const TemplatePtr card(kv_template_create(KV_TEMPLATE_CARD, "c", 1));
    uint16_t* raw = nullptr;
    kv_transform* t = kv_transform_create(1, 2, 3);
    const uint8_t* part = nullptr;
    uint32_t size = 0;
    // The lookup status is obtained independently, so the comparison below shows that the core
    // returns it unchanged.
    const kv_status lookup = kv_template_get_part(card.get(), KV_TEMPLATE_KEYPOINTS, &part, &size);
    ASSERT_NE(lookup, 0);
    EXPECT_EQ(kv_cardo_verify_core_using(c.get(), card.get(), keypoints.get(), &raw, &count, &t, &settings,
                                         stub_engine),
              lookup);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(raw, nullptr);
}

// ---------------------------------------------------------------------------
// Main link over stub verifiers
// ---------------------------------------------------------------------------

struct LinkStubs {
    StubCall core, forced, full, minutiae, variant;
    // As the assertions read them, the answers are status, score count, first score (later scores
    // count up by one), then dx, dy and angle of the handed-out transform.
    StubAnswer core_answer{0, 1, 5000, 3, 4, 8, true};
    StubAnswer ehm_answer{0, 30, 100, 7, 7, 16, true};
    StubAnswer minutiae_answer{0, 27, 1000, 9, 9, 0, true};
    kv_ransac_settings settings{};
};
LinkStubs g_link;

kv_status stub_core(kv_context*, kv_template*, kv_template*, uint16_t** s, uint8_t* n, kv_transform** t,
                    const kv_ransac_settings* settings)
{
    // Captured so ScoresOfTheThreeVerifiers can check which settings column the link passes to its
    // core.
    g_link.settings = *settings;
    stub_record(&g_link.core, t);
    return stub_answer(g_link.core_answer, s, n, t);
}
kv_status stub_forced(kv_context*, kv_template*, kv_template*, uint16_t** s, uint8_t* n, kv_transform** t)
{
    stub_record(&g_link.forced, t);
    return stub_answer(g_link.ehm_answer, s, n, t);
}
kv_status stub_full(kv_context*, kv_template*, kv_template*, uint16_t** s, uint8_t* n, kv_transform** t)
{
    stub_record(&g_link.full, t);
    return stub_answer(g_link.ehm_answer, s, n, t);
}
kv_status stub_minutiae(kv_context*, kv_template*, kv_template*, uint16_t** s, uint8_t* n, kv_transform** t)
{
    stub_record(&g_link.minutiae, t);
    return stub_answer(g_link.minutiae_answer, s, n, t);
}
kv_status stub_variant(kv_context*, kv_template*, kv_template*, uint16_t** s, uint8_t* n, kv_transform** t)
{
    stub_record(&g_link.variant, t);
    return stub_answer(g_link.minutiae_answer, s, n, t);
}
// The stubs are given positionally in the order core, forced, full, minutiae, variant.
const kv_cardo_link_parts kStubParts = {stub_core, stub_forced, stub_full, stub_minutiae, stub_variant};

using LinkOutcome = VerifyOutcome;

LinkOutcome link(kv_context* c, bool with_pointer, kv_transform* seed = nullptr)
{
    return collect(
        [&](uint16_t** scores, uint8_t* count, kv_transform** t) {
            // The templates are null because no stub reads them.
            return kv_cardo_link_verify_with(c, nullptr, nullptr, scores, count, t, &kStubParts);
        },
        seed, with_pointer);
}

struct LinkFixture : ::testing::Test {
    void SetUp() override { g_link = {}; }
};

TEST_F(LinkFixture, ScoresOfTheThreeVerifiers)
{
    const ContextPtr c = context_with({});
    const LinkOutcome o = link(c.get(), true, kv_transform_create(5, 6, 7));
    ASSERT_EQ(o.status, 0);
    // The layout is 30 ehm scores at 0..29, 27 minutiae scores at 30..56, and the core's single
    // score last at 57, giving 58 in all.
    ASSERT_EQ(o.scores.size(), 58u);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(o.scores[size_t(i)], 100 + i);
    for (int i = 0; i < 27; ++i)
        EXPECT_EQ(o.scores[size_t(30 + i)], 1000 + i);
    EXPECT_EQ(o.scores[57], 5000);
    // The seed is a copy of the caller's transform; the ehm verify is forced
    // onto the keypoint alignment and the minutiae variant starts from it.
    EXPECT_EQ(g_link.core.dx, 5);
    EXPECT_EQ(g_link.core.angle, 7);
    EXPECT_TRUE(g_link.forced.called);
    EXPECT_FALSE(g_link.full.called);
    EXPECT_EQ(g_link.forced.dx, 3);
    EXPECT_EQ(g_link.forced.angle, 8);
    EXPECT_FALSE(g_link.minutiae.called);
    EXPECT_EQ(g_link.variant.dx, 3);
    EXPECT_EQ(g_link.variant.dy, 4);
    EXPECT_EQ(g_link.variant.angle, 8);
    // The keypoint alignment is handed out.
    EXPECT_TRUE(o.has_transform);
    EXPECT_EQ(o.dx, 3);
    EXPECT_EQ(o.dy, 4);
    EXPECT_EQ(o.angle, 8);
    // The main link column of the settings.
    EXPECT_EQ(g_link.settings.iterations, 200);
    EXPECT_EQ(g_link.settings.alignment_inliers, 1);
}

TEST_F(LinkFixture, WithoutEhmTheMinutiaeStillRun)
{
    const ContextPtr c = context_with({{"kv.cardo.verify.use_ehm", 0}});
    const LinkOutcome o = link(c.get(), true);
    ASSERT_EQ(o.status, 0);
    // With ehm off, its 30 slots are filled with zeros and the minutiae scores still start at
    // index 30.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(o.scores[size_t(i)], 0);
    EXPECT_EQ(o.scores[30], 1000);
    EXPECT_FALSE(g_link.forced.called);
    EXPECT_FALSE(g_link.full.called);
    EXPECT_EQ(g_link.variant.dx, 3);
}

TEST_F(LinkFixture, SpectralSearchSeedsTheMinutiaeWithTheEhmAlignment)
{
    const ContextPtr c = context_with({{"kv.cardo.verify.use_spectral_fullsearch", 1}});
    const LinkOutcome o = link(c.get(), true);
    ASSERT_EQ(o.status, 0);
    EXPECT_TRUE(g_link.full.called);
    EXPECT_FALSE(g_link.forced.called);
    EXPECT_EQ(g_link.full.dx, 3);
    EXPECT_FALSE(g_link.variant.called);
    // The minutiae verifier, not the variant, receives the ehm alignment (7, 7, 16), while the
    // alignment handed out stays the core's (3, 4, 8).
    EXPECT_EQ(g_link.minutiae.dx, 7);
    EXPECT_EQ(g_link.minutiae.angle, 16);
    EXPECT_EQ(o.dx, 3) << "the keypoint alignment, not the ehm one";
    EXPECT_EQ(o.angle, 8);
}

TEST_F(LinkFixture, Seeds)
{
    const ContextPtr c = context_with({});
    // A pointer to none: the core starts from a transform, the identity.
    LinkOutcome o = link(c.get(), true, nullptr);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(g_link.core.dx, 0);
    EXPECT_EQ(g_link.core.angle, 0);
    EXPECT_TRUE(o.has_transform);
    // No pointer: scores and no transform.
    g_link = {};
    o = link(c.get(), false);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.scores.size(), 58u);
    EXPECT_FALSE(o.has_transform);
    // The caller's reference is consumed.
    kv_transform* mine = kv_transform_create(1, 1, 1);
    // After the extra retain the count is 2; `link` consumes one reference, leaving 1, so the
    // final release frees it.
    kv_transform_retain(mine);
    o = link(c.get(), true, mine);
    EXPECT_EQ(mine->refcount, 1u);
    kv_transform_release(mine);
}

TEST_F(LinkFixture, Failures)
{
    const ContextPtr c = context_with({});
    const ContextPtr full = context_with({{"kv.cardo.verify.use_spectral_fullsearch", 1}});
    struct Case {
        const char* what;
        kv_context* context;
        void (*setup)();
        kv_status expected;
    };
    // A failing status passes through unchanged. A wrong score count gives 17: the core needs 1,
    // the ehm verify 30 and the minutiae 27, so each case is off by one.
    const Case cases[] = {
        {"core fails", c.get(), [] { g_link.core_answer.status = 1; }, 1},
        {"core gives two scores", c.get(), [] { g_link.core_answer.count = 2; }, 17},
        {"ehm fails", c.get(), [] { g_link.ehm_answer.status = 5; }, 5},
        {"ehm gives 29 scores", c.get(), [] { g_link.ehm_answer.count = 29; }, 17},
        {"minutiae fail", c.get(), [] { g_link.minutiae_answer.status = 1; }, 1},
        {"minutiae give 26 scores", c.get(), [] { g_link.minutiae_answer.count = 26; }, 17},
        {"full search gives 31 scores", full.get(), [] { g_link.ehm_answer.count = 31; }, 17},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Resetting before `setup` means only the one answer under test is altered in each case.
        g_link = {};
        k.setup();
        const LinkOutcome o = link(k.context, true, kv_transform_create(2, 2, 2));
        EXPECT_EQ(o.status, k.expected);
        EXPECT_TRUE(o.scores.empty());
        EXPECT_FALSE(o.has_transform);
    }
}

}  // namespace

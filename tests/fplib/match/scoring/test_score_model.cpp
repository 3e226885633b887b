#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/kv_transform.h"
#include "match/scoring/kv_primary_tables.h"
#include "match/scoring/kv_score_model.h"
#include "match/scoring/kv_verifier_slot.h"

namespace {

constexpr uint32_t kQ16 = 65536;

kv_score_model model_of(const kv_score_model_input* inputs, uint32_t count,
                        kv_score_model_fn fn = kv_score_model_linear)
{
    return {inputs, 16 * count, count, fn};
}

int32_t run(const kv_score_model& m, std::vector<uint32_t> values)
{
    int32_t result = -1;
    EXPECT_EQ(kv_score_model_run(&m, values.data(), static_cast<uint8_t>(values.size()), &result), KV_OK);
    return result;
}

uint16_t eval(const kv_score_model& m, std::vector<uint16_t> scores)
{
    uint16_t score = 1;
    EXPECT_EQ(kv_score_model_eval(&m, scores.data(), static_cast<uint8_t>(scores.size()), &score), KV_OK);
    return score;
}

}  // namespace

TEST(ScoreModel, AllZeroInputIsNeutral)
{
    const kv_score_model m = model_of(kv_primary_light_inputs, KV_PRIMARY_LIGHT_INPUTS);
    for (uint16_t raw : {0, 1, 500, 4096, 65535})
        EXPECT_EQ(eval(m, {raw}), 4096) << "raw " << raw;
}

TEST(ScoreModel, LinearDeviationFromTheMean)
{
    // Mean 100, deviation divided by 1.0 (65536), weight 800, so W / 8 = 100.
    const kv_score_model_input in[] = {{0, 1000, 100 * kQ16, kQ16, 800, 0}};
    const kv_score_model m = model_of(in, 1);
    const struct {
        uint32_t raw;
        int32_t result;
        uint16_t score;
    } cases[] = {
        {100, 4096, 4096},        // at the mean: nothing added
        {101, 36864, 36864},      // 800 x 4096 / 100 + 4096
        {99, -28672, 0},          // below the mean the term is negative; clamped at 0
        {110, 331776, 65535},     // clamped at 65535
        {5000, 29495296, 65535},  // the raw score is clamped to 1000 first
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(m, {c.raw}), c.result) << "raw " << c.raw;
        EXPECT_EQ(eval(m, {static_cast<uint16_t>(c.raw)}), c.score) << "raw " << c.raw;
    }
    // And to the lower clamp: 0 reads as 90.
    const kv_score_model_input floored[] = {{90, 1000, 100 * kQ16, kQ16, 800, 0}};
    EXPECT_EQ(run(model_of(floored, 1), {0}), run(model_of(floored, 1), {90}));
}

TEST(ScoreModel, TermsTruncateTowardZero)
{
    // d x weight / scale = 1.5 either side of the mean: +1 and -1 (a floor
    // would give -2). W = 3, so W >> 3 = 0 and the result is S x 4096 + 4096.
    const kv_score_model_input in[] = {{0, 1000, 100 * kQ16, 2 * kQ16, 3, 0}};
    const kv_score_model m = model_of(in, 1);
    EXPECT_EQ(run(m, {101}), 8192);
    EXPECT_EQ(run(m, {99}), 0);
    // A switched-off input (scale 0) still counts in the weight sum.
    const kv_score_model_input two[] = {{0, 1000, 100 * kQ16, 2 * kQ16, 3, 0}, {0, 1000, 0, 0, 797, 0}};
    EXPECT_EQ(run(model_of(two, 2), {101, 999}), 1 * 4096 / 100 + 4096);
}

TEST(ScoreModel, QuadraticTermIsNeverNegated)
{
    // (d^2 / scale) x weight2 / scale = 100 x 800 = 80000 either side; W = 800.
    const kv_score_model_input in[] = {{0, 1000, 100 * kQ16, kQ16, 0, 800}};
    const kv_score_model b = model_of(in, 1, kv_score_model_b);
    EXPECT_EQ(run(b, {110}), 80000 * 4096 / 100 + 4096);
    EXPECT_EQ(run(b, {90}), 80000 * 4096 / 100 + 4096);
    EXPECT_EQ(run(b, {100}), 4096);
    // The linear model ignores weight2: W = 0, S = 0.
    EXPECT_EQ(run(model_of(in, 1), {110}), 4096);
    // Both terms together: linear +8000, quadratic +80000, W = 1600.
    const kv_score_model_input both[] = {{0, 1000, 100 * kQ16, kQ16, 800, 800}};
    EXPECT_EQ(run(model_of(both, 1, kv_score_model_b), {110}), 88000 * 4096 / 200 + 4096);
    EXPECT_EQ(run(model_of(both, 1, kv_score_model_b), {90}), 72000 * 4096 / 200 + 4096);
}

TEST(ScoreModel, PrimaryLinkModel)
{
    const kv_score_model m = model_of(kv_primary_link_inputs, KV_PRIMARY_LINK_INPUTS);
    // Every raw score 0: the model sums to -37112, which clamps to 0.
    EXPECT_EQ(run(m, std::vector<uint32_t>(58, 0)), -37112);
    EXPECT_EQ(eval(m, std::vector<uint16_t>(58, 0)), 0);
    // Every raw score at its upper clamp: 180639, clamped to 65535.
    EXPECT_EQ(run(m, std::vector<uint32_t>(58, 65535)), 180639);
    EXPECT_EQ(eval(m, std::vector<uint16_t>(58, 65535)), 65535);
}

TEST(ScoreModel, CountsAndRefusals)
{
    const kv_score_model m = model_of(kv_primary_light_inputs, 1);
    int32_t result = 5;
    EXPECT_EQ(kv_score_model_run(&m, nullptr, 0, &result), KV_OK);
    EXPECT_EQ(result, 0);  // no values: 0, not the neutral 4096

    // More scores than records would read past the records.
    uint16_t two[2] = {1, 2};
    uint16_t score = 7;
    EXPECT_EQ(kv_score_model_eval(&m, two, 2, &score), 17);
    EXPECT_EQ(score, 0);
    const kv_score_model none = {kv_primary_light_inputs, 16, 1, nullptr};
    score = 7;
    EXPECT_EQ(kv_score_model_eval(&none, two, 1, &score), 18);
    EXPECT_EQ(score, 0);
}

TEST(VerifierModelScore, CountMustMatchTheModel)
{
    const kv_score_model_input thirty[30] = {};
    const kv_verifier_model m30 = {nullptr, 0, model_of(thirty, 30, kv_score_model_b), nullptr};
    const kv_verifier_model no_fn = {nullptr, 0, {thirty, 16 * 30, 30, nullptr}, nullptr};
    uint16_t scores[30] = {};

    const struct {
        const char* what;
        const kv_verifier_model* model;
        uint8_t count;
        kv_status status;
        uint16_t score;
    } cases[] = {
        {"30 scores", &m30, 30, KV_OK, 4096},
        {"29 scores", &m30, 29, 17, 0},
        {"no function", &no_fn, 30, 18, 0},
        {"no model", nullptr, 30, 2, 0},
    };
    for (const auto& c : cases) {
        uint16_t score = 99;
        EXPECT_EQ(kv_verifier_model_score(nullptr, scores, c.count, c.model, &score), c.status) << c.what;
        EXPECT_EQ(score, c.score) << c.what;
    }
}

TEST(ModelEntryFind, ByKeyAndVariant)
{
    const kv_verifier_slot a{}, b{};
    const kv_verifier_model a0{&a, 0, {}, nullptr}, a1{&a, 1, {}, nullptr}, b0{&b, 0, {}, nullptr},
        a1_again{&a, 1, {}, nullptr};
    const kv_verifier_model* list[] = {&a0, &b0, &a1, &a1_again, nullptr};
    EXPECT_EQ(kv_model_entry_find(list, &a, 0), &a0);
    EXPECT_EQ(kv_model_entry_find(list, &a, 1), &a1);  // the first of two
    EXPECT_EQ(kv_model_entry_find(list, &b, 0), &b0);
    EXPECT_EQ(kv_model_entry_find(list, &b, 1), nullptr);
    EXPECT_EQ(kv_model_entry_find(nullptr, &a, 0), nullptr);
}

// ---------------------------------------------------------------------------
// Verification through a model, with a slot whose verify and score succeed or
// fail on demand and which counts what it hands out.
// ---------------------------------------------------------------------------

namespace {

struct FakeSlot {
    kv_status verify_status = KV_OK;
    kv_status score_status = KV_OK;
    uint8_t count = 2;
    bool give_transform = true;
    int verify_calls = 0;
    int score_calls = 0;
    uint32_t scored_count = 0;
};
FakeSlot g_slot;

kv_status fake_verify(kv_context*, kv_template*, kv_template*, uint16_t** scores, uint8_t* count,
                      kv_transform** transform)
{
    ++g_slot.verify_calls;
    // Scores and transform are handed out even on failure, as a careless
    // verifier might: the caller must not leak them.
    *scores = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * (g_slot.count + 1)));
    for (int i = 0; i < g_slot.count; ++i)
        (*scores)[i] = static_cast<uint16_t>(100 + i);
    *count = g_slot.count;
    if (transform && g_slot.give_transform)
        *transform = kv_transform_create(3, 4, 5);
    return g_slot.verify_status;
}

kv_status fake_score(kv_context* context, kv_template*, kv_template*, const uint16_t* scores, uint32_t count,
                     const kv_verifier_model* model, uint16_t* score)
{
    ++g_slot.score_calls;
    g_slot.scored_count = count;
    if (g_slot.score_status != KV_OK) {
        *score = 1234;
        return g_slot.score_status;
    }
    return kv_verifier_model_score(context, scores, static_cast<uint8_t>(count), model, score);
}

const kv_verifier_slot kFakeSlot = {fake_verify, fake_score, nullptr};

}  // namespace

TEST(VerifyThroughModel, ScoresFreedAndFailedTransformsReleased)
{
    // Two inputs: the first adds (100 - 90) x 800 = 8000, the second is off.
    const kv_score_model_input in[] = {{0, 1000, 90 * kQ16, kQ16, 800, 0}, {}};
    const kv_verifier_model model = {&kFakeSlot, 0, model_of(in, 2), nullptr};
    const kv_verifier_model no_fn = {&kFakeSlot, 0, {in, 32, 2, nullptr}, nullptr};

    const struct {
        const char* what;
        FakeSlot slot;
        const kv_verifier_model* model;
        kv_status status;
        uint16_t score;
        int score_calls;
    } cases[] = {
        {"success", {}, &model, KV_OK, 65535, 1},
        {"verify fails", {5, KV_OK, 2, true}, &model, 5, 0, 0},
        {"three scores for two inputs", {KV_OK, KV_OK, 3, true}, &model, 17, 0, 0},
        {"model without function", {}, &no_fn, 18, 0, 0},
        {"score fails", {KV_OK, 21, 2, true}, &model, 21, 0, 1},
    };
    for (const auto& c : cases) {
        g_slot = c.slot;
        uint16_t score = 77;
        kv_transform* transform = nullptr;
        EXPECT_EQ(kv_verify_through_model(nullptr, &kFakeSlot, c.model, nullptr, nullptr, &score, &transform),
                  c.status)
            << c.what;
        EXPECT_EQ(score, c.score) << c.what;
        EXPECT_EQ(g_slot.verify_calls, 1) << c.what;
        EXPECT_EQ(g_slot.score_calls, c.score_calls) << c.what;
        if (c.status == KV_OK) {
            ASSERT_NE(transform, nullptr) << c.what;
            EXPECT_EQ(transform->refcount, 1u);
            EXPECT_EQ(kv_transform_get_dx(transform), 3);
        } else {
            EXPECT_EQ(transform, nullptr) << c.what;
        }
        kv_transform_release(transform);
    }

    // Without a transform wanted the slot gets none to fill.
    g_slot = {};
    uint16_t score = 0;
    EXPECT_EQ(kv_verify_through_model(nullptr, &kFakeSlot, &model, nullptr, nullptr, &score, nullptr), KV_OK);
    EXPECT_EQ(score, 65535);
    EXPECT_EQ(g_slot.scored_count, 2u);
}

// Score operations of the verifier slots and the keypoint engine settings.
#include <gtest/gtest.h>

#include <vector>

#include "fplib/match/verifiers/verifier_fixtures.h"
#include "match/scoring/kv_score_model.h"
#include "match/verifiers/ehm/kv_ehm_verify.h"
#include "match/verifiers/keypoint/kv_cardo_verify.h"

namespace {

using namespace verifier_test;

// A model whose every input weighs alike, with room for 58 scores.
kv_score_model_input kInputs[58];
const kv_verifier_model* model_of(uint32_t inputs)
{
    // The array has 59 entries so that index 58 is valid. Being static, the returned pointers
    // outlive the call; each call rewrites every input, so all models share the same weights.
    static kv_verifier_model models[59];
    for (auto& in : kInputs)
        in = {0, 65535, 0, 65536, 1000, 0};
    kv_verifier_model& m = models[inputs];
    // The input count is also the index, so `model_of(n)` always returns the model for exactly n
    // inputs.
    m = {nullptr, 0, {kInputs, 16 * inputs, inputs, kv_score_model_linear}, nullptr};
    return &m;
}

TEST(VerifierScores, RequiredCounts)
{
    struct Case {
        const char* what;
        kv_slot_score_fn op;
        uint32_t count;
        bool uses_model;
    };
    const Case cases[] = {
        {"link", kv_cardo_link_score, 58, true},
        {"model1", kv_cardo_score_model1, 1, true},
        {"first", kv_score_first, 1, false},
        {"combine2", kv_cardo_score_combine2, 2, false},
        {"ehm model30", kv_ehm_score_model30, 30, true},
        {"record", kv_ehm_record_score, 17, true},
        {"combine3", kv_ehm_combine3, 3, false},
    };
    // 64 entries of 500 cover the largest count plus one (59).
    const std::vector<uint16_t> scores(64, 500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kv_verifier_model* m = model_of(c.count);
        // Both one too few and one too many must give 17 and reset the score from 77 to 0.
        for (uint32_t n : {c.count - 1, c.count + 1}) {
            uint16_t score = 77;
            EXPECT_EQ(c.op(nullptr, nullptr, nullptr, scores.data(), n, m, &score), 17) << n;
            EXPECT_EQ(score, 0);
        }
        uint16_t score = 77;
        EXPECT_EQ(c.op(nullptr, nullptr, nullptr, scores.data(), c.count, m, &score), 0);
        if (c.uses_model) {
            uint16_t expected = 0;
            // A model-based operation must give exactly what `kv_verifier_model_score` gives on
            // the same scores.
            EXPECT_EQ(kv_verifier_model_score(nullptr, scores.data(), uint8_t(c.count), m, &expected), 0);
            EXPECT_EQ(score, expected);
            // The model's own status passes through: no function gives 18.
            kv_verifier_model broken = *m;
            // A null evaluate makes the model itself fail with 18, and the operation must pass
            // that status through.
            broken.model.evaluate = nullptr;
            EXPECT_EQ(c.op(nullptr, nullptr, nullptr, scores.data(), c.count, &broken, &score), 18);
        }
    }
}

TEST(VerifierScores, Arithmetic)
{
    struct Case {
        const char* what;
        kv_slot_score_fn op;
        std::vector<uint16_t> scores;
        uint16_t expected;
    };
    // The combine2 expectations fit 4 * a + 3 * b clamped to 65535: 40 + 60 = 100, 65528 + 3 =
    // 65531, and 65532 + 3 reaches 65535 exactly.
    const Case cases[] = {
        {"combine2", kv_cardo_score_combine2, {10, 20}, 100},
        {"combine2 saturates", kv_cardo_score_combine2, {10000, 10000}, 65535},
        {"combine2 at the top", kv_cardo_score_combine2, {16383, 1}, 65535},
        {"combine2 just below", kv_cardo_score_combine2, {16382, 1}, 65531},
        {"combine3", kv_ehm_combine3, {10, 20, 30}, 170},
        {"first", kv_score_first, {1200}, 1200},
    };
    for (const Case& c : cases) {
        uint16_t score = 0;
        EXPECT_EQ(
            c.op(nullptr, nullptr, nullptr, c.scores.data(), uint32_t(c.scores.size()), nullptr, &score), 0)
            << c.what;
        EXPECT_EQ(score, c.expected) << c.what;
    }
}

TEST(VerifierScores, EhmModelSkipsPairsWithoutBothScores)
{
    std::vector<uint16_t> scores(30, 400);
    // With scores 0 and 9 both zero, the result is 0 without calling the model. Making score 9
    // non-zero forces a call to the null evaluate, which gives 18.
    scores[0] = scores[9] = 0;
    kv_verifier_model no_function = *model_of(30);
    no_function.model.evaluate = nullptr;
    uint16_t score = 77;
    EXPECT_EQ(kv_ehm_score_model30(nullptr, nullptr, nullptr, scores.data(), 30, &no_function, &score), 0);
    EXPECT_EQ(score, 0) << "the model is not consulted";
    scores[9] = 1;
    EXPECT_EQ(kv_ehm_score_model30(nullptr, nullptr, nullptr, scores.data(), 30, &no_function, &score), 18);
    // The record score likewise on its first score.
    std::vector<uint16_t> record(17, 400);
    // A zero first record score likewise gives 0 before the model is consulted.
    record[0] = 0;
    EXPECT_EQ(kv_ehm_record_score(nullptr, nullptr, nullptr, record.data(), 17, &no_function, &score), 0);
    EXPECT_EQ(score, 0);
}

TEST(CardoSettings, EachColumnReadsItsKeysAndDefaults)
{
    const char* keys[] = {
        "kv.cardo_light.verify.ignore_valley_keypoints",            // 0
        "kv.cardo.verify.alignment_based_inliers",                  // 1
        "kv.cardo.verify.descriptors",                              // 2
        "kv.cardo_light.verify.max_nbr_of_full_ransac_iterations",  // 3
        "kv.cardo_zero.verify.max_nbr_of_full_ransac_iterations",   // 4
        "kv.cardo_light.verify.descriptor_bits",                    // 5
        "kv.cardo_zero.verify.descriptor_bits",                     // 6
        "kv.cardo.verify.use_reduced_inliers_scores",               // 7
        "kv.cardo.verify.invert_invariant",                         // 8
        "kv.cardo.verify.forced_max_inlier_distance",               // 9
        "kv.cardo.verify.max_angle_spread_difference",              // 10
    };
    // Per row of kv_ransac_settings: the default and the key read (-1: fixed).
    struct Column {
        // Each of the eleven entries matches one row of `fields` below, in the same order.
        kv_cardo_column column;
        int32_t defaults[11];
        // The key index for each row, or -1 where the column uses its default and reads no key.
        int key[11];
    };
    const Column columns[] = {
        {KV_CARDO_COLUMN_LINK,
         {0, 1, 0, 200, 2, 0, 0, 0, 0, 0, 256},
         {-1, 1, -1, -1, 2, -1, 7, 8, -1, -1, -1}},
        {KV_CARDO_COLUMN_LIGHT, {0, 0, 0, 25, 2, 64, 0, 0, 0, 0, 256}, {0, 1, -1, 3, 2, 5, 7, 8, 9, -1, 10}},
        {KV_CARDO_COLUMN_ZERO, {1, 0, 75, 25, 2, 64, 0, 0, 0, 1, 256}, {-1, 1, -1, 4, 2, 6, 7, 8, 9, -1, 10}},
    };
    auto fields = [](const kv_ransac_settings& s) {
        return std::vector<int32_t>{s.ignore_valley, s.alignment_inliers, s.keypoint_limit,
                                    s.iterations,    s.descriptor_mask,   s.descriptor_bits,
                                    s.reduced_score, s.invert_invariant,  s.forced_distance,
                                    s.weighted,      s.angle_spread};
    };
    const ContextPtr empty = context_with({});
    // Every key is set to 1000 plus its index, so the read value shows which key fed each row. For
    // example, light iterations read key 3 and give 1003, zero reads key 4 and gives 1004, and the
    // link keeps its fixed 200.
    const ContextPtr all = context_with({});
    for (int i = 0; i < 11; ++i)
        kv_params_set_int(all.get(), keys[i], 1000 + i);
    for (const Column& col : columns) {
        SCOPED_TRACE(col.column);
        kv_ransac_settings s{};
        // An empty context must yield exactly the defaults, row by row.
        kv_cardo_settings_read(empty.get(), col.column, &s);
        EXPECT_EQ(fields(s), std::vector<int32_t>(col.defaults, col.defaults + 11));
        kv_cardo_settings_read(all.get(), col.column, &s);
        std::vector<int32_t> expected(col.defaults, col.defaults + 11);
        // Rows marked -1 keep their default even when every key is set.
        for (int row = 0; row < 11; ++row)
            if (col.key[row] >= 0)
                expected[size_t(row)] = 1000 + col.key[row];
        EXPECT_EQ(fields(s), expected);
    }
}

}  // namespace

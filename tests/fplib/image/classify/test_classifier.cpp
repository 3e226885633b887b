// The finger-image classifier object: refusals, caching, decisions, the
// fixed-point network, the module error code and the model blob reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/kv_image.h"
#include "fplib/image/filter_test_util.h"
#include "image/classify/kv_classifier.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A tiny network 720 -> 2 -> 1 whose weights are all 0 except those the test
// sets: the score then follows from the output bias alone.
struct TinyNet {
    // Layer widths 720, 2 and 1. The weights hold 720 * 2 for the hidden layer and 2 * 1 for the
    // output, so weights[720 * 2] is the output weight from hidden unit 0; the three biases end
    // with the output's, biases[2].
    std::vector<int32_t> sizes{720, 2, 1};
    std::vector<int32_t> weights = std::vector<int32_t>(720 * 2 + 2 * 1, 0);
    std::vector<int32_t> biases = std::vector<int32_t>(3, 0);
    // Per-input bounds of 0 and 1 << 20; the network test feeds 1 << 20 as an input's maximum.
    std::vector<int32_t> lo = std::vector<int32_t>(720, 0);
    std::vector<int32_t> hi = std::vector<int32_t>(720, 1 << 20);
    // Seven level thresholds; the last, -1, is read back as 65535 by
    // kv_classifier_level_threshold.
    std::vector<int32_t> thresholds{0, 400, 500, 501, 700, 900, -1};
    kv_classifier_network net{};
    kv_classifier_model model{};
    // Its address only gives the model non-null model_data; a model whose model_data is null is
    // refused.
    int data = 1;

    TinyNet()
    {
        // net and model hold pointers into this object's vectors, so later writes such as
        // output_bias or t.weights[...] reach the network without rebuilding it. The six sizes
        // give 16 to 200 rows and columns, any vertical resolution and a horizontal resolution of
        // 500.
        net = {sizes.data(), 3, {0, 0}, weights.data(), biases.data(), lo.data(), hi.data()};
        model = {&data, &net, thresholds.data(), 16, 200, KV_CLASSIFIER_ANY_RESOLUTION, 16, 200, 500};
    }
    void output_bias(int32_t b) { biases[2] = b; }
};

// Straight stripes with a 9-pixel period across the unit direction (0.8, 0.6), greys from 30 to
// 210 around 120.
Bytes ridges(uint32_t rows, uint32_t cols)
{
    Bytes b(size_t(rows) * cols);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x)
            b[size_t(y) * cols + x] = uint8_t(
                std::lround(120 + 90 * std::sin(2 * M_PI * (0.8 * x + 0.6 * y) / 9)));
    return b;
}

struct ImageRef {
    kv_image* image;
    ImageRef(uint16_t rows, uint16_t cols, uint16_t dpi)
    {
        const Bytes px = ridges(rows, cols);
        image = kv_image_create(rows, cols, dpi, dpi, px.data(), 29);
    }
    ~ImageRef() { kv_image_release(image); }
};

struct ClassifierRef {
    kv_classifier* c;
    explicit ClassifierRef(const kv_classifier_model* m) : c(kv_classifier_create(nullptr, m)) {}
    ~ClassifierRef() { kv_classifier_release(c); }
};

// Each case builds a fresh network and image, since an image keeps its first score. With every
// weight 0 the score follows only from the output bias, and results outside 0 to 1000 are limited
// to those ends.
TEST(Classifier, ScoresFollowTheNetworkAndAreLimited)
{
    struct {
        int32_t bias;
        uint16_t score;
    } cases[] = {
        {0, 500},         // f0 = 1024: (1024 * 900 >> 11) + 50
        {2048, 758},      // a = 2048: f0 = 1613
        {1000000, 1000},  // f0 near 2202: raw 1016, limited
        {-1000000, 0},    // f0 near -154: raw -17, limited
    };
    for (const auto& c : cases) {
        TinyNet t;
        t.output_bias(c.bias);
        ClassifierRef cl(&t.model);
        ImageRef img(48, 40, 500);
        uint16_t score = 1;
        ASSERT_EQ(kv_classifier_get_score(cl.c, img.image, &score), KV_OK) << c.bias;
        EXPECT_EQ(score, c.score) << c.bias;
        // The score is also stored in the image and read back as int16.
        EXPECT_EQ(kv_image_get_classifier_score(img.image), int16_t(c.score));
    }
}

TEST(Classifier, FeaturesReachTheNetwork)
{
    // Hidden unit 0 sees the grey histogram's bins: its activation moves the
    // score away from 500 only when there is a region with those greys.
    TinyNet t;
    for (int i = 0; i < 128; ++i)
        t.weights[size_t(i)] = 4096;
    t.weights[720 * 2] = 2048;  // output from hidden unit 0
    ClassifierRef cl(&t.model);
    ImageRef img(64, 64, 500);
    uint16_t score = 0;
    ASSERT_EQ(kv_classifier_get_score(cl.c, img.image, &score), KV_OK);
    EXPECT_GT(score, 500);
}

TEST(Classifier, RefusesWhatTheModelDoesNotAccept)
{
    TinyNet t;
    ClassifierRef cl(&t.model);
    uint16_t score = 7;
    ImageRef img(48, 40, 254);
    // A null classifier, image or score pointer is refused and the score keeps its 7.
    EXPECT_EQ(kv_classifier_get_score(nullptr, img.image, &score), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(score, 7);
    EXPECT_EQ(kv_classifier_get_score(cl.c, nullptr, &score), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_classifier_get_score(cl.c, img.image, nullptr), KV_ERR_BAD_ARGUMENT);

    // One resolution of 65535 accepts any; 500 and 500 refuse 254 dpi.
    EXPECT_EQ(kv_classifier_get_score(cl.c, img.image, &score), KV_OK);
    TinyNet strict;
    strict.model.vertical_resolution = 500;
    ClassifierRef sc(&strict.model);
    ImageRef fresh(48, 40, 254);
    // Status 18 for a resolution the model refuses: the score is set to KV_CLASSIFIER_NO_SCORE,
    // and that value is stored in the image as well.
    EXPECT_EQ(kv_classifier_get_score(sc.c, fresh.image, &score), 18);
    EXPECT_EQ(score, KV_CLASSIFIER_NO_SCORE);
    EXPECT_EQ(kv_image_get_classifier_score(fresh.image), int16_t(KV_CLASSIFIER_NO_SCORE));

    struct {
        uint16_t rows, cols;
    } sizes[] = {{15, 40}, {201, 40}, {48, 15}, {48, 201}};
    for (const auto& s : sizes) {
        ImageRef odd(s.rows, s.cols, 500);
        score = 7;
        EXPECT_EQ(kv_classifier_get_score(cl.c, odd.image, &score), 18) << s.rows << "x" << s.cols;
        EXPECT_EQ(score, KV_CLASSIFIER_NO_SCORE);
    }

    // The fresh image already holds NO_SCORE from the strict refusal, yet a model without data and
    // one whose input layer is 719 instead of 720 still answer KV_ERR_WRONG_TYPE.
    TinyNet no_data;
    no_data.model.model_data = nullptr;
    ClassifierRef nd(&no_data.model);
    EXPECT_EQ(kv_classifier_get_score(nd.c, fresh.image, &score), KV_ERR_WRONG_TYPE);
    TinyNet bad_net;
    bad_net.sizes[0] = 719;
    ClassifierRef bn(&bad_net.model);
    EXPECT_EQ(kv_classifier_get_score(bn.c, fresh.image, &score), KV_ERR_WRONG_TYPE);
    // A null model creates no classifier.
    EXPECT_EQ(kv_classifier_create(nullptr, nullptr), nullptr);
}

// After the first score the image keeps it: raising the output bias to 1000000, which scores 1000
// on a fresh image, leaves the second answer at 500.
TEST(Classifier, CachesTheScoreInTheImage)
{
    TinyNet t;
    ClassifierRef cl(&t.model);
    ImageRef img(48, 40, 500);
    uint16_t score = 0;
    ASSERT_EQ(kv_classifier_get_score(cl.c, img.image, &score), KV_OK);
    EXPECT_EQ(score, 500);
    t.output_bias(1000000);  // a changed network is not asked again
    ASSERT_EQ(kv_classifier_get_score(cl.c, img.image, &score), KV_OK);
    EXPECT_EQ(score, 500);
}

TEST(Classifier, DecisionsByLevel)
{
    TinyNet t;  // score 500; thresholds 0, 400, 500, 501, 700, 900, 65535 (-1)
    ClassifierRef cl(&t.model);
    ImageRef img(48, 40, 500);
    // Decision 1 where the score 500 reaches the threshold (0, 400 and 500), 0 for 501, 700 and
    // 900, and 1 again for the 65535 of level 6.
    const int32_t expected[7] = {1, 1, 1, 0, 0, 0, 1};
    for (uint32_t level = 0; level < 7; ++level) {
        int32_t decision = 9;
        ASSERT_EQ(kv_classifier_check(cl.c, img.image, level, &decision), KV_OK);
        EXPECT_EQ(decision, expected[level]) << level;
    }
    EXPECT_EQ(kv_classifier_level_threshold(cl.c, 6), 65535);
    EXPECT_EQ(kv_classifier_level_threshold(cl.c, 3), 501);
    // Levels past 6 and a null classifier read -1.
    EXPECT_EQ(kv_classifier_level_threshold(cl.c, 7), -1);
    EXPECT_EQ(kv_classifier_level_threshold(nullptr, 0), -1);

    // Level 7 is refused before anything is touched.
    ImageRef fresh(48, 40, 500);
    int32_t decision = 9;
    EXPECT_EQ(kv_classifier_check(cl.c, fresh.image, 7, &decision), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(decision, 9);
    EXPECT_EQ(kv_image_get_classifier_score(fresh.image), int16_t(KV_CLASSIFIER_NO_SCORE));
    EXPECT_EQ(kv_classifier_check(cl.c, fresh.image, 0, nullptr), KV_ERR_BAD_ARGUMENT);
    // A null classifier is refused too, but it sets the decision to 0, as the next check shows.
    EXPECT_EQ(kv_classifier_check(nullptr, fresh.image, 0, &decision), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(decision, 0);
}

// A failed allocation inside kv_classifier_score sets the module error to 3, which
// kv_classifier_status_of maps to KV_ERR_NO_MEMORY, and leaves the output alone; the next
// kv_classifier_get_score succeeds and the error reads 0 again.
TEST(Classifier, OneOutOfMemoryDoesNotFailLaterScores)
{
    TinyNet t;
    const std::vector<int32_t> features(720, 0);
    const kv_classifier_samples samples{720, 1, features.data()};
    int32_t out = -1;
    filter_test::fail_allocation(1);
    kv_classifier_score(&samples, &t.net, &out, filter_test::failing_alloc);
    EXPECT_EQ(kv_classifier_get_error(), 3);
    EXPECT_EQ(out, -1);
    EXPECT_EQ(kv_classifier_status_of(kv_classifier_get_error()), KV_ERR_NO_MEMORY);

    ClassifierRef cl(&t.model);
    ImageRef img(48, 40, 500);
    uint16_t score = 0;
    EXPECT_EQ(kv_classifier_get_score(cl.c, img.image, &score), KV_OK);
    EXPECT_EQ(score, 500);
    EXPECT_EQ(kv_classifier_get_error(), 0);
}

// -1 maps to 17, as do codes 1, 4, 15, 23 and 28.
TEST(Classifier, ModuleCodesAsStatus)
{
    struct {
        int32_t code;
        kv_status status;
    } table[] = {{0, 0},   {1, 17},  {2, 1},   {3, 9},  {4, 17}, {8, 1},   {15, 17},
                 {16, 18}, {22, 18}, {23, 17}, {26, 1}, {27, 2}, {28, 17}, {-1, 17}};
    for (const auto& c : table)
        EXPECT_EQ(kv_classifier_status_of(c.code), c.status) << c.code;
}

TEST(ClassifierNetwork, ScoresSeveralSamplesAndRefusesMismatches)
{
    TinyNet t;
    t.weights[0] = 2048;        // hidden 0 from input 0
    t.weights[720 * 2] = 4096;  // output from hidden 0
    std::vector<int32_t> features(2 * 720, 0);
    features[720] = 1 << 20;  // second sample: input 0 at its maximum (1.0)
    const kv_classifier_samples samples{720, 2, features.data()};
    int32_t scores[2] = {-1, -1};
    // Clears the module error first, so the 0 read back shows this call succeeded.
    kv_classifier_set_error(0);
    kv_classifier_score(&samples, &t.net, scores);
    EXPECT_EQ(kv_classifier_get_error(), 0);
    // Sample 0: hidden 0 at 1024, output a = 2048, f0 = 1613. Sample 1: input
    // 2048 (its maximum is not wrapped), hidden 0 at 1613, output a = 3226,
    // f0 = 1744.
    EXPECT_EQ(scores[0], 758);
    EXPECT_EQ(scores[1], 816);

    // A sample width of 719 against an input layer of 720 sets error 2 and writes no score.
    const kv_classifier_samples wrong{719, 1, features.data()};
    scores[0] = -1;
    kv_classifier_score(&wrong, &t.net, scores);
    EXPECT_EQ(kv_classifier_get_error(), 2);
    EXPECT_EQ(scores[0], -1);

    // Equal input bounds scale that input to 0.
    t.lo[0] = t.hi[0] = 5;
    // With lo equal to hi the input scales to 0, so even work[0] = 1 << 30 gives the score of a
    // zero input, 758 as for sample 0.
    std::vector<int32_t> work(723);
    work[0] = 1 << 30;
    EXPECT_EQ(kv_classifier_mlp(work.data(), &t.net), 758);
}

// ---------------------------------------------------------------------------
// Model blob
// ---------------------------------------------------------------------------

void put16(Bytes& b, uint16_t v)
{
    // Low byte first: the blob is little-endian.
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, int32_t v)
{
    // Little-endian through uint32_t, so negative values such as the -1 threshold keep their bit
    // pattern.
    for (int k = 0; k < 4; ++k)
        b.push_back(uint8_t(uint32_t(v) >> (8 * k)));
}

// The magic KVCM, six 16-bit size and resolution fields, seven 32-bit thresholds, the layer count,
// then sizes, weights, biases, lo and hi. So 4 + 6 * 2 = 16 bytes reach the thresholds, 16 + 7 * 4
// = 44 the layer count, 48 the input width and 52 the hidden width.
Bytes blob_of(const TinyNet& t)
{
    Bytes b{'K', 'V', 'C', 'M'};
    for (uint16_t v : {t.model.min_rows, t.model.max_rows, t.model.vertical_resolution, t.model.min_cols,
                       t.model.max_cols, t.model.horizontal_resolution})
        put16(b, v);
    for (int32_t v : t.thresholds)
        put32(b, v);
    put32(b, int32_t(t.sizes.size()));
    for (const auto* a : {&t.sizes, &t.weights, &t.biases, &t.lo, &t.hi})
        for (int32_t v : *a)
            put32(b, v);
    return b;
}

// A blob of the network with output bias 2048 must read back to a model that scores 758, as the
// in-memory network does.
TEST(ClassifierModel, ReadsABlobThatScoresLikeTheModel)
{
    TinyNet t;
    t.output_bias(2048);
    const Bytes blob = blob_of(t);
    kv_classifier_model* model = nullptr;
    ASSERT_EQ(kv_classifier_model_read(blob.data(), blob.size(), &model), KV_OK);
    EXPECT_EQ(model->min_rows, 16);
    EXPECT_EQ(model->horizontal_resolution, 500);
    EXPECT_EQ(model->network->biases[2], 2048);
    EXPECT_EQ(model->thresholds[3], 501);
    ClassifierRef cl(model);
    ImageRef img(48, 40, 500);
    uint16_t score = 0;
    EXPECT_EQ(kv_classifier_get_score(cl.c, img.image, &score), KV_OK);
    EXPECT_EQ(score, 758);
    kv_classifier_model_free(model);
}

TEST(ClassifierModel, RefusesMalformedBlobs)
{
    TinyNet t;
    const Bytes good = blob_of(t);
    // model starts as a non-null pointer, so each refusal is seen to clear it.
    kv_classifier_model* model = reinterpret_cast<kv_classifier_model*>(&t);
    // Every truncation, and one byte too many.
    for (size_t n = 0; n < good.size(); n += (n < 80 ? 1 : 97)) {
        EXPECT_EQ(kv_classifier_model_read(good.data(), n, &model), KV_ERR_MALFORMED) << n;
        EXPECT_EQ(model, nullptr);
    }
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_EQ(kv_classifier_model_read(longer.data(), longer.size(), &model), KV_ERR_MALFORMED);

    struct {
        const char* name;
        size_t at;
        int32_t value;
    } fields[] = {
        {"magic", 0, 0x4d43564c},
        {"one layer", 44, 1},
        {"nine layers", 44, 9},
        {"huge layer count", 44, INT32_MIN},
        {"input layer of 719", 48, 719},
        {"empty hidden layer", 52, 0},
        {"hidden layer of 1025", 52, 1025},
        {"negative hidden layer", 52, -2},
    };
    // Each case overwrites one 32-bit field in place, at the offsets from blob_of: the magic at 0,
    // the layer count at 44, the input width at 48 and the hidden width at 52.
    for (const auto& f : fields) {
        Bytes bad = good;
        for (int k = 0; k < 4; ++k)
            bad[f.at + size_t(k)] = uint8_t(uint32_t(f.value) >> (8 * k));
        EXPECT_EQ(kv_classifier_model_read(bad.data(), bad.size(), &model), KV_ERR_MALFORMED) << f.name;
    }
    // A null blob or a null model pointer is a bad argument, not a malformed blob.
    EXPECT_EQ(kv_classifier_model_read(nullptr, 10, &model), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_classifier_model_read(good.data(), good.size(), nullptr), KV_ERR_BAD_ARGUMENT);
}

}  // namespace

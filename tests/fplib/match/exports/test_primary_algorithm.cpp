// The primary algorithm on its own, without the export layer: an image
// verifies against the template built from it at level 14, and a template of
// another ridge pattern is refused.
#include <gtest/gtest.h>

#include <vector>

#include "core/kv_image.h"
#include "core/kv_template.h"
#include "match/algorithm/chain/kv_verification.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/catalogue/kv_catalogue.h"
#include "match/zelfp_mirrel.h"
#include "support/synthetic_finger.h"

namespace {

// Checks the primary algorithm directly: synthetic impressions are converted to 8-bit pixels and
// wrapped as images, templates are built from them, and verification at level 14 decides whether a
// probe matches a template. Image and Decide serve both tests; each test creates its own
// algorithm, builds both templates before any verification, and releases templates and images
// before the algorithm. The full verification form is checked for what it hands out when it
// refuses, when it accepts but cannot score, and when its score output is null.
constexpr uint16_t kSide = synthetic::kSide;

// Renders the finger unshifted and unturned from the given seed, so the same finger and seed give
// the same pixels; a failed conversion is recorded, but the image is still created from the
// buffer.
kv_image* Image(int finger_id, uint32_t seed)
{
    std::vector<unsigned short> frame = synthetic::Impression(synthetic::MakeFinger(finger_id), 0, 0, 0,
                                                              seed);
    std::vector<unsigned char> pixels(frame.size());
    EXPECT_EQ(convertto8bit(frame.data(), kSide, kSide, pixels.data()), 0);
    return kv_image_create(kSide, kSide, 254, 254, pixels.data(), 29);
}

uint32_t Decide(kv_algorithm* algorithm, kv_template* reference, kv_image* probe)
{
    // Starts at 7, so a refusal is seen only if the call writes 0.
    uint32_t decision = 7;
    kv_template* templates[1] = {reference};
    const kv_status status = kv_algorithm_verify_templates(algorithm, templates, 1, probe, 14, &decision,
                                                           nullptr, nullptr, nullptr, nullptr);
    // A non-OK status passes only alongside a refusal (0); a failing status with a nonzero
    // decision is reported.
    EXPECT_TRUE(status == KV_OK || decision == 0) << status;
    return decision;
}

}  // namespace

TEST(PrimaryAlgorithm, AcceptsItsOwnImageAtLevel14AndRefusesAnotherRidgePattern)
{
    kv_algorithm* algorithm = kv_algorithm_create_cardo_254dpi(nullptr);
    ASSERT_NE(algorithm, nullptr);
    kv_image* a = Image(1, 11);
    kv_image* b = Image(2, 12);
    ASSERT_TRUE(a && b);
    kv_template* ta = nullptr;
    kv_template* tb = nullptr;
    ASSERT_EQ(kv_algorithm_build_template(algorithm, a, nullptr, &ta), KV_OK);
    ASSERT_EQ(kv_algorithm_build_template(algorithm, b, nullptr, &tb), KV_OK);
    // Its own template must accept the image (nonzero); finger 2's template must refuse it.
    EXPECT_NE(Decide(algorithm, ta, a), 0u);
    EXPECT_EQ(Decide(algorithm, tb, a), 0u);
    kv_template_release(ta);
    kv_template_release(tb);
    kv_image_release(a);
    kv_image_release(b);
    kv_algorithm_release(algorithm);
}

TEST(PrimaryAlgorithm, FullVerificationScoresOnlyAnAcceptedImage)
{
    kv_algorithm* algorithm = kv_algorithm_create_cardo_254dpi(nullptr);
    ASSERT_NE(algorithm, nullptr);
    kv_image* a = Image(1, 11);
    kv_image* b = Image(2, 12);
    kv_template* ta = nullptr;
    kv_template* tb = nullptr;
    ASSERT_EQ(kv_algorithm_build_template(algorithm, a, nullptr, &ta), KV_OK);
    ASSERT_EQ(kv_algorithm_build_template(algorithm, b, nullptr, &tb), KV_OK);
    // decision and score start at values the checks below rule out, so passing checks show the
    // call wrote them.
    uint32_t decision = 7, index = 7, sub = 7;
    uint16_t score = 0;
    kv_template* others[1] = {tb};
    // Refused: no classifier is asked and the score stays 65535.
    EXPECT_EQ(kv_algorithm_verify_templates_full(algorithm, others, 1, a, 14, nullptr, &decision, nullptr,
                                                 &index, &sub, nullptr, &score),
              KV_OK);
    EXPECT_EQ(decision, 0u);
    EXPECT_EQ(score, 65535);
    // Accepted, but the classifier cannot score: its status, nothing handed out.
    kv_template* own[1] = {ta};
    decision = 7;
    // Starts null; the check after the call shows that a failing status hands out no transform.
    kv_transform* transform = nullptr;
    EXPECT_EQ(kv_algorithm_verify_templates_full(algorithm, own, 1, a, 14, nullptr, &decision, &transform,
                                                 &index, &sub, nullptr, &score),
              KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(decision, 0u);
    EXPECT_EQ(transform, nullptr);
    EXPECT_EQ(score, 65535);
    // The score output is required.
    EXPECT_EQ(kv_algorithm_verify_templates_full(algorithm, own, 1, a, 14, nullptr, &decision, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr),
              KV_ERR_BAD_ARGUMENT);
    kv_template_release(ta);
    kv_template_release(tb);
    kv_image_release(a);
    kv_image_release(b);
    kv_algorithm_release(algorithm);
}

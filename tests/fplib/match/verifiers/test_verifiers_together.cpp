// The main keypoint link, the multiscore verify and the hybrids with their
// real verifiers, on container templates that carry every part they read:
// keypoints, card minutiae with a cell grid and image information, and an
// 'M' cell grid. The probe is the reference shifted by a few pixels.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/kv_container.h"
#include "fplib/extract/cellgrid/cell_grids.h"
#include "fplib/match/keypoint/ransac_test_util.h"
#include "fplib/match/verifiers/verifier_fixtures.h"
#include "match/verifiers/ehm/kv_ehm_verify.h"
#include "match/verifiers/hybrid/kv_hybrid_verify.h"
#include "match/verifiers/keypoint/kv_cardo_verify.h"

namespace {

using namespace verifier_test;

// Builds one container template from three parts: keypoints, a composite card template, and an
// extra cell-grid entry. Each part is moved right by `shift` pixels, so container(0) and
// container(4) form a reference and a probe of the same finger.
TemplatePtr container(int shift)
{
    // Keypoints of three classes on a 100 x 100 frame.
    std::vector<ransac_test::point> pts;
    // There are 60 keypoints. x runs over 10..84 plus shift and y over 10..89. The class is 1, 2
    // or 3 for each block of 20, and the last byte is i * 11 wrapped to a byte. For example, i = 1
    // gives (47 + shift, 63, class 1, 11).
    for (int i = 0; i < 60; ++i)
        pts.push_back(
            {10 + (i * 37) % 75 + shift, 10 + (i * 53) % 80, uint8_t(1 + i / 20), 0, uint8_t(i * 11)});
    const auto set = ransac_test::make_set(2, pts, ransac_test::seeds(pts.size()), 100, 100);
    const Bytes keypoints = ransac_test::body_of(set.get());

    const auto minutiae = compact_test::scatter(1, 40, 100, 20, 100, 100);
    CardSpec card_layout;
    // The minutiae set is the same for every shift; only the rotate_shift argument that takes
    // `shift` differs. The card grid on the next line does not depend on shift at all.
    card_layout.minutiae = compact_test::rotate_shift(minutiae, 0, shift, 0);
    card_layout.grid = ehm_test::smooth_grid(12, 12, 0, 0);
    const Bytes card = card_bytes(card_layout);

    // The texture moves by shift / 4 whole columns under integer division. Shift 4 moves it one
    // column; any shift below 4 leaves it where it is.
    const auto grid = cell_test::make_grid(
        25, 25, [shift](int r, int c) { return cell_test::textured(r, c - shift / 4); });
    const Bytes m = cell_test::encode(grid.get());

    const TemplatePtr kp(
        kv_template_create(KV_TEMPLATE_KEYPOINTS, keypoints.data(), uint32_t(keypoints.size())));
    const TemplatePtr cd(kv_template_create(KV_TEMPLATE_COMPOSITE, card.data(), uint32_t(card.size())));
    // kp, cd and both are owned handles released at return. The test's non-null asserts cover
    // failure anywhere in this chain.
    const TemplatePtr both(kv_template_combine(kp.get(), cd.get()));
    return TemplatePtr(
        kv_container_put_entry(both.get(), KV_TEMPLATE_CELL_GRID, m.data(), uint32_t(m.size())));
}

TEST(VerifiersTogether, EveryVerifyRunsOnARealPair)
{
    const TemplatePtr reference = container(0);
    // The probe is the reference moved 4 pixels right, with its cell grid moved one column.
    const TemplatePtr probe = container(4);
    ASSERT_NE(reference, nullptr);
    ASSERT_NE(probe, nullptr);
    const ContextPtr c = context_with({{"kv.algorithm.sensor_size", 9},
                                       {"kv.ehm.spectral_fullsearch", 1},
                                       {"kv.cardo.extract.preferred_dpi", 500}});
    // The expected score count of each verify on this pair.
    struct Case {
        const char* what;
        kv_slot_verify_fn verify;
        uint8_t count;
    };
    const Case cases[] = {
        {"main link", kv_cardo_link_verify, 58},
        {"multiscore", kv_cardo_verify_multiscore, 58},
        {"ehm then minutiae", kv_hybrid_verify_ehm_minutiae, 57},
        {"keypoints then minutiae", kv_hybrid_verify_cardo_minutiae, 2},
        {"keypoints", kv_cardo_verify, 1},
        {"light", kv_cardo_light_verify, 1},
        {"pair", kv_cardo_verify_two_scores, 2},
        {"ehm", kv_ehm_verify, 30},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        uint16_t* scores = nullptr;
        uint8_t count = 0;
        // The transform is seeded with angle 64 so the test can tell whether the verify replaced
        // it.
        kv_transform* t = kv_transform_create(50, 50, 64);
        ASSERT_EQ(k.verify(c.get(), reference.get(), probe.get(), &scores, &count, &t), 0);
        // The scores are malloc'd and released with free by the handle.
        const ScoresPtr owned(scores);
        EXPECT_EQ(count, k.count);
        // The pair verify is left out of the transform check.
        if (k.verify != kv_cardo_verify_two_scores) {
            ASSERT_NE(t, nullptr);
            EXPECT_NE(kv_transform_get_angle(t), 64) << "the caller's transform is not what comes back";
        }
        kv_transform_release(t);
    }
    // The main link's keypoint score matches the keypoint verify alone.
    uint16_t *link = nullptr, *alone = nullptr;
    uint8_t n = 0;
    // A null transform slot must also be accepted.
    ASSERT_EQ(kv_cardo_link_verify(c.get(), reference.get(), probe.get(), &link, &n, nullptr), 0);
    ASSERT_EQ(kv_cardo_verify(c.get(), reference.get(), probe.get(), &alone, &n, nullptr), 0);
    // The link returns 58 scores, and its last one must equal the single keypoint score. Both
    // vectors come from malloc and are freed below.
    EXPECT_EQ(link[57], alone[0]);
    EXPECT_GT(alone[0], 0);
    std::free(link);
    std::free(alone);
}

}  // namespace

// The ehm verifier: the shared body of its three verify operations, the
// quality table, and the record-only comparisons.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/kv_fixed.h"
#include "core/kv_template.h"
#include "fplib/match/verifiers/verifier_fixtures.h"
#include "match/compact/kv_compact.h"
#include "match/ehm/kv_ehm_match.h"
#include "match/ehm/kv_ehm_record.h"
#include "match/verifiers/ehm/kv_ehm_verify.h"

namespace {

using namespace verifier_test;
using compact_test::rotate_shift;
using compact_test::scatter;

// One fixed minutiae set is shared by every test, so scores and alignments repeat from run to run;
// the probes below are made from it with rotate_shift or by taking its first entries.
const std::vector<CardMinutia> kFinger = scatter(1, 40, 100, 20, 100, 100);
// A single grid goes with every card template here, so the grid alone never explains a score
// difference between cases.
const ehm_test::Grid kGrid = ehm_test::smooth_grid(12, 12);

// What run gathers from one call. The fields not set by run itself (has_transform, dx, dy, angle)
// are filled by take_transform; pointer_cleared stays true on success, because only a failing call
// is checked for emptying the caller's transform slot.
struct Outcome {
    kv_status status = -1;
    std::vector<uint16_t> scores;
    uint8_t count = 0;
    bool has_transform = false;
    int32_t dx = 0, dy = 0, angle = 0;
    bool pointer_cleared = true;
};

using Op = kv_status (*)(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*, kv_transform**);

// Runs the operation; `seed` is handed in when with_pointer is set.
Outcome run(Op op, kv_context* context, kv_template* reference, kv_template* probe, bool with_pointer = true,
            kv_transform* seed = nullptr)
{
    Outcome o;
    // Both outputs start as nonzero markers, so the test can tell whether the operation wrote
    // them; a failing call must leave scores null, which is checked below before anything else
    // reads it.
    uint16_t* scores = reinterpret_cast<uint16_t*>(1);
    uint8_t count = 99;
    kv_transform* t = seed;
    // With with_pointer false the operation gets a null transform slot, and the seed stays in t
    // for take_transform to handle.
    o.status = op(context, reference, probe, &scores, &count, with_pointer ? &t : nullptr);
    o.count = count;
    // Scores are copied only on success; on failure count may hold anything, so none are read.
    if (scores)
        o.scores.assign(scores, scores + (o.status == 0 ? count : 0));
    std::free(scores);
    if (o.status != 0) {
        // A refusal must also empty the caller's slot, so a transform handed in is not left
        // behind.
        o.pointer_cleared = t == nullptr;
        EXPECT_EQ(scores, nullptr);
    }
    // Runs on every path, so a seeded transform that was never consumed is still handed over here.
    take_transform(t, &o);
    return o;
}

// Worked rows: 25 × √2 = 35.36 gives 35, 25 × √60 = 193.6 gives 194, and 25 × √61 = 195.3 gives
// 195, so both rounding directions are covered next to each other.
TEST(EhmVerify, QualityTable)
{
    // Nearest integer to 25 sqrt(i).
    const struct {
        int i;
        int q;
    } cases[] = {{0, 0},    {1, 25},   {2, 35},   {3, 43},   {10, 79},
                 {50, 177}, {60, 194}, {61, 195}, {99, 249}, {100, 250}};
    for (const auto& c : cases)
        EXPECT_EQ(kv_ehm_quality_root[c.i], c.q) << c.i;
}

TEST(EhmVerify, RefusalsConsumeTheCallersTransform)
{
    const TemplatePtr a = card_template(kFinger, kGrid);
    // An empty configuration leaves the sensor size at 0, the refused case below.
    const ContextPtr no_size = context_with({});
    const ContextPtr sized = context_with({{"kv.algorithm.sensor_size", 5}});

    // Sensor size 0, with a transform that must be released.
    Outcome o = run(kv_ehm_verify_fullsearch, no_size.get(), a.get(), a.get(), true,
                    kv_transform_create(3, 4, 5));
    // Status 2 is the refusal for missing input or settings; the forced case below gives the same
    // value.
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(o.pointer_cleared);
    EXPECT_FALSE(o.has_transform);
    // The forced operation needs a transform pointer.
    EXPECT_EQ(run(kv_ehm_verify_forced, sized.get(), a.get(), a.get(), false).status, 2);
    // A template without card minutiae.
    const TemplatePtr keypoints(kv_template_create(KV_TEMPLATE_KEYPOINTS, "\0\6", 2));
    // Only the template's type differs from a good call here, so the nonzero status comes from the
    // missing card minutiae. A fresh transform is seeded to show that it is consumed on this path
    // too.
    o = run(kv_ehm_verify_forced, sized.get(), keypoints.get(), a.get(), true, kv_transform_create(1, 1, 1));
    EXPECT_NE(o.status, 0);
    EXPECT_TRUE(o.pointer_cleared);
}

// The record matcher's raw score of the same pair, as the verifier asks for it.
uint16_t matcher_score(const ehm_test::Grid& reference, const ehm_test::Grid& probe, uint32_t options)
{
    // Both sides are rebuilt from the grids alone, so the raw score does not depend on the card
    // minutiae.
    const Bytes er = grid_element(reference), ep = grid_element(probe);
    uint8_t *rr = nullptr, *rp = nullptr;
    uint16_t lr = 0, lp = 0;
    EXPECT_EQ(kv_ehm_record_from_type66(er.data(), uint32_t(er.size()), &rr, &lr, nullptr, nullptr, nullptr,
                                        nullptr, 1, nullptr, nullptr),
              0);
    EXPECT_EQ(kv_ehm_record_from_type66(ep.data(), uint32_t(ep.size()), &rp, &lp, nullptr, nullptr, nullptr,
                                        nullptr, 1, nullptr, nullptr),
              0);
    // The pair check returns the size of the work buffer that the match call then needs.
    const uint16_t size = kv_ehm_record_check_pair(rr, lr, rp, lp, options);
    std::vector<uint8_t> work(size);
    // The stats block starts with its capacity in the second word; the raw score comes back in the
    // first word, which is what is returned.
    uint16_t block[KV_EHM_STATS_WORDS] = {0, KV_EHM_STATS_CAPACITY, 0};
    kv_ehm_alignment align{0, 0, 0};
    EXPECT_EQ(kv_ehm_record_match(work.data(), size, rr, lr, rp, lp, 0, block, nullptr, &align, options), 0);
    std::free(rr);
    std::free(rp);
    return block[0];
}

TEST(EhmVerify, ScoresOfTheSameFinger)
{
    const ContextPtr c = context_with({{"kv.algorithm.sensor_size", 5}});
    // A strong compact match fixes the alignment: evaluated, no search.
    const uint32_t evaluated = KV_EHM_OPT_USE_ALIGNMENT | KV_EHM_OPT_NO_SUBSAMPLE | KV_EHM_OPT_WIDE_FINE |
                               KV_EHM_OPT_ALL_ROTATIONS | KV_EHM_OPT_STATISTICS | KV_EHM_OPT_RAW_SCORE;
    const uint32_t m = matcher_score(kGrid, kGrid, evaluated);
    // Every expected score9 below is a multiple of m, so a zero m would make all the cases pass
    // trivially.
    ASSERT_GT(m, 0u);

    // score9, diff and headroom are the expected scores[9], scores[28] and scores[29].
    struct Case {
        const char* what;
        uint8_t qr, qp;
        uint16_t score9, diff, headroom;
    };
    // score9 is m × 232 divided by the quality root of the larger quality, which is first capped
    // at 100 and raised to a floor of 60. For example, 20 and 40 both read as 60 and divide by
    // 194. diff is the gap between the two qualities: 40 − 20 = 20. headroom fits isqrt((100 −
    // larger) × 64), for example (100 − 60) × 64 = 2560, whose root is 50.
    const Case cases[] = {
        {"both 100", 100, 100, uint16_t(m * 232 / 250), 0, 0},
        {"stored 150 reads as 100", 150, 100, uint16_t(m * 232 / 250), 0, 0},
        {"both at the floor", 60, 60, uint16_t(m * 232 / 194), 0, 50},
        {"below the floor", 20, 40, uint16_t(m * 232 / 194), 20, uint16_t(kv_isqrt(60 * 64))},
        {"the larger counts", 80, 30, uint16_t(m * 232 / kv_ehm_quality_root[80]), 50,
         uint16_t(kv_isqrt(20 * 64))},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const TemplatePtr r = card_template(kFinger, kGrid, k.qr);
        const TemplatePtr p = card_template(kFinger, kGrid, k.qp);
        const Outcome o = run(kv_ehm_verify_fullsearch, c.get(), r.get(), p.get());
        ASSERT_EQ(o.status, 0);
        // The full search hands out 30 scores for every quality pair.
        ASSERT_EQ(o.count, 30);
        EXPECT_GT(o.scores[0], 0);
        EXPECT_GT(o.scores[2], 7) << "matched minutiae";
        EXPECT_EQ(o.scores[9], k.score9);
        EXPECT_EQ(o.scores[26], 0) << "both alignments agree";
        EXPECT_EQ(o.scores[27], 0);
        EXPECT_EQ(o.scores[28], k.diff);
        EXPECT_EQ(o.scores[29], k.headroom);
        EXPECT_TRUE(o.has_transform);
        // The same minutiae on both sides align with no shift.
        EXPECT_EQ(o.dx, 0);
        EXPECT_EQ(o.dy, 0);
    }
}

TEST(EhmVerify, StrongCompactMatchReportsItsAlignment)
{
    const ContextPtr c = context_with({{"kv.algorithm.sensor_size", 5}});
    const TemplatePtr r = card_template(kFinger, kGrid);
    // The probe is the reference shifted by (10, −6) in card units, with no rotation.
    const TemplatePtr p = card_template(rotate_shift(kFinger, 0, 10, -6), kGrid);
    // In card units (10, -6), in 500-dpi pixels 197/100 of that.
    for (Op op : {kv_ehm_verify_fullsearch, kv_ehm_verify_forced, kv_ehm_verify}) {
        // Every operation is seeded with a far-off transform, so the expected alignment must come
        // from the strong compact match and not from the seed.
        const Outcome o = run(op, c.get(), r.get(), p.get(), true, kv_transform_create(40, 40, 30));
        ASSERT_EQ(o.status, 0);
        EXPECT_GT(o.scores[2], 7);
        // 10 × 197 / 100 = 19.7, which truncates to 19; −6 × 197 / 100 = −11.82, which truncates
        // to −11.
        EXPECT_EQ(o.dx, 19);
        EXPECT_EQ(o.dy, -11);
        EXPECT_EQ(o.angle, 0);
    }
}

// The probe's card record is prepared for the compact matcher once and kept
// with the probe template: comparing the same probe with several references
// (and again) gives exactly what a fresh copy of the probe gives.
TEST(EhmVerify, ProbeKeepsItsPreparedCardRecord)
{
    const ContextPtr c = context_with({{"kv.algorithm.sensor_size", 5}});
    const std::vector<CardMinutia> probe_minutiae = rotate_shift(kFinger, 0, 4, 2);
    const TemplatePtr p = card_template(probe_minutiae, kGrid);
    // Three references: the same finger, an unrelated scatter, and a 12-minutia subset, so the
    // kept record meets partners of different sizes.
    const TemplatePtr references[] = {
        card_template(kFinger, kGrid),
        card_template(scatter(2, 40, 100, 20, 100, 100), kGrid),
        card_template(std::vector<CardMinutia>(kFinger.begin(), kFinger.begin() + 12), kGrid),
    };
    // A second round reuses the record kept in the first round, so any change left behind by an
    // earlier call would show up.
    for (int round = 0; round < 2; ++round) {
        for (const TemplatePtr& r : references) {
            for (Op op : {kv_ehm_verify_fullsearch, kv_ehm_verify_forced}) {
                // The fresh probe has nothing kept, so it gives the baseline for each comparison.
                const TemplatePtr fresh = card_template(probe_minutiae, kGrid);
                const Outcome want = run(op, c.get(), r.get(), fresh.get(), true, kv_transform_create(2, 3, 4));
                const Outcome got = run(op, c.get(), r.get(), p.get(), true, kv_transform_create(2, 3, 4));
                ASSERT_EQ(got.status, 0);
                EXPECT_EQ(got.status, want.status);
                EXPECT_EQ(got.scores, want.scores);
                EXPECT_EQ(got.dx, want.dx);
                EXPECT_EQ(got.dy, want.dy);
                EXPECT_EQ(got.angle, want.angle);
                // After the first call the probe keeps its prepared card record as decoded compact
                // data.
                EXPECT_NE(kv_template_get_decoded(p.get(), KV_DECODED_COMPACT), nullptr);
            }
        }
    }
}

TEST(EhmVerify, SmallSensorEvaluatesTheCompactAlignment)
{
    // Six minutiae: a weak compact match, so only the sensor size decides.
    const std::vector<CardMinutia> few(kFinger.begin(), kFinger.begin() + 6);
    const TemplatePtr r = card_template(few, kGrid);
    const TemplatePtr p = card_template(rotate_shift(few, 0, 4, 2), kGrid);
    // The compact matcher is run directly on the same minutiae to get the alignment and statistics
    // that the verifier should pass on.
    const Bytes cr = compact_test::write_card({few, std::nullopt, false, 0x81});
    const Bytes cp = compact_test::write_card({rotate_shift(few, 0, 4, 2), std::nullopt, false, 0x81});
    uint16_t stats[KV_COMPACT_STATS_SIZE] = {0, KV_COMPACT_STATS_MARKER};
    kv_compact_alignment ca{};
    ASSERT_EQ(kv_compact_match(cr.data(), uint32_t(cr.size()), cp.data(), uint32_t(cp.size()), stats, 0,
                               nullptr, &ca, KV_COMPACT_WANT_STATS | KV_COMPACT_WIDE_TOLERANCE),
              0);
    // Statistic 4 must stay at 7 or below, which the comment above calls a weak compact match; so
    // the sensor size of 3 is what makes the verifier take the compact alignment.
    ASSERT_LE(stats[4], 7);

    const ContextPtr small = context_with({{"kv.algorithm.sensor_size", 3}});
    const Outcome o = run(kv_ehm_verify_fullsearch, small.get(), r.get(), p.get());
    ASSERT_EQ(o.status, 0);
    // Card units convert to 500-dpi pixels with the same 197/100 scale that the strong-match test
    // uses.
    EXPECT_EQ(o.dx, ca.dx * 197 / 100);
    EXPECT_EQ(o.dy, ca.dy * 197 / 100);
    EXPECT_EQ(o.angle, ca.rotation);
    // Score 0 is statistic 0, and scores 1 to 8 are statistics 3 to 10, in order.
    EXPECT_EQ(o.scores[0], stats[0]);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(o.scores[1 + i], stats[3 + i]) << i;
}

TEST(EhmVerify, ProbeWithoutImageInformation)
{
    const ContextPtr c = context_with({{"kv.algorithm.sensor_size", 5}});
    const TemplatePtr r = card_template(kFinger, kGrid);
    // Passing nullopt builds the probe without an image quality; the verifier refuses it with
    // status 5 and empties the transform slot.
    const TemplatePtr p = card_template(kFinger, kGrid, std::nullopt);
    const Outcome o = run(kv_ehm_verify_fullsearch, c.get(), r.get(), p.get(), true,
                          kv_transform_create(1, 2, 3));
    EXPECT_EQ(o.status, 5);
    EXPECT_TRUE(o.pointer_cleared);
}

TEST(EhmVerify, RecordComparisons)
{
    const ContextPtr c = context_with({{"kv.algorithm.sensor_size", 5}});
    const TemplatePtr a = card_template(kFinger, kGrid);
    // Histograms of a grid with itself: every valid cell agrees; equal
    // records, equal parts.
    Outcome o = run(kv_ehm_compare_records, c.get(), a.get(), a.get(), true, kv_transform_create(1, 1, 1));
    ASSERT_EQ(o.status, 0);
    // Comparing the records gives no alignment, so the seeded transform is consumed and none comes
    // back.
    EXPECT_FALSE(o.has_transform);
    ASSERT_EQ(o.count, 3);
    // The first two scores are the valid-cell counts of the two grids, equal here because both
    // sides use the same grid.
    EXPECT_EQ(o.scores[0], kGrid.valid());
    EXPECT_EQ(o.scores[1], kGrid.valid());
    EXPECT_EQ(o.scores[2], 300);

    // The record matcher alone: the score is scaled by the image qualities
    // stored as flag bytes.
    o = run(kv_ehm_record_verify, c.get(), a.get(), a.get(), true, kv_transform_create(0, 0, 0));
    ASSERT_EQ(o.status, 0);
    ASSERT_EQ(o.count, 17);
    EXPECT_GT(o.scores[0], 0);
    EXPECT_TRUE(o.has_transform);
    EXPECT_EQ(o.dx, 0);
    EXPECT_EQ(o.dy, 0);
}

}  // namespace

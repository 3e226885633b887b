// The keypoint verify operations on the second alignment engine, as the
// hybrid whose chain runs them sets them up (64-bit descriptors): the light
// and zero ones against the core they fill the settings of, against the same
// operations on the main engine, and their refusals.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fplib/match/keypoint/ransac_test_util.h"
#include "fplib/match/verifiers/verifier_fixtures.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/catalogue/table/kv_catalogue_table.h"
#include "match/verifiers/keypoint/kv_cardo_verify.h"
#include "support/owned_handles.h"

namespace {

using namespace verifier_test;
using owned_handles::Alg;

// Sixty keypoints of the ridge classes (the zero operations drop valley
// keypoints) on a 200 x 200 frame, descriptors of the types of the mask. The
// probe is the reference moved by (dx, dy) pixels, every third descriptor
// a bit off, and six keypoints of its own.
struct KeypointPair {
    TemplatePtr reference;
    TemplatePtr probe;
};
KeypointPair shifted_pair(uint32_t mask, int dx, int dy)
{
    std::vector<ransac_test::point> ref, moved;
    auto d = ransac_test::seeds(60, 300);
    auto dp = d;
    for (int i = 0; i < 60; ++i) {
        const ransac_test::point p{30 + (i * 37) % 130, 30 + (i * 53) % 130, uint8_t(2 + i / 30), 0,
                                   uint8_t(i * 23),     uint8_t(40 + i)};
        ref.push_back(p);
        moved.push_back({p.x + dx, p.y + dy, p.cls, p.flag, p.angle, p.attr});
        if (i % 3 == 0)
            dp[size_t(i)][size_t(i % 8)] ^= uint8_t(1u << (i % 7));
    }
    for (int i = 0; i < 6; ++i) {
        moved.push_back({20 + 25 * i, 180 - 7 * i, 3, 0, uint8_t(i * 40), 90});
        dp.push_back(ransac_test::descriptor(900 + uint32_t(i)));
    }
    const auto r = ransac_test::make_set(mask, ref, d);
    const auto p = ransac_test::make_set(mask, moved, dp);
    auto keypoints = [](kv_keypoint_set* s) {
        const Bytes b = ransac_test::body_of(s);
        EXPECT_FALSE(b.empty());
        return TemplatePtr(kv_template_create(KV_TEMPLATE_KEYPOINTS, b.data(), uint32_t(b.size())));
    };
    return {keypoints(r.get()), keypoints(p.get())};
}

// The core on the second engine with the settings of a column read from the
// context, called as a slot's verify operation.
template <kv_cardo_column Column>
kv_status core_alt(kv_context* c, kv_template* r, kv_template* p, uint16_t** s, uint8_t* n, kv_transform** t)
{
    kv_ransac_settings settings{};
    kv_cardo_settings_read(c, Column, &settings);
    return kv_cardo_verify_core_alt(c, r, p, s, n, t, &settings);
}

struct Family {
    const char* what;
    const kv_verifier_slot* slot;   // of the hybrid's chain
    kv_slot_verify_fn alt;          // its verify operation
    kv_slot_verify_fn core;         // the core with the same settings
    kv_slot_verify_fn main_engine;  // the same operation on the main engine
};
const Family kFamilies[] = {
    {"light", &kv_slot_cardo_light_alt, kv_cardo_light_verify_alt, core_alt<KV_CARDO_COLUMN_LIGHT>,
     kv_cardo_light_verify},
    {"zero", &kv_slot_cardo_zero_alt, kv_cardo_zero_verify_alt, core_alt<KV_CARDO_COLUMN_ZERO>,
     kv_cardo_zero_verify},
};

VerifyOutcome run(kv_slot_verify_fn op, kv_context* c, const KeypointPair& pair, kv_transform* seed)
{
    return collect([&](uint16_t** s, uint8_t* n,
                       kv_transform** t) { return op(c, pair.reference.get(), pair.probe.get(), s, n, t); },
                   seed);
}

void expect_same(const VerifyOutcome& a, const VerifyOutcome& b)
{
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.scores, b.scores);
    EXPECT_EQ(a.has_transform, b.has_transform);
    EXPECT_EQ(a.dx, b.dx);
    EXPECT_EQ(a.dy, b.dy);
    EXPECT_EQ(a.angle, b.angle);
}

}  // namespace

TEST(CardoSecondEngine, HybridLinksFindTheShiftAndAgreeWithTheirCoreAndTheMainEngine)
{
    // The hybrid that chains the two operations, with its own context.
    const Alg hybrid(kv_algorithm_hybrid_ctors[3](nullptr));
    ASSERT_NE(hybrid, nullptr);
    kv_context* c = kv_algorithm_get_context(hybrid.get());
    ASSERT_EQ(kv_params_get_int(c, "kv.cardo.verify.descriptors", 0), 16);
    const KeypointPair pair = shifted_pair(16, 7, -4);
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.what);
        bool in_chain = false;
        for (uint32_t i = 0; i < kv_algorithm_get_link_count(hybrid.get()); ++i)
            in_chain |= kv_algorithm_link_get_slot(kv_algorithm_get_link(hybrid.get(), int(i))) == f.slot;
        EXPECT_TRUE(in_chain);
        EXPECT_EQ(f.slot->verify, f.alt);

        const VerifyOutcome alt = run(f.alt, c, pair, nullptr);
        ASSERT_EQ(alt.status, 0);
        ASSERT_EQ(alt.scores.size(), 1u);
        EXPECT_GT(alt.scores[0], 0);
        ASSERT_TRUE(alt.has_transform);
        EXPECT_EQ(alt.dx, 7);
        EXPECT_EQ(alt.dy, -4);
        EXPECT_EQ(alt.angle, 0);
        // Started from the alignment it found, it finds it again.
        expect_same(run(f.alt, c, pair, kv_transform_create(7, -4, 0)), alt);
        // No transform wanted: the same score and none handed out.
        const VerifyOutcome bare = collect(
            [&](uint16_t** s, uint8_t* n, kv_transform** t) {
                return f.alt(c, pair.reference.get(), pair.probe.get(), s, n, t);
            },
            nullptr, false);
        EXPECT_EQ(bare.scores, alt.scores);
        EXPECT_FALSE(bare.has_transform);

        // The operation is the core with its column's settings.
        expect_same(run(f.core, c, pair, nullptr), alt);
        // Without alignment-based inliers the engines differ only in how they
        // search candidate pairs, and both keep the nearest 64-bit descriptor.
        expect_same(run(f.main_engine, c, pair, nullptr), alt);
    }
}

TEST(CardoSecondEngine, Refusals)
{
    const KeypointPair pair = shifted_pair(16 | 2, 3, 3);
    const TemplatePtr card(kv_template_create(KV_TEMPLATE_CARD, "c", 1));
    const uint8_t* part = nullptr;
    uint32_t size = 0;
    const kv_status lookup = kv_template_get_part(card.get(), KV_TEMPLATE_KEYPOINTS, &part, &size);
    ASSERT_NE(lookup, 0);
    const ContextPtr only64 = context_with({{"kv.cardo.verify.descriptors", 16}});
    const ContextPtr defaults = context_with({});  // descriptors 2
    const ContextPtr two_types = context_with({{"kv.cardo.verify.descriptors", 18}});
    struct Case {
        const char* what;
        kv_context* context;
        kv_template* reference;
        kv_status status;
    };
    const Case cases[] = {
        {"64-bit descriptors", only64.get(), pair.reference.get(), 0},
        {"the default descriptors: nothing found", defaults.get(), pair.reference.get(), 1},
        {"two descriptor types: nothing found", two_types.get(), pair.reference.get(), 1},
        {"no keypoints", only64.get(), card.get(), lookup},
    };
    for (const Family& f : kFamilies)
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(f.what) + ", " + k.what);
            for (kv_slot_verify_fn op : {f.alt, f.core}) {
                // A failure consumes the seed and hands out nothing (collect checks).
                const VerifyOutcome o = collect(
                    [&](uint16_t** s, uint8_t* n, kv_transform** t) {
                        return op(k.context, k.reference, pair.probe.get(), s, n, t);
                    },
                    kv_transform_create(1, 2, 3));
                EXPECT_EQ(o.status, k.status);
                EXPECT_EQ(o.scores.size(), k.status == 0 ? 1u : 0u);
                EXPECT_EQ(o.has_transform, k.status == 0);
            }
        }
}

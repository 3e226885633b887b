// The catalogue table: every constructor builds and frees; the preset groups,
// hybrid wrappers, neo and 'N' constructors and named variants have the
// configuration of their rows; the wrappers' special settings take effect;
// every model's false-accept table is usable and rises with level and row.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/kv_context.h"
#include "core/kv_image.h"
#include "core/kv_template.h"
#include "fplib/match/catalogue/catalogue_ctors.h"
#include "match/algorithm/chain/kv_verification.h"
#include "match/catalogue/kv_catalogue.h"
#include "match/catalogue/kv_catalogue_plugins.h"
#include "match/catalogue/kv_square_l_tables.h"
#include "match/catalogue/table/kv_catalogue_table.h"
#include "match/scoring/kv_far_table.h"
#include "match/zelfp_mirrel.h"
#include "support/owned_handles.h"
#include "support/synthetic_finger.h"

namespace {

using owned_handles::Alg;
using owned_handles::Context;

// Walks the algorithm's descriptor list up to its null entry and keeps each model's slot key in
// order. A null list gives an empty vector, so comparing two results compares the model slots of
// two algorithms.
std::vector<const kv_verifier_slot*> model_keys(const kv_algorithm* a)
{
    std::vector<const kv_verifier_slot*> keys;
    if (kv_model_list list = kv_algorithm_get_descriptor(a))
        for (; *list; ++list)
            keys.push_back((*list)->key);
    return keys;
}

// Returns the indexes 0 to 2 for which get reports nonzero. It serves both the option getter and
// the settable getter, so a whole set compares as one vector; for example, options 0 and 2 on give
// {0, 2}.
std::vector<uint32_t> options(const kv_algorithm* a, uint32_t (*get)(const kv_algorithm*, uint32_t))
{
    std::vector<uint32_t> on;
    for (uint32_t i = 0; i < 3; ++i)
        if (get(a, i))
            on.push_back(i);
    return on;
}

// Reads the key from the algorithm's own context, with -1 as the fallback. The tests read -1 as
// "never written", which tells a missing key apart from a written 0.
int32_t setting(const kv_algorithm* a, const char* key)
{
    return kv_params_get_int(a->context, key, -1);
}

// This is the extractor of link 0, the one place where twins are allowed to differ.
const kv_extractor* first_extractor(const kv_algorithm* a)
{
    return kv_algorithm_link_get_extractor(kv_algorithm_get_link(a, 0));
}

// Two algorithms of the same shape whose first link's extractor may differ.
void expect_twins(const kv_algorithm* a, const kv_algorithm* b)
{
    // The option, settable and params blocks are compared bytewise, so every byte of params must
    // match, padding included.
    EXPECT_EQ(a->template_type, b->template_type);
    EXPECT_EQ(a->sensor_size, b->sensor_size);
    EXPECT_EQ(std::memcmp(a->option, b->option, sizeof a->option), 0);
    EXPECT_EQ(std::memcmp(a->settable, b->settable, sizeof a->settable), 0);
    EXPECT_EQ(std::memcmp(&a->params, &b->params, sizeof a->params), 0);
    EXPECT_EQ(a->build_template, b->build_template);
    EXPECT_EQ(model_keys(a), model_keys(b));
    // ASSERT stops the test on a count mismatch, so the loop never indexes past the shorter chain.
    ASSERT_EQ(kv_algorithm_get_link_count(a), kv_algorithm_get_link_count(b));
    for (int i = 0; i < static_cast<int>(kv_algorithm_get_link_count(a)); ++i) {
        const kv_algorithm_link* x = kv_algorithm_get_link(a, i);
        const kv_algorithm_link* y = kv_algorithm_get_link(b, i);
        EXPECT_EQ(x->slot, y->slot) << i;
        EXPECT_EQ(x->model_key, y->model_key) << i;
        EXPECT_EQ(x->keep_count, y->keep_count) << i;
        EXPECT_EQ(x->value_a, y->value_a) << i;
        EXPECT_EQ(x->value_b, y->value_b) << i;
        EXPECT_EQ(x->flags, y->flags) << i;
        EXPECT_EQ(x->kind_in, y->kind_in) << i;
        EXPECT_EQ(x->kind_out, y->kind_out) << i;
        EXPECT_EQ(x->filters, y->filters) << i;
        // Each twin's own extractor stands wherever the other's does.
        const auto own = [](const kv_algorithm* t, const kv_algorithm_link* l) {
            return l->extractor && l->extractor == first_extractor(t);
        };
        // Link 0 holds the extractor in which twins may differ, so only the fields above are
        // compared for it.
        if (i == 0)
            continue;
        // A later link that reuses its own algorithm's first extractor must do so in both twins; a
        // link that does not reuse it must hold the very same extractor pointer in both.
        EXPECT_EQ(own(a, x), own(b, y)) << i;
        if (!own(a, x)) {
            EXPECT_EQ(x->extractor, y->extractor) << i;
        }
    }
}

}  // namespace

TEST(CatalogueTable, EveryConstructorBuildsOnANullOrACallersContextAndFreesIt)
{
    for (const catalogue_test::Named& c : catalogue_test::every_constructor()) {
        // With a null context the constructor must still succeed, and the Alg owner must be the
        // only holder of the result.
        Alg own(c.create(nullptr));
        ASSERT_NE(own, nullptr) << c.name;
        EXPECT_EQ(own->refcount, 1u) << c.name;

        Context ctx(kv_context_create());
        Alg a(c.create(ctx.get()));
        ASSERT_NE(a, nullptr) << c.name;
        EXPECT_EQ(a->context, ctx.get()) << c.name;
        EXPECT_EQ(ctx->refcount, 2u) << c.name;  // the caller's and the algorithm's
        // Releasing the algorithm gives back its hold on the context, which drops it to the
        // caller's single reference, and leaves no algorithm registered on the context.
        a.reset();
        EXPECT_EQ(ctx->refcount, 1u) << c.name;
        EXPECT_EQ(kv_context_get_algorithm(ctx.get()), nullptr) << c.name;
    }
}

TEST(CatalogueTable, PositionsOutsideTheirTablesGiveNull)
{
    // Each indexed creator accepts positions 0 to its table size minus one. The table size itself
    // and the largest 32-bit value both lie past the end and must give null.
    EXPECT_EQ(kv_algorithm_create_c(nullptr, KV_PRESET_CTORS), nullptr);
    EXPECT_EQ(kv_algorithm_create_hybrid_variant(nullptr, KV_HYBRID_CTORS), nullptr);
    EXPECT_EQ(kv_algorithm_create_neo_variant(nullptr, KV_NEO_CTORS), nullptr);
    EXPECT_EQ(kv_algorithm_create_n(nullptr, KV_N_CTORS), nullptr);
    EXPECT_EQ(kv_algorithm_create_c(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(CatalogueTable, PresetGroups)
{
    const kv_extractor* P4 = &kv_extractor_plugin_4096;
    const kv_extractor* P2 = &kv_extractor_plugin_2048;
    const kv_extractor* P0 = &kv_extractor_plugin;
    const kv_extractor* M4 = &kv_extractor_minutiae_4096;
    const kv_extractor* M2 = &kv_extractor_minutiae_2048;
    const kv_extractor* M0 = &kv_extractor_minutiae;
    const kv_verifier_slot* F = &kv_slot_ehm_fullsearch;
    const kv_verifier_slot* E = &kv_slot_ehm;
    const kv_verifier_slot* R = &kv_slot_ehm_record;
    enum Builder { C, J, JFar, JSpectral };
    struct Group {
        uint32_t first;
        std::vector<const kv_extractor*> extractors;
        int row;
        Builder builder;
        bool dpi;
        std::vector<uint32_t> on, settable;
        std::vector<const kv_verifier_slot*> models;
    };
    const std::vector<uint32_t> o0{0}, o01{0, 1}, o02{0, 2}, o012{0, 1, 2};
    // Each row is one run of consecutive preset positions, one position per listed extractor, all
    // sharing one presets row, builder kind, dpi pin, option sets and model list. For example, the
    // row at 12 covers positions 12, 13 and 14 with M4, M2 and M0.
    const Group groups[] = {
        {0, {P4, P2, P0, M4, M2, M0}, 9, C, false, o0, o0, {F}},
        {6, {M4}, 19, JFar, true, o012, o02, {E, F}},
        {7, {M4}, 11, C, true, o01, o0, {F}},
        {8, {M4}, 8, J, true, o012, o02, {E, F}},
        {9, {M0}, 11, C, true, o01, o0, {F}},
        {10, {M0}, 8, J, true, o012, o02, {E, F}},
        {11, {M4}, 18, JFar, false, o012, o02, {E, F}},
        {12, {M4, M2, M0}, 7, C, false, o01, o0, {F}},
        {15, {M4, M2, M0}, 6, J, false, o012, o02, {E, F}},
        {18, {M0}, 13, C, true, o01, o0, {F}},
        {19, {M0}, 12, C, true, o01, o0, {F}},
        {20, {M4, M2, M0}, 5, J, true, o012, o02, {E}},
        {23, {M4}, 15, JSpectral, true, o012, o02, {F, R, E}},
        {24, {M4, M2, M0}, 4, C, true, o01, o0, {F}},
        {27, {M4}, 17, JFar, true, o012, o02, {F, R, E}},
        {28, {M2, M0}, 3, J, true, o012, o02, {E}},
        {30, {M4}, 14, JSpectral, false, o012, o02, {F, R, E}},
        {31, {M4, M2, M0}, 10, C, false, o01, o0, {F}},
        {34, {M4}, 16, JFar, false, o012, o02, {F, R, E}},
        {35, {M2, M0}, 2, J, false, o012, o02, {E}},
        {37, {P4, P2, P0, M4, M2, M0}, 1, C, false, o0, o01, {F}},
        {43, {P4, P2, P0, M4, M2, M0}, 0, C, false, o0, o0, {F}},
    };
    uint32_t next = 0;
    for (const Group& g : groups) {
        // next walks the positions. Checking each group's first against it proves the groups
        // follow each other with no gap or overlap.
        ASSERT_EQ(g.first, next);
        const kv_algorithm_preset& row = kv_algorithm_presets[g.row];
        for (const kv_extractor* x : g.extractors) {
            // p is this extractor's preset position, and SCOPED_TRACE tags every failure below
            // with it.
            const uint32_t p = next++;
            SCOPED_TRACE("position " + std::to_string(p));
            Context ctx(kv_context_create());
            Alg a(kv_algorithm_preset_ctors[p](ctx.get()));
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(first_extractor(a.get()), x);
            // The C builder gives one template type and every J kind another; the numbers are
            // checked as they stand.
            EXPECT_EQ(kv_algorithm_get_template_type(a.get()), g.builder == C ? 67u : 74u);
            EXPECT_EQ(kv_algorithm_get_sensor_type(a.get()), 1u);
            // Size class, capacity, enrolment samples and the three tuning words all come from the
            // group's presets row. Groups 7 and 9 share row 11, and groups 8 and 10 share row 8.
            EXPECT_EQ(kv_algorithm_get_sensor_size(a.get()), row.size_class);
            const kv_algorithm_params* params = kv_algorithm_get_params(a.get());
            EXPECT_EQ(params->mt_capacity, row.capacity);
            EXPECT_EQ(params->enrol_samples, row.samples);
            EXPECT_EQ(params->tuning[0], row.param_8);
            EXPECT_EQ(params->tuning[1], row.param_9);
            EXPECT_EQ(params->tuning[2], row.param_10);
            EXPECT_EQ(a->build_template, kv_algorithm_op_build_first_link);
            // The far and spectral builders add a third link. Link 1 is the E slot only for the
            // plain J builder and the F slot for every other kind.
            const bool far = g.builder == JFar || g.builder == JSpectral;
            ASSERT_EQ(kv_algorithm_get_link_count(a.get()), far ? 3u : 2u);
            EXPECT_EQ(kv_algorithm_link_get_slot(kv_algorithm_get_link(a.get(), 1)), g.builder == J ? E : F);
            // A value of -1 means the constructor never wrote the key: only spectral groups write
            // the low-latency flag, and only dpi groups pin 650.
            EXPECT_EQ(setting(a.get(), "kv.ehm.spectral_low_latency"), g.builder == JSpectral ? 1 : -1);
            EXPECT_EQ(setting(a.get(), "kv.extractor.dpi"), g.dpi ? 650 : -1);
            // Option 1 is on for the two size-3 twins that turn it on.
            std::vector<uint32_t> on = g.on;
            // Both positions lie in the group that runs from 37 to 42, where 39 is its P0 entry
            // and 42 its M0 entry; the rest of that group keeps only option 0 on.
            if (p == 39 || p == 42)
                on = o01;
            EXPECT_EQ(options(a.get(), kv_algorithm_get_option), on);
            EXPECT_EQ(options(a.get(), kv_algorithm_get_settable), g.settable);
            EXPECT_EQ(model_keys(a.get()), g.models);
        }
    }
    // The last group starts at 43 with six extractors and so ends at 48, which makes this check
    // require 49 preset constructors.
    EXPECT_EQ(next, KV_PRESET_CTORS);
}

TEST(CatalogueTable, Position42IsTheSecondVariantAnd39ItsPluginTwin)
{
    // Position 42 is the named square-L constructor. Position 39 in the same group uses the plain
    // plugin extractor where 42 uses the plain minutiae one.
    EXPECT_EQ(kv_algorithm_preset_ctors[42], &kv_algorithm_create_hybrid_square_l);
    Alg second(kv_algorithm_preset_ctors[42](nullptr));
    Alg twin(kv_algorithm_preset_ctors[39](nullptr));
    ASSERT_TRUE(second && twin);
    EXPECT_EQ(first_extractor(second.get()), &kv_extractor_minutiae);
    EXPECT_EQ(first_extractor(twin.get()), &kv_extractor_plugin);
    // Both turn on the spectral full-search option, write it into their context and use the
    // square-L model list; expect_twins then checks that every other compared field matches.
    for (const kv_algorithm* a : {second.get(), twin.get()}) {
        EXPECT_EQ(kv_algorithm_get_option(a, KV_OPTION_SPECTRAL_FULLSEARCH), 1u);
        EXPECT_EQ(setting(a, "kv.ehm.spectral_fullsearch"), 1);
        EXPECT_EQ(kv_algorithm_get_descriptor(a), kv_square_l_models);
    }
    expect_twins(second.get(), twin.get());
}

TEST(CatalogueTable, SpectralPresetsWriteTheirSettingIntoTheirOwnContext)
{
    static constexpr const char* kKey = "kv.ehm.spectral_low_latency";
    for (uint32_t p : {23u, 30u}) {
        // Positions 23 and 30 are the two JSpectral groups. Built on a null context, each gets a
        // context of its own, and that is where the flag lands.
        Alg a(kv_algorithm_preset_ctors[p](nullptr));
        ASSERT_NE(a, nullptr) << p;
        EXPECT_EQ(setting(a.get(), kKey), 1) << p;
        EXPECT_EQ(kv_params_get_int(nullptr, kKey, 4711), 4711) << p;  // nothing process-wide
    }
}

TEST(CatalogueTable, SizeClassesOneAndTwoSwitchOnlyOptionZero)
{
    // These are the two six-extractor C groups, starting at 0 and at 43, whose settable set holds
    // only option 0.
    for (uint32_t p : {0u, 1u, 2u, 3u, 4u, 5u, 43u, 44u, 45u, 46u, 47u, 48u}) {
        Alg a(kv_algorithm_preset_ctors[p](nullptr));
        ASSERT_NE(a, nullptr) << p;
        // Both calls report 1, but neither spectral key is carried into the context, which keeps 0
        // for each. Only the 360 option shows up there, here as a written 0.
        EXPECT_EQ(kv_algorithm_set_option(a.get(), KV_OPTION_SPECTRAL_FULLSEARCH, 1), 1) << p;
        EXPECT_EQ(kv_algorithm_set_option(a.get(), KV_OPTION_SPECTRAL_HR_RANGE, 1), 1) << p;
        EXPECT_EQ(setting(a.get(), "kv.ehm.spectral_fullsearch"), 0) << p;
        EXPECT_EQ(setting(a.get(), "kv.ehm.spectral_increase_hr_search_range"), 0) << p;
        EXPECT_EQ(kv_algorithm_set_option(a.get(), KV_OPTION_360, 0), 0) << p;
        EXPECT_EQ(setting(a.get(), "kv.algorithm.360"), 0) << p;
    }
}

TEST(CatalogueTable, ADpiSetBeforeConstructionIsKept)
{
    // Array position 6, neo position 0 and wrapper position 1 test their pin;
    // wrapper position 6 pins without testing.
    for (kv_algorithm_ctor create : {kv_algorithm_preset_ctors[6], kv_algorithm_neo_ctors[0],
                                     kv_algorithm_hybrid_ctors[1], kv_algorithm_hybrid_ctors[6]}) {
        Context ctx(kv_context_create());
        // The caller's 500 must survive construction, while the same constructor on a null context
        // pins 650.
        kv_params_set_int(ctx.get(), "kv.extractor.dpi", 500);
        Alg a(create(ctx.get()));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(setting(a.get(), "kv.extractor.dpi"), 500);
        Alg fresh(create(nullptr));
        EXPECT_EQ(setting(fresh.get(), "kv.extractor.dpi"), 650);
    }
}

TEST(CatalogueTable, HybridWrappers)
{
    // Each wrapper below is built on a null context, so its dpi column reflects only what the
    // constructor itself writes.
    EXPECT_EQ(kv_algorithm_hybrid_ctors[4], &kv_algorithm_create_hybrid_variant_4);
    const kv_verifier_slot* L = &kv_slot_cardo_light;
    const kv_verifier_slot* K = &kv_slot_cardo;
    struct Row {
        uint32_t size_class;
        uint32_t links;
        bool dpi;
        std::vector<const kv_verifier_slot*> models;
    };
    // Size class and link count tell the hybrid variant.
    const Row rows[KV_HYBRID_CTORS] = {
        {9, 4, false, {}},
        {7, 4, true, {L, K}},
        {6, 4, true, {L, K}},
        {5, 3, false, {&kv_slot_cardo_zero_alt, &kv_slot_cardo_light_alt}},
        {9, 5, false, {L, K}},
        {7, 4, true, {L, K}},
        {6, 5, true, {L, K}},
        {5, 5, false, {L, K}},
        {4, 5, false, {L, K}},
        {3, 5, false, {L, K}},
        {3, 1, false, {&kv_slot_cardo_zero}},
        {3, 1, false, {L}},
        {3, 1, false, {&kv_slot_cardo_twin}},
        {3, 1, false, {&kv_slot_cardo_twin}},
        {3, 1, false, {&kv_slot_cardo_twin}},
    };
    std::vector<kv_model_list> lists;
    for (uint32_t p = 0; p < KV_HYBRID_CTORS; ++p) {
        SCOPED_TRACE("position " + std::to_string(p));
        Alg a(kv_algorithm_hybrid_ctors[p](nullptr));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(kv_algorithm_get_sensor_size(a.get()), rows[p].size_class);
        EXPECT_EQ(kv_algorithm_get_link_count(a.get()), rows[p].links);
        EXPECT_EQ(setting(a.get(), "kv.extractor.dpi"), rows[p].dpi ? 650 : -1);
        EXPECT_EQ(model_keys(a.get()), rows[p].models);
        // Position 3 alone builds its templates from the first link; every other wrapper uses the
        // general template builder.
        EXPECT_EQ(a->build_template,
                  p == 3 ? kv_algorithm_op_build_first_link : kv_algorithm_op_build_template);
        lists.push_back(kv_algorithm_get_descriptor(a.get()));
    }
    // Lists shared between positions, and the ones that are not.
    EXPECT_EQ(lists[4], lists[7]);
    EXPECT_EQ(lists[4], lists[8]);
    EXPECT_EQ(lists[4], lists[9]);
    EXPECT_EQ(lists[1], lists[5]);
    EXPECT_EQ(lists[2], lists[6]);
    // Positions 1, 2 and 4 all hold the L and K slots yet have distinct lists, so equal model keys
    // do not mean a shared list.
    EXPECT_NE(lists[1], lists[2]);
    EXPECT_NE(lists[1], lists[4]);
    EXPECT_NE(lists[2], lists[4]);
    // Positions 12, 13 and 14 all use the twin slot, but each adjacent pair checked here holds its
    // own list.
    EXPECT_NE(lists[12], lists[13]);
    EXPECT_NE(lists[13], lists[14]);

    // The wrappers' keypoint limits, pinned: a value set before wins.
    Context ctx(kv_context_create());
    kv_params_set_int(ctx.get(), "kv.cardo_light.verify.max_templates", 20);
    Alg limited(kv_algorithm_hybrid_ctors[7](ctx.get()));
    ASSERT_NE(limited, nullptr);
    // Position 7 has five links. The caller's 20 becomes link 1's count, while link 4 keeps its
    // own count of 6, untouched by the light key.
    EXPECT_EQ(kv_algorithm_link_get_count(kv_algorithm_get_link(limited.get(), 1)), 20);
    EXPECT_EQ(kv_algorithm_link_get_value_b(kv_algorithm_get_link(limited.get(), 1)), 1u);
    EXPECT_EQ(kv_algorithm_link_get_count(kv_algorithm_get_link(limited.get(), 4)), 6);
}

TEST(CatalogueTable, WrapperFiveLightLinkSeesFortyMakesNoPairTestAndRejectsBelowLevelOne)
{
    // The descriptors are pinned (a value set before wins); the ehm use is set
    // (it replaces a value set before).
    Context ctx(kv_context_create());
    // Both keys are set before construction. The closing checks show descriptors keeps 9 while
    // use_ehm is reset to 0.
    kv_params_set_int(ctx.get(), "kv.cardo.verify.descriptors", 9);
    kv_params_set_int(ctx.get(), "kv.cardo.verify.use_ehm", 1);
    Alg a(kv_algorithm_hybrid_ctors[5](ctx.get()));
    ASSERT_NE(a, nullptr);
    const kv_algorithm_link* light = kv_algorithm_get_link(a.get(), 1);
    ASSERT_EQ(kv_algorithm_link_get_slot(light), &kv_slot_cardo_light);
    EXPECT_EQ(kv_algorithm_link_get_count(light), 40);
    // level and min start at 7 so the test can see the call overwrite both, to 0 and 255, even
    // when it reports no pair test.
    uint32_t level = 7;
    uint8_t min = 7;
    EXPECT_EQ(kv_algorithm_link_get_pair(light, &level, &min), 0);  // no pair test
    EXPECT_EQ(level, 0u);
    EXPECT_EQ(min, 255);
    EXPECT_EQ(kv_algorithm_link_get_value_b(light), 1u);
    // value_b 1 is the level at which the light link rejects, and kv_level_threshold turns it into
    // the threshold 2048.
    EXPECT_EQ(kv_level_threshold(kv_algorithm_link_get_value_b(light)), 2048);
    const kv_algorithm_link* last = kv_algorithm_get_link(a.get(), 3);
    ASSERT_EQ(kv_algorithm_link_get_slot(last), &kv_slot_cardo);
    EXPECT_EQ(kv_algorithm_link_get_count(last), 30);
    // Position 5 has four links, so link 3 is the last one: the cardo slot, with count 30 and a
    // pair test at level 6 with minimum 16.
    EXPECT_EQ(kv_algorithm_link_get_pair(last, &level, &min), 1);
    EXPECT_EQ(level, 6u);
    EXPECT_EQ(min, 16);
    EXPECT_EQ(setting(a.get(), "kv.cardo.verify.descriptors"), 9);
    EXPECT_EQ(setting(a.get(), "kv.cardo.verify.use_ehm"), 0);
}

TEST(CatalogueTable, WrapperSettings)
{
    struct Case {
        uint32_t position;
        std::vector<std::pair<const char*, int32_t>> settings;
    };
    const Case cases[] = {
        {3,
         {{"kv.cardo.verify.descriptors", 16},
          {"kv.cardo.extract.ignore_valley_keypoints", 0},
          {"kv.cardo.verify.forced_max_inlier_distance", 4},
          {"kv.cardo.verify.max_angle_spread_difference", 14},
          {"kv.cardo_light.verify.max_nbr_of_full_ransac_iterations", 20}}},
        {12, {{"kv.cardo.verify.descriptors", 32}, {"kv.cardo.verify.invert_invariant", 1}}},
        {9,
         {{"kv.cardo_light.far.reject", 1},
          {"kv.cardo_light.verify.max_templates", 32},
          {"kv.cardo.verify.max_templates", 6},
          {"kv.cardo_light.verify.reject_far", 0},
          {"kv.cardo_light.verify.min_templates", 12},
          {"kv.cardo.verify.reject_far", 9},
          {"kv.cardo.verify.min_templates", 3}}},
    };
    for (const Case& c : cases) {
        Context ctx(kv_context_create());
        kv_params_set_int(ctx.get(), "kv.cardo.verify.descriptors", 99);  // set over by position 3 only
        Alg a(kv_algorithm_hybrid_ctors[c.position](ctx.get()));
        ASSERT_NE(a, nullptr) << c.position;
        // Every listed key must hold the wrapper's value, except descriptors, which reads the
        // caller's 99 unless the position is 3, whose wrapper writes 16 over it.
        for (const auto& [key, value] : c.settings) {
            const int32_t expected = std::strcmp(key, "kv.cardo.verify.descriptors") == 0 && c.position != 3
                                         ? 99
                                         : value;
            EXPECT_EQ(setting(a.get(), key), expected) << c.position << " " << key;
        }
    }
    // The caller's context goes through unchanged where a wrapper writes nothing.
    for (uint32_t p : {0u, 10u, 11u, 13u, 14u}) {
        Context ctx(kv_context_create());
        Alg a(kv_algorithm_hybrid_ctors[p](ctx.get()));
        ASSERT_NE(a, nullptr) << p;
        // Reading -1 proves the wrapper wrote neither key into the caller's context.
        EXPECT_EQ(setting(a.get(), "kv.cardo.verify.descriptors"), -1) << p;
        EXPECT_EQ(setting(a.get(), "kv.cardo_light.far.reject"), -1) << p;
    }
}

TEST(CatalogueTable, WrapperThirteenAsksForTwoByTwoTiles)
{
    Alg a(kv_algorithm_hybrid_ctors[13](nullptr));
    ASSERT_NE(a, nullptr);
    // Copies the first fifteen 32-bit words of params raw, so params must span at least 60 bytes.
    // Word 12 packs two byte fields (2 and 2) under a 16-bit field (100), and the low half of word
    // 13 holds 100.
    uint32_t words[15];
    std::memcpy(words, kv_algorithm_get_params(a.get()), sizeof words);
    EXPECT_EQ(words[12] & 0xFF, 2u);
    EXPECT_EQ((words[12] >> 8) & 0xFF, 2u);
    EXPECT_EQ(words[12] >> 16, 100u);
    EXPECT_EQ(words[13] & 0xFFFF, 100u);
    EXPECT_EQ(words[14], 0u);
    // Its neighbours of the same variant build without tiles.
    for (uint32_t p : {12u, 14u}) {
        Alg b(kv_algorithm_hybrid_ctors[p](nullptr));
        // A tiles_across of 0 means these two neighbours ask for no tiling.
        EXPECT_EQ(kv_algorithm_get_params(b.get())->tiling.tiles_across, 0) << p;
    }
}

namespace {

kv_image* finger_image(int finger, uint32_t seed)
{
    // Renders one synthetic impression of the given finger and seed and converts its 16-bit
    // samples to 8 bits, a conversion that must return 0. It then wraps the pixels in a square
    // image, with the numeric arguments passed as they stand.
    std::vector<unsigned short> frame = synthetic::Impression(synthetic::MakeFinger(finger), 0, 0, 0, seed);
    std::vector<unsigned char> pixels(frame.size());
    EXPECT_EQ(convertto8bit(frame.data(), synthetic::kSide, synthetic::kSide, pixels.data()), 0);
    return kv_image_create(synthetic::kSide, synthetic::kSide, 254, 254, pixels.data(), 29);
}

// The decision for an image against the template built from it.
uint32_t own_image_decision(kv_algorithm* a, kv_image* image, uint32_t level)
{
    // Building the reference from the very image it is later checked against means a rejection
    // cannot come from comparing different fingers.
    kv_template* reference = nullptr;
    EXPECT_EQ(kv_algorithm_build_template(a, image, nullptr, &reference), KV_OK);
    // decision starts at 7, so a verify call that never writes it fails the exact compare; the
    // call's return code is not checked.
    uint32_t decision = 7;
    kv_template* references[1] = {reference};
    kv_algorithm_verify_templates(a, references, 1, image, level, &decision, nullptr, nullptr, nullptr,
                                  nullptr);
    // Only the reference is released here; the caller keeps ownership of the image.
    kv_template_release(reference);
    return decision;
}

}  // namespace

TEST(CatalogueTable, WrapperZeroNeverAccepts)
{
    kv_image* image = finger_image(1, 11);
    ASSERT_NE(image, nullptr);
    Alg none(kv_algorithm_hybrid_ctors[0](nullptr));
    ASSERT_NE(none, nullptr);
    // Wrapper 0 has four links and an empty model list, and it rejects its own image both at level
    // 0 and at level 14.
    EXPECT_EQ(own_image_decision(none.get(), image, 0), 0u);
    EXPECT_EQ(own_image_decision(none.get(), image, 14), 0u);
    // The same chain with a model for its full-search link accepts the image.
    Alg scored(kv_algorithm_create_hybrid(nullptr, 11, kv_square_l_models));
    ASSERT_NE(scored, nullptr);
    EXPECT_EQ(own_image_decision(scored.get(), image, 0), 1u);
    kv_image_release(image);
}

TEST(CatalogueTable, NamedVariants)
{
    struct Case {
        kv_algorithm_ctor create;
        uint32_t size_class;
        int32_t light_reject;  // the light link's end-of-stage level
        int32_t aligned;       // "kv.cardo.verify.alignment_based_inliers"
        kv_score_model_fn cardo_model;
    };
    const Case cases[] = {
        {kv_algorithm_create_cardo_far_reject, 9, 1, -1, kv_score_model_b},
        {kv_algorithm_create_cardo_model_b, 9, 0, -1, kv_score_model_b},
        {kv_algorithm_create_cardo_aligned, 9, 0, 1, kv_score_model_linear},
        {kv_algorithm_create_adaptive_cardo, 6, 0, 1, kv_score_model_linear},
    };
    // base is wrapper 4's list, read while b is alive. After b is freed, only the pointer value is
    // compared and never dereferenced.
    kv_model_list base = nullptr;
    {
        Alg b(kv_algorithm_hybrid_ctors[4](nullptr));
        base = kv_algorithm_get_descriptor(b.get());
    }
    for (const Case& c : cases) {
        Alg a(c.create(nullptr));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(kv_algorithm_get_sensor_size(a.get()), c.size_class);
        EXPECT_EQ(kv_algorithm_get_link_count(a.get()), 5u);
        EXPECT_EQ(kv_algorithm_link_get_value_b(kv_algorithm_get_link(a.get(), 1)), uint32_t(c.light_reject));
        EXPECT_EQ(setting(a.get(), "kv.cardo_light.verify.ignore_valley_keypoints"), 1);
        EXPECT_EQ(setting(a.get(), "kv.cardo_light.verify.descriptor_bits"), 0);
        EXPECT_EQ(setting(a.get(), "kv.cardo.verify.alignment_based_inliers"), c.aligned);
        // Each named variant carries a list of its own, which is neither wrapper 4's nor the
        // primary list.
        EXPECT_NE(kv_algorithm_get_descriptor(a.get()), base);
        EXPECT_NE(kv_algorithm_get_descriptor(a.get()), kv_primary_models);
        const kv_verifier_model* light = kv_algorithm_find_model(a.get(), &kv_slot_cardo_light, 0);
        const kv_verifier_model* cardo = kv_algorithm_find_model(a.get(), &kv_slot_cardo, 0);
        ASSERT_TRUE(light && cardo);
        // The light model reads one input and the cardo model 58; across the variants, only the
        // cardo model's evaluate function changes.
        EXPECT_EQ(light->model.input_count, 1u);
        EXPECT_EQ(cardo->model.input_count, 58u);
        EXPECT_EQ(cardo->model.evaluate, c.cardo_model);
    }
    Alg adaptive(kv_algorithm_create_adaptive_cardo(nullptr));
    EXPECT_EQ(setting(adaptive.get(), "kv.adaptive_chain.ref_mt_size"), 30);
    EXPECT_EQ(setting(adaptive.get(), "kv.adaptive_chain.subtemplates_limit"), 16);

    // The ehm preset: array position 48 with a linear model of its own.
    Context ctx(kv_context_create());
    Alg ehm(kv_algorithm_create_ehm_preset(ctx.get()));
    ASSERT_NE(ehm, nullptr);
    Alg at48(kv_algorithm_preset_ctors[48](nullptr));
    expect_twins(ehm.get(), at48.get());  // apart from the list
    EXPECT_EQ(first_extractor(ehm.get()), &kv_extractor_minutiae);
    const kv_verifier_model* m = kv_algorithm_find_model(ehm.get(), &kv_slot_ehm_fullsearch, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->model.evaluate, kv_score_model_linear);
    // expect_twins compares slot keys, not list pointers, so the preset and position 48 can match
    // there while holding different lists, and only the preset's list has a linear full-search
    // model.
    EXPECT_NE(kv_algorithm_get_descriptor(ehm.get()), kv_algorithm_get_descriptor(at48.get()));
}

TEST(CatalogueTable, NeoAndNConstructors)
{
    struct Row {
        kv_algorithm_ctor create;
        const kv_extractor* extractor;
        uint32_t size_class;
        int ehm_count, grid_count;
        bool dpi;
    };
    const kv_extractor* M0 = &kv_extractor_minutiae;
    const kv_extractor* M4 = &kv_extractor_minutiae_4096;
    // Within each size class the neo rows alternate the M0 and M4 extractors, and so do the N
    // rows; every neo row pins the dpi and no N row does.
    const Row rows[] = {
        {kv_algorithm_neo_ctors[0], M0, 6, 40, 13, true}, {kv_algorithm_neo_ctors[1], M4, 6, 40, 13, true},
        {kv_algorithm_neo_ctors[2], M0, 5, 32, 10, true}, {kv_algorithm_neo_ctors[3], M4, 5, 32, 10, true},
        {kv_algorithm_neo_ctors[4], M0, 9, 32, 10, true}, {kv_algorithm_neo_ctors[5], M4, 9, 32, 10, true},
        {kv_algorithm_neo_ctors[6], M0, 7, 40, 13, true}, {kv_algorithm_neo_ctors[7], M4, 7, 40, 13, true},
        {kv_algorithm_n_ctors[0], M0, 4, 24, 8, false},   {kv_algorithm_n_ctors[1], M4, 4, 24, 8, false},
        {kv_algorithm_n_ctors[2], M0, 8, 24, 8, false},   {kv_algorithm_n_ctors[3], M4, 8, 24, 8, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(&r - rows);
        Context ctx(kv_context_create());
        kv_params_set_int(ctx.get(), "kv.neo.extractor.preprocessor", 0);  // the neo filters stay
        Alg a(r.create(ctx.get()));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(kv_algorithm_get_template_type(a.get()), 78u);
        EXPECT_EQ(kv_algorithm_get_sensor_size(a.get()), r.size_class);
        EXPECT_EQ(options(a.get(), kv_algorithm_get_option), (std::vector<uint32_t>{0, 1, 2}));
        EXPECT_EQ(options(a.get(), kv_algorithm_get_settable), (std::vector<uint32_t>{0, 2}));
        EXPECT_EQ(kv_algorithm_get_params(a.get())->mt_select_part, 77u);
        ASSERT_EQ(kv_algorithm_get_link_count(a.get()), 3u);
        EXPECT_EQ(first_extractor(a.get()), r.extractor);
        // The counts of links 1 and 2 come in pairs: 40 and 13, 32 and 10, or 24 and 8.
        EXPECT_EQ(kv_algorithm_link_get_count(kv_algorithm_get_link(a.get(), 1)), r.ehm_count);
        EXPECT_EQ(kv_algorithm_link_get_count(kv_algorithm_get_link(a.get(), 2)), r.grid_count);
        EXPECT_EQ(kv_algorithm_get_link(a.get(), 2)->filters, kv_filters_neo);
        EXPECT_EQ(setting(a.get(), "kv.extractor.dpi"), r.dpi ? 650 : -1);
        EXPECT_EQ(model_keys(a.get()), (std::vector<const kv_verifier_slot*>{&kv_slot_ehm_fullsearch,
                                                                             &kv_slot_hybrid_ehm_minutiae}));
    }
    // Checks the params of N position 0, the numbers taken as they stand.
    const kv_algorithm_params* n = nullptr;
    Alg small(kv_algorithm_n_ctors[0](nullptr));
    n = kv_algorithm_get_params(small.get());
    EXPECT_EQ(n->mt_capacity, 64);
    EXPECT_EQ(n->enrol_samples, 24);
    EXPECT_EQ(n->tuning[0], 33u);
    EXPECT_EQ(n->tuning[1], 81u);
    EXPECT_EQ(n->tuning[2], 20u);
}

TEST(CatalogueTable, TwinPairsDifferOnlyInTheirExtractor)
{
    // The loop stops one short of the last pair, which is checked on its own below because its
    // members are the two container hybrids.
    for (uint32_t i = 0; i + 1 < KV_CTOR_PAIRS; ++i) {
        SCOPED_TRACE(i);
        Alg first(kv_algorithm_ctor_pairs[i].first(nullptr));
        Alg second(kv_algorithm_ctor_pairs[i].second(nullptr));
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first_extractor(first.get()), &kv_extractor_minutiae_4096);
        EXPECT_EQ(first_extractor(second.get()), &kv_extractor_minutiae);
        expect_twins(first.get(), second.get());
        // Twins share the very same list pointer, which expect_twins by itself does not check.
        EXPECT_EQ(kv_algorithm_get_descriptor(first.get()), kv_algorithm_get_descriptor(second.get()));
    }
    const kv_algorithm_ctor_pair& containers = kv_algorithm_ctor_pairs[KV_CTOR_PAIRS - 1];
    EXPECT_EQ(containers.first, &kv_algorithm_create_container_hybrid);
    EXPECT_EQ(containers.second, &kv_algorithm_create_container_hybrid_first);
}

TEST(CatalogueTable, EveryModelHasAUsableRisingTableAndItsInputs)
{
    int models = 0;
    for (const catalogue_test::Named& c : catalogue_test::every_constructor()) {
        Alg a(c.create(nullptr));
        ASSERT_NE(a, nullptr) << c.name;
        kv_model_list list = kv_algorithm_get_descriptor(a.get());
        ASSERT_NE(list, nullptr) << c.name;
        // The list is walked to its null terminator. models counts every entry across all
        // constructors, so the final check fails if every list is empty.
        for (; *list; ++list) {
            const kv_verifier_model* m = *list;
            SCOPED_TRACE(c.name + ", model " + std::to_string(m->model.input_count));
            ++models;
            EXPECT_EQ(m->variant, 0);
            ASSERT_NE(m->model.evaluate, nullptr);
            ASSERT_NE(m->model.inputs, nullptr);
            // Each input takes 16 bytes, so 58 inputs need 928.
            EXPECT_EQ(m->model.inputs_size, 16u * m->model.input_count);
            ASSERT_NE(m->far_table, nullptr);
            const uint16_t* v = m->far_table->values;
            EXPECT_NE(v[KV_FAR_ROWS * KV_FAR_LEVELS - 1], 0);  // usable
            // The table holds rows of KV_FAR_LEVELS entries. In each row, level 0 is 0 and level 1
            // is above 0, and every entry is set and no lower than its left neighbour or the entry
            // above it.
            for (int r = 0; r < KV_FAR_ROWS; ++r) {
                EXPECT_EQ(v[r * KV_FAR_LEVELS], 0) << r;
                EXPECT_GT(v[r * KV_FAR_LEVELS + 1], 0) << r;
                for (int l = 0; l < KV_FAR_LEVELS; ++l) {
                    const uint16_t x = v[r * KV_FAR_LEVELS + l];
                    EXPECT_NE(x, KV_FAR_NO_THRESHOLD) << r << " " << l;
                    if (l > 0) {
                        EXPECT_GE(x, v[r * KV_FAR_LEVELS + l - 1]) << r << " " << l;
                    }
                    if (r > 0) {
                        EXPECT_GE(x, v[(r - 1) * KV_FAR_LEVELS + l]) << r << " " << l;
                    }
                }
                // Level 27 must exceed level 1, so every row rises strictly somewhere; this
                // indexing assumes at least 28 levels, the count tried below.
                EXPECT_GT(v[r * KV_FAR_LEVELS + 27], v[r * KV_FAR_LEVELS + 1]) << r;
            }
            // A decision can be made at every level for every count.
            for (uint32_t level = 0; level < 28; ++level) {
                uint32_t decision = 7;
                EXPECT_EQ(kv_decide_threshold(nullptr, 65000, 3, level, m->far_table, &decision, nullptr),
                          KV_OK);
            }
        }
    }
    EXPECT_GT(models, 0);
}

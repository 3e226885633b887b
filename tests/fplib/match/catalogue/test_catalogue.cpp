// The catalogue: keep counts of the chain builders under the speed setting,
// the settings the builders write, the hybrid modes, and the exact
// configuration of the two algorithms the exports serve.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/kv_context.h"
#include "match/catalogue/kv_catalogue.h"
#include "match/catalogue/kv_catalogue_plugins.h"
#include "match/catalogue/kv_square_l_tables.h"
#include "match/scoring/kv_primary_tables.h"
#include "support/owned_handles.h"

namespace {

using owned_handles::Alg;
using owned_handles::Context;
// Lets a unique_ptr own a chain, so kv_algorithm_chain_destroy runs whenever a Chain leaves scope,
// including when an ASSERT returns early from a test.
struct ChainDeleter {
    void operator()(kv_list* l) const { kv_algorithm_chain_destroy(l); }
};
using Chain = std::unique_ptr<kv_list, ChainDeleter>;

// Starts at the chain's first element and follows next links n times. n of 0 gives the head. It
// gives null when the chain is empty or has n or fewer links: with 3 links and n of 5, l turns
// null after the third step and the loop stops.
kv_algorithm_link* link_at(const kv_list* chain, int n)
{
    // The list's first element is read as a link, so this only works on chains whose nodes are
    // kv_algorithm_link.
    auto* l = reinterpret_cast<kv_algorithm_link*>(kv_list_first(chain));
    // Post-decrement makes the loop step exactly n times: for n of 2 it tests 2 and then 1, and
    // stops at 0.
    while (l && n-- > 0)
        l = kv_algorithm_link_next(l);
    return l;
}

// Gathers each link's keep count in chain order, so a test can check a whole chain against one
// vector. An empty chain gives an empty vector.
std::vector<int> counts(const kv_list* chain)
{
    std::vector<int> v;
    for (auto* l = link_at(chain, 0); l; l = kv_algorithm_link_next(l))
        v.push_back(kv_algorithm_link_get_count(l));
    return v;
}

// Copies the preset row by value and changes only keep, so the shared kv_algorithm_presets table
// stays as it is for the other tests.
kv_algorithm_preset row_with_keep(int row, uint8_t keep)
{
    kv_algorithm_preset r = kv_algorithm_presets[row];
    r.keep = keep;
    return r;
}

}  // namespace

// The expected second count is the row's keep of 16 minus the speed, never below 1: speed 5 gives
// 11, speed 15 gives 1, and both 16 and 40 are held at 1.
TEST(Catalogue, SpeedCutsTheSecondLinksCount)
{
    // Pairs a speed with the count the chain's second link should then have.
    struct Case {
        int32_t speed;
        int second;
    };
    // Keep 16; a negative speed cuts nothing.
    for (const Case c : {Case{0, 16}, Case{5, 11}, Case{15, 1}, Case{16, 1}, Case{40, 1}, Case{-3, 16}}) {
        // A fresh context for each case, so the speed set for one case is not seen by the next.
        Context ctx(kv_context_create());
        kv_params_set_int(ctx.get(), KV_ALGORITHM_SPEED, c.speed);
        // The row is copied onto the stack and the builder gets its address.
        const kv_algorithm_preset row = kv_algorithm_presets[1];
        Chain chain(kv_chain_build_c(ctx.get(), &kv_extractor_minutiae, &row));
        ASSERT_NE(chain, nullptr);
        // The first link keeps 255 in every case; the speed reaches only the second link.
        EXPECT_EQ(counts(chain.get()), (std::vector<int>{255, c.second})) << c.speed;
        // The head link carries KV_LINK_DROP_SCORES whatever the speed is.
        EXPECT_EQ(kv_algorithm_link_get_flags(link_at(chain.get(), 0)), KV_LINK_DROP_SCORES);
        EXPECT_EQ(kv_algorithm_link_get_slot(link_at(chain.get(), 1)), &kv_slot_ehm_fullsearch);
    }
    Context ctx(kv_context_create());
    // The j builder, with a null context and row 2, gives its second link kv_slot_ehm (not the
    // fullsearch slot) and input kind 74.
    Chain j(kv_chain_build_j(ctx.get(), nullptr, &kv_algorithm_presets[2]));
    EXPECT_EQ(kv_algorithm_link_get_slot(link_at(j.get(), 1)), &kv_slot_ehm);
    EXPECT_EQ(kv_algorithm_link_get_kind_in(link_at(j.get(), 1)), 74u);
}

// The far chain has three links. Its second and third counts depend on the row's keep and on
// whether a speed is set at all. With keep 24, no speed gives 19 and 3, speed 0 gives 24 and 12,
// and speed 23 gives 17 and 1.
TEST(Catalogue, FarChainCountsFollowTheKeep)
{
    struct Case {
        uint8_t keep;
        // Setting the speed to 0 changes the counts (the first two cases), so -100 is kept apart
        // to mean the setting is never written.
        int32_t speed;  // -100: not set
        int second;
        int third;
    };
    const Case cases[] = {
        {24, -100, 19, 3}, {24, 0, 24, 12}, {32, -100, 25, 4}, {40, -100, 31, 5}, {24, 23, 24 - 7, 1},
    };
    for (const Case& c : cases) {
        Context ctx(kv_context_create());
        if (c.speed != -100)
            kv_params_set_int(ctx.get(), KV_ALGORITHM_SPEED, c.speed);
        // Row 16 with only its keep replaced; every other field comes from the preset table.
        const kv_algorithm_preset row = row_with_keep(16, c.keep);
        Chain chain(kv_chain_build_j_far(ctx.get(), nullptr, &row));
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(counts(chain.get()), (std::vector<int>{255, c.second, c.third}))
            << int(c.keep) << " " << c.speed;
        const kv_algorithm_link* second = link_at(chain.get(), 1);
        // The second link's value_a of 2 and value_b of 4 are the same for every keep and speed
        // tried.
        EXPECT_EQ(kv_algorithm_link_get_value_a(second), 2u);
        EXPECT_EQ(kv_algorithm_link_get_value_b(second), 4u);
    }
}

// The spectral builder writes the low-latency key as 1 only into a context that lacks it. A value
// the caller set beforehand is left alone.
TEST(Catalogue, SpectralChainSetsLowLatencyOnlyWhenAbsent)
{
    static constexpr const char* kKey = "kv.ehm.spectral_low_latency";
    Context absent(kv_context_create());
    Chain a(kv_chain_build_j_spectral(absent.get(), nullptr, &kv_algorithm_presets[14]));
    ASSERT_NE(a, nullptr);
    // The default 4711 comes back only if the key is missing, so reading 1 shows the builder wrote
    // it.
    EXPECT_EQ(kv_params_get_int(absent.get(), kKey, 4711), 1);
    EXPECT_EQ(counts(a.get()), (std::vector<int>{255, 19, 3}));

    Context present(kv_context_create());
    kv_params_set_int(present.get(), kKey, 0);
    Chain b(kv_chain_build_j_spectral(present.get(), nullptr, &kv_algorithm_presets[14]));
    // The caller's 0 survives the build; the builder did not overwrite it.
    EXPECT_EQ(kv_params_get_int(present.get(), kKey, 4711), 0);
}

TEST(Catalogue, HybridModes)
{
    // Mode 3 drops its zero link when that link would keep nothing.
    Context ctx(kv_context_create());
    // With max_templates at 0 the zero link would keep nothing, so index 12 builds two links here
    // instead of the three it builds on a null context.
    kv_params_set_int(ctx.get(), "kv.cardo_zero.verify.max_templates", 0);
    Alg light(kv_algorithm_create_hybrid(ctx.get(), 12, nullptr));
    ASSERT_NE(light, nullptr);
    ASSERT_EQ(kv_algorithm_get_link_count(light.get()), 2u);
    EXPECT_EQ(kv_algorithm_link_get_slot(kv_algorithm_get_link(light.get(), 0)), &kv_slot_cardo_pair);
    EXPECT_EQ(kv_algorithm_link_get_slot(kv_algorithm_get_link(light.get(), 1)), &kv_slot_cardo_light_alt);
    EXPECT_EQ(kv_algorithm_link_get_count(kv_algorithm_get_link(light.get(), 1)), 5);

    // A null context gives the full mode-3 chain: three links, the second with value_a 3.
    Alg full(kv_algorithm_create_hybrid(nullptr, 12, nullptr));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(kv_algorithm_get_link_count(full.get()), 3u);
    EXPECT_EQ(kv_algorithm_link_get_value_a(kv_algorithm_get_link(full.get(), 1)), 3u);

    // Mode 0: four links; the last two end the listing walks as set.
    Alg minutiae(kv_algorithm_create_hybrid(nullptr, 9, nullptr));
    ASSERT_NE(minutiae, nullptr);
    ASSERT_EQ(kv_algorithm_get_link_count(minutiae.get()), 4u);
    // Counts are 255, 40, 20, 20; the last two links keep the same count.
    EXPECT_EQ(counts(kv_algorithm_get_chain(minutiae.get())), (std::vector<int>{255, 40, 20, 20}));
    EXPECT_EQ(kv_algorithm_get_params(minutiae.get())->mt_select_part, 79u);
    // The third link has no flags; only the fourth ends the listing.
    EXPECT_EQ(kv_algorithm_link_get_flags(kv_algorithm_get_link(minutiae.get(), 2)), 0);
    EXPECT_EQ(kv_algorithm_link_get_flags(kv_algorithm_get_link(minutiae.get(), 3)), KV_LINK_ENDS_LISTING);
    EXPECT_EQ(kv_algorithm_link_get_model_key(kv_algorithm_get_link(minutiae.get(), 3)),
              &kv_slot_cardo_multiscore);

    // Mode 1: one link with the row's slot.
    Alg single(kv_algorithm_create_hybrid(nullptr, 7, nullptr));
    ASSERT_EQ(kv_algorithm_get_link_count(single.get()), 1u);
    EXPECT_EQ(kv_algorithm_link_get_slot(kv_algorithm_get_link(single.get(), 0)), &kv_slot_cardo_light);
    // Settable 2 is off for this mode.
    EXPECT_EQ(kv_algorithm_get_settable(single.get(), 2), 0u);

    // Index 15 builds no hybrid algorithm, and the constructor returns null instead of an object.
    EXPECT_EQ(kv_algorithm_create_hybrid(nullptr, 15, nullptr), nullptr);
}

TEST(Catalogue, NeoVariants)
{
    // Neo index 2 gives template type 78, sensor size 6, three links and mt_select_part 77.
    Alg neo(kv_algorithm_create_neo(nullptr, &kv_extractor_minutiae, 2, nullptr));
    ASSERT_NE(neo, nullptr);
    EXPECT_EQ(kv_algorithm_get_template_type(neo.get()), 78u);
    EXPECT_EQ(kv_algorithm_get_sensor_size(neo.get()), 6u);
    EXPECT_EQ(counts(kv_algorithm_get_chain(neo.get())), (std::vector<int>{255, 40, 13}));
    EXPECT_EQ(kv_algorithm_get_params(neo.get())->mt_select_part, 77u);
    // Index 13 still builds and has settable 1 on; index 14 returns null.
    Alg last(kv_algorithm_create_neo(nullptr, &kv_extractor_minutiae, 13, nullptr));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(kv_algorithm_get_settable(last.get(), 1), 1u);
    EXPECT_EQ(kv_algorithm_create_neo(nullptr, &kv_extractor_minutiae, 14, nullptr), nullptr);
}

TEST(Catalogue, PrimaryConfiguration)
{
    // The primary cardo 254dpi algorithm is checked field by field: header, params, all five
    // links, and both models.
    Alg a(kv_algorithm_create_cardo_254dpi(nullptr));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(kv_algorithm_get_template_type(a.get()), 79u);
    EXPECT_EQ(kv_algorithm_get_sensor_type(a.get()), 1u);
    EXPECT_EQ(kv_algorithm_get_sensor_size(a.get()), 9u);
    // All three options, 0 through 2, are set to 1.
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(kv_algorithm_get_option(a.get(), i), 1u) << i;
    EXPECT_EQ(kv_algorithm_get_settable(a.get(), 0), 1u);
    EXPECT_EQ(kv_algorithm_get_settable(a.get(), 1), 0u);
    EXPECT_EQ(kv_algorithm_get_settable(a.get(), 2), 1u);
    const kv_algorithm_params* p = kv_algorithm_get_params(a.get());
    EXPECT_EQ(p->mt_capacity, 72);
    EXPECT_EQ(p->enrol_samples, 32);
    EXPECT_EQ(p->tuning[0], 25u);
    EXPECT_EQ(p->tuning[1], 81u);
    EXPECT_EQ(p->tuning[2], 20u);
    EXPECT_EQ(p->mt_select_part, 0u);
    EXPECT_EQ(p->update_flag2, 1u);
    EXPECT_EQ(p->tiling.tiles_across, 0);
    EXPECT_EQ(a->build_template, kv_algorithm_op_build_template);
    EXPECT_EQ(kv_algorithm_get_descriptor(a.get()), kv_primary_models);
    // The constructor writes kv.cardo_light.far.reject as 0 into the algorithm's context; the
    // default of -1 would show that the key is absent.
    EXPECT_EQ(kv_params_get_int(a->context, "kv.cardo_light.far.reject", -1), 0);

    // One expected row for each link. pair_set, pair_level and pair_min are what
    // kv_algorithm_link_get_pair returns and writes out.
    struct LinkRow {
        const kv_extractor* extractor;
        uint32_t kind_in, kind_out;
        kv_filter_list filters;
        const kv_verifier_slot* slot;
        const kv_verifier_slot* key;
        uint32_t accept, reject;
        int count;
        int pair_set;
        uint32_t pair_level;
        int pair_min;
        uint16_t flags;
    };
    // Links are listed in chain order. Link 3 differs from the others in that its model key (the
    // hybrid ehm-minutiae slot) is not its slot. Links 1 and 4 have a pair set.
    const LinkRow rows[5] = {
        {&kv_extractor_cardo, 79, 79, kv_filters_stretch, &kv_slot_cardo_pair, &kv_slot_cardo_pair, 0, 0, 255,
         0, 0, 255, 2},
        {&kv_extractor_cardo, 79, 67, kv_filters_stretch, &kv_slot_cardo_light, &kv_slot_cardo_light, 3, 0,
         32, 1, 0, 12, 2},
        {&kv_extractor_minutiae, 67, 67, nullptr, &kv_slot_ehm_fullsearch, &kv_slot_ehm_fullsearch, 0, 0, 6,
         0, 0, 255, 6},
        {&kv_extractor_minutiae_link, 77, 67, kv_filters_neo, &kv_slot_minutiae_link,
         &kv_slot_hybrid_ehm_minutiae, 0, 0, 6, 0, 0, 255, 6},
        {&kv_extractor_cardo, 79, 67, kv_filters_stretch, &kv_slot_cardo, &kv_slot_cardo, 0, 0, 6, 1, 9, 3,
         0},
    };
    ASSERT_EQ(kv_algorithm_get_link_count(a.get()), 5u);
    for (int i = 0; i < 5; ++i) {
        const kv_algorithm_link* l = kv_algorithm_get_link(a.get(), i);
        const LinkRow& r = rows[i];
        EXPECT_EQ(l->extractor, r.extractor) << i;
        EXPECT_EQ(l->kind_in, r.kind_in) << i;
        EXPECT_EQ(l->kind_out, r.kind_out) << i;
        EXPECT_EQ(l->filters, r.filters) << i;
        EXPECT_EQ(l->slot, r.slot) << i;
        EXPECT_EQ(l->model_key, r.key) << i;
        EXPECT_EQ(l->value_a, r.accept) << i;
        EXPECT_EQ(l->value_b, r.reject) << i;
        EXPECT_EQ(l->keep_count, r.count) << i;
        // Both outputs start at 7, so a getter that left them untouched would fail. Links without
        // a pair expect 0 and 255, so the getter writes both outputs even when it returns 0.
        uint32_t level = 7;
        uint8_t min = 7;
        EXPECT_EQ(kv_algorithm_link_get_pair(l, &level, &min), r.pair_set) << i;
        EXPECT_EQ(level, r.pair_level) << i;
        EXPECT_EQ(min, r.pair_min) << i;
        EXPECT_EQ(l->flags, r.flags) << i;
    }

    // The two models, linear, with their tables.
    const kv_verifier_model* light = kv_algorithm_find_model(a.get(), &kv_slot_cardo_light, 0);
    const kv_verifier_model* cardo = kv_algorithm_find_model(a.get(), &kv_slot_cardo, 0);
    ASSERT_NE(light, nullptr);
    ASSERT_NE(cardo, nullptr);
    EXPECT_EQ(light->model.input_count, 1u);
    EXPECT_EQ(light->far_table, &kv_primary_light_far_table);
    // The full cardo model is linear over 58 inputs, and the light model takes one input.
    EXPECT_EQ(cardo->model.input_count, 58u);
    EXPECT_EQ(cardo->model.evaluate, kv_score_model_linear);
    EXPECT_EQ(cardo->far_table, &kv_primary_link_far_table);
}

TEST(Catalogue, PrimaryKeepsValuesSetBeforeConstruction)
{
    Context ctx(kv_context_create());
    // Setting max_templates to 10 before construction replaces the keep count of 6 that the last
    // three links have by default.
    kv_params_set_int(ctx.get(), "kv.cardo.verify.max_templates", 10);
    Alg a(kv_algorithm_create_cardo_254dpi(ctx.get()));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(counts(kv_algorithm_get_chain(a.get())), (std::vector<int>{255, 32, 10, 10, 10}));
    // The constructor holds no reference of its own: the caller's and the algorithm's.
    EXPECT_EQ(ctx->refcount, 2u);
    Context neo_off(kv_context_create());
    // With the neo preprocessor turned off, link 3 gets no filter list instead of kv_filters_neo.
    kv_params_set_int(neo_off.get(), "kv.neo.extractor.preprocessor", 0);
    Alg b(kv_algorithm_create_cardo_254dpi(neo_off.get()));
    EXPECT_EQ(kv_algorithm_get_link(b.get(), 3)->filters, nullptr);
}

TEST(Catalogue, SecondVariantConfiguration)
{
    // The square-L hybrid: template type 67, two links, and one model over its own tables.
    Alg a(kv_algorithm_create_hybrid_square_l(nullptr));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(kv_algorithm_get_template_type(a.get()), 67u);
    EXPECT_EQ(kv_algorithm_get_sensor_type(a.get()), 1u);
    EXPECT_EQ(kv_algorithm_get_sensor_size(a.get()), 3u);
    // Templates are built by the first link, not by the cardo template op that the primary
    // algorithm uses.
    EXPECT_EQ(a->build_template, kv_algorithm_op_build_first_link);
    EXPECT_EQ(kv_algorithm_get_option(a.get(), 0), 1u);
    EXPECT_EQ(kv_algorithm_get_option(a.get(), 1), 1u);
    EXPECT_EQ(kv_algorithm_get_option(a.get(), 2), 0u);
    // The constructor turns on spectral fullsearch in the algorithm's context.
    EXPECT_EQ(kv_params_get_int(a->context, "kv.ehm.spectral_fullsearch", 0), 1);
    EXPECT_EQ(kv_algorithm_get_settable(a.get(), 1), 1u);
    EXPECT_EQ(kv_algorithm_get_settable(a.get(), 2), 0u);
    const kv_algorithm_params* p = kv_algorithm_get_params(a.get());
    EXPECT_EQ(p->mt_capacity, 32);
    EXPECT_EQ(p->enrol_samples, 16);
    EXPECT_EQ(p->tuning[0], 46u);
    EXPECT_EQ(p->tuning[1], 121u);
    EXPECT_EQ(p->tuning[2], 20u);
    ASSERT_EQ(kv_algorithm_get_link_count(a.get()), 2u);
    const kv_algorithm_link* first = kv_algorithm_get_link(a.get(), 0);
    const kv_algorithm_link* second = kv_algorithm_get_link(a.get(), 1);
    EXPECT_EQ(first->extractor, &kv_extractor_minutiae);
    EXPECT_EQ(first->slot, &kv_slot_ehm_records);
    EXPECT_EQ(first->flags, KV_LINK_DROP_SCORES);
    // The second link has no extractor of its own and keeps 16.
    EXPECT_EQ(second->extractor, nullptr);
    EXPECT_EQ(second->slot, &kv_slot_ehm_fullsearch);
    EXPECT_EQ(second->keep_count, 16);
    // The descriptor is the square_l model list, which holds one model followed by a null entry.
    EXPECT_EQ(kv_algorithm_get_descriptor(a.get()), kv_square_l_models);
    const kv_verifier_model* m = kv_square_l_models[0];
    EXPECT_EQ(m->model.input_count, 30u);
    EXPECT_EQ(m->model.evaluate, kv_score_model_b);
    EXPECT_EQ(m->far_table, &kv_square_l_far_table);
    EXPECT_EQ(kv_square_l_models[1], nullptr);
}

TEST(Catalogue, SecondVariantModelTables)
{
    // Spot values of the calibrated tables, corners and an inside point.
    EXPECT_EQ(kv_square_l_far_table.values[0 * 28 + 1], 1646);
    // The far table is indexed as row * 28 + column; these checks pick row 0 at columns 1 and 27,
    // row 3 at column 14, and row 6 at column 27.
    EXPECT_EQ(kv_square_l_far_table.values[0 * 28 + 27], 13342);
    EXPECT_EQ(kv_square_l_far_table.values[3 * 28 + 14], 8540);
    EXPECT_EQ(kv_square_l_far_table.values[6 * 28 + 27], 13629);
    // Input 9 is checked in all five fields; inputs 21 and 29 are checked in one field each.
    const kv_score_model_input& in9 = kv_square_l_inputs[9];
    EXPECT_EQ(in9.low, 215);
    EXPECT_EQ(in9.high, 22499);
    EXPECT_EQ(in9.mean, 454465154u);
    EXPECT_EQ(in9.scale, 459790704u);
    EXPECT_EQ(in9.weight, 32763);
    EXPECT_EQ(kv_square_l_inputs[21].weight, -7517);
    EXPECT_EQ(kv_square_l_inputs[29].scale, 2191228u);
}

// The public container-hybrid entry points wire in the library's own extractors and filter lists,
// and each builds exactly three links, so link 3 is null.
TEST(Catalogue, ContainerHybridsUseTheLibrarysExtractorsAndFilters)
{
    // Both constructors go through the same checks by way of a function-pointer list.
    for (auto create : {&kv_algorithm_create_container_hybrid, &kv_algorithm_create_container_hybrid_first}) {
        Alg a(create(nullptr));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(kv_algorithm_get_template_type(a.get()), 84u);
        const kv_algorithm_link* minutiae = kv_algorithm_get_link(a.get(), 0);
        const kv_algorithm_link* cardo = kv_algorithm_get_link(a.get(), 1);
        const kv_algorithm_link* grid = kv_algorithm_get_link(a.get(), 2);
        ASSERT_TRUE(minutiae && cardo && grid);
        EXPECT_EQ(minutiae->extractor, &kv_extractor_minutiae);
        EXPECT_EQ(cardo->extractor, &kv_extractor_cardo);
        EXPECT_EQ(cardo->filters, kv_filters_stretch);
        EXPECT_EQ(grid->extractor, &kv_extractor_minutiae_link);
        EXPECT_EQ(grid->filters, kv_filters_neo);
        EXPECT_EQ(kv_algorithm_get_link(a.get(), 3), nullptr);
    }
}

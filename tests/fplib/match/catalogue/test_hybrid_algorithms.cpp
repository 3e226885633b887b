// The container-hybrid algorithm constructors: chain, algorithm fields,
// model tables, and a failing step at every point.
#include <gtest/gtest.h>

#include <cstring>

#include "fplib/match/verifiers/verifier_fixtures.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/catalogue/kv_hybrid_algorithms.h"
#include "match/verifiers/ehm/kv_ehm_verify.h"
#include "match/verifiers/hybrid/kv_hybrid_verify.h"
#include "match/verifiers/keypoint/kv_cardo_verify.h"

namespace {

using namespace verifier_test;

// Empty extractors used only for their addresses: distinct objects let each link's extractor field
// be matched to the one the build table gave it.
const kv_extractor kMinutiae = {nullptr, nullptr};
const kv_extractor kCardo = {nullptr, nullptr};
const kv_extractor kLink = {nullptr, nullptr};
// One-entry filter lists, likewise compared only by address.
const kv_image_filter_fn kStretch[] = {nullptr};
const kv_image_filter_fn kNeo[] = {nullptr};

// Each allocating step counts; the one numbered g_fail_at fails.
int g_step = 0;
// Zero never matches, because the first call already moves g_step to 1; with it, no step fails.
int g_fail_at = 0;
bool fail_now()
{
    // The step count rises before the compare, so with g_fail_at at 2 the second allocating call
    // is the one that fails.
    return ++g_step == g_fail_at;
}

kv_algorithm_link* link_create(const kv_extractor* e, uint32_t in, uint32_t out, kv_filter_list f,
                               const kv_verifier_slot* s, const kv_verifier_slot* k, uint32_t a, uint32_t b)
{
    // On the chosen step it returns null without calling the library, so the constructor sees that
    // step fail and nothing is allocated for it.
    return fail_now() ? nullptr : kv_algorithm_link_create(e, in, out, f, s, k, a, b);
}
kv_list* list_create()
{
    return fail_now() ? nullptr : kv_list_create();
}
// Counts and can fail in the same way as the other two factories, so the algorithm's own creation
// can fail last, after the links and the chain exist.
kv_algorithm* create_base(kv_context* c, kv_list* chain, uint32_t type, uint32_t sensor_type, uint32_t size,
                          const uint32_t* on, int on_count, const uint32_t* settable, int settable_count,
                          const kv_algorithm_params* params)
{
    return fail_now() ? nullptr
                      : kv_algorithm_create_base(c, chain, type, sensor_type, size, on, on_count, settable,
                                                 settable_count, params);
}

// Supplies the constructors with these extractors and filter lists and with the three counting
// factories, so every allocating step of a build goes through fail_now.
const kv_hybrid_build kBuild = {&kMinutiae, &kCardo,     &kLink,      kStretch,
                                kNeo,       link_create, list_create, create_base};

// Lets the constructed algorithm be released when the pointer goes out of scope, even after a
// failed ASSERT.
struct AlgorithmDeleter {
    void operator()(kv_algorithm* a) const { kv_algorithm_release(a); }
};
using AlgorithmPtr = std::unique_ptr<kv_algorithm, AlgorithmDeleter>;

using Constructor = kv_algorithm* (*)(kv_context*, const kv_hybrid_build*);

TEST(ContainerHybrid, ChainAndFields)
{
    const struct {
        Constructor create;
        const kv_verifier_slot* last;
        const kv_score_model_input* inputs;
    } variants[] = {
        {kv_algorithm_create_container_hybrid_with, &kv_slot_hybrid_cardo_minutiae,
         kv_hybrid_container_inputs},
        {kv_algorithm_create_container_hybrid_first_with, &kv_slot_hybrid_cardo_minutiae_first,
         kv_hybrid_container_first_inputs},
    };
    for (const auto& v : variants) {
        // Resets the count and turns failure off before each variant, so leftovers from the other
        // variant cannot make this build fail.
        g_step = 0;
        g_fail_at = 0;
        const AlgorithmPtr a(v.create(nullptr, &kBuild));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(kv_algorithm_get_template_type(a.get()), 84u);
        EXPECT_EQ(kv_algorithm_get_sensor_type(a.get()), 1u);
        EXPECT_EQ(kv_algorithm_get_sensor_size(a.get()), 5u);
        EXPECT_EQ(kv_algorithm_get_option(a.get(), 0), 0u);
        EXPECT_EQ(kv_algorithm_get_option(a.get(), 1), 1u);
        EXPECT_EQ(kv_algorithm_get_option(a.get(), 2), 0u);
        EXPECT_EQ(kv_algorithm_get_settable(a.get(), 0), 1u);
        EXPECT_EQ(kv_algorithm_get_settable(a.get(), 1), 1u);
        EXPECT_EQ(kv_algorithm_get_settable(a.get(), 2), 0u);

        // Starts from the defaults and sets only five fields; memcmp then fails if any other byte
        // of the params differs from the defaults.
        kv_algorithm_params expected;
        kv_algorithm_params_default(&expected);
        expected.mt_capacity = 72;
        expected.enrol_samples = 32;
        expected.tuning[0] = 25;
        expected.tuning[1] = 81;
        expected.tuning[2] = 20;
        EXPECT_EQ(std::memcmp(kv_algorithm_get_params(a.get()), &expected, sizeof expected), 0);

        ASSERT_EQ(kv_algorithm_get_link_count(a.get()), 3u);
        const struct {
            const kv_extractor* extractor;
            uint32_t in, out;
            kv_filter_list filters;
            const kv_verifier_slot* slot;
            uint16_t flags;
        } links[] = {
            {&kMinutiae, 67, 67, nullptr, &kv_slot_ehm_fullsearch, 6},
            {&kCardo, 79, 79, kStretch, &kv_slot_cardo_twin, 6},
            {&kLink, 77, 84, kNeo, v.last, 0},
        };
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const kv_algorithm_link* l = kv_algorithm_get_link(a.get(), i);
            EXPECT_EQ(l->extractor, links[i].extractor);
            EXPECT_EQ(l->kind_in, links[i].in);
            EXPECT_EQ(l->kind_out, links[i].out);
            EXPECT_EQ(l->filters, links[i].filters);
            EXPECT_EQ(l->slot, links[i].slot);
            // For every container-hybrid link the model key is the link's own slot.
            EXPECT_EQ(l->model_key, links[i].slot);
            EXPECT_EQ(l->flags, links[i].flags);
            EXPECT_EQ(l->value_a, 0u);
            EXPECT_EQ(l->value_b, 0u);
        }
        // The variant's last slot finds its model: two linear inputs and the shared container far
        // table.
        const kv_verifier_model* m = kv_algorithm_find_model(a.get(), v.last, 0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->model.input_count, 2u);
        EXPECT_EQ(m->model.inputs, v.inputs);
        EXPECT_EQ(m->model.evaluate, &kv_score_model_linear);
        EXPECT_EQ(m->far_table, &kv_hybrid_container_far_table);
    }
}

TEST(ContainerHybrid, ModelTables)
{
    const kv_score_model_input& minutiae = kv_hybrid_container_inputs[0];
    const kv_score_model_input& keypoints = kv_hybrid_container_inputs[1];
    // Spot checks of the first variant's two inputs, all six fields each.
    EXPECT_EQ(std::vector<int64_t>({minutiae.low, minutiae.high, minutiae.mean, minutiae.scale,
                                    minutiae.weight, minutiae.weight2}),
              std::vector<int64_t>({0, 18520, 81987651, 732475475, -9467, 16558}));
    EXPECT_EQ(std::vector<int64_t>({keypoints.low, keypoints.high, keypoints.mean, keypoints.scale,
                                    keypoints.weight, keypoints.weight2}),
              std::vector<int64_t>({111, 5226, 28969592, 134164099, 32764, 15325}));
    for (const kv_score_model_input& in : kv_hybrid_container_first_inputs)
        EXPECT_EQ(in.low + in.high + in.mean + in.scale + in.weight + in.weight2, 0u);

    const uint16_t* far = kv_hybrid_container_far_table.values;
    // The table has 7 rows of 28 values each, and its first value is 0.
    EXPECT_EQ(std::vector<uint16_t>(far, far + 4), std::vector<uint16_t>({0, 3122, 3361, 3477}));
    EXPECT_EQ(far[27], 4984);
    EXPECT_EQ(far[6 * 28 + 27], 5998);
    // Every row rises with the level, every level with the row.
    for (int r = 0; r < 7; ++r)
        for (int l = 1; l < 28; ++l) {
            // Strictly rising along each row.
            EXPECT_GT(far[r * 28 + l], far[r * 28 + l - 1]) << r << ' ' << l;
            if (r > 0) {
                // And strictly rising down each column from row 1 on.
                EXPECT_GT(far[r * 28 + l], far[(r - 1) * 28 + l]) << r << ' ' << l;
            }
        }
}

TEST(ContainerHybrid, AFailingStepFreesWhatWasMade)
{
    // Steps: three links, the chain, the algorithm. Leaks and double frees
    // are the sanitizers' to report.
    for (Constructor create :
         {kv_algorithm_create_container_hybrid_with, kv_algorithm_create_container_hybrid_first_with}) {
        // Steps 1 through 5 each fail once in turn. The later ones fail after earlier objects were
        // made, which the constructor must then free.
        for (int fail = 1; fail <= 5; ++fail) {
            SCOPED_TRACE(fail);
            // A fresh context whose reference count is saved, so a failed build that kept a
            // reference shows up as a changed count.
            const ContextPtr c = context_with({});
            const uint32_t references = c->refcount;
            g_step = 0;
            g_fail_at = fail;
            EXPECT_EQ(create(c.get(), &kBuild), nullptr);
            // When g_step equals the failing step, no counted factory was called after the
            // failure.
            EXPECT_EQ(g_step, fail) << "nothing runs after the failing step";
            EXPECT_EQ(c->refcount, references);
            EXPECT_EQ(kv_context_get_algorithm(c.get()), nullptr);
        }
    }
    // Turns failure off so that later tests that use kBuild are not hit by a stale step number.
    g_fail_at = 0;
}

}  // namespace

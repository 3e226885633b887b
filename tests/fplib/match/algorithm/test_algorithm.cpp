/*
 * Tests for the algorithm object's lifecycle and accessors. Creation registers the algorithm on
 * its context and writes five settings there, and the last release removes them again. The tests
 * also cover options, the copied parameter block, links, model lookup, operation slots, slice rows
 * and abort hooks. The fixture calls kv_params_clear(nullptr) before and after each test and
 * empties g_extract_calls, so settings from one test are not read by the next. two_link_algorithm
 * builds the common two-link case, and words_of turns a params block into raw 32-bit words so a
 * whole block can be compared at once.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "core/kv_context.h"
#include "fplib/match/algorithm/algorithm_fakes.h"
#include "match/algorithm/kv_algorithm.h"

using namespace algo_test;

namespace {

// The five settings that creation writes into the context; the last-release test expects every one
// of them to read back as absent.
constexpr const char* kFiveKeys[] = {
    "kv.algorithm.sensor_type",
    "kv.algorithm.sensor_size",
    "kv.algorithm.360",
    "kv.ehm.spectral_fullsearch",
    "kv.ehm.spectral_increase_hr_search_range",
};
// Default passed to kv_params_get_int, so getting it back means the key is unset; it only has to
// differ from every value the tests expect.
constexpr int32_t kAbsent = -7;

class AlgorithmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kv_params_clear(nullptr);
        g_extract_calls.clear();
    }
    void TearDown() override { kv_params_clear(nullptr); }
};

// An algorithm over the context with two extracting links (kinds 79, 77),
// options 0 and 1 on and only option 0 settable.
kv_algorithm* two_link_algorithm(kv_context* context)
{
    // The arguments after the chain are template type 79, sensor type 1 and sensor size 9, then
    // the on-options array and its count, then the settable array and its count; nullptr params
    // selects the defaults.
    const uint32_t on[] = {0, 1};
    const uint32_t settable[] = {0};
    kv_list* chain = chain_of({extracting_link(79), extracting_link(77)});
    kv_algorithm* a = kv_algorithm_create_base(context, chain, 79, 1, 9, on, 2, settable, 1, nullptr);
    // A refused create leaves the chain with the caller, so it is destroyed here instead of
    // leaking.
    if (!a)
        kv_algorithm_chain_destroy(chain);
    return a;
}

// Needs sizeof(kv_algorithm_params) to be at most 60 bytes; a smaller struct leaves the trailing
// words zero.
std::array<uint32_t, 15> words_of(const kv_algorithm_params& p)
{
    std::array<uint32_t, 15> w{};
    std::memcpy(w.data(), &p, sizeof p);
    return w;
}

}  // namespace

// Creation starts the algorithm at refcount 1, registers it as the context's algorithm and writes
// sensor type 1, size 9 and the option states into the context's settings.
TEST_F(AlgorithmTest, CreationRegistersAndWritesItsSettings)
{
    Context c(kv_context_create());
    Algorithm a(two_link_algorithm(c.get()));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->refcount, 1u);
    EXPECT_EQ(kv_context_get_algorithm(c.get()), a.get());
    EXPECT_EQ(kv_algorithm_get_context(a.get()), c.get());
    // One reference belongs to the test's Context handle and one to the algorithm.
    EXPECT_EQ(c->refcount, 2u);

    EXPECT_EQ(kv_params_get_int(c.get(), "kv.algorithm.sensor_type", kAbsent), 1);
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.algorithm.sensor_size", kAbsent), 9);
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.algorithm.360", kAbsent), 1);
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.ehm.spectral_fullsearch", kAbsent), 1);
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.ehm.spectral_increase_hr_search_range", kAbsent), 0);

    EXPECT_EQ(kv_algorithm_get_template_type(a.get()), 79u);
    EXPECT_EQ(kv_algorithm_get_sensor_type(a.get()), 1u);
    EXPECT_EQ(kv_algorithm_get_sensor_size(a.get()), 9u);
    // Options 0 and 1 come from the on array, and only option 0 from the settable array; index 2
    // is in neither, so it reads 0 for both.
    const uint32_t options[3] = {1, 1, 0}, settable[3] = {1, 0, 0};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(kv_algorithm_get_option(a.get(), i), options[i]) << i;
        EXPECT_EQ(kv_algorithm_get_settable(a.get(), i), settable[i]) << i;
    }
    // An index past the algorithm's options reads as 0 rather than failing.
    EXPECT_EQ(kv_algorithm_get_option(a.get(), 3), 0u);

    // Without params the defaults: word 0 = 96, word 5 = 32, word 7 = 1.
    const std::array<uint32_t, 15> expected = {96, 0, 0, 0, 0, 32, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(words_of(*kv_algorithm_get_params(a.get())), expected);

    // Verify, verify-many, build and destroy start as the library's op functions; prepare, convert
    // and model-variant stay null until a setter installs them.
    EXPECT_EQ(a->verify_many, kv_algorithm_op_verify_many);
    EXPECT_EQ(a->verify, kv_algorithm_op_verify);
    EXPECT_EQ(a->build_template, kv_algorithm_op_build_template);
    EXPECT_EQ(a->prepare_image, nullptr);
    EXPECT_EQ(a->convert_template, nullptr);
    EXPECT_EQ(a->model_variant, nullptr);
    EXPECT_EQ(a->destroy_fn, kv_algorithm_op_destroy);
}

TEST_F(AlgorithmTest, ParamsAreCopied)
{
    kv_algorithm_params p;
    kv_algorithm_params_default(&p);
    p.mt_capacity = 40;
    p.enrol_samples = 24;
    p.mt_header_value = 327675;
    // A null context and a null chain are both accepted; the algorithm then has no links.
    Algorithm a(kv_algorithm_create_base(nullptr, nullptr, 67, 1, 3, nullptr, 0, nullptr, 0, &p));
    ASSERT_NE(a, nullptr);
    p.mt_capacity = 1;  // the caller's block is not the algorithm's
    // Worked layout: mt_capacity is word 0 (default 96, now 40), mt_header_value is word 4,
    // enrol_samples is word 5 (default 32, now 24), and word 7 keeps its default 1.
    const std::array<uint32_t, 15> expected = {40, 0, 0, 0, 327675, 24, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(words_of(*kv_algorithm_get_params(a.get())), expected);
    EXPECT_EQ(kv_algorithm_get_link_count(a.get()), 0u);
}

// A context holds at most one algorithm. A second create returns nullptr and leaves the registered
// algorithm, the context refcount (2) and sensor_type (still 1, not 2) unchanged.
TEST_F(AlgorithmTest, SecondAlgorithmOnOneContextIsRefused)
{
    Context c(kv_context_create());
    Algorithm first(two_link_algorithm(c.get()));
    ASSERT_NE(first, nullptr);
    kv_list* chain = chain_of({extracting_link(79)});
    EXPECT_EQ(kv_algorithm_create_base(c.get(), chain, 79, 2, 4, nullptr, 0, nullptr, 0, nullptr), nullptr);
    kv_algorithm_chain_destroy(chain);  // a refused chain stays the caller's
    EXPECT_EQ(kv_context_get_algorithm(c.get()), first.get());
    EXPECT_EQ(c->refcount, 2u);
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.algorithm.sensor_type", kAbsent), 1);
}

// With a null context the algorithm still reports a context, is registered on it, and holds its
// only reference.
TEST_F(AlgorithmTest, WithoutContextTheAlgorithmHoldsTheOnlyReference)
{
    Algorithm a(two_link_algorithm(nullptr));
    ASSERT_NE(a, nullptr);
    kv_context* c = kv_algorithm_get_context(a.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->refcount, 1u);
    EXPECT_EQ(kv_context_get_algorithm(c), a.get());
}

// Retain returns its argument and adds a reference, so the first release leaves the algorithm
// registered. The final release drops the context back to the test's single reference, clears the
// algorithm item and removes the five keys. Unrelated keys such as max_templates stay.
TEST_F(AlgorithmTest, LastReleaseLeavesTheContextWithoutTheAlgorithm)
{
    Context c(kv_context_create());
    ASSERT_EQ(kv_params_set_int(c.get(), "kv.cardo.verify.max_templates", 6), KV_OK);
    kv_algorithm* a = two_link_algorithm(c.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(kv_algorithm_retain(a), a);
    kv_algorithm_release(a);  // still held once
    EXPECT_EQ(kv_context_get_algorithm(c.get()), a);

    kv_algorithm_release(a);
    EXPECT_EQ(c->refcount, 1u);
    EXPECT_EQ(kv_context_get_item(c.get(), KV_ITEM_ALGORITHM), nullptr);
    for (const char* key : kFiveKeys)
        EXPECT_EQ(kv_params_get_int(c.get(), key, kAbsent), kAbsent) << key;
    // Settings that are not the algorithm's stay.
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.cardo.verify.max_templates", kAbsent), 6);
    // And the context takes a new algorithm.
    Algorithm next(two_link_algorithm(c.get()));
    EXPECT_NE(next, nullptr);

    // Both calls accept nullptr: release has no visible effect and retain returns nullptr.
    kv_algorithm_release(nullptr);
    EXPECT_EQ(kv_algorithm_retain(nullptr), nullptr);
}

// Runs once with option 2 not settable and once settable, by passing a settable count of 0 or 1
// over the same array. A refused set returns 1 and leaves both the option and its key at 0; an
// accepted set returns KV_OK and mirrors the value into the key. Index 3 is out of range in both
// runs.
TEST_F(AlgorithmTest, SetOptionOnlyWhereSettable)
{
    const char* key = "kv.ehm.spectral_increase_hr_search_range";
    const uint32_t settable_hr[] = {2};
    for (bool settable : {false, true}) {
        Context c(kv_context_create());
        Algorithm a(kv_algorithm_create_base(c.get(), nullptr, 79, 1, 9, nullptr, 0, settable_hr,
                                             settable ? 1 : 0, nullptr));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(kv_algorithm_set_option(a.get(), 2, 1), settable ? KV_OK : 1) << settable;
        EXPECT_EQ(kv_algorithm_get_option(a.get(), 2), settable ? 1u : 0u) << settable;
        EXPECT_EQ(kv_params_get_int(c.get(), key, kAbsent), settable ? 1 : 0) << settable;
        EXPECT_EQ(kv_algorithm_set_option(a.get(), 3, 1), KV_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(kv_algorithm_set_option(nullptr, 0, 1), KV_ERR_BAD_ARGUMENT);
}

// Links are indexed from 0 in chain order, and a negative or past-the-end index gives nullptr.
// next and prev walk the chain. The last-link key is the final link's model_key, and nullptr for
// an empty chain.
TEST_F(AlgorithmTest, LinksByPosition)
{
    kv_algorithm_link* l0 = extracting_link(79);
    kv_algorithm_link* l1 = extracting_link(77);
    // Two distinct objects used only as identity markers for model_key; the test compares their
    // addresses and never reads their contents.
    const kv_verifier_slot key0{}, key1{};
    l0->model_key = &key0;
    l1->model_key = &key1;
    Algorithm a(
        kv_algorithm_create_base(nullptr, chain_of({l0, l1}), 79, 1, 9, nullptr, 0, nullptr, 0, nullptr));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(kv_algorithm_get_link_count(a.get()), 2u);
    EXPECT_EQ(kv_algorithm_get_link(a.get(), -1), nullptr);
    EXPECT_EQ(kv_algorithm_get_link(a.get(), 0), l0);
    EXPECT_EQ(kv_algorithm_get_link(a.get(), 1), l1);
    EXPECT_EQ(kv_algorithm_get_link(a.get(), 2), nullptr);
    EXPECT_EQ(kv_algorithm_link_next(l0), l1);
    EXPECT_EQ(kv_algorithm_link_prev(l1), l0);
    EXPECT_EQ(kv_algorithm_link_next(l1), nullptr);
    EXPECT_EQ(kv_algorithm_get_last_link_key(a.get()), &key1);

    Algorithm empty(
        kv_algorithm_create_base(nullptr, kv_list_create(), 79, 1, 9, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(kv_algorithm_get_link(empty.get(), 0), nullptr);
    EXPECT_EQ(kv_algorithm_get_last_link_key(empty.get()), nullptr);
}

TEST_F(AlgorithmTest, LinkFields)
{
    const kv_verifier_slot slot{}, key{};
    // Arguments map to extractor, kind_in 79, kind_out 67, filters, slot, model key, value_a 3 and
    // value_b 9; count starts at 255 and flags at 0.
    kv_algorithm_link* l = kv_algorithm_link_create(&kCountingExtractor, 79, 67, kAddOneThenTwice, &slot,
                                                    &key, 3, 9);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(kv_algorithm_link_get_slot(l), &slot);
    EXPECT_EQ(kv_algorithm_link_get_model_key(l), &key);
    EXPECT_EQ(kv_algorithm_link_get_extractor(l), &kCountingExtractor);
    EXPECT_EQ(kv_algorithm_link_get_kind_in(l), 79u);
    EXPECT_EQ(l->kind_out, 67u);
    EXPECT_EQ(kv_algorithm_link_get_options(l), kAddOneThenTwice);
    EXPECT_EQ(kv_algorithm_link_get_value_a(l), 3u);
    EXPECT_EQ(kv_algorithm_link_get_value_b(l), 9u);
    EXPECT_EQ(kv_algorithm_link_get_count(l), 255);
    EXPECT_EQ(kv_algorithm_link_get_flags(l), 0);

    // The reject pair: unset reads as level 0 with minimum 255.
    uint32_t level = 99;
    uint8_t min = 0;
    // get_pair returns 0 while unset and 1 once set_pair has stored a level and a minimum.
    EXPECT_EQ(kv_algorithm_link_get_pair(l, &level, &min), 0);
    EXPECT_EQ(level, 0u);
    EXPECT_EQ(min, 255);
    kv_algorithm_link_set_pair(l, 9, 3);
    EXPECT_EQ(kv_algorithm_link_get_pair(l, &level, &min), 1);
    EXPECT_EQ(level, 9u);
    EXPECT_EQ(min, 3);

    kv_algorithm_link_set_count(l, 6);
    kv_algorithm_link_set_value_a(l, 2);
    kv_algorithm_link_set_value_b(l, 4);
    EXPECT_EQ(kv_algorithm_link_get_count(l), 6);
    EXPECT_EQ(kv_algorithm_link_get_value_a(l), 2u);
    EXPECT_EQ(kv_algorithm_link_get_value_b(l), 4u);

    // set_flags adds bits and clear_flags removes them: the flags read 6 after both sets and 4
    // after clearing DROP_SCORES, so DROP_SCORES is 2 and EXTRACT_ONLY is 4, and flag2_clear
    // reports whether bit value 2 is clear.
    EXPECT_EQ(kv_algorithm_link_flag2_clear(l), 1);
    kv_algorithm_link_set_flags(l, KV_LINK_DROP_SCORES);
    kv_algorithm_link_set_flags(l, KV_LINK_EXTRACT_ONLY);
    EXPECT_EQ(kv_algorithm_link_get_flags(l), 6);
    EXPECT_EQ(kv_algorithm_link_flag2_clear(l), 0);
    kv_algorithm_link_clear_flags(l, KV_LINK_DROP_SCORES);
    EXPECT_EQ(kv_algorithm_link_get_flags(l), 4);
    EXPECT_EQ(kv_algorithm_link_flag2_clear(l), 1);
    kv_algorithm_link_free(l);

    // A null link reads as count 0 and as an unset pair with minimum 255, and free accepts
    // nullptr.
    EXPECT_EQ(kv_algorithm_link_get_count(nullptr), 0);
    EXPECT_EQ(kv_algorithm_link_get_pair(nullptr, &level, &min), 0);
    EXPECT_EQ(min, 255);
    kv_algorithm_link_free(nullptr);
}

namespace {

// Model-variant ops for ModelsByKeyAndVariant: both write variant 3, but only the first returns
// KV_OK.
kv_status variant_three(kv_context*, kv_template*, kv_template*, uint16_t* variant)
{
    *variant = 3;
    return KV_OK;
}
kv_status variant_fails(kv_context*, kv_template*, kv_template*, uint16_t* variant)
{
    *variant = 3;
    return 5;
}

}  // namespace

// find_model needs a descriptor, a null-terminated list of model pointers. It matches the key
// pointer and the requested variant, falls back to that key's variant-0 entry, and gives nullptr
// for an unknown key. get_model_variant yields 0 with no op installed and also when the op fails,
// even though variant_fails wrote 3.
TEST_F(AlgorithmTest, ModelsByKeyAndVariant)
{
    Algorithm a(two_link_algorithm(nullptr));
    ASSERT_NE(a, nullptr);
    const kv_verifier_slot k{}, other{};
    const kv_verifier_model k0{&k, 0, {}, nullptr}, k3{&k, 3, {}, nullptr};
    const kv_verifier_model* list[] = {&k0, &k3, nullptr};

    EXPECT_EQ(kv_algorithm_find_model(a.get(), &k, 0), nullptr);  // no list yet
    EXPECT_EQ(kv_algorithm_get_descriptor(a.get()), nullptr);
    kv_algorithm_set_descriptor(a.get(), list);
    EXPECT_EQ(kv_algorithm_get_descriptor(a.get()), list);
    EXPECT_EQ(kv_algorithm_find_model(a.get(), &k, 3), &k3);
    EXPECT_EQ(kv_algorithm_find_model(a.get(), &k, 5), &k0);  // falls back to variant 0
    EXPECT_EQ(kv_algorithm_find_model(a.get(), &other, 0), nullptr);
    EXPECT_EQ(kv_algorithm_get_descriptor(nullptr), nullptr);

    EXPECT_EQ(kv_algorithm_get_model_variant(a.get(), nullptr, nullptr), 0);
    kv_algorithm_set_model_variant_op(a.get(), variant_three);
    EXPECT_EQ(kv_algorithm_get_model_variant(a.get(), nullptr, nullptr), 3);
    kv_algorithm_set_model_variant_op(a.get(), variant_fails);
    EXPECT_EQ(kv_algorithm_get_model_variant(a.get(), nullptr, nullptr), 0);
}

namespace {

// Replacement ops that only return status 4; the test compares their addresses and never calls
// them.
kv_status other_build(kv_algorithm*, kv_image*, kv_id_ref*, kv_template**)
{
    return 4;
}
kv_status other_verify(kv_algorithm*, kv_template**, uint8_t, kv_template*, kv_verify_result*)
{
    return 4;
}

}  // namespace

// set_build_op takes a pointer to a function pointer. A null function or a null pointer restores
// kv_algorithm_op_build_template, which also undoes use_first_link_build. set_verify_ops replaces
// the slots separately and keeps the default where a table entry is null; nullptr restores the
// default verify.
TEST_F(AlgorithmTest, OperationSlotsFallBackToTheirDefaults)
{
    Algorithm a(two_link_algorithm(nullptr));
    ASSERT_NE(a, nullptr);
    const kv_algorithm_build_fn build = other_build;
    const kv_algorithm_build_fn none = nullptr;
    kv_algorithm_set_build_op(a.get(), &build);
    EXPECT_EQ(a->build_template, other_build);
    kv_algorithm_set_build_op(a.get(), &none);
    EXPECT_EQ(a->build_template, kv_algorithm_op_build_template);
    kv_algorithm_use_first_link_build(a.get());
    EXPECT_EQ(a->build_template, kv_algorithm_op_build_first_link);
    kv_algorithm_set_build_op(a.get(), nullptr);
    EXPECT_EQ(a->build_template, kv_algorithm_op_build_template);

    const kv_algorithm_verify_ops only_verify = {nullptr, other_verify};
    kv_algorithm_set_verify_ops(a.get(), &only_verify);
    EXPECT_EQ(a->verify_many, kv_algorithm_op_verify_many);
    EXPECT_EQ(a->verify, other_verify);
    kv_algorithm_set_verify_ops(a.get(), nullptr);
    EXPECT_EQ(a->verify, kv_algorithm_op_verify);

    // The prefilter array pointer is stored as given, and a null algorithm is refused with
    // KV_ERR_BAD_ARGUMENT.
    EXPECT_EQ(kv_algorithm_set_prefilters(a.get(), kAddOneThenTwice), KV_OK);
    EXPECT_EQ(a->prefilters, kAddOneThenTwice);
    EXPECT_EQ(kv_algorithm_set_prefilters(nullptr, kAddOneThenTwice), KV_ERR_BAD_ARGUMENT);
}

// Slice rows start at 96 and are kept as the slice_rows setting of the algorithm's context, so
// setting 120 is also visible through kv_params_get_int.
TEST_F(AlgorithmTest, SliceRowsLiveInTheContext)
{
    Algorithm a(two_link_algorithm(nullptr));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(kv_algorithm_get_slice_rows(a.get()), 96);
    EXPECT_EQ(kv_algorithm_set_slice_rows(a.get(), 120), KV_OK);
    EXPECT_EQ(kv_algorithm_get_slice_rows(a.get()), 120);
    EXPECT_EQ(kv_params_get_int(kv_algorithm_get_context(a.get()), "slice_rows", 0), 120);
}

namespace {

// The distinct return values 30 and 31 let the test tell which hook a params block resolves to.
kv_status hook_a()
{
    return 30;
}
kv_status hook_b()
{
    return 31;
}

}  // namespace

// Params carry an abort hook as a registration number, not a pointer. Registering returns a
// nonzero number, the same function returns the same number again, and nullptr returns 0. Both the
// default and a number with no hook behind it (1000) resolve to nullptr.
TEST_F(AlgorithmTest, AbortHooksByNumber)
{
    kv_algorithm_params p;
    kv_algorithm_params_default(&p);
    EXPECT_EQ(kv_algorithm_params_get_abort_hook(&p), nullptr);
    const uint32_t a = kv_abort_hook_register(hook_a);
    const uint32_t b = kv_abort_hook_register(hook_b);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(kv_abort_hook_register(hook_a), a);
    EXPECT_EQ(kv_abort_hook_register(nullptr), 0u);
    p.abort_hook = b;
    ASSERT_NE(kv_algorithm_params_get_abort_hook(&p), nullptr);
    EXPECT_EQ(kv_algorithm_params_get_abort_hook(&p)(), 31);
    p.abort_hook = 1000;
    EXPECT_EQ(kv_algorithm_params_get_abort_hook(&p), nullptr);
}

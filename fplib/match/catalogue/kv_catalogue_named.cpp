// The two algorithms the exports serve: the primary keypoint algorithm and the
// second ("hybrid_square-l") minutiae algorithm, with their model lists.
#include "kv_catalogue.h"
#include "kv_catalogue_plugins.h"
#include "kv_context.h"
#include "kv_primary_tables.h"
#include "kv_square_l_tables.h"

namespace {

constexpr std::uint32_t kMinutiae = 67;
constexpr std::uint32_t kPrimaryHybridVariant = 6;
constexpr int kSquareLPreset = 1;

// A named constructor keeps its create function in front of its model list.
struct NamedModels {
    kv_algorithm* (*create)(kv_context*);
    const kv_verifier_model* list[3];
};

const kv_verifier_model kPrimaryLight = {
    &kv_slot_cardo_light, 0,
    {kv_primary_light_inputs, sizeof kv_primary_light_inputs, KV_PRIMARY_LIGHT_INPUTS, kv_score_model_linear},
    &kv_primary_light_far_table};
const kv_verifier_model kPrimaryCardo = {
    &kv_slot_cardo, 0,
    {kv_primary_link_inputs, sizeof kv_primary_link_inputs, KV_PRIMARY_LINK_INPUTS, kv_score_model_linear},
    &kv_primary_link_far_table};
const NamedModels kPrimary = {kv_algorithm_create_cardo_254dpi, {&kPrimaryLight, &kPrimaryCardo, nullptr}};

const kv_verifier_model kSquareL = {
    &kv_slot_ehm_fullsearch, 0,
    {kv_square_l_inputs, sizeof kv_square_l_inputs, KV_SQUARE_L_INPUTS, kv_score_model_b},
    &kv_square_l_far_table};
const NamedModels kSquareLNamed = {kv_algorithm_create_hybrid_square_l, {&kSquareL, nullptr, nullptr}};

struct Pin {
    const char* key;
    std::int32_t value;
};

void pin_all(kv_context* context, const Pin* pins, int n)
{
    // Only a tested pin may stop a constructor; these are not tested.
    for (int i = 0; i < n; ++i) kv_params_pin_int(context, pins[i].key, pins[i].value);
}

struct ContextRef {
    kv_context* c;
    ~ContextRef() { kv_context_release(c); }
};

}  // namespace

const kv_model_list kv_primary_models = kPrimary.list;
const kv_model_list kv_square_l_models = kSquareLNamed.list;

kv_algorithm* kv_algorithm_create_hybrid_variant_4(kv_context* context)
{
    static constexpr Pin kPins[] = {
        {"kv.cardo_light.far.reject", 1},         {"kv.cardo_light.verify.max_templates", 32},
        {"kv.cardo.verify.max_templates", 6},     {"kv.cardo_light.verify.reject_far", 0},
        {"kv.cardo_light.verify.min_templates", 12}, {"kv.cardo.verify.reject_far", 9},
        {"kv.cardo.verify.min_templates", 3},
    };
    ContextRef ref{kv_context_retain_or_create(context)};
    if (!ref.c) return nullptr;
    pin_all(ref.c, kPins, sizeof kPins / sizeof kPins[0]);
    // The models of this variant's own list are those of the primary, which
    // is the only algorithm built on it.
    return kv_algorithm_create_hybrid(ref.c, kPrimaryHybridVariant, kv_primary_models);
}

kv_algorithm* kv_algorithm_create_cardo_254dpi(kv_context* context)
{
    static constexpr Pin kPins[] = {
        {"kv.cardo_light.verify.reject_far", 0},
        {"kv.cardo_light.verify.min_templates", 12},
        {"kv.cardo_light.far.reject", 0},
        {"kv.cardo_light.verify.max_templates", 32},
        {"kv.cardo_light.verify.ignore_valley_keypoints", 1},
        {"kv.cardo_light.verify.descriptor_bits", 0},
        {"kv.cardo.verify.reject_far", 9},
        {"kv.cardo.verify.min_templates", 3},
        {"kv.cardo.verify.max_templates", 6},
        {"kv.cardo.verify.alignment_based_inliers", 1},
        {"kv.cardo.extract.preferred_dpi", 254},
        {"kv.cardo.extract.corner_blurs", 1},
        {"kv.cardo.extract.direction_blurs", 0},
    };
    ContextRef ref{kv_context_retain_or_create(context)};
    if (!ref.c) return nullptr;
    pin_all(ref.c, kPins, sizeof kPins / sizeof kPins[0]);
    kv_algorithm* a = kv_algorithm_create_hybrid_variant_4(ref.c);
    if (a) kv_algorithm_set_descriptor(a, kv_primary_models);
    return a;
}

kv_algorithm* kv_algorithm_create_hybrid_square_l(kv_context* context)
{
    const kv_algorithm_preset& row = kv_algorithm_presets[kSquareLPreset];
    const kv_algorithm_params params =
        kv_catalogue_params(row.capacity, row.samples, row.param_8, row.param_9, row.param_10);
    kv_list* chain = kv_chain_build_c(context, &kv_extractor_minutiae, &row);
    if (!chain) return nullptr;
    static constexpr std::uint32_t kOn[] = {KV_OPTION_360};
    static constexpr std::uint32_t kSettable[] = {KV_OPTION_360, KV_OPTION_SPECTRAL_FULLSEARCH};
    kv_algorithm* a = kv_algorithm_create_base(context, chain, kMinutiae, 1, row.size_class, kOn, 1, kSettable, 2,
                                               &params);
    if (!a) {
        kv_algorithm_chain_destroy(chain);
        return nullptr;
    }
    kv_algorithm_use_first_link_build(a);
    kv_algorithm_set_descriptor(a, kv_square_l_models);
    kv_algorithm_set_option(a, KV_OPTION_SPECTRAL_FULLSEARCH, 1);
    return a;
}

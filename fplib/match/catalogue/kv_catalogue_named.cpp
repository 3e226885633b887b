// The two algorithms the exports serve: the primary keypoint algorithm and the
// second ("hybrid_square-l") minutiae algorithm, with their model lists.
#include "core/kv_context.h"
#include "core/kv_settings.h"
#include "match/catalogue/kv_catalogue.h"
#include "match/catalogue/kv_catalogue_build.h"
#include "match/catalogue/kv_catalogue_plugins.h"
#include "match/catalogue/kv_square_l_tables.h"
#include "match/catalogue/table/kv_catalogue_table.h"
#include "match/scoring/kv_primary_tables.h"

using namespace kv_catalogue;

namespace {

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

}  // namespace

const kv_model_list kv_primary_models = kPrimary.list;
const kv_model_list kv_square_l_models = kSquareLNamed.list;

// The wrapper at constructor-table position 4 and the preset at array
// position 42 are rows of the catalogue table like their neighbours.
kv_algorithm* kv_algorithm_create_hybrid_variant_4(kv_context* context)
{
    return kv_algorithm_create_hybrid_variant(context, 4);
}

kv_algorithm* kv_algorithm_create_cardo_254dpi(kv_context* context)
{
    static constexpr Pin kExtra[] = {
        {KV_KEY_CARDO_ALIGNMENT_INLIERS, 1},
        {KV_KEY_CARDO_PREFERRED_DPI, 254},
        {KV_KEY_CORNER_BLURS, 1},
        {KV_KEY_DIRECTION_BLURS, 0},
    };
    return build_cardo(context, 0, kExtra, 4, kv_algorithm_create_hybrid_variant_4, kv_primary_models);
}

kv_algorithm* kv_algorithm_create_hybrid_square_l(kv_context* context)
{
    return kv_algorithm_create_c(context, 42);
}

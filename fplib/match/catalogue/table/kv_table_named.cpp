// Named variants of the keypoint algorithm, and the smallest minutiae preset
// with a linear model. Each builds on a catalogue constructor and replaces
// the model list that constructor attached.
#include "core/kv_context.h"
#include "core/kv_settings.h"
#include "match/catalogue/kv_catalogue.h"
#include "match/catalogue/kv_catalogue_build.h"
#include "match/catalogue/table/kv_catalogue_table.h"
#include "match/catalogue/table/kv_table_models.h"

using namespace kv_catalogue;

namespace {

// The aligned variant adds the first of these, the adaptive one all three.
constexpr Pin kAdaptive[] = {
    {KV_KEY_CARDO_ALIGNMENT_INLIERS, 1},
    {KV_CHAIN_REF_MT_SIZE, 30},
    {KV_CHAIN_SUBTEMPLATES_LIMIT, 16},
};

}  // namespace

namespace kv_catalogue {

// The light link's pair test at level 0 after 12 comparisons, every light
// keypoint kept and all descriptor bits, the final link's at level 9 after
// 3; `far_reject` is the light link's end-of-stage reject level.
void pin_cardo_limits(kv_context* context, std::int32_t far_reject)
{
    const Pin pins[] = {
        {KV_KEY_CARDO_LIGHT_REJECT_FAR, 0},
        {KV_KEY_CARDO_LIGHT_MIN_TEMPLATES, 12},
        {KV_KEY_CARDO_LIGHT_FAR_REJECT, far_reject},
        {KV_KEY_CARDO_LIGHT_MAX_TEMPLATES, 32},
        {KV_KEY_CARDO_LIGHT_IGNORE_VALLEY, 1},
        {KV_KEY_CARDO_LIGHT_DESCRIPTOR_BITS, 0},
        {KV_KEY_CARDO_REJECT_FAR, 9},
        {KV_KEY_CARDO_MIN_TEMPLATES, 3},
        {KV_KEY_CARDO_MAX_TEMPLATES, 6},
    };
    pin_all(context, pins);
}

// Pins the keypoint limits and the extra settings, builds on the wrapper and
// attaches the list when an algorithm was made.
kv_algorithm* build_cardo(kv_context* context, std::int32_t far_reject, const Pin* extra, int extra_count,
                          kv_algorithm* (*wrapper)(kv_context*), kv_model_list models)
{
    ContextRef ref{kv_context_retain_or_create(context)};
    if (!ref.c) return nullptr;
    pin_cardo_limits(ref.c, far_reject);
    pin_all(ref.c, extra, extra_count);
    kv_algorithm* a = wrapper(ref.c);
    if (a) kv_algorithm_set_descriptor(a, models);
    return a;
}

}  // namespace kv_catalogue

kv_algorithm* kv_algorithm_create_cardo_far_reject(kv_context* context)
{
    return build_cardo(context, 1, nullptr, 0, kv_algorithm_hybrid_ctors[4], kv_table_far_reject);
}

kv_algorithm* kv_algorithm_create_cardo_model_b(kv_context* context)
{
    return build_cardo(context, 0, nullptr, 0, kv_algorithm_hybrid_ctors[4], kv_table_model_b);
}

kv_algorithm* kv_algorithm_create_cardo_aligned(kv_context* context)
{
    return build_cardo(context, 0, kAdaptive, 1, kv_algorithm_hybrid_ctors[4], kv_table_aligned);
}

kv_algorithm* kv_algorithm_create_adaptive_cardo(kv_context* context)
{
    return build_cardo(context, 0, kAdaptive, 3, kv_algorithm_hybrid_ctors[6], kv_table_adaptive);
}

kv_algorithm* kv_algorithm_create_ehm_preset(kv_context* context)
{
    kv_algorithm* a = kv_algorithm_preset_ctors[48](context);
    if (a) kv_algorithm_set_descriptor(a, kv_table_ehm_preset);
    return a;
}

// The hybrid wrappers: each position writes its settings, builds one hybrid
// variant with its model list and, for two positions, adjusts the algorithm.
#include "core/kv_context.h"
#include "core/kv_settings.h"
#include "match/catalogue/kv_catalogue.h"
#include "match/catalogue/kv_catalogue_build.h"
#include "match/catalogue/table/kv_catalogue_table.h"
#include "match/catalogue/table/kv_table_models.h"

using namespace kv_catalogue;

namespace {

constexpr std::int32_t kDpiValue = 650;

// What a wrapper does to the algorithm it made.
enum After {
    kNothing,
    kFirstLinkBuild,  // only the first link's extractor builds templates
    kTiling,          // 2 x 2 tiles of 100 x 100
};

// "kv.extractor.dpi" 650, pinned before the other settings.
enum Dpi {
    kNoDpi,
    kDpiTested,    // no algorithm when it cannot be pinned
    kDpiUntested,
};

// Without settings the caller's context goes through unchanged.
struct Wrapper {
    Dpi dpi;
    const Pin* pins;
    int pin_count;
    std::uint32_t hybrid_id;
    const kv_model_list* models;
    After after;
};

// The keypoint links' limits most wrappers share.
constexpr Pin kCardoPins[] = {
    {KV_KEY_CARDO_LIGHT_FAR_REJECT, 1},           {KV_KEY_CARDO_LIGHT_MAX_TEMPLATES, 32},
    {KV_KEY_CARDO_MAX_TEMPLATES, 6},       {KV_KEY_CARDO_LIGHT_REJECT_FAR, 0},
    {KV_KEY_CARDO_LIGHT_MIN_TEMPLATES, 12}, {KV_KEY_CARDO_REJECT_FAR, 9},
    {KV_KEY_CARDO_MIN_TEMPLATES, 3},
};
constexpr Pin kAltPins[] = {
    {KV_KEY_CARDO_DESCRIPTORS, 16, true},
    {KV_KEY_IGNORE_VALLEY, 0},
    {KV_KEY_CARDO_FORCED_INLIER_DISTANCE, 4},
    {KV_KEY_CARDO_ANGLE_SPREAD, 14},
    {KV_KEY_CARDO_LIGHT_RANSAC_ITERATIONS, 20},
};
// The light link sees up to 40 sub-templates, makes no pair test and drops a
// reference below level 1 at the end of its entries.
constexpr Pin kWideLightPins[] = {
    {KV_KEY_CARDO_LIGHT_REJECT_FAR, 0},
    {KV_KEY_CARDO_LIGHT_MIN_TEMPLATES, 255},
    {KV_KEY_CARDO_LIGHT_FAR_REJECT, 1},
    {KV_KEY_CARDO_LIGHT_MAX_TEMPLATES, 40},
    {KV_KEY_CARDO_REJECT_FAR, 6},
    {KV_KEY_CARDO_MIN_TEMPLATES, 16},
    {KV_KEY_CARDO_MAX_TEMPLATES, 30},
    {KV_KEY_CARDO_DESCRIPTORS, 6},
    {KV_KEY_CARDO_USE_EHM, 0, true},
};
constexpr Pin kInvariantPins[] = {
    {KV_KEY_CARDO_DESCRIPTORS, 32},
    {KV_KEY_CARDO_INVERT_INVARIANT, 1},
};

template <int N>
constexpr Wrapper with(Dpi dpi, const Pin (&pins)[N], std::uint32_t id, const kv_model_list* models,
                       After after = kNothing)
{
    return {dpi, pins, N, id, models, after};
}

constexpr Wrapper with(Dpi dpi, std::uint32_t id, const kv_model_list* models)
{
    return {dpi, nullptr, 0, id, models, kNothing};
}

constexpr Wrapper plain(std::uint32_t id, const kv_model_list* models, After after = kNothing)
{
    return {kNoDpi, nullptr, 0, id, models, after};
}

const Wrapper kWrappers[KV_HYBRID_CTORS] = {
    plain(11, &kv_table_hybrid_none),
    with(kDpiTested, 10, &kv_table_cardo_c7),
    with(kDpiTested, 9, &kv_table_cardo_c6),
    with(kNoDpi, kAltPins, 12, &kv_table_cardo_alt, kFirstLinkBuild),
    with(kNoDpi, kCardoPins, 6, &kv_table_cardo_shared),
    with(kDpiUntested, kWideLightPins, 4, &kv_table_cardo_c7),
    with(kDpiUntested, kCardoPins, 3, &kv_table_cardo_c6),
    with(kNoDpi, kCardoPins, 2, &kv_table_cardo_shared),
    with(kNoDpi, kCardoPins, 1, &kv_table_cardo_shared),
    with(kNoDpi, kCardoPins, 13, &kv_table_cardo_shared),
    plain(8, &kv_table_cardo_zero),
    plain(7, &kv_table_cardo_light),
    with(kNoDpi, kInvariantPins, 0, &kv_table_twin_12),
    plain(0, &kv_table_twin_13, kTiling),
    plain(0, &kv_table_twin_14),
};

// Position 4 is the wrapper the primary builds on.
constexpr std::array<kv_algorithm_ctor, KV_HYBRID_CTORS> hybrid_ctors()
{
    std::array<kv_algorithm_ctor, KV_HYBRID_CTORS> ctors =
        position_ctors<kv_algorithm_create_hybrid_variant, KV_HYBRID_CTORS>();
    ctors[4] = kv_algorithm_create_hybrid_variant_4;
    return ctors;
}

void finish(kv_algorithm* a, After after)
{
    if (after == kFirstLinkBuild) {
        kv_algorithm_use_first_link_build(a);
    } else if (after == kTiling) {
        kv_tiling& t = kv_algorithm_get_params(a)->tiling;
        t.tiles_down = 2;
        t.tiles_across = 2;
        t.tile_rows = 100;
        t.tile_columns = 100;
    }
}

}  // namespace

const std::array<kv_algorithm_ctor, KV_HYBRID_CTORS> kv_algorithm_hybrid_ctors = hybrid_ctors();

kv_algorithm* kv_algorithm_create_hybrid_variant(kv_context* context, std::uint32_t position)
{
    if (position >= KV_HYBRID_CTORS) return nullptr;
    const Wrapper& w = kWrappers[position];
    ContextRef ref{nullptr};
    if (w.dpi != kNoDpi || w.pins) {
        ref.c = kv_context_retain_or_create(context);
        if (!ref.c) return nullptr;
        const kv_status dpi = w.dpi == kNoDpi ? KV_OK : kv_params_pin_int(ref.c, KV_KEY_EXTRACTOR_DPI, kDpiValue);
        if (w.dpi == kDpiTested && dpi != KV_OK) return nullptr;
        pin_all(ref.c, w.pins, w.pin_count);
        context = ref.c;
    }
    kv_algorithm* a = kv_algorithm_create_hybrid(context, w.hybrid_id, *w.models);
    if (a) finish(a, w.after);
    return a;
}

// The preset rows and the chain builders of the catalogue.
#include "core/kv_settings.h"
#include "match/catalogue/kv_catalogue.h"

#include "core/kv_context.h"
#include "core/kv_template.h"
#include "image/contrast/kv_neo.h"
#include "match/algorithm/kv_algorithm_link.h"
#include "match/catalogue/kv_catalogue_plugins.h"
#include "match/catalogue/kv_chain_draft.h"

// Each filter list holds one filter and ends with a null entry.
const kv_image_filter_fn kv_filters_stretch[2] = {kv_neo_stretch, nullptr};
const kv_image_filter_fn kv_filters_neo[2] = {kv_neo_filter, nullptr};

using namespace kv_catalogue;

namespace {

constexpr std::int32_t kAbsent = 4711;  // the default that tells an absent setting

// The speed setting cuts the sub-templates the second link keeps. A negative
// speed is read as 0: nothing is cut, as at the default speed of the plain
// chains, rather than wrapping into a count above the row's keep.
std::uint32_t speed_cut(kv_context* context, std::uint8_t keep, std::int32_t default_speed)
{
    std::int32_t speed = kv_params_get_int(context, KV_ALGORITHM_SPEED, default_speed);
    if (speed < 0) speed = 0;
    // A speed below keep is used as it is; otherwise the cut stops at keep - 1. With keep 24,
    // speed 5 cuts 5 and speed 30 cuts 23, so the link still keeps 1.
    const std::int32_t s = keep > speed ? speed : keep - 1;
    return static_cast<std::uint32_t>(s) & 0xFF;
}

// Builds two links on the row's kind: an ehm-records link with the caller's extractor, then a link
// with no extractor and the given slot. At the default speed 0 nothing is cut, so row 1 (keep 16)
// keeps 16, while a speed of 4 leaves 12.
kv_list* build_two_links(const kv_extractor* extractor, const kv_algorithm_preset* row, kv_context* context,
                         const kv_verifier_slot* second)
{
    // A null row gives a null chain before any setting is read.
    if (!row) return nullptr;
    const std::uint32_t s = speed_cut(context, row->keep, 0);
    ChainDraft d;
    d.add(extractor, row->kind, KV_TEMPLATE_COMPOSITE, nullptr, &kv_slot_ehm_records, &kv_slot_ehm_records, 0, 0,
          KV_LINK_DROP_SCORES);
    kv_algorithm_link* l2 = d.add(nullptr, row->kind, KV_TEMPLATE_COMPOSITE, nullptr, second, second, 0, 0);
    kv_algorithm_link_set_count(l2, static_cast<std::uint8_t>(row->keep - s));
    return d.finish();
}

}  // namespace

// clang-format off
const kv_algorithm_preset kv_algorithm_presets[KV_PRESET_ROWS] = {
    {kv_chain_build_c,          KV_TEMPLATE_COMPOSITE,      16,  8,  8, 0, 67, 121, 20, 2, 1},
    {kv_chain_build_c,          KV_TEMPLATE_COMPOSITE,      32, 16, 16, 0, 46, 121, 20, 3, 1},
    {kv_chain_build_j,          KV_TEMPLATE_COMPOSITE_FINE, 64, 24, 24, 0, 33,  81, 20, 4, 1},
    {kv_chain_build_j,          KV_TEMPLATE_COMPOSITE_FINE, 72, 32, 32, 0, 25,  81, 20, 5, 1},
    {kv_chain_build_c,          KV_TEMPLATE_COMPOSITE,      72, 32, 32, 0, 25,  81, 20, 5, 1},
    {kv_chain_build_j,          KV_TEMPLATE_COMPOSITE_FINE, 96, 32, 40, 0, 17,  81, 20, 6, 1},
    {kv_chain_build_j,          KV_TEMPLATE_COMPOSITE_FINE, 64, 24, 24, 0, 33,  81, 20, 8, 1},
    {kv_chain_build_c,          KV_TEMPLATE_COMPOSITE,      64, 24, 24, 0, 33,  81, 20, 8, 1},
    {kv_chain_build_j,          KV_TEMPLATE_COMPOSITE_FINE, 72, 32, 32, 0, 25,  81, 20, 9, 1},
    {kv_chain_build_c,          KV_TEMPLATE_COMPOSITE,       8,  4,  4, 0, 67, 121, 20, 1, 2},
    {kv_chain_build_c,          KV_TEMPLATE_COMPOSITE,      64, 24, 24, 0, 33,  81, 20, 4, 1},
    {kv_chain_build_c,          KV_TEMPLATE_COMPOSITE,      72, 32, 32, 0, 25,  81, 20, 9, 1},
    {kv_chain_build_c,          KV_TEMPLATE_COMPOSITE,      96, 32, 40, 0, 17,  81, 20, 6, 1},
    {kv_chain_build_c,          KV_TEMPLATE_COMPOSITE,      96, 32, 40, 0, 13,  81, 20, 7, 1},
    {kv_chain_build_j_spectral, KV_TEMPLATE_COMPOSITE_FINE, 64, 24, 24, 0, 33,  81, 20, 4, 1},
    {kv_chain_build_j_spectral, KV_TEMPLATE_COMPOSITE_FINE, 72, 32, 32, 0, 25,  81, 20, 5, 1},
    {kv_chain_build_j_far,      KV_TEMPLATE_COMPOSITE_FINE, 64, 24, 24, 0, 33,  81, 20, 4, 1},
    {kv_chain_build_j_far,      KV_TEMPLATE_COMPOSITE_FINE, 72, 32, 32, 0, 25,  81, 20, 5, 1},
    {kv_chain_build_j_far,      KV_TEMPLATE_COMPOSITE_FINE, 64, 24, 24, 0, 33,  81, 20, 8, 1},
    {kv_chain_build_j_far,      KV_TEMPLATE_COMPOSITE_FINE, 72, 32, 32, 0, 25,  81, 20, 9, 1},
};
// clang-format on

kv_algorithm_params kv_catalogue_params(std::uint8_t capacity, std::uint8_t samples, std::uint32_t param_8,
                                        std::uint32_t param_9, std::uint32_t param_10)
{
    // The defaults are set first, so every field not named here keeps its default value; param_10
    // keeps only its low byte.
    kv_algorithm_params p;
    kv_algorithm_params_default(&p);
    p.mt_capacity = capacity;
    p.enrol_samples = samples;
    p.tuning[0] = param_8;
    p.tuning[1] = param_9;
    p.tuning[2] = param_10 & 0xFF;
    return p;
}

kv_list* kv_chain_build_c(kv_context* context, const kv_extractor* extractor, const kv_algorithm_preset* row)
{
    // kv_chain_build_c ends in the ehm full-search slot and kv_chain_build_j below ends in the
    // plain ehm slot; otherwise the two are the same.
    return build_two_links(extractor, row, context, &kv_slot_ehm_fullsearch);
}

kv_list* kv_chain_build_j(kv_context* context, const kv_extractor* extractor, const kv_algorithm_preset* row)
{
    return build_two_links(extractor, row, context, &kv_slot_ehm);
}

// Builds three links on the fine composite kind: records, full search and plain ehm. Unlike
// build_two_links, this builder cuts by default, with a default speed of three quarters of keep
// minus one.
kv_list* kv_chain_build_j_far(kv_context* context, const kv_extractor* extractor, const kv_algorithm_preset* row)
{
    if (!row) return nullptr;
    const std::uint8_t keep = row->keep;
    // keep 24 gives 72 >> 2 = 18, minus 1 = 17; keep 32 gives 23.
    const std::int32_t default_speed = static_cast<std::int32_t>((((3u * keep) >> 2) - 1) & 0xFF);
    const std::uint32_t s = speed_cut(context, keep, default_speed);
    ChainDraft d;
    d.add(extractor, KV_TEMPLATE_COMPOSITE_FINE, KV_TEMPLATE_COMPOSITE_FINE, nullptr, &kv_slot_ehm_records, &kv_slot_ehm_records, 0, 0,
          KV_LINK_DROP_SCORES);
    kv_algorithm_link* l2 = d.add(nullptr, KV_TEMPLATE_COMPOSITE_FINE, KV_TEMPLATE_COMPOSITE_FINE, nullptr, &kv_slot_ehm_fullsearch,
                                  &kv_slot_ehm_fullsearch, 2, setting_word(context, KV_KEY_ALGORITHM_REJECT_FAR, 4),
                                  KV_LINK_DROP_SCORES);
    // The search link loses about a third of the cut: keep 24 with s = 17 gives 171 * 17 = 2907,
    // >> 9 = 5, so it keeps 19 sub-templates.
    kv_algorithm_link_set_count(l2, static_cast<std::uint8_t>(keep - ((171 * s) >> 9)));
    kv_algorithm_link* l3 = d.add(nullptr, KV_TEMPLATE_COMPOSITE_FINE, KV_TEMPLATE_COMPOSITE_FINE, nullptr, &kv_slot_ehm, &kv_slot_ehm, 0, 0);
    const std::int32_t rest = static_cast<std::int32_t>(keep) - static_cast<std::int32_t>(s);
    // The last link keeps half of what the cut leaves, with a minimum of 1: keep 24 and s = 17
    // leave 7, giving 3; keep 32 and s = 23 leave 9, giving 4.
    kv_algorithm_link_set_count(l3, static_cast<std::uint8_t>(rest < 2 ? 1 : rest >> 1));
    return d.finish();
}

kv_list* kv_chain_build_j_spectral(kv_context* context, const kv_extractor* extractor,
                                   const kv_algorithm_preset* row)
{
    // The low-latency setting is written as 1 only when it is absent, so a value already present,
    // 0 included, is kept. A failed write returns null before any chain is built, and a written
    // value stays in the context even if the chain build then fails.
    if (kv_params_get_int(context, KV_KEY_EHM_LOW_LATENCY, kAbsent) == kAbsent &&
        kv_params_set_int(context, KV_KEY_EHM_LOW_LATENCY, 1) != KV_OK)
        return nullptr;
    return kv_chain_build_j_far(context, extractor, row);
}

// Builds the keypoint chain in order: pair, light, the optional ehm link, the cell-grid link and
// the final keypoint link. max_templates is read once, default 8, and caps the ehm, grid and final
// links alike; the ehm and grid links are extract-only.
kv_list* kv_chain_build_cardo(kv_context* context, int with_ehm)
{
    ChainDraft d;
    d.add(&kv_extractor_cardo, KV_TEMPLATE_KEYPOINTS, KV_TEMPLATE_KEYPOINTS, kv_filters_stretch, &kv_slot_cardo_pair, &kv_slot_cardo_pair,
          0, 0, KV_LINK_DROP_SCORES);
    kv_algorithm_link* light =
        d.add(&kv_extractor_cardo, KV_TEMPLATE_KEYPOINTS, KV_TEMPLATE_COMPOSITE, kv_filters_stretch, &kv_slot_cardo_light,
              &kv_slot_cardo_light, 3, setting_word(context, KV_KEY_CARDO_LIGHT_FAR_REJECT, 2), KV_LINK_DROP_SCORES);
    // The light link defaults to 16 sub-templates and a pair of 0 and 14, and each value can be
    // replaced by its setting.
    kv_algorithm_link_set_count(light, setting_byte(context, KV_KEY_CARDO_LIGHT_MAX_TEMPLATES, 16));
    kv_algorithm_link_set_pair(light, setting_word(context, KV_KEY_CARDO_LIGHT_REJECT_FAR, 0),
                               setting_byte(context, KV_KEY_CARDO_LIGHT_MIN_TEMPLATES, 14));
    const std::uint8_t max_templates = setting_byte(context, KV_KEY_CARDO_MAX_TEMPLATES, 8);
    if (with_ehm) {
        kv_algorithm_link* ehm = d.add(&kv_extractor_minutiae, KV_TEMPLATE_COMPOSITE, KV_TEMPLATE_COMPOSITE, nullptr, &kv_slot_ehm_fullsearch,
                                       &kv_slot_ehm_fullsearch, 0, 0, KV_LINK_DROP_SCORES | KV_LINK_EXTRACT_ONLY);
        kv_algorithm_link_set_count(ehm, max_templates);
    }
    // An absent neo-preprocessor setting reads as 1, so the neo filters run unless the setting is
    // 0.
    const kv_filter_list neo = kv_params_get_int(context, KV_KEY_NEO_PREPROCESSOR, 1) ? kv_filters_neo : nullptr;
    kv_algorithm_link* grid = d.add(&kv_extractor_minutiae_link, KV_TEMPLATE_CELL_GRID, KV_TEMPLATE_COMPOSITE, neo, &kv_slot_minutiae_link,
                                    &kv_slot_hybrid_ehm_minutiae, 0, 0, KV_LINK_DROP_SCORES | KV_LINK_EXTRACT_ONLY);
    kv_algorithm_link_set_count(grid, max_templates);
    kv_algorithm_link* last = d.add(&kv_extractor_cardo, KV_TEMPLATE_KEYPOINTS, KV_TEMPLATE_COMPOSITE, kv_filters_stretch, &kv_slot_cardo,
                                    &kv_slot_cardo, 0, 0);
    kv_algorithm_link_set_count(last, max_templates);
    kv_algorithm_link_set_pair(last, setting_word(context, KV_KEY_CARDO_REJECT_FAR, 4),
                               setting_byte(context, KV_KEY_CARDO_MIN_TEMPLATES, 4));
    return d.finish();
}

// The preset constructors: one row per array position names the preset row,
// the minutiae extractor, whether "kv.extractor.dpi" is pinned, the options
// and the model list; one routine builds them all.
#include "core/kv_context.h"
#include "core/kv_settings.h"
#include "match/catalogue/kv_catalogue.h"
#include "match/catalogue/kv_catalogue_build.h"
#include "match/catalogue/kv_catalogue_plugins.h"
#include "match/catalogue/table/kv_catalogue_table.h"
#include "match/catalogue/table/kv_table_models.h"

using namespace kv_catalogue;

namespace {

struct PresetCtor {
    std::uint8_t row;              // into kv_algorithm_presets
    const kv_extractor* extractor;
    bool dpi;                      // pins "kv.extractor.dpi" 650 first, in its own context reference
    std::uint32_t on[3];
    std::uint32_t settable[3];
    const kv_model_list* models;
    bool fullsearch;               // turns option 1 on after creation
};

// Extractors: the plug-ins and the minutiae extractor with flag words 4096,
// 2048 and 0.
const kv_extractor* const P4 = &kv_extractor_plugin_4096;
const kv_extractor* const P2 = &kv_extractor_plugin_2048;
const kv_extractor* const P0 = &kv_extractor_plugin;
const kv_extractor* const M4 = &kv_extractor_minutiae_4096;
const kv_extractor* const M2 = &kv_extractor_minutiae_2048;
const kv_extractor* const M0 = &kv_extractor_minutiae;

// Options on / settable.
#define OPT_0 {1, 0, 0}
#define OPT_01 {1, 1, 0}
#define OPT_02 {1, 0, 1}
#define OPT_012 {1, 1, 1}

// clang-format off
const PresetCtor kPresets[KV_PRESET_CTORS] = {
    // size class 1
    { 9, P4, false, OPT_0,   OPT_0,  &kv_table_efs_c1, false},
    { 9, P2, false, OPT_0,   OPT_0,  &kv_table_efs_c1, false},
    { 9, P0, false, OPT_0,   OPT_0,  &kv_table_efs_c1, false},
    { 9, M4, false, OPT_0,   OPT_0,  &kv_table_efs_c1, false},
    { 9, M2, false, OPT_0,   OPT_0,  &kv_table_efs_c1, false},
    { 9, M0, false, OPT_0,   OPT_0,  &kv_table_efs_c1, false},
    // size class 9
    {19, M4, true,  OPT_012, OPT_02, &kv_table_j_c9,   false},
    {11, M4, true,  OPT_01,  OPT_0,  &kv_table_efs_c9, false},
    { 8, M4, true,  OPT_012, OPT_02, &kv_table_j_c9,   false},
    {11, M0, true,  OPT_01,  OPT_0,  &kv_table_efs_c9, false},
    { 8, M0, true,  OPT_012, OPT_02, &kv_table_j_c9,   false},
    // size class 8
    {18, M4, false, OPT_012, OPT_02, &kv_table_j_c8,   false},
    { 7, M4, false, OPT_01,  OPT_0,  &kv_table_efs_c8, false},
    { 7, M2, false, OPT_01,  OPT_0,  &kv_table_efs_c8, false},
    { 7, M0, false, OPT_01,  OPT_0,  &kv_table_efs_c8, false},
    { 6, M4, false, OPT_012, OPT_02, &kv_table_j_c8,   false},
    { 6, M2, false, OPT_012, OPT_02, &kv_table_j_c8,   false},
    { 6, M0, false, OPT_012, OPT_02, &kv_table_j_c8,   false},
    // size class 7
    {13, M0, true,  OPT_01,  OPT_0,  &kv_table_efs_c7, false},
    // size class 6
    {12, M0, true,  OPT_01,  OPT_0,  &kv_table_efs_c6, false},
    { 5, M4, true,  OPT_012, OPT_02, &kv_table_ehm_c6, false},
    { 5, M2, true,  OPT_012, OPT_02, &kv_table_ehm_c6, false},
    { 5, M0, true,  OPT_012, OPT_02, &kv_table_ehm_c6, false},
    // size class 5
    {15, M4, true,  OPT_012, OPT_02, &kv_table_spectral_c5, false},
    { 4, M4, true,  OPT_01,  OPT_0,  &kv_table_efs_c5, false},
    { 4, M2, true,  OPT_01,  OPT_0,  &kv_table_efs_c5, false},
    { 4, M0, true,  OPT_01,  OPT_0,  &kv_table_efs_c5, false},
    {17, M4, true,  OPT_012, OPT_02, &kv_table_spectral_c5, false},
    { 3, M2, true,  OPT_012, OPT_02, &kv_table_ehm_c5, false},
    { 3, M0, true,  OPT_012, OPT_02, &kv_table_ehm_c5, false},
    // size class 4
    {14, M4, false, OPT_012, OPT_02, &kv_table_spectral_c4, false},
    {10, M4, false, OPT_01,  OPT_0,  &kv_table_efs_c4, false},
    {10, M2, false, OPT_01,  OPT_0,  &kv_table_efs_c4, false},
    {10, M0, false, OPT_01,  OPT_0,  &kv_table_efs_c4, false},
    {16, M4, false, OPT_012, OPT_02, &kv_table_spectral_c4, false},
    { 2, M2, false, OPT_012, OPT_02, &kv_table_ehm_c4, false},
    { 2, M0, false, OPT_012, OPT_02, &kv_table_ehm_c4, false},
    // size class 3: the second variant (position 42) and its twins
    { 1, P4, false, OPT_0,   OPT_01, &kv_square_l_models, false},
    { 1, P2, false, OPT_0,   OPT_01, &kv_square_l_models, false},
    { 1, P0, false, OPT_0,   OPT_01, &kv_square_l_models, true},
    { 1, M4, false, OPT_0,   OPT_01, &kv_square_l_models, false},
    { 1, M2, false, OPT_0,   OPT_01, &kv_square_l_models, false},
    { 1, M0, false, OPT_0,   OPT_01, &kv_square_l_models, true},
    // size class 2
    { 0, P4, false, OPT_0,   OPT_0,  &kv_table_efs_c2, false},
    { 0, P2, false, OPT_0,   OPT_0,  &kv_table_efs_c2, false},
    { 0, P0, false, OPT_0,   OPT_0,  &kv_table_efs_c2, false},
    { 0, M4, false, OPT_0,   OPT_0,  &kv_table_efs_c2, false},
    { 0, M2, false, OPT_0,   OPT_0,  &kv_table_efs_c2, false},
    { 0, M0, false, OPT_0,   OPT_0,  &kv_table_efs_c2, false},
};
// clang-format on

#undef OPT_0
#undef OPT_01
#undef OPT_02
#undef OPT_012

// Position 42 is the second variant itself.
constexpr std::array<kv_algorithm_ctor, KV_PRESET_CTORS> preset_ctors()
{
    std::array<kv_algorithm_ctor, KV_PRESET_CTORS> ctors = position_ctors<kv_algorithm_create_c, KV_PRESET_CTORS>();
    ctors[42] = kv_algorithm_create_hybrid_square_l;
    return ctors;
}

}  // namespace

const std::array<kv_algorithm_ctor, KV_PRESET_CTORS> kv_algorithm_preset_ctors = preset_ctors();

kv_algorithm* kv_algorithm_create_c(kv_context* context, std::uint32_t position)
{
    if (position >= KV_PRESET_CTORS) return nullptr;
    const PresetCtor& c = kPresets[position];
    const kv_algorithm_preset& row = kv_algorithm_presets[c.row];
    // Without the dpi pin the caller's context goes through as it is (null
    // included: the algorithm then makes its own). The spectral builder
    // writes a setting into the context it is given, and given none it would
    // write into the process-wide list under every other algorithm; so the
    // spectral rows, too, work in their own reference to a context.
    ContextRef ref{nullptr};
    if (c.dpi || row.builder == kv_chain_build_j_spectral) {
        ref.c = kv_context_retain_or_create(context);
        if (!ref.c) return nullptr;
        if (c.dpi && kv_params_pin_int(ref.c, KV_KEY_EXTRACTOR_DPI, 650) != KV_OK) return nullptr;
        context = ref.c;
    }
    const kv_algorithm_params params =
        kv_catalogue_params(row.capacity, row.samples, row.param_8, row.param_9, row.param_10);
    kv_list* chain = row.builder(context, c.extractor, &row);
    if (!chain) return nullptr;
    const OptionList on(c.on);
    const OptionList settable(c.settable);
    kv_algorithm* a = kv_algorithm_create_base(context, chain, row.kind, 1, row.size_class, on.index, on.count,
                                               settable.index, settable.count, &params);
    if (!a) {
        kv_algorithm_chain_destroy(chain);
        return nullptr;
    }
    kv_algorithm_use_first_link_build(a);
    kv_algorithm_set_descriptor(a, *c.models);
    if (c.fullsearch) kv_algorithm_set_option(a, KV_OPTION_SPECTRAL_FULLSEARCH, 1);
    return a;
}

// The neo wrappers, the 'N' constructors and the table of twin constructors.
#include "core/kv_context.h"
#include "core/kv_settings.h"
#include "match/catalogue/kv_catalogue.h"
#include "match/catalogue/kv_catalogue_build.h"
#include "match/catalogue/kv_catalogue_plugins.h"
#include "match/catalogue/table/kv_catalogue_table.h"
#include "match/catalogue/table/kv_table_models.h"

using namespace kv_catalogue;

namespace {

struct NeoCtor {
    const kv_extractor* extractor;
    std::uint32_t neo_id;
    const kv_model_list* models;
};

// Pairs of positions: the minutiae extractor, then its 4096 twin.
const NeoCtor kNeo[KV_NEO_CTORS] = {
    {&kv_extractor_minutiae, 2, &kv_table_neo_c6}, {&kv_extractor_minutiae_4096, 8, &kv_table_neo_c6},
    {&kv_extractor_minutiae, 1, &kv_table_neo_c5}, {&kv_extractor_minutiae_4096, 7, &kv_table_neo_c5},
    {&kv_extractor_minutiae, 5, &kv_table_neo_c9}, {&kv_extractor_minutiae_4096, 11, &kv_table_neo_c9},
    {&kv_extractor_minutiae, 3, &kv_table_neo_c7}, {&kv_extractor_minutiae_4096, 9, &kv_table_neo_c7},
};

// The neo variants with 24 sub-templates kept for the ehm link (8 for the 'M'
// link), of size class 4 (variant 0) and 8 (variant 4), hold exactly the
// 'N' configuration.
const NeoCtor kN[KV_N_CTORS] = {
    {&kv_extractor_minutiae, 0, &kv_table_n_c4},
    {&kv_extractor_minutiae_4096, 0, &kv_table_n_c4},
    {&kv_extractor_minutiae, 4, &kv_table_n_c8},
    {&kv_extractor_minutiae_4096, 4, &kv_table_n_c8},
};

}  // namespace

const std::array<kv_algorithm_ctor, KV_NEO_CTORS> kv_algorithm_neo_ctors =
    position_ctors<kv_algorithm_create_neo_variant, KV_NEO_CTORS>();
const std::array<kv_algorithm_ctor, KV_N_CTORS> kv_algorithm_n_ctors =
    position_ctors<kv_algorithm_create_n, KV_N_CTORS>();

kv_algorithm* kv_algorithm_create_neo_variant(kv_context* context, std::uint32_t position)
{
    if (position >= KV_NEO_CTORS) return nullptr;
    const NeoCtor& n = kNeo[position];
    ContextRef ref{kv_context_retain_or_create(context)};
    if (!ref.c || kv_params_pin_int(ref.c, KV_KEY_EXTRACTOR_DPI, 650) != KV_OK) return nullptr;
    return kv_algorithm_create_neo(ref.c, n.extractor, n.neo_id, *n.models);
}

kv_algorithm* kv_algorithm_create_n(kv_context* context, std::uint32_t position)
{
    if (position >= KV_N_CTORS) return nullptr;
    const NeoCtor& n = kN[position];
    return kv_algorithm_create_neo(context, n.extractor, n.neo_id, *n.models);
}

// Flag word 4096 first. The neo and 'N' twins, the first twin presets of the
// array (positions 7 and 9), then the container hybrids.
const kv_algorithm_ctor_pair kv_algorithm_ctor_pairs[KV_CTOR_PAIRS] = {
    {at_position<kv_algorithm_create_neo_variant, 1>, at_position<kv_algorithm_create_neo_variant, 0>},
    {at_position<kv_algorithm_create_neo_variant, 3>, at_position<kv_algorithm_create_neo_variant, 2>},
    {at_position<kv_algorithm_create_neo_variant, 5>, at_position<kv_algorithm_create_neo_variant, 4>},
    {at_position<kv_algorithm_create_neo_variant, 7>, at_position<kv_algorithm_create_neo_variant, 6>},
    {at_position<kv_algorithm_create_n, 1>, at_position<kv_algorithm_create_n, 0>},
    {at_position<kv_algorithm_create_n, 3>, at_position<kv_algorithm_create_n, 2>},
    {at_position<kv_algorithm_create_c, 7>, at_position<kv_algorithm_create_c, 9>},
    {kv_algorithm_create_container_hybrid, kv_algorithm_create_container_hybrid_first},
};

// The catalogue's constructors beyond the two the exports serve, addressed by
// position: the array of 49 preset constructors, the table of 15 hybrid
// wrappers, the neo wrappers, the 'N' constructors, the twin pairs and the
// named variants of the keypoint algorithm.
//
// Every constructor takes a context or null and returns a new algorithm (one
// reference) or null; it keeps no reference of its own to the context. The
// generic builders behind each table take the position and give null for a
// position outside their table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "match/algorithm/kv_algorithm.h"

struct kv_context;

using kv_algorithm_ctor = kv_algorithm* (*)(kv_context* context);

// Preset constructors: a preset row's chain around one minutiae extractor.
// Size classes run 1, 9, 8, 7, 6, 5, 4, 3, 2 along the array; position 42 is
// kv_algorithm_create_hybrid_square_l, position 39 its plug-in twin.
inline constexpr std::uint32_t KV_PRESET_CTORS = 49;
extern const std::array<kv_algorithm_ctor, KV_PRESET_CTORS> kv_algorithm_preset_ctors;
kv_algorithm* kv_algorithm_create_c(kv_context* context, std::uint32_t position);

// Wrappers of kv_algorithm_create_hybrid: settings, a hybrid variant and a
// model list. Position 4 is kv_algorithm_create_hybrid_variant_4, the one the
// primary builds on.
inline constexpr std::uint32_t KV_HYBRID_CTORS = 15;
extern const std::array<kv_algorithm_ctor, KV_HYBRID_CTORS> kv_algorithm_hybrid_ctors;
kv_algorithm* kv_algorithm_create_hybrid_variant(kv_context* context, std::uint32_t position);

// Neo wrappers: "kv.extractor.dpi" 650 (a failed pin gives null), then a neo
// variant around the minutiae extractor or its 4096 twin.
inline constexpr std::uint32_t KV_NEO_CTORS = 8;
extern const std::array<kv_algorithm_ctor, KV_NEO_CTORS> kv_algorithm_neo_ctors;
kv_algorithm* kv_algorithm_create_neo_variant(kv_context* context, std::uint32_t position);

// 'N' constructors: the neo chain with 24 sub-templates for the ehm link and 8
// for the 'M' link, size class 4 or 8, on the caller's context unchanged.
inline constexpr std::uint32_t KV_N_CTORS = 4;
extern const std::array<kv_algorithm_ctor, KV_N_CTORS> kv_algorithm_n_ctors;
kv_algorithm* kv_algorithm_create_n(kv_context* context, std::uint32_t position);

// Twins that differ only in the minutiae extractor (flag word 4096 first, 0
// second), then the two container hybrids (two scores first, the first score
// second). Nothing reads this table; it records which constructors belong
// together.
struct kv_algorithm_ctor_pair {
    kv_algorithm_ctor first;
    kv_algorithm_ctor second;
};
inline constexpr std::uint32_t KV_CTOR_PAIRS = 8;
extern const kv_algorithm_ctor_pair kv_algorithm_ctor_pairs[KV_CTOR_PAIRS];

// Named variants of the keypoint algorithm on the wrapper at position 4 (the
// adaptive one on position 6), and the smallest minutiae preset with a linear
// model. Each replaces the model list its builder attached.
kv_algorithm* kv_algorithm_create_cardo_far_reject(kv_context* context);
kv_algorithm* kv_algorithm_create_cardo_model_b(kv_context* context);
kv_algorithm* kv_algorithm_create_cardo_aligned(kv_context* context);
kv_algorithm* kv_algorithm_create_adaptive_cardo(kv_context* context);
kv_algorithm* kv_algorithm_create_ehm_preset(kv_context* context);

namespace kv_catalogue {

// The constructor at position P of a table whose routine takes the position.
template <kv_algorithm* (*Build)(kv_context*, std::uint32_t), std::uint32_t P>
kv_algorithm* at_position(kv_context* context)
{
    return Build(context, P);
}

// A table of N constructors, one per position of the routine.
template <kv_algorithm* (*Build)(kv_context*, std::uint32_t), std::size_t N>
constexpr std::array<kv_algorithm_ctor, N> position_ctors()
{
    return []<std::size_t... P>(std::index_sequence<P...>) {
        return std::array<kv_algorithm_ctor, N>{{&at_position<Build, P>...}};
    }(std::make_index_sequence<N>{});
}

}  // namespace kv_catalogue

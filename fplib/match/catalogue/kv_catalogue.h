// The algorithm catalogue: constructors that turn an optional context into a
// ready algorithm, and the building blocks they share (preset rows, chain
// builders, the hybrid and neo variants).
//
// A constructor pins its settings into the context first (kv_params_pin_int:
// a value already in the context or the process-wide list wins, so callers
// override a constructor's defaults by setting keys before construction),
// then builds the chain, creates the algorithm, chooses its build operation
// and attaches its model list. Constructors return a new algorithm (one
// reference) or null; they keep no reference of their own to the context.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"
#include "core/kv_settings.h"
#include "match/algorithm/kv_algorithm.h"

struct kv_context;
struct kv_extractor;
struct kv_algorithm_preset;

using kv_chain_builder_fn = kv_list* (*)(kv_context* context, const kv_extractor* extractor,
                                         const kv_algorithm_preset* row);

// One preset row: the chain builder with the template kind it builds for, and
// the params and size class of the algorithms made from it.
struct kv_algorithm_preset {
    kv_chain_builder_fn builder;
    std::uint32_t kind;        // 67 or 74
    std::uint8_t capacity;     // params word 0
    std::uint8_t samples;      // params word 5
    std::uint8_t keep;         // sub-templates kept for the second link
    std::uint8_t zero;
    std::uint32_t param_8;
    std::uint32_t param_9;
    std::uint32_t param_10;
    std::uint32_t size_class;
    std::uint32_t last;        // read by no operation
};

inline constexpr int KV_PRESET_ROWS = 20;
extern const kv_algorithm_preset kv_algorithm_presets[KV_PRESET_ROWS];

// Chain builders. Null when memory runs out (nothing is left behind).
kv_list* kv_chain_build_c(kv_context* context, const kv_extractor* extractor, const kv_algorithm_preset* row);
kv_list* kv_chain_build_j(kv_context* context, const kv_extractor* extractor, const kv_algorithm_preset* row);
kv_list* kv_chain_build_j_far(kv_context* context, const kv_extractor* extractor, const kv_algorithm_preset* row);
kv_list* kv_chain_build_j_spectral(kv_context* context, const kv_extractor* extractor,
                                   const kv_algorithm_preset* row);
// The keypoint chain: pair link, light link, [ehm link], 'M' link, final link.
kv_list* kv_chain_build_cardo(kv_context* context, int with_ehm);

// The params of a preset-shaped row: defaults, then capacity, samples and
// words 8 to 10.
kv_algorithm_params kv_catalogue_params(std::uint8_t capacity, std::uint8_t samples, std::uint32_t param_8,
                                        std::uint32_t param_9, std::uint32_t param_10);

// Hybrid algorithms of variant 0..14 with the given model list; null above 14.
inline constexpr std::uint32_t KV_HYBRID_VARIANTS = 15;
kv_algorithm* kv_algorithm_create_hybrid(kv_context* context, std::uint32_t id, kv_model_list models);
// Neo algorithms of variant 0..13 around the given minutiae extractor; null above 13.
inline constexpr std::uint32_t KV_NEO_VARIANTS = 14;
kv_algorithm* kv_algorithm_create_neo(kv_context* context, const kv_extractor* extractor, std::uint32_t id,
                                      kv_model_list models);

// The hybrid wrapper that the primary builds on: the seven keypoint pins,
// then hybrid variant 6.
kv_algorithm* kv_algorithm_create_hybrid_variant_4(kv_context* context);

// The primary algorithm, "zel_100x100_254dpi_cardo_algorithm".
kv_algorithm* kv_algorithm_create_cardo_254dpi(kv_context* context);
// The second variant, "hybrid_square-l".
kv_algorithm* kv_algorithm_create_hybrid_square_l(kv_context* context);

// The two container-hybrid algorithms (template type 84) with the library's
// minutiae, keypoint and 'M' extractors and its filter lists.
kv_algorithm* kv_algorithm_create_container_hybrid(kv_context* context);
kv_algorithm* kv_algorithm_create_container_hybrid_first(kv_context* context);

// The model lists of the two named algorithms.
extern const kv_model_list kv_primary_models;
extern const kv_model_list kv_square_l_models;

// Every constructor of the catalogue with a name for messages, for the tests
// that walk them all.
#pragma once

#include <string>
#include <vector>

#include "match/catalogue/kv_catalogue.h"
#include "match/catalogue/table/kv_catalogue_table.h"

namespace catalogue_test {

// Pairs a constructor with a label, so that a failing check inside a loop over every constructor
// says which one failed.
struct Named {
    std::string name;
    kv_algorithm_ctor create;
};

// Every constructor of the catalogue, by table and position.
inline std::vector<Named> every_constructor()
{
    // The four indexed tables are added in turn, each entry labelled with its table and index,
    // then the six named constructors, then the pairs; a constructor that sits in several places
    // is listed once for each place.
    std::vector<Named> all;
    for (uint32_t i = 0; i < KV_PRESET_CTORS; ++i)
        all.push_back({"preset " + std::to_string(i), kv_algorithm_preset_ctors[i]});
    for (uint32_t i = 0; i < KV_HYBRID_CTORS; ++i)
        all.push_back({"hybrid " + std::to_string(i), kv_algorithm_hybrid_ctors[i]});
    for (uint32_t i = 0; i < KV_NEO_CTORS; ++i)
        all.push_back({"neo " + std::to_string(i), kv_algorithm_neo_ctors[i]});
    for (uint32_t i = 0; i < KV_N_CTORS; ++i)
        all.push_back({"N " + std::to_string(i), kv_algorithm_n_ctors[i]});
    all.push_back({"cardo_254dpi", kv_algorithm_create_cardo_254dpi});
    all.push_back({"cardo_far_reject", kv_algorithm_create_cardo_far_reject});
    all.push_back({"cardo_model_b", kv_algorithm_create_cardo_model_b});
    all.push_back({"cardo_aligned", kv_algorithm_create_cardo_aligned});
    all.push_back({"adaptive_cardo", kv_algorithm_create_adaptive_cardo});
    all.push_back({"ehm_preset", kv_algorithm_create_ehm_preset});
    // Each pair adds two entries, first and then second, and both carry the pair's index.
    for (uint32_t i = 0; i < KV_CTOR_PAIRS; ++i) {
        all.push_back({"pair " + std::to_string(i) + " first", kv_algorithm_ctor_pairs[i].first});
        all.push_back({"pair " + std::to_string(i) + " second", kv_algorithm_ctor_pairs[i].second});
    }
    return all;
}

}  // namespace catalogue_test

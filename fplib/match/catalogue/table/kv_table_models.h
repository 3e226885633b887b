// Model lists of the catalogue table's constructors. Each list is
// null-terminated; the comments name the constructors that attach it.
#pragma once

#include "match/scoring/kv_score_model.h"

// Preset constructors, by size class: ehm full search alone, the fine ehm
// search alone, the j chains (fine search, full search) and the spectral
// chains (full search, record, fine search). Size class 3 uses the second
// variant's own list.
extern const kv_model_list kv_table_efs_c1;
extern const kv_model_list kv_table_efs_c2;
extern const kv_model_list kv_table_efs_c4;
extern const kv_model_list kv_table_efs_c5;
extern const kv_model_list kv_table_efs_c6;
extern const kv_model_list kv_table_efs_c7;
extern const kv_model_list kv_table_efs_c8;
extern const kv_model_list kv_table_efs_c9;
extern const kv_model_list kv_table_ehm_c4;
extern const kv_model_list kv_table_ehm_c5;
extern const kv_model_list kv_table_ehm_c6;
extern const kv_model_list kv_table_j_c8;
extern const kv_model_list kv_table_j_c9;
extern const kv_model_list kv_table_spectral_c4;
extern const kv_model_list kv_table_spectral_c5;

// Neo wrappers (ehm full search, cell-grid hybrid) by size class, and the two
// lists of the 'N' constructors.
extern const kv_model_list kv_table_neo_c5;
extern const kv_model_list kv_table_neo_c6;
extern const kv_model_list kv_table_neo_c7;
extern const kv_model_list kv_table_neo_c9;
extern const kv_model_list kv_table_n_c4;
extern const kv_model_list kv_table_n_c8;

// Hybrid wrappers: the empty list (no link can decide); the keypoint lists
// (light link, final link) of positions 1 and 5, of 2 and 6, and of 4, 7, 8
// and 9; the zero and light lists of position 3; the single-link lists.
extern const kv_model_list kv_table_hybrid_none;
extern const kv_model_list kv_table_cardo_c7;
extern const kv_model_list kv_table_cardo_c6;
extern const kv_model_list kv_table_cardo_shared;
extern const kv_model_list kv_table_cardo_alt;
extern const kv_model_list kv_table_cardo_zero;
extern const kv_model_list kv_table_cardo_light;
extern const kv_model_list kv_table_twin_12;
extern const kv_model_list kv_table_twin_13;
extern const kv_model_list kv_table_twin_14;

// Named constructors; each list has its create function in front.
extern const kv_model_list kv_table_far_reject;
extern const kv_model_list kv_table_model_b;
extern const kv_model_list kv_table_aligned;
extern const kv_model_list kv_table_adaptive;
extern const kv_model_list kv_table_ehm_preset;

// The adaptive template chain: the engine that walks an algorithm's links to
// compare a probe with stored multi-templates stage by stage, and the two
// listing walks that order a list of templates by their likeness to one of
// them (enrolment and the template update).
//
// Each stage runs one link: its extractor adds the link's part to the probe,
// its verifier compares the probe with sub-templates, the model key's score
// operation folds the gathered raw scores into one score and the link's model
// calibrates it onto the level scale (kv_far_table.h). Sub-templates of one
// reference are fused into one combined score that is compared with the
// level's threshold plus the link's accept offset; the first reference that
// passes is the match. References that fall behind are dropped, and each
// stage keeps only the best sub-templates of every reference for the next,
// more expensive one.
//
// Models are those of the algorithm that the context holds (the model list
// arguments are not read); without an algorithm every link scores raw.
//
// Ownership: references, template lists and the chain are borrowed (the
// member walk may swap array elements for merged templates, see below). The
// result receives counted references (transforms, probe template and image)
// and releases the ones it held. Each kv_match_entry hands the caller one
// reference to its transform.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"
#include "core/kv_settings.h"
#include "match/algorithm/chain/kv_chain_walk.h"
#include "match/scoring/kv_score_model.h"

struct kv_algorithm_params;
struct kv_context;
struct kv_image;
struct kv_template;
struct kv_verify_result;

// Verifies one probe (a template, or an image whose parts the links extract)
// against n serialised multi-templates and fills the result (created for n
// references). 2 both or neither probe given, or a missing argument; 3 a
// reference that is not a multi-template; 9; a verifier, score operation,
// link run, conversion or abort hook that fails ends the walk with its own
// status; 13 a compared link without a verifier.
kv_status kv_adaptive_chain_verify(kv_template** references, std::uint8_t n, const kv_list* chain,
                                   kv_context* context, kv_template* probe, kv_image* image,
                                   std::uint32_t level, kv_verify_result* result, kv_model_list models,
                                   const kv_algorithm_params* params);

// Orders the n templates by their likeness to the probe through the links up
// to the first one flagged to end the listings, and writes at most *count of
// them, best first, into out; *count becomes the number written.
kv_status kv_adaptive_chain_match_list(kv_template** templates, std::uint8_t n, const kv_list* chain,
                                       kv_context* context, kv_template* probe, std::uint32_t level,
                                       std::uint8_t* count, kv_match_entry* out, kv_model_list models);

// kv_adaptive_chain_update_dynamic (declared with kv_chain_walk.h) is the same
// walk with the member at `member` as the probe. When a matched template and
// the probe can be merged by the link's verifier, both array elements are
// replaced by the merged templates (the old references released).

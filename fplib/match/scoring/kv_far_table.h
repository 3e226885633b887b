// False-accept tables and the level scale.
//
// A false-accept level names a false-accept rate: 0 accepts everything, 1 to
// 27 run down a 1-2-5 series (1 in 2, 1 in 5, 1 in 10, ... 14 is 1 in 50,000,
// 17 is 1 in 500,000, 27 is 1 in 10^9), and 28 asks for scores without a
// decision. Each level has a score on one common scale, floor(2048 x log2 of
// the inverse rate), so that 2048 is one halving of the rate.
//
// A false-accept table belongs to one score model: for each level and for 1,
// 2, 4, ... 64 compared sub-templates it holds the model score a genuine
// match has to pass. Two uses read it:
//  - kv_decide_threshold interpolates the threshold for a comparison count and
//    decides one score against it;
//  - kv_score_calibrate maps a model score onto the level scale, so that the
//    scores of different models can be compared with one level threshold.
// What plugs in: the catalogue provides one constant table per score model
// (kv_verifier_model.far_table); nothing is allocated or owned here.
// Everything here is integer arithmetic on constant tables.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"

struct kv_context;

inline constexpr int KV_FAR_ROWS = 7;     // rows for 1, 2, 4, 8, 16, 32, 64 sub-templates
inline constexpr int KV_FAR_LEVELS = 28;  // levels 0..27 per row
inline constexpr uint16_t KV_FAR_NO_THRESHOLD = 65535;

// Level asking for scores only; its threshold is above every calibrated score.
inline constexpr uint32_t KV_LEVEL_NO_DECISION = 28;
// Highest score kv_score_calibrate gives.
inline constexpr uint16_t KV_LEVEL_SCORE_MAX = 63276;

// Row r, level l is values[r * 28 + l]. A table is usable only when its last
// value is non-zero; 65535 marks a point without a threshold.
struct kv_far_threshold_table {
    uint16_t values[KV_FAR_ROWS * KV_FAR_LEVELS];
};
static_assert(sizeof(kv_far_threshold_table) == 392, "a false-accept table is 196 16-bit values");

// Score of each level 0..28 on the common scale.
extern const uint16_t kv_level_scores[KV_LEVEL_NO_DECISION + 1];

// The score a calibrated score must pass at a requested level: 0 for level 0,
// the level's score for 1..27, 63277 (never passed) for 28 and above.
uint16_t kv_level_threshold(uint32_t level);

// Decides `score` at `level` for `count` compared sub-templates. decision := 0
// and threshold := 65535 (when given) first. The threshold is the table's row
// for one sub-template, or interpolated between the two rows around the count
// (extrapolated from rows 5 and 6 above 64, saturating at 65535). decision :=
// 1 when the threshold is strictly below the score.
// 1 no table or no threshold at that point, 17 unusable table, 2 no decision
// pointer or level above 27. The context is not read.
kv_status kv_decide_threshold(const kv_context* context, uint16_t score, uint8_t count, uint32_t level,
                              const kv_far_threshold_table* table, uint32_t* decision, uint16_t* threshold);

// Maps a model score onto the level scale for `count` compared sub-templates
// (taken within 1..64): the table's thresholds are mixed from the two rows
// around the count, and the score is placed linearly between the two levels
// whose thresholds enclose it. At or above the level-27 threshold it gives
// 63276. Without a table the score comes back unchanged.
uint16_t kv_score_calibrate(uint16_t score, int count, const kv_far_threshold_table* table);

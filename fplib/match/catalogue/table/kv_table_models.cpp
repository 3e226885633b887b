// Score models of the catalogue table's constructors: their input records,
// their false-accept tables and the lists that hold them.
//
// Only the two algorithms the exports serve were calibrated. The models here
// are derived from those calibrations by one rule, so that every table has
// the shape the decision needs (0 at level 0, never falling with rising level
// or rising sub-template count, usable, no missing point) and a size class
// moves it the way the features move:
//
//  - Inputs. A model weighs the raw scores of its verifier, which mean the
//    same whatever the sensor, so it takes the calibrated records of that
//    verifier's scores: the second variant's 30 ehm records for the ehm
//    models (full and fine search); their records 9..25 (the cell-grid score
//    and the sixteen record-matcher statistics) for the 17 scores of the
//    record verifier, which are the same quantities; the primary's 58
//    keypoint-link records for the 58-score models and their first 57 (ehm
//    then cell-grid scores) for the cell-grid hybrid; the all-zero record for
//    the single-score models, whose slots pass the score through.
//  - Thresholds. Each model has its own table, derived from the calibrated
//    table of its family (the second variant's for the ehm models, size
//    class 3; the primary's light-link table for the single-score keypoint
//    models and its final-link table for the 58- and 57-score models, size
//    class 9): every value v becomes (v * f + 512) >> 10 with
//    f = 1024 + 32 * (size class - the family's size class). A smaller sensor
//    gives fewer features and lower impostor scores, so its thresholds are
//    lower, by 1/32 per size class. The scaling keeps 0 at 0 and keeps the
//    order of the values, so the tables rise as their bases do.
//    Models of one family and size class come out equal; they stay separate
//    tables so that a calibration can replace one without moving the others.
//
// The size class of a list is that of the algorithms it serves; a hybrid list
// serving several variants takes that of its first position (the shared
// keypoint list of positions 4, 7, 8 and 9 the primary's 9), a named
// constructor that of the wrapper it builds on.
#include <cstdint>

#include "match/catalogue/kv_catalogue_build.h"
#include "match/catalogue/kv_catalogue_plugins.h"
#include "match/catalogue/kv_square_l_tables.h"
#include "match/catalogue/table/kv_catalogue_table.h"
#include "match/catalogue/table/kv_table_models.h"
#include "match/scoring/kv_primary_tables.h"

using namespace kv_catalogue;

namespace {

// What the models of one family share.
struct Family {
    const kv_verifier_slot* key;
    const kv_score_model_input* inputs;
    std::uint32_t input_count;
    kv_score_model_fn evaluate;
    const kv_far_threshold_table* base;
    int base_class;
};

enum FamilyId : int {
    kEhmFull,        // ehm full search, 30 scores
    kEhmFullLinear,  // the same with the linear model
    kEhmFine,        // fine ehm search, 30 scores
    kEhmRecord,      // record verifier, 17 scores
    kCellHybrid,     // ehm and cell-grid scores, 57
    kCardo,          // final keypoint link, 58 scores
    kCardoLinear,    // the same with the linear model
    kLight,          // single-score keypoint links
    kLightAlt,
    kZero,
    kZeroAlt,
    kTwin,
};

constexpr int kEhmClass = 3;    // size class of the second variant
constexpr int kCardoClass = 9;  // size class of the primary

constexpr Family family(FamilyId id)
{
    constexpr std::uint32_t kRecordFirst = 9;  // the cell-grid score among the 30 ehm scores
    switch (id) {
    case kEhmFull:
        return {&kv_slot_ehm_fullsearch, kv_square_l_inputs, 30, kv_score_model_b, &kv_square_l_far_table, kEhmClass};
    case kEhmFullLinear:
        return {&kv_slot_ehm_fullsearch, kv_square_l_inputs, 30, kv_score_model_linear, &kv_square_l_far_table,
                kEhmClass};
    case kEhmFine:
        return {&kv_slot_ehm, kv_square_l_inputs, 30, kv_score_model_b, &kv_square_l_far_table, kEhmClass};
    case kEhmRecord:
        return {&kv_slot_ehm_record, kv_square_l_inputs + kRecordFirst, 17, kv_score_model_b, &kv_square_l_far_table,
                kEhmClass};
    case kCellHybrid:
        return {&kv_slot_hybrid_ehm_minutiae, kv_primary_link_inputs, 57, kv_score_model_b, &kv_primary_link_far_table,
                kCardoClass};
    case kCardo:
        return {&kv_slot_cardo, kv_primary_link_inputs, 58, kv_score_model_b, &kv_primary_link_far_table, kCardoClass};
    case kCardoLinear:
        return {&kv_slot_cardo, kv_primary_link_inputs, 58, kv_score_model_linear, &kv_primary_link_far_table,
                kCardoClass};
    case kLight:
        return {&kv_slot_cardo_light, kv_primary_light_inputs, 1, kv_score_model_b, &kv_primary_light_far_table,
                kCardoClass};
    case kLightAlt:
        return {&kv_slot_cardo_light_alt, kv_primary_light_inputs, 1, kv_score_model_b, &kv_primary_light_far_table,
                kCardoClass};
    case kZero:
        return {&kv_slot_cardo_zero, kv_primary_light_inputs, 1, kv_score_model_b, &kv_primary_light_far_table,
                kCardoClass};
    case kZeroAlt:
        return {&kv_slot_cardo_zero_alt, kv_primary_light_inputs, 1, kv_score_model_b, &kv_primary_light_far_table,
                kCardoClass};
    case kTwin:
        return {&kv_slot_cardo_twin, kv_primary_light_inputs, 1, kv_score_model_b, &kv_primary_light_far_table,
                kCardoClass};
    }
    return {};
}

// Every model, one false-accept table each.
enum ModelId : int {
    // presets: ehm full search by size class
    kEfs1, kEfs2, kEfs4, kEfs5, kEfs6, kEfs7, kEfs8, kEfs9,
    // presets: fine ehm search, record verifier
    kFine4, kFine5, kFine6, kFine8, kFine9, kRecord4, kRecord5,
    // neo wrappers and 'N' constructors
    kNeoHybrid6, kNeoEfs5, kNeoHybrid5, kNeoEfs9, kNeoHybrid9, kNeoEfs7, kNeoHybrid7,
    kNEfs4, kNHybrid4, kNEfs8, kNHybrid8,
    // hybrid wrappers
    kLightC7, kCardoC7, kLightC6, kCardoC6, kZeroAlt5, kLightAlt5, kLightShared, kCardoShared,
    kZero3, kLight3, kTwin12, kTwin13, kTwin14,
    // named constructors
    kFarRejectLight, kFarRejectCardo, kModelBLight, kModelBCardo, kAlignedLight, kAlignedCardo,
    kAdaptiveLight, kAdaptiveCardo, kPresetLinear,
    kModelCount
};

struct ModelSpec {
    FamilyId family;
    int size_class;
};

// In ModelId order.
constexpr ModelSpec kSpecs[kModelCount] = {
    {kEhmFull, 1}, {kEhmFull, 2}, {kEhmFull, 4}, {kEhmFull, 5}, {kEhmFull, 6}, {kEhmFull, 7}, {kEhmFull, 8},
    {kEhmFull, 9},
    {kEhmFine, 4}, {kEhmFine, 5}, {kEhmFine, 6}, {kEhmFine, 8}, {kEhmFine, 9}, {kEhmRecord, 4}, {kEhmRecord, 5},
    {kCellHybrid, 6}, {kEhmFull, 5}, {kCellHybrid, 5}, {kEhmFull, 9}, {kCellHybrid, 9}, {kEhmFull, 7},
    {kCellHybrid, 7},
    {kEhmFull, 4}, {kCellHybrid, 4}, {kEhmFull, 8}, {kCellHybrid, 8},
    {kLight, 7}, {kCardo, 7}, {kLight, 6}, {kCardo, 6}, {kZeroAlt, 5}, {kLightAlt, 5}, {kLight, 9}, {kCardo, 9},
    {kZero, 3}, {kLight, 3}, {kTwin, 3}, {kTwin, 3}, {kTwin, 3},
    {kLight, 9}, {kCardo, 9}, {kLight, 9}, {kCardo, 9}, {kLight, 9}, {kCardoLinear, 9},
    {kLight, 6}, {kCardoLinear, 6}, {kEhmFullLinear, 2},
};

struct FarTables {
    kv_far_threshold_table t[kModelCount];
};

FarTables derive_tables()
{
    FarTables out{};
    for (int m = 0; m < kModelCount; ++m) {
        const Family f = family(kSpecs[m].family);
        const std::uint32_t factor = static_cast<std::uint32_t>(1024 + 32 * (kSpecs[m].size_class - f.base_class));
        for (int i = 0; i < KV_FAR_ROWS * KV_FAR_LEVELS; ++i)
            out.t[m].values[i] = static_cast<std::uint16_t>((f.base->values[i] * factor + 512) >> 10);
    }
    return out;
}

// Computed once when the library loads, from the calibrated tables (which are
// constants in place before any such computation runs).
const FarTables kFar = derive_tables();

struct Models {
    kv_verifier_model m[kModelCount];
};

constexpr Models make_models()
{
    Models out{};
    for (int i = 0; i < kModelCount; ++i) {
        const Family f = family(kSpecs[i].family);
        out.m[i] = {f.key, 0,
                    {f.inputs, static_cast<std::uint32_t>(sizeof(kv_score_model_input) * f.input_count),
                     f.input_count, f.evaluate},
                    &kFar.t[i]};
    }
    return out;
}

constinit const Models kModels = make_models();

constexpr const kv_verifier_model* model(ModelId id) { return &kModels.m[id]; }

const kv_verifier_model* const kEfsC1List[] = {model(kEfs1), nullptr};
const kv_verifier_model* const kEfsC2List[] = {model(kEfs2), nullptr};
const kv_verifier_model* const kEfsC4List[] = {model(kEfs4), nullptr};
const kv_verifier_model* const kEfsC5List[] = {model(kEfs5), nullptr};
const kv_verifier_model* const kEfsC6List[] = {model(kEfs6), nullptr};
const kv_verifier_model* const kEfsC7List[] = {model(kEfs7), nullptr};
const kv_verifier_model* const kEfsC8List[] = {model(kEfs8), nullptr};
const kv_verifier_model* const kEfsC9List[] = {model(kEfs9), nullptr};
const kv_verifier_model* const kEhmC4List[] = {model(kFine4), nullptr};
const kv_verifier_model* const kEhmC5List[] = {model(kFine5), nullptr};
const kv_verifier_model* const kEhmC6List[] = {model(kFine6), nullptr};
const kv_verifier_model* const kJC8List[] = {model(kFine8), model(kEfs8), nullptr};
const kv_verifier_model* const kJC9List[] = {model(kFine9), model(kEfs9), nullptr};
const kv_verifier_model* const kSpectralC4List[] = {model(kEfs4), model(kRecord4), model(kFine4), nullptr};
const kv_verifier_model* const kSpectralC5List[] = {model(kEfs5), model(kRecord5), model(kFine5), nullptr};

// The size-6 neo list shares the presets' full-search model of its class; the
// other neo lists and the 'N' lists have models of their own.
const kv_verifier_model* const kNeoC6List[] = {model(kEfs6), model(kNeoHybrid6), nullptr};
const kv_verifier_model* const kNeoC5List[] = {model(kNeoEfs5), model(kNeoHybrid5), nullptr};
const kv_verifier_model* const kNeoC9List[] = {model(kNeoEfs9), model(kNeoHybrid9), nullptr};
const kv_verifier_model* const kNeoC7List[] = {model(kNeoEfs7), model(kNeoHybrid7), nullptr};
const kv_verifier_model* const kNC4List[] = {model(kNEfs4), model(kNHybrid4), nullptr};
const kv_verifier_model* const kNC8List[] = {model(kNEfs8), model(kNHybrid8), nullptr};

const kv_verifier_model* const kNoneList[] = {nullptr};
const kv_verifier_model* const kCardoC7List[] = {model(kLightC7), model(kCardoC7), nullptr};
const kv_verifier_model* const kCardoC6List[] = {model(kLightC6), model(kCardoC6), nullptr};
const kv_verifier_model* const kCardoSharedList[] = {model(kLightShared), model(kCardoShared), nullptr};
const kv_verifier_model* const kCardoAltList[] = {model(kZeroAlt5), model(kLightAlt5), nullptr};
const kv_verifier_model* const kCardoZeroList[] = {model(kZero3), nullptr};
const kv_verifier_model* const kCardoLightList[] = {model(kLight3), nullptr};
const kv_verifier_model* const kTwinList12[] = {model(kTwin12), nullptr};
const kv_verifier_model* const kTwinList13[] = {model(kTwin13), nullptr};
const kv_verifier_model* const kTwinList14[] = {model(kTwin14), nullptr};

const NamedModels kFarReject = {kv_algorithm_create_cardo_far_reject,
                                {model(kFarRejectLight), model(kFarRejectCardo), nullptr}};
const NamedModels kModelB = {kv_algorithm_create_cardo_model_b, {model(kModelBLight), model(kModelBCardo), nullptr}};
const NamedModels kAligned = {kv_algorithm_create_cardo_aligned,
                              {model(kAlignedLight), model(kAlignedCardo), nullptr}};
const NamedModels kAdaptive = {kv_algorithm_create_adaptive_cardo,
                               {model(kAdaptiveLight), model(kAdaptiveCardo), nullptr}};
const NamedModels kEhmPreset = {kv_algorithm_create_ehm_preset, {model(kPresetLinear), nullptr, nullptr}};

}  // namespace

const kv_model_list kv_table_efs_c1 = kEfsC1List;
const kv_model_list kv_table_efs_c2 = kEfsC2List;
const kv_model_list kv_table_efs_c4 = kEfsC4List;
const kv_model_list kv_table_efs_c5 = kEfsC5List;
const kv_model_list kv_table_efs_c6 = kEfsC6List;
const kv_model_list kv_table_efs_c7 = kEfsC7List;
const kv_model_list kv_table_efs_c8 = kEfsC8List;
const kv_model_list kv_table_efs_c9 = kEfsC9List;
const kv_model_list kv_table_ehm_c4 = kEhmC4List;
const kv_model_list kv_table_ehm_c5 = kEhmC5List;
const kv_model_list kv_table_ehm_c6 = kEhmC6List;
const kv_model_list kv_table_j_c8 = kJC8List;
const kv_model_list kv_table_j_c9 = kJC9List;
const kv_model_list kv_table_spectral_c4 = kSpectralC4List;
const kv_model_list kv_table_spectral_c5 = kSpectralC5List;

const kv_model_list kv_table_neo_c5 = kNeoC5List;
const kv_model_list kv_table_neo_c6 = kNeoC6List;
const kv_model_list kv_table_neo_c7 = kNeoC7List;
const kv_model_list kv_table_neo_c9 = kNeoC9List;
const kv_model_list kv_table_n_c4 = kNC4List;
const kv_model_list kv_table_n_c8 = kNC8List;

const kv_model_list kv_table_hybrid_none = kNoneList;
const kv_model_list kv_table_cardo_c7 = kCardoC7List;
const kv_model_list kv_table_cardo_c6 = kCardoC6List;
const kv_model_list kv_table_cardo_shared = kCardoSharedList;
const kv_model_list kv_table_cardo_alt = kCardoAltList;
const kv_model_list kv_table_cardo_zero = kCardoZeroList;
const kv_model_list kv_table_cardo_light = kCardoLightList;
const kv_model_list kv_table_twin_12 = kTwinList12;
const kv_model_list kv_table_twin_13 = kTwinList13;
const kv_model_list kv_table_twin_14 = kTwinList14;

const kv_model_list kv_table_far_reject = kFarReject.list;
const kv_model_list kv_table_model_b = kModelB.list;
const kv_model_list kv_table_aligned = kAligned.list;
const kv_model_list kv_table_adaptive = kAdaptive.list;
const kv_model_list kv_table_ehm_preset = kEhmPreset.list;

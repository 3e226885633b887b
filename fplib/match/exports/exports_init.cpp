// Initialisation of the two variants and the version query.
#include "match/exports/export_state.h"

namespace {

constexpr char kVersionText[] = "zelfp_TFT_V1.0.3 100x100";
constexpr char kProductText[] = "Tessaline_R9U01";
// Sensor size class reported by the initialisation log.
constexpr int kSensorSizeClass = 9;

int InitVariant(ExportVariant variant, const char* name, int n_max_enroll)
{
    DebugLog("%s %s start MaxEnrollCnt=%d \n", kExportTag, name, n_max_enroll);
    int result;
    if (n_max_enroll <= 0) {
        DebugLog("%s %s nMaxEnrollCnt need > 0 \n", kExportTag, name);
        result = ZELFP_BAD_ARGUMENT;
    } else {
        AlgorithmSettings& settings = g_export_settings[variant];
        const char* algorithm_name = VariantAlgorithmName(variant);
        settings.max_enroll = uint32_t(n_max_enroll);
        settings.far_level = VariantSearchLevel(variant);
        DebugLog("%s %s algo: %s\t sensor size: %d  enr_samples: %d  ver_far: %d \n", kExportTag, name,
                 algorithm_name, kSensorSizeClass, int(settings.enroll_samples), int(settings.far_level));
        // The algorithm replaced and an enrolment open on it go; a failed
        // re-initialisation leaves the variant without an algorithm.
        ResetVariant(variant);
        g_export_state[variant].algorithm = CreateVariantAlgorithm(variant);
        if (!g_export_state[variant].algorithm) {
            DebugLog("%s %s Failed to create algorithm for '%s'\n", kExportTag, name, algorithm_name);
            result = ZELFP_NOT_CREATED;
        } else {
            DebugLog("%s %s Version  : %s %s\n", kExportTag, name, kVersionText, kProductText);
            DebugLog("%s %s Verify   : Requested FAR %s, %s match\n", kExportTag, name,
                     FarLevelName(settings.far_level), settings.score_based ? "score based" : "normal");
            result = ZELFP_OK;
        }
    }
    return result;
}

// A creation that runs out of memory leaves the variant without an
// algorithm, as any failed creation does.
int InitExport(ExportVariant variant, const char* name, int n_max_enroll)
{
    return GuardedExport(name, {ZELFP_NOT_CREATED, ZELFP_NOT_CREATED},
                         [&] { return InitVariant(variant, name, n_max_enroll); });
}

}  // namespace

extern "C" {

int KVAlgorithmInit(int nMaxEnrollCnt)
{
    return InitExport(kPrimaryVariant, "KVAlgorithmInit", nMaxEnrollCnt);
}

int KVAlgorithmInitNext(int nMaxEnrollCnt)
{
    return InitExport(kSecondVariant, "KVAlgorithmInitNext", nMaxEnrollCnt);
}

// Constant storage: nothing to serialise, so no lock.
const char* getKVVersion(void)
{
    return VariantAlgorithmName(kPrimaryVariant);
}

}  // extern "C"

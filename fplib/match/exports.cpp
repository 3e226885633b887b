// The library's twelve exports and the process-wide state behind them.
// Until the algorithm objects exist the initialisation cannot create an
// algorithm, so every export that needs one answers 1020.
#include "zelfp_mirrel.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "export_log.h"
#include "kv_convert16.h"

// Backs the library's C exports with process-wide tables. kVariants names the two variants,
// g_settings holds each variant's settings and g_state the algorithm its initialisation created,
// while a debug sink receives the log lines. KVAlgorithmInit and KVAlgorithmInitNext store the
// enrol limit and FAR level for their variant and then try the variant's constructor; each
// constructor in kVariants is null, so both answer ZELFP_NOT_CREATED for any positive count.
// convertto8bit works on its own, and getKVVersion and FarLevelName read only constant tables.
struct kv_algorithm;

namespace {
// Prefix of every log line from the initialisation.
constexpr char kTag[] = "[VORN][ZELFP]";
// Logged, together with kProductText, only after a successful creation.
constexpr char kVersionText[] = "zelfp_TFT_V1.0.3 100x100";
constexpr char kProductText[] = "Tessaline_R9U01";
// Sensor size class reported by the initialisation log.
constexpr int kSensorSizeClass = 9;
// Resolution of the images that convertto8bit produces.
constexpr uint16_t kConvertDpi = 254;

using AlgorithmConstructor = kv_algorithm* (*)(kv_context*);

struct AlgorithmVariant {
    const char* family;
    uint32_t family_number;
    const char* algorithm_name;
    AlgorithmConstructor constructor;  // null: the variant creates nothing
};

// The two variants served by the exports: the plain names, then "Next".
constexpr AlgorithmVariant kVariants[] = {
    {"cardo", 6, "zel_100x100_254dpi_cardo_algorithm", nullptr},
    {"ehm", 3, "hybrid_square-l", nullptr},
    {nullptr, 0, nullptr, nullptr},
};
// Indexes kVariants, g_settings, g_state and kInitFarLevel alike.
enum Variant { kPrimary = 0, kSecond = 1 };

// Per-variant settings, fixed at load except what initialisation stores.
struct AlgorithmSettings {
    uint32_t dpi;
    uint32_t enroll_samples;
    uint32_t verify_repeat;
    uint32_t far_level;
    uint32_t enroll_kind;
    uint32_t compact_enroll_arg;
    uint32_t dynamic_update;
    uint32_t score_based;
    uint32_t multitemplate_type;
    uint32_t template_limit;
    uint32_t params_word2;
    uint32_t target_columns;
    uint32_t target_rows;
    uint32_t mpu_enroll_arg;
    uint32_t max_enroll;
};

// The two rows differ only in their first field; InitVariant overwrites max_enroll and far_level.
AlgorithmSettings g_settings[2] = {
    {254, 24, 1, 12, 1, 1, 1, 0, 40, ZELFP_TEMPLATE_MAX_BYTES, 0, 0, 0, 0, 4},
    {363, 24, 1, 12, 1, 1, 1, 0, 40, ZELFP_TEMPLATE_MAX_BYTES, 0, 0, 0, 0, 4},
};

struct VariantState {
    kv_algorithm* algorithm;
};

// Starts with no algorithm; each initialisation with a positive count overwrites its variant's
// pointer.
VariantState g_state[2] = {};

// Verification levels stored by each variant's initialisation.
constexpr uint32_t kInitFarLevel[2] = {14, 17};

struct FarLevelRow {
    uint32_t level;
    const char* text;
};

// Scanned in order and the first row with the level wins, so for a duplicated level the short form
// is reported: 9 gives "1:1K", 14 gives "1:50K" and 0 gives "1:1". The null text ends the scan.
constexpr FarLevelRow kFarLevelTable[] = {
    {0, "1:1"},     {0, "1:0"},       {2, "1:5"},       {3, "1:10"},       {5, "1:50"},     {6, "1:100"},
    {8, "1:500"},   {9, "1:1K"},      {9, "1:1000"},    {11, "1:5K"},      {11, "1:5000"},  {12, "1:10K"},
    {12, "1:10000"}, {14, "1:50K"},   {14, "1:50000"},  {15, "1:100K"},    {15, "1:100000"}, {17, "1:500K"},
    {17, "1:500000"}, {18, "1:1M"},   {18, "1:1000000"}, {19, "1:2M"},     {20, "1:5M"},    {21, "1:10M"},
    {22, "1:20M"},  {23, "1:50M"},    {24, "1:100M"},   {25, "1:200M"},    {26, "1:500M"},  {27, "1:1000M"},
    {28, "1:Inf"},  {0, nullptr},
};

void StderrSink(const char* line)
{
    std::fputs(line, stderr);
}

// Chosen at static initialisation: logging goes to stderr whenever ZELFP_DEBUG is set, whatever
// its value, and SetDebugSink can change it later.
DebugSink g_debug_sink = std::getenv("ZELFP_DEBUG") ? StderrSink : nullptr;

kv_algorithm* CreateVariantAlgorithm(Variant variant)
{
    const AlgorithmConstructor constructor = kVariants[variant].constructor;
    if (!constructor)
        return nullptr;
    // Each constructor is given a null context.
    return constructor(nullptr);
}

int InitVariant(Variant variant, const char* name, int n_max_enroll)
{
    DebugLog("%s %s start MaxEnrollCnt=%d \n", kTag, name, n_max_enroll);
    int result;
    // A non-positive count leaves the variant's settings and algorithm untouched.
    if (n_max_enroll <= 0) {
        DebugLog("%s %s nMaxEnrollCnt need > 0 \n", kTag, name);
        result = ZELFP_BAD_ARGUMENT;
    } else {
        AlgorithmSettings& settings = g_settings[variant];
        const char* algorithm_name = kVariants[variant].algorithm_name;
        // Both settings are stored before creation is tried, so they stay changed even when
        // creation fails.
        settings.max_enroll = uint32_t(n_max_enroll);
        settings.far_level = kInitFarLevel[variant];
        DebugLog("%s %s algo: %s\t sensor size: %d  enr_samples: %d  ver_far: %d \n", kTag, name, algorithm_name,
                 kSensorSizeClass, int(settings.enroll_samples), int(settings.far_level));
        // A failed re-initialisation leaves the variant without an algorithm.
        g_state[variant].algorithm = CreateVariantAlgorithm(variant);
        if (!g_state[variant].algorithm) {
            DebugLog("%s %s Failed to create algorithm for '%s'\n", kTag, name, algorithm_name);
            result = ZELFP_NOT_CREATED;
        } else {
            DebugLog("%s %s Version  : %s %s\n", kTag, name, kVersionText, kProductText);
            // The primary's level 14 logs as "1:50K" and the second's 17 as "1:500K"; score_based
            // is 0 in both rows, so the match is logged as "normal".
            DebugLog("%s %s Verify   : Requested FAR %s, %s match\n", kTag, name, FarLevelName(settings.far_level),
                     settings.score_based ? "score based" : "normal");
            result = ZELFP_OK;
        }
    }
    DebugLog("%s %s return=%d \n", kTag, name, result);
    return result;
}
}  // namespace

DebugSink SetDebugSink(DebugSink sink)
{
    // Returns the sink it replaced, so a caller can restore it.
    const DebugSink previous = g_debug_sink;
    g_debug_sink = sink;
    return previous;
}

void DebugLog(const char* format, ...)
{
    if (!g_debug_sink)
        return;
    // vsnprintf cuts a longer message to kDebugLineMax characters and ends it with a terminator.
    char line[kDebugLineMax + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_debug_sink(line);
}

const char* FarLevelName(uint32_t level)
{
    for (const FarLevelRow* row = kFarLevelTable; row->text; ++row) {
        if (row->level == level)
            return row->text;
    }
    // Levels found in no row, such as 1 or 4, get this text.
    return "1:?";
}

extern "C" {

int KVAlgorithmInit(int nMaxEnrollCnt) { return InitVariant(kPrimary, "KVAlgorithmInit", nMaxEnrollCnt); }
int KVAlgorithmInitNext(int nMaxEnrollCnt) { return InitVariant(kSecond, "KVAlgorithmInitNext", nMaxEnrollCnt); }
// Reports the primary algorithm's name, not kVersionText.
const char* getKVVersion(void) { return kVariants[kPrimary].algorithm_name; }

int EnrollFinger(unsigned char*, int, int, unsigned char*, int*, int) { return ZELFP_NOT_CREATED; }
int EnrollFingerNext(unsigned char*, int, int, unsigned char*, int*, int) { return ZELFP_NOT_CREATED; }
int SearchFinger(unsigned char*, int, int, unsigned char*, int*, int, int, int*) { return ZELFP_NOT_CREATED; }
int SearchFingerNext(unsigned char*, int, int, unsigned char*, int*, int, int, int*) { return ZELFP_NOT_CREATED; }
int MatchFinger(unsigned short*, int, int, unsigned char*, int*) { return ZELFP_NOT_CREATED; }
int UpdateTemplate(unsigned char*, int, int, unsigned char*, int*) { return ZELFP_NOT_CREATED; }
int JudgeFinger(int, int, unsigned char*) { return ZELFP_NOT_CREATED; }
int EnhanceImage(int, int, unsigned short*) { return ZELFP_NOT_CREATED; }

// Needs no algorithm: converts also before initialisation. The 8-bit rows go
// out bottom-up, the row order of the caller's bitmaps.
int convertto8bit(unsigned short* source, int width, int height, unsigned char* destination)
{
    // Null buffers answer -1 before any size check.
    if (!source || !destination)
        return -1;
    // The conversion takes 16-bit sides and a 32-bit byte count: refuse what
    // would not survive the narrowing instead of converting another frame.
    const uint64_t bytes = 2 * uint64_t(uint32_t(width)) * uint32_t(height);
    // Negative sides become huge values after the unsigned casts, but the sign checks refuse them.
    // The byte count is two per pixel, so 100 x 100 gives 20000. A refusal returns a kv status,
    // not a ZELFP code.
    if (width <= 0 || height <= 0 || width > UINT16_MAX || height > UINT16_MAX || bytes > UINT32_MAX)
        return KV_ERR_BAD_ARGUMENT;
    kv_image* image = nullptr;
    // Height is passed before width, and a failed conversion's kv status is returned as it is.
    const kv_status status = kv_raw16_to_8bit(nullptr, source, uint32_t(bytes), uint16_t(height), uint16_t(width),
                                              kConvertDpi, &image);
    if (status != KV_OK)
        return status;
    const uint8_t* pixels = kv_image_get_pixels(image);
    if (!pixels) {
        kv_image_release(image);
        return KV_ERR_NO_MEMORY;
    }
    const size_t rows = kv_image_get_rows(image);
    const size_t cols = kv_image_get_columns(image);
    // Output row r takes image row rows − 1 − r, so with 100 rows destination row 0 holds image
    // row 99; destination must hold rows x cols bytes.
    for (size_t r = 0; r < rows; ++r)
        std::memcpy(destination + r * cols, pixels + (rows - 1 - r) * cols, cols);
    kv_image_release(image);
    return ZELFP_OK;
}

}  // extern "C"

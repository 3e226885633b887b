// The export layer's shared state, its debug lines, the image wrapping and
// the template slot layout.
#include "match/exports/export_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kv_bytes.h"
#include "core/kv_image.h"
#include "core/kv_image_window.h"
#include "core/kv_template.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/catalogue/kv_catalogue.h"
#include "match/enrol/kv_enroll.h"

namespace {

using AlgorithmConstructor = kv_algorithm* (*)(kv_context*);

// The record a variant row points to; its first element is the constructor.
struct ConstructorRecord {
    AlgorithmConstructor create;
};

// Each variant row points at one of these records, and CreateVariantAlgorithm calls its
// constructor with a null context.
constexpr ConstructorRecord kPrimaryConstructor = {kv_algorithm_create_cardo_254dpi};
constexpr ConstructorRecord kSecondConstructor = {kv_algorithm_create_hybrid_square_l};

// A row of kVariants, which is indexed directly by ExportVariant, so 0 and 1 read the two served
// rows and the all-null row after them is never reached by those indexes.
struct AlgorithmVariant {
    const char* family;
    uint32_t family_number;
    const char* algorithm_name;
    const ConstructorRecord* constructor;  // null: the variant creates nothing
};

// The two variants served by the exports: the plain names, then "Next".
constexpr AlgorithmVariant kVariants[] = {
    {"cardo", 6, "zel_100x100_254dpi_cardo_algorithm", &kPrimaryConstructor},
    {"ehm", 3, "hybrid_square-l", &kSecondConstructor},
    {nullptr, 0, nullptr, nullptr},
};

// Indexed by ExportVariant; through FarLevelName these levels read "1:50K" for the primary and
// "1:500K" for the second.
constexpr uint32_t kSearchLevel[2] = {14, 17};

// Impression type stamped on every wrapped image.
constexpr uint32_t kImpressionType = 29;

struct FarLevelRow {
    uint32_t level;
    const char* text;
};

// Some levels appear twice (9 as "1:1K" and "1:1000"), and the lookup returns the first row, so
// level 9 reads "1:1K". Levels with no row, such as 1, 4 or 13, read "1:?". The null text ends the
// scan.
constexpr FarLevelRow kFarLevelTable[] = {
    {0, "1:1"},     {0, "1:0"},       {2, "1:5"},       {3, "1:10"},       {5, "1:50"},     {6, "1:100"},
    {8, "1:500"},   {9, "1:1K"},      {9, "1:1000"},    {11, "1:5K"},      {11, "1:5000"},  {12, "1:10K"},
    {12, "1:10000"}, {14, "1:50K"},   {14, "1:50000"},  {15, "1:100K"},    {15, "1:100000"}, {17, "1:500K"},
    {17, "1:500000"}, {18, "1:1M"},   {18, "1:1000000"}, {19, "1:2M"},     {20, "1:5M"},    {21, "1:10M"},
    {22, "1:20M"},  {23, "1:50M"},    {24, "1:100M"},   {25, "1:200M"},    {26, "1:500M"},  {27, "1:1000M"},
    {28, "1:Inf"},  {0, nullptr},
};

// Adds no newline; the exports' format strings end their lines themselves.
void StderrSink(const char* line)
{
    std::fputs(line, stderr);
}

// Read once during static initialisation. Setting the variable later changes nothing; only
// SetDebugSink replaces the sink.
DebugSink g_debug_sink = std::getenv("ZELFP_DEBUG") ? StderrSink : nullptr;

// The settings of both variants at load.
constexpr AlgorithmSettings kLoadSettings[2] = {
    {254, 24, 1, 12, 1, 1, 1, 0, 40, ZELFP_TEMPLATE_MAX_BYTES, 0, 0, 0, 0, 4},
    {363, 24, 1, 12, 1, 1, 1, 0, 40, ZELFP_TEMPLATE_MAX_BYTES, 0, 0, 0, 0, 4},
};

}  // namespace

// The working copy the exports read; ResetExportState copies kLoadSettings back over it.
AlgorithmSettings g_export_settings[2] = {kLoadSettings[0], kLoadSettings[1]};

// Zero-initialised: no algorithm, no session, both counts zero.
VariantState g_export_state[2] = {};

DebugSink SetDebugSink(DebugSink sink)
{
    const DebugSink previous = g_debug_sink;
    g_debug_sink = sink;
    return previous;
}

bool DebugEnabled()
{
    return g_debug_sink != nullptr;
}

void DebugLog(const char* format, ...)
{
    if (!g_debug_sink)
        return;
    // One byte more than the longest line, so vsnprintf keeps 4095 characters plus the terminator
    // and cuts the rest.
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
    return "1:?";
}

const char* VariantAlgorithmName(ExportVariant variant)
{
    return kVariants[variant].algorithm_name;
}

uint32_t VariantSearchLevel(ExportVariant variant)
{
    return kSearchLevel[variant];
}

kv_algorithm* CreateVariantAlgorithm(ExportVariant variant)
{
    const ConstructorRecord* record = kVariants[variant].constructor;
    if (!record || !record->create)
        return nullptr;
    // A constructor that throws creates nothing, like one that returns null.
    kv_algorithm* algorithm = nullptr;
    (void)StatusOf([&] {
        algorithm = record->create(nullptr);
        return KV_OK;
    });
    if (!algorithm)
        return nullptr;
    const AlgorithmSettings& settings = g_export_settings[variant];
    // Settings of zero keep the algorithm's own values. With the load settings params_word2 is 0
    // and stays untouched, while enroll_samples 24 is applied.
    kv_algorithm_params* params = kv_algorithm_get_params(algorithm);
    params->mt_capacity = uint8_t(settings.multitemplate_type);
    params->mt_header_value = settings.template_limit;
    if (settings.params_word2)
        params->mt_serialise_arg = settings.params_word2;
    if (settings.enroll_samples)
        params->enrol_samples = uint8_t(settings.enroll_samples);
    // Where the option is fixed the algorithm keeps its own value.
    (void)StatusOf([&] { return kv_algorithm_set_option(algorithm, KV_OPTION_360, 1); });
    return algorithm;
}

void ResetVariant(ExportVariant variant)
{
    VariantState& state = g_export_state[variant];
    // The session, opened on this algorithm, is destroyed before the algorithm is released.
    // verify_count is left as it was.
    kv_enroll_destroy(state.enroll_session);
    state.enroll_session = nullptr;
    state.enroll_count = 0;
    kv_algorithm_release(state.algorithm);
    state.algorithm = nullptr;
}

void ResetExportState()
{
    // Holding the export lock keeps any export from running mid-reset. The lock is recursive, so a
    // caller already inside an export goes on at once.
    std::lock_guard<FairLock> hold(ExportMutex());
    for (ExportVariant variant : {kPrimaryVariant, kSecondVariant}) {
        ResetVariant(variant);
        g_export_state[variant] = VariantState{};
        g_export_settings[variant] = kLoadSettings[variant];
    }
}

FairLock& ExportMutex()
{
    static FairLock lock;
    return lock;
}

kv_image* read_image(int width, int height, const unsigned char* pixels)
{
    DebugLog("%s %s start \n", kExportTag, "read_image");
    // Both variants read the primary record.
    const AlgorithmSettings& settings = g_export_settings[kPrimaryVariant];
    kv_image* image = nullptr;
    // kv_image_create takes 16-bit sides, rows before columns, so sides above 65535 are refused
    // rather than narrowed.
    if (pixels && width > 0 && height > 0 && width <= UINT16_MAX && height <= UINT16_MAX) {
        image = kv_image_create(uint16_t(height), uint16_t(width), uint16_t(settings.dpi), uint16_t(settings.dpi),
                                pixels, kImpressionType);
        // Only when both target sides are non-zero; the load settings leave them zero, so no crop
        // happens. The uncropped image is released either way, and a failed crop then yields null
        // and the error line.
        if (image && settings.target_columns && settings.target_rows) {
            kv_image* cropped =
                kv_image_crop_centred(image, uint16_t(settings.target_rows), uint16_t(settings.target_columns));
            kv_image_release(image);
            image = cropped;
        }
    }
    if (!image)
        DebugLog("%s %s ERROR: Failed to create kv_image \n", kExportTag, "read_image");
    return image;
}

// Bytes 1 to 4 hold the size, after the type byte at 0.
uint32_t SlotTemplateSize(const unsigned char* slot)
{
    return kv_get_le32(slot + 1);
}

bool SlotSizeValid(const unsigned char* slot)
{
    return SlotTemplateSize(slot) <= ZELFP_TEMPLATE_MAX_BYTES;
}

bool WriteSlot(unsigned char* slot, const kv_template* tpl, bool clear_first)
{
    const uint32_t n = kv_template_get_size(tpl);
    const uint8_t* data = kv_template_get_data(tpl);
    // The size is checked before anything is written, so a refused template leaves the slot
    // unchanged. A size of zero with null data is accepted and writes only the header.
    if (n > ZELFP_TEMPLATE_MAX_BYTES || (n && !data))
        return false;
    if (clear_first)
        std::memset(slot, 0, ZELFP_TEMPLATE_SLOT_SIZE);
    slot[0] = uint8_t(kv_template_get_type(tpl));
    // Little-endian: n = 300 (0x12C) writes 0x2C, 0x01, 0, 0.
    slot[1] = uint8_t(n);
    slot[2] = uint8_t(n >> 8);
    slot[3] = uint8_t(n >> 16);
    slot[4] = uint8_t(n >> 24);
    if (n)
        std::memcpy(slot + 5, data, n);
    return true;
}

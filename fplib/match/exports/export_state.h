// Shared ground of the export layer: the two algorithm variants with their
// settings and process-wide state, the wrapping of a caller's pixels into an
// image, and the reading and writing of template slots. Tests reach these
// through the static library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "core/kv_kept.h"
#include "core/kv_kit.h"
#include "match/exports/export_lock.h"
#include "match/exports/export_log.h"
#include "match/zelfp_mirrel.h"

struct kv_algorithm;
struct kv_enroll_session;
struct kv_image;
struct kv_template;

// The tag that starts every debug line.
inline constexpr char kExportTag[] = "[VORN][ZELFP]";

enum ExportVariant { kPrimaryVariant = 0, kSecondVariant = 1 };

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

// What a variant holds from its initialisation on.
struct VariantState {
    kv_algorithm* algorithm;            // null until an initialisation succeeds
    kv_enroll_session* enroll_session;  // the open enrolment, or null
    uint32_t enroll_count;              // samples accepted into the open session
    uint32_t verify_count;              // verifications since the last completed enrolment
};

extern AlgorithmSettings g_export_settings[2];
extern VariantState g_export_state[2];

// The algorithm name of a variant's row.
const char* VariantAlgorithmName(ExportVariant variant);
// The level the variant's searches use: 14 for the primary, 17 for the second.
uint32_t VariantSearchLevel(ExportVariant variant);

// Creates the variant's algorithm through its row's constructor and applies
// the variant's settings to its parameters; null when none results.
kv_algorithm* CreateVariantAlgorithm(ExportVariant variant);
// Releases the variant's algorithm and open enrolment session (used by a
// repeated initialisation and by tests that start from scratch).
void ResetVariant(ExportVariant variant);
// Puts the whole export layer back as it was at load: both variants without
// algorithm or session, every count zero, the settings as initialised
// statically. For tests that need a process without earlier
// initialisations; no export calls it and the shared library does not export
// it.
void ResetExportState();

// The export layer's one lock. Every export holds it from entry to return,
// so calls from several threads run one after another and a
// re-initialisation waits until no running call uses the algorithm it
// replaces. Calls are served in the order they arrive, so a thread calling
// in a loop cannot keep another waiting call out. Recursive: an export
// reached again from inside an export (a debug sink that calls the library)
// goes on instead of deadlocking.
FairLock& ExportMutex();

// What an export answers when its body throws: `no_memory` for an
// allocation failure, `failure` for anything else.
struct ExportFailureCodes {
    int no_memory;
    int failure;
};

// Runs one export's body under the export lock and ends with the debug line
// "<name> return=<result>" (no line for a null name). No exception leaves
// the library: whatever the body throws becomes the export's failure code,
// after the objects the body made have been released by their owners on the
// way out.
template <typename Body>
int GuardedExport(const char* name, ExportFailureCodes codes, Body&& body) noexcept
{
    try {
        std::lock_guard<FairLock> hold(ExportMutex());
        // The call's working memory is kept for the next call, within bounds.
        const kv_kept_call kept;
        int result;
        try {
            result = body();
        } catch (const std::bad_alloc&) {
            if (name)
                DebugLog("%s %s out of memory \n", kExportTag, name);
            result = codes.no_memory;
        } catch (...) {
            if (name)
                DebugLog("%s %s internal error \n", kExportTag, name);
            result = codes.failure;
        }
        if (name)
            DebugLog("%s %s return=%d \n", kExportTag, name, result);
        return result;
    } catch (...) {
        // The lock could not be taken, or the debug sink threw.
        return codes.failure;
    }
}

// Calls one of the library's operations with a C++ exception from inside it
// turned into the kit's status: 9 for an allocation failure, 17 for anything
// else. The export then takes the path it takes for that status.
template <typename Call>
kv_status StatusOf(Call&& call) noexcept
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return KV_ERR_NO_MEMORY;
    } catch (...) {
        return KV_ERR_FAILURE;
    }
}

// A new image of the caller's width x height 8-bit pixels at the primary
// record's resolution, cropped or padded centred when the primary record
// names a target size; null (and a debug line) when it cannot be made,
// including sides outside 1..65535.
kv_image* read_image(int width, int height, const unsigned char* pixels);

// Template slots: one type byte, a four-byte little-endian size n, n bytes.
// The size field of a slot, and whether it fits the slot.
uint32_t SlotTemplateSize(const unsigned char* slot);
bool SlotSizeValid(const unsigned char* slot);
// Writes the template's type, size and bytes into the slot, clearing the
// whole slot first when asked. A template larger than a slot holds is not
// written (false) and the slot is left as it was.
bool WriteSlot(unsigned char* slot, const kv_template* tpl, bool clear_first);

// The export layer's block contrast stretch of a 16-bit frame into width x
// height bytes, written bottom-up; nothing for sides under 8.
void LocalContrastTo8Bit(int width, int height, const unsigned short* source, unsigned char* destination);

// Enrolment of one finger, one image per call, into the caller's slot.
#include "match/exports/export_state.h"

#include "core/kv_image.h"
#include "core/kv_results.h"
#include "core/kv_template.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/enrol/kv_enroll.h"
#include "match/enrol/kv_enroll_placements.h"

namespace {

// The callbacks every session the exports open receives. Only the first five
// slots are given: the session asks nothing about near-duplicates.
kv_status EnrollEventCallback(kv_context*, uint32_t, void*)
{
    return 0;
}

// Frees the placements itself, so the session leaves them alone.
kv_status EnrollPlacementCallback(kv_context*, kv_enroll_placement_list* list, uint8_t tree_count)
{
    kv_enroll_free_placements(list, tree_count);
    return 0;
}

kv_status EnrollCanvasCallback(kv_context*, kv_image*)
{
    return 0;
}

kv_status EnrollReservedCallback(kv_context*)
{
    return 1;
}

kv_status EnrollProgressCallback(kv_context*, uint32_t, uint32_t)
{
    return 1;
}

const kv_enroll_callbacks kEnrollCallbacks = {
    5,
    EnrollEventCallback,
    EnrollPlacementCallback,
    EnrollCanvasCallback,
    EnrollReservedCallback,
    EnrollProgressCallback,
    nullptr,
};

// Opens a new session in place of the open one. A session that cannot be
// created, for want of memory or otherwise, leaves none open.
void OpenSession(ExportVariant variant, const char* name)
{
    const AlgorithmSettings& settings = g_export_settings[variant];
    VariantState& state = g_export_state[variant];
    DebugLog("%s %s now enroll new finger \n", kExportTag, name);
    state.enroll_count = 0;
    kv_enroll_destroy(state.enroll_session);
    state.enroll_session = nullptr;
    kv_enroll_session* session = nullptr;
    if (settings.enroll_kind) {
        // The session is opened without a reference image.
        (void)StatusOf([&] {
            session = kv_enroll_create_mpu(state.algorithm, &kv_default_template_options, &kEnrollCallbacks, nullptr);
            return KV_OK;
        });
        DebugLog("%s %s enroll mpu create algorithm \n", kExportTag, name);
    } else {
        (void)StatusOf([&] {
            session = kv_enroll_create_mcu(state.algorithm, &kv_default_template_options, &kEnrollCallbacks,
                                           uint8_t(settings.compact_enroll_arg), 0);
            return KV_OK;
        });
        DebugLog("%s %s enroll mcu create algorithm \n", kExportTag, name);
    }
    state.enroll_session = session;
}

int EnrollStep(ExportVariant variant, const char* name, unsigned char* pixels, int width, int height,
               unsigned char* slot, int* size, int step)
{
    const AlgorithmSettings& settings = g_export_settings[variant];
    VariantState& state = g_export_state[variant];
    if (!state.algorithm) {
        DebugLog("%s %s please create algorithm first\n", kExportTag, name);
        return ZELFP_NOT_CREATED;
    }
    if (!pixels || !slot || !size) {
        DebugLog("%s %s pImage is NULL \n", kExportTag, name);
        return ZELFP_BAD_ARGUMENT;
    }
    kv_image_ptr image(read_image(width, height, pixels));
    if (!image) {
        DebugLog("%s %s kv image create error \n", kExportTag, name);
        return ZELFP_IMAGE_FAILED;
    }
    if (step == 1)
        OpenSession(variant, name);
    if (!state.enroll_session) {
        DebugLog("%s %s enroll create algorithm error \n", kExportTag, name);
        return ZELFP_NO_SESSION;
    }

    kv_image_allow_pixel_drop(image.get());
    uint8_t progress = 0;
    const kv_status added =
        StatusOf([&] { return kv_enroll_add_image(state.enroll_session, image.get(), nullptr, &progress); });
    image.reset();
    // Only an accepted add counts: the caller repeats a step that failed, and
    // counting the failure would close the session before its last sample.
    if (added == KV_OK || added == KV_ENROLL_FULL)
        ++state.enroll_count;
    DebugLog("%s %s image sample progress %2d/%d \n", kExportTag, name, int(state.enroll_count),
             int(settings.max_enroll));
    if (added == KV_ENROLL_FULL) {
        DebugLog("%s %s template cannot accept more data \n", kExportTag, name);
    } else if (added != KV_OK) {
        DebugLog("%s %s Could not enroll images: %d \n", kExportTag, name, int(added));
        return ZELFP_ADD_SAMPLE_FAILED;
    }

    DebugLog("%s %s Finialzing enrollment \n", kExportTag, name);
    kv_template* made = nullptr;
    kv_status finalised = StatusOf([&] { return kv_enroll_finalize(state.algorithm, state.enroll_session, &made); });
    const kv_template_ptr tpl(made);
    if (finalised == KV_OK && !tpl)
        finalised = KV_ERR_FAILURE;
    // A template that a slot cannot hold is never written.
    if (finalised == KV_OK && !WriteSlot(slot, tpl.get(), false))
        finalised = KV_ERR_RANGE;
    if (finalised != KV_OK) {
        DebugLog("%s %s Could not finalize template: %d \n", kExportTag, name, int(finalised));
        return ZELFP_FINALISE_FAILED;
    }
    const uint32_t n = kv_template_get_size(tpl.get());
    *size = int(n + 5);
    DebugLog("%s %s template type=%d size=%dB \n", kExportTag, name, int(slot[0]), int(n));

    if (state.enroll_count >= settings.max_enroll) {
        DebugLog("%s %s this turn enroll_finger complete \n", kExportTag, name);
        state.enroll_count = 0;
        state.verify_count = 0;
        kv_enroll_destroy(state.enroll_session);
        state.enroll_session = nullptr;
    }
    return ZELFP_OK;
}

// Out of memory inside the library's operations takes the path of the step
// that failed (1021 opening the session, 1025 adding, 1024 finalising); the
// export's own steps allocate nothing that throws, and anything else that
// escapes them counts as a failed add.
int EnrollExport(ExportVariant variant, const char* name, unsigned char* pixels, int width, int height,
                 unsigned char* slot, int* size, int step)
{
    return GuardedExport(name, {ZELFP_ADD_SAMPLE_FAILED, ZELFP_ADD_SAMPLE_FAILED},
                         [&] { return EnrollStep(variant, name, pixels, width, height, slot, size, step); });
}

}  // namespace

extern "C" {

int EnrollFinger(unsigned char* image, int width, int height, unsigned char* slot, int* size, int step)
{
    return EnrollExport(kPrimaryVariant, "EnrollFinger", image, width, height, slot, size, step);
}

int EnrollFingerNext(unsigned char* image, int width, int height, unsigned char* slot, int* size, int step)
{
    return EnrollExport(kSecondVariant, "EnrollFingerNext", image, width, height, slot, size, step);
}

}  // extern "C"

// Verification of a 16-bit frame against one stored template, and the
// refresh of a stored template with an 8-bit image.
#include "match/exports/export_state.h"

#include <memory>

#include "core/kv_image.h"
#include "core/kv_results.h"
#include "core/kv_template.h"
#include "image/quality/kv_quality.h"
#include "match/algorithm/chain/kv_verification.h"
#include "match/algorithm/kv_algorithm.h"

namespace {

constexpr char kMatchName[] = "MatchFinger";
constexpr char kUpdateName[] = "UpdateTemplate";
// The contrast stretch needs one whole 8 x 8 window.
constexpr int kMinSide = 8;

// Relaxed levels right after an enrolment: two below the variant's level for
// the first 51 matches, one below for the next 50.
uint32_t MatchLevel(const AlgorithmSettings& settings, uint32_t verify_count)
{
    if (verify_count <= 50)
        return settings.far_level - 2;
    if (verify_count <= 100)
        return settings.far_level - 1;
    return settings.far_level;
}

void LogQuality(kv_algorithm* algorithm, kv_image* image)
{
    kv_quality* made = nullptr;
    const kv_status status =
        StatusOf([&] { return compute_quality(kv_algorithm_get_context(algorithm), image, &made); });
    const kv_quality_ptr quality(made);
    DebugLog("%s %s compute_quality ret=%d \n", kExportTag, kMatchName, int(status));
    if (quality)
        DebugLog("%s %s quality=%d, area=%d, condition=%d \n", kExportTag, kMatchName,
                 int(kv_quality_get_quality(quality.get())), int(kv_quality_get_area(quality.get())),
                 int(kv_quality_get_condition(quality.get())));
    DebugLog("%s %s no need judge before match \n", kExportTag, kMatchName);
}

void LogSharedStored(const char* name, const kv_template* stored)
{
    if (kv_template_get_refcount(stored) != 1)
        DebugLog("%s %s error! you should make sure no one else has retained it when we change its data \n",
                 kExportTag, name);
}

// The refresh of a stored template with the probe: the updated template, or
// null when the library produced none (also for want of memory).
kv_template_ptr Refresh(kv_algorithm* algorithm, kv_template* stored, kv_template** probe)
{
    kv_template* updated = nullptr;
    (void)StatusOf([&] { return kv_algorithm_update_multitemplate(algorithm, stored, probe, 1, &updated); });
    return kv_template_ptr(updated);
}

int Match(unsigned short* frame, int width, int height, unsigned char* slot, int* size)
{
    const AlgorithmSettings& settings = g_export_settings[kPrimaryVariant];
    VariantState& state = g_export_state[kPrimaryVariant];
    DebugLog("%s %s start \n", kExportTag, kMatchName);
    if (!state.algorithm) {
        DebugLog("%s %s please create algorithm first \n", kExportTag, kMatchName);
        return ZELFP_NOT_CREATED;
    }
    if (!frame || !slot || !size) {
        DebugLog("%s %s pImage is NULL \n", kExportTag, kMatchName);
        return ZELFP_BAD_ARGUMENT;
    }
    DebugLog("%s %s width=%d hight=%d template size=%d \n", kExportTag, kMatchName, width, height, *size);
    if (width < kMinSide || height < kMinSide || width > UINT16_MAX || height > UINT16_MAX ||
        !SlotSizeValid(slot)) {
        DebugLog("%s %s pImage is NULL \n", kExportTag, kMatchName);
        return ZELFP_BAD_ARGUMENT;
    }
    unsigned char* pixels = reinterpret_cast<unsigned char*>(frame) + 2 * size_t(width) * size_t(height);
    LocalContrastTo8Bit(width, height, frame, pixels);
    const kv_image_ptr image(read_image(width, height, pixels));
    if (!image) {
        DebugLog("%s %s kv image create error \n", kExportTag, kMatchName);
        return ZELFP_IMAGE_FAILED;
    }
    LogQuality(state.algorithm, image.get());
    const uint32_t level = MatchLevel(settings, state.verify_count);
    DebugLog("%s %s kv_ver_far=%d \n", kExportTag, kMatchName, int(level));
    DebugLog("%s %s VERIFICATION - starting capturing \n", kExportTag, kMatchName);
    DebugLog("%s %s --------------------------------- \n", kExportTag, kMatchName);

    const uint32_t n = SlotTemplateSize(slot);
    const kv_template_ptr stored(kv_template_create(slot[0], slot + 5, n));
    if (!stored)
        return ZELFP_VERIFY_ERROR;
    *size = int(n + 5);

    kv_template_ptr probe;
    uint32_t decision = 0;
    const uint32_t passes = settings.verify_repeat ? settings.verify_repeat : 1;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        DebugLog("%s %s kv_algorithm_verify_templates \n", kExportTag, kMatchName);
        probe.reset();
        uint32_t index = 0;
        kv_template* reference = stored.get();
        kv_template* made = nullptr;
        const kv_status status = StatusOf([&] {
            return kv_algorithm_verify_templates(state.algorithm, &reference, 1, image.get(), level, &decision,
                                                 nullptr, &index, nullptr, &made);
        });
        probe.reset(made);
        DebugLog("%s %s matching_index = %d \n", kExportTag, kMatchName, int(index));
        if (status != KV_OK) {
            DebugLog("%s %s verification failed: %d \n", kExportTag, kMatchName, int(status));
            return ZELFP_VERIFY_ERROR;
        }
    }
    ++state.verify_count;
    DebugLog("%s %s kv decision: %d \n", kExportTag, kMatchName, int(decision));
    if (decision != 1)
        return ZELFP_NO_MATCH;
    if (!settings.dynamic_update) {
        DebugLog("%s %s no need update template\n", kExportTag, kMatchName);
        return ZELFP_OK;
    }
    // The verification built only the parts its stages needed; the refresh
    // needs the whole probe. A completion that fails (out of memory in a
    // link's extraction) may leave the partial probe behind, and merging that
    // would store a damaged template: the call fails and the slot stays.
    DebugLog("%s %s update template now \n", kExportTag, kMatchName);
    kv_template* completed = probe.release();
    const kv_status completion = StatusOf([&] {
        return kv_algorithm_create_template(state.algorithm, image.get(), &kv_default_template_options, &completed);
    });
    probe.reset(completed);
    if (completion != KV_OK) {
        DebugLog("%s %s verification failed: %d \n", kExportTag, kMatchName, int(completion));
        return ZELFP_VERIFY_ERROR;
    }
    // A refresh that fails, for want of memory or otherwise, is only logged:
    // the match stands and the slot keeps the stored template.
    kv_template_ptr updated;
    if (probe) {
        completed = probe.get();
        updated = Refresh(state.algorithm, stored.get(), &completed);
    }
    if (updated) {
        LogSharedStored(kMatchName, stored.get());
        const uint32_t m = kv_template_get_size(updated.get());
        DebugLog("%s %s template size: last = %d verify = %d updated = %d \n", kExportTag, kMatchName, int(n),
                 int(kv_template_get_size(probe.get())), int(m));
        DebugLog("%s %s updated template type=%d size=%dB \n", kExportTag, kMatchName,
                 int(kv_template_get_type(updated.get())), int(m));
        // Written over the stored one, the rest of the slot kept; one a slot
        // cannot hold leaves the slot as it was.
        if (WriteSlot(slot, updated.get(), false))
            *size = int(m + 5);
    } else {
        DebugLog("%s %s Got a dynamic updated template pointer is NULL \n", kExportTag, kMatchName);
    }
    return ZELFP_OK;
}

int Update(unsigned char* pixels, int width, int height, unsigned char* slot, int* size)
{
    VariantState& state = g_export_state[kPrimaryVariant];
    DebugLog("%s %s start \n", kExportTag, kUpdateName);
    if (!state.algorithm) {
        DebugLog("%s %s please create algorithm first\n", kExportTag, kUpdateName);
        return ZELFP_NOT_CREATED;
    }
    DebugLog("%s %s width=%d hight=%d \n", kExportTag, kUpdateName, width, height);
    if (!pixels || !slot || !size || !SlotSizeValid(slot)) {
        DebugLog("%s %s pImage is NULL \n", kExportTag, kUpdateName);
        return ZELFP_BAD_ARGUMENT;
    }
    const kv_image_ptr image(read_image(width, height, pixels));
    if (!image) {
        DebugLog("%s %s kv image create error \n", kExportTag, kUpdateName);
        return ZELFP_IMAGE_FAILED;
    }
    kv_template_ptr stored(kv_template_wrap(slot[0], slot + 5, SlotTemplateSize(slot)));
    if (!stored)
        return ZELFP_VERIFY_ERROR;
    DebugLog("%s %s template:size[%d]\n", kExportTag, kUpdateName, int(kv_template_get_size(stored.get())));
    // A refresh that fails, for want of memory or otherwise, produces no
    // updated template: the slot stays as it was and the answer is 0.
    kv_template* made = nullptr;
    const kv_status built = StatusOf([&] {
        return kv_algorithm_create_template(state.algorithm, image.get(), &kv_default_template_options, &made);
    });
    const kv_template_ptr probe(made);
    kv_template_ptr updated;
    if (built == KV_OK && probe) {
        kv_template* probes = probe.get();
        updated = Refresh(state.algorithm, stored.get(), &probes);
    }
    DebugLog("%s %s kv_algorithm_update_multitemplate_ex done\n", kExportTag, kUpdateName);
    if (updated) {
        LogSharedStored(kUpdateName, stored.get());
        const uint32_t m = kv_template_get_size(updated.get());
        DebugLog("%s %s template size: last = %d updated = %d \n", kExportTag, kUpdateName,
                 int(kv_template_get_size(stored.get())), int(m));
        DebugLog("%s %s updated template type=%d size=%dB \n", kExportTag, kUpdateName,
                 int(kv_template_get_type(updated.get())), int(m));
        // The stored template is wrapped over the slot: release it before the
        // slot is rewritten.
        stored.reset();
        if (WriteSlot(slot, updated.get(), true))
            *size = int(m + 5);
    } else {
        DebugLog("%s %s Got a dynamic updated template pointer is NULL \n", kExportTag, kUpdateName);
    }
    return ZELFP_OK;
}

}  // namespace

extern "C" {

// Out of memory that escapes the verification's own handling is an error of
// the verification (1028), for the refresh of a stored template too.
int MatchFinger(unsigned short* image, int width, int height, unsigned char* slot, int* size)
{
    return GuardedExport(kMatchName, {ZELFP_VERIFY_ERROR, ZELFP_VERIFY_ERROR},
                         [&] { return Match(image, width, height, slot, size); });
}

int UpdateTemplate(unsigned char* image, int width, int height, unsigned char* slot, int* size)
{
    return GuardedExport(kUpdateName, {ZELFP_VERIFY_ERROR, ZELFP_VERIFY_ERROR},
                         [&] { return Update(image, width, height, slot, size); });
}

}  // extern "C"

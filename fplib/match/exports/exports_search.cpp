// Search of one image against a store of template slots, with the refresh of
// the matched template in update mode.
#include "exports/export_state.h"

#include <vector>

#include "kv_algorithm.h"
#include "kv_image.h"
#include "kv_results.h"
#include "kv_template.h"
#include "kv_verification.h"

namespace {

// The verification takes the count as a byte.
constexpr int kMaxSearchCount = 255;

struct WrappedSlots {
    std::vector<kv_template*> templates;
    ~WrappedSlots()
    {
        for (kv_template* tpl : templates)
            kv_template_release(tpl);
    }
};

// Refreshes the matched template and writes it into slot 0.
void UpdateMatched(ExportVariant variant, const char* name, unsigned char* slots, int* size, int* update,
                   kv_template* matched, kv_verify_result* result)
{
    VariantState& state = g_export_state[variant];
    if (!g_export_settings[variant].dynamic_update || *update != 1) {
        *update = 0;
        DebugLog("%s %s no need update template\n", kExportTag, name);
        return;
    }
    DebugLog("%s %s update template now\n", kExportTag, name);
    kv_template* updated = nullptr;
    (void)kv_algorithm_update_multitemplate_ex(state.algorithm, matched, result, &updated);
    DebugLog("%s %s kv_algorithm_update_multitemplate_ex done\n", kExportTag, name);
    if (!updated) {
        *update = 0;
        DebugLog("%s %s Got a dynamic updated template pointer is NULL \n", kExportTag, name);
        return;
    }
    if (kv_template_get_refcount(matched) != 1)
        DebugLog("%s %s error! you should make sure no one else has retained it when we change its data \n",
                 kExportTag, name);
    const uint32_t n = kv_template_get_size(updated);
    DebugLog("%s %s template size: last = %d updated = %d \n", kExportTag, name, int(kv_template_get_size(matched)),
             int(n));
    DebugLog("%s %s updated template type=%d size=%dB \n", kExportTag, name, int(kv_template_get_type(updated)),
             int(n));
    // Slot 0 receives the refreshed template whichever slot matched; one that
    // a slot cannot hold leaves the store as it was.
    if (WriteSlot(slots, updated, true)) {
        *size = int(n + 5);
        *update = 1;
    } else {
        *update = 0;
    }
    kv_template_release(updated);
}

int Search(ExportVariant variant, const char* name, unsigned char* pixels, int width, int height,
           unsigned char* slots, int* size, int count, int mode, int* update)
{
    const AlgorithmSettings& settings = g_export_settings[variant];
    VariantState& state = g_export_state[variant];
    DebugLog("%s %s Operation:%s \n", kExportTag, name, mode == 0 ? "Enroll" : "Match");
    DebugLog("%s %s start \n", kExportTag, name);
    if (!state.algorithm) {
        DebugLog("%s %s please create algorithm first\n", kExportTag, name);
        return ZELFP_NOT_CREATED;
    }
    DebugLog("%s %s width=%d hight=%d nFingerNum=%d \n", kExportTag, name, width, height, count);
    if (!pixels || !slots || !size || count <= 0 || count > kMaxSearchCount || (mode == 1 && !update)) {
        DebugLog("%s %s pImage is NULL \n", kExportTag, name);
        return ZELFP_BAD_ARGUMENT;
    }
    // Every slot's size field is checked before anything is read behind it.
    for (int i = 0; i < count; ++i) {
        if (!SlotSizeValid(slots + size_t(i) * ZELFP_TEMPLATE_SLOT_SIZE)) {
            DebugLog("%s %s template[%d]:size[%u] does not fit its slot\n", kExportTag, name, i,
                     SlotTemplateSize(slots + size_t(i) * ZELFP_TEMPLATE_SLOT_SIZE));
            return ZELFP_BAD_ARGUMENT;
        }
    }
    kv_image* image = read_image(width, height, pixels);
    if (!image) {
        DebugLog("%s %s kv image create error \n", kExportTag, name);
        return ZELFP_IMAGE_FAILED;
    }
    const uint32_t level = VariantSearchLevel(variant);
    DebugLog("%s %s kv_ver_far=%d \n", kExportTag, name, int(level));

    int result = ZELFP_OK;
    kv_verify_result* verified = nullptr;
    WrappedSlots wrapped;
    wrapped.templates.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const unsigned char* slot = slots + size_t(i) * ZELFP_TEMPLATE_SLOT_SIZE;
        kv_template* tpl = kv_template_wrap(slot[0], slot + 5, SlotTemplateSize(slot));
        if (!tpl) {
            result = ZELFP_VERIFY_ERROR;
            break;
        }
        wrapped.templates.push_back(tpl);
        DebugLog("%s %s template[%d]:size[%d]\n", kExportTag, name, i, int(kv_template_get_size(tpl)));
    }
    const uint32_t passes = settings.verify_repeat ? settings.verify_repeat : 1;
    for (uint32_t pass = 0; result == ZELFP_OK && pass < passes; ++pass) {
        DebugLog("%s %s kv_algorithm_verify_templates\n", kExportTag, name);
        kv_verify_result_release(verified);
        verified = nullptr;
        const kv_status status = kv_algorithm_verify_templates_ex(state.algorithm, wrapped.templates.data(),
                                                                  uint8_t(count), image, level, &verified);
        if (status != KV_OK || !verified) {
            DebugLog("%s %s verification failed: %d\n", kExportTag, name, int(status));
            result = ZELFP_VERIFY_ERROR;
            break;
        }
        DebugLog("%s %s decision high = %d decision = %d matching_index = %d b_fingerjudge = %d\n", kExportTag,
                 name, int(kv_verify_result_get_decision(verified)), kv_verify_result_reaches_level(verified, level),
                 int(kv_verify_result_get_matching_index(verified)), 1);
    }
    if (result == ZELFP_OK) {
        ++state.verify_count;
        const int reached = kv_verify_result_reaches_level(verified, level);
        DebugLog("%s %s kv decision: %d\n", kExportTag, name, reached);
        const int32_t index = kv_verify_result_get_matching_index(verified);
        if (!reached) {
            result = ZELFP_NO_MATCH;
        } else if (index < 0 || index >= count) {
            // A match without a slot to name is an error of the verification.
            result = ZELFP_VERIFY_ERROR;
        } else {
            result = index;
            if (mode == 1)
                UpdateMatched(variant, name, slots, size, update, wrapped.templates[size_t(index)], verified);
        }
    }
    kv_verify_result_release(verified);
    kv_image_release(image);
    return result;
}

int SearchExport(ExportVariant variant, const char* name, unsigned char* pixels, int width, int height,
                 unsigned char* slots, int* size, int count, int mode, int* update)
{
    const int result = Search(variant, name, pixels, width, height, slots, size, count, mode, update);
    DebugLog("%s %s return=%d \n", kExportTag, name, result);
    return result;
}

}  // namespace

extern "C" {

int SearchFinger(unsigned char* image, int width, int height, unsigned char* slots, int* size, int count, int mode,
                 int* update)
{
    return SearchExport(kPrimaryVariant, "SearchFinger", image, width, height, slots, size, count, mode, update);
}

int SearchFingerNext(unsigned char* image, int width, int height, unsigned char* slots, int* size, int count,
                     int mode, int* update)
{
    return SearchExport(kSecondVariant, "SearchFingerNext", image, width, height, slots, size, count, mode, update);
}

}  // extern "C"

// Search of one image against a store of template slots, with the refresh of
// the matched template in update mode.
#include "match/exports/export_state.h"

#include <memory>
#include <vector>

#include "core/kv_image.h"
#include "core/kv_results.h"
#include "core/kv_template.h"
#include "match/algorithm/chain/kv_verification.h"
#include "match/algorithm/kv_algorithm.h"

namespace {

// The verification takes the count as a byte.
constexpr int kMaxSearchCount = 255;

// The slots wrapped in place, released however the search ends.
struct WrappedSlots {
    std::vector<kv_template*> templates;
    ~WrappedSlots()
    {
        for (kv_template* tpl : templates)
            kv_template_release(tpl);
    }
};


// Refreshes the matched template and writes it into slot 0. A refresh that
// fails, for want of memory or otherwise, leaves the store as it was and
// update 0; the match stands.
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
    kv_template* refreshed = nullptr;
    (void)StatusOf([&] { return kv_algorithm_update_multitemplate_ex(state.algorithm, matched, result, &refreshed); });
    const kv_template_ptr updated(refreshed);
    DebugLog("%s %s kv_algorithm_update_multitemplate_ex done\n", kExportTag, name);
    if (!updated) {
        *update = 0;
        DebugLog("%s %s Got a dynamic updated template pointer is NULL \n", kExportTag, name);
        return;
    }
    if (kv_template_get_refcount(matched) != 1)
        DebugLog("%s %s error! you should make sure no one else has retained it when we change its data \n",
                 kExportTag, name);
    const uint32_t n = kv_template_get_size(updated.get());
    DebugLog("%s %s template size: last = %d updated = %d \n", kExportTag, name, int(kv_template_get_size(matched)),
             int(n));
    DebugLog("%s %s updated template type=%d size=%dB \n", kExportTag, name, int(kv_template_get_type(updated.get())),
             int(n));
    // Slot 0 receives the refreshed template whichever slot matched; one that
    // a slot cannot hold leaves the store as it was.
    if (WriteSlot(slots, updated.get(), true)) {
        *size = int(n + 5);
        *update = 1;
    } else {
        *update = 0;
    }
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
    const kv_image_ptr image(read_image(width, height, pixels));
    if (!image) {
        DebugLog("%s %s kv image create error \n", kExportTag, name);
        return ZELFP_IMAGE_FAILED;
    }
    const uint32_t level = VariantSearchLevel(variant);
    DebugLog("%s %s kv_ver_far=%d \n", kExportTag, name, int(level));

    // A slot that cannot be wrapped, or an array that cannot be had, is an
    // error of the verification (1028).
    WrappedSlots wrapped;
    wrapped.templates.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const unsigned char* slot = slots + size_t(i) * ZELFP_TEMPLATE_SLOT_SIZE;
        kv_template* tpl = kv_template_wrap(slot[0], slot + 5, SlotTemplateSize(slot));
        if (!tpl)
            return ZELFP_VERIFY_ERROR;
        wrapped.templates.push_back(tpl);
        DebugLog("%s %s template[%d]:size[%d]\n", kExportTag, name, i, int(kv_template_get_size(tpl)));
    }
    kv_verify_result_ptr verified;
    const uint32_t passes = settings.verify_repeat ? settings.verify_repeat : 1;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        DebugLog("%s %s kv_algorithm_verify_templates\n", kExportTag, name);
        verified.reset();
        kv_verify_result* made = nullptr;
        const kv_status status = StatusOf([&] {
            return kv_algorithm_verify_templates_ex(state.algorithm, wrapped.templates.data(), uint8_t(count),
                                                    image.get(), level, &made);
        });
        verified.reset(made);
        if (status != KV_OK || !verified) {
            DebugLog("%s %s verification failed: %d\n", kExportTag, name, int(status));
            return ZELFP_VERIFY_ERROR;
        }
        DebugLog("%s %s decision high = %d decision = %d matching_index = %d b_fingerjudge = %d\n", kExportTag,
                 name, int(kv_verify_result_get_decision(verified.get())),
                 kv_verify_result_reaches_level(verified.get(), level),
                 int(kv_verify_result_get_matching_index(verified.get())), 1);
    }
    ++state.verify_count;
    const int reached = kv_verify_result_reaches_level(verified.get(), level);
    DebugLog("%s %s kv decision: %d\n", kExportTag, name, reached);
    const int32_t index = kv_verify_result_get_matching_index(verified.get());
    if (!reached)
        return ZELFP_NO_MATCH;
    // A match without a slot to name is an error of the verification.
    if (index < 0 || index >= count)
        return ZELFP_VERIFY_ERROR;
    if (mode == 1)
        UpdateMatched(variant, name, slots, size, update, wrapped.templates[size_t(index)], verified.get());
    return index;
}

// Out of memory anywhere in the search is an error of the verification.
int SearchExport(ExportVariant variant, const char* name, unsigned char* pixels, int width, int height,
                 unsigned char* slots, int* size, int count, int mode, int* update)
{
    return GuardedExport(name, {ZELFP_VERIFY_ERROR, ZELFP_VERIFY_ERROR}, [&] {
        return Search(variant, name, pixels, width, height, slots, size, count, mode, update);
    });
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

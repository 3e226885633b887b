// The update of a stored multi-template after a verification, with probe
// templates or with a verification result.
#include "core/kv_context.h"
#include "core/kv_results.h"
#include "core/kv_settings.h"
#include "core/kv_template.h"
#include "match/algorithm/chain/kv_verification.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/algorithm/update/kv_mt_update.h"
#include "match/multitemplate/kv_kvmt.h"
#include "match/multitemplate/kv_multitemplate.h"

namespace {

// Selection mode 4 replaces a chosen entry first; only an update driven by a
// result names one, so the update with probe templates turns 4 into 0.
constexpr std::int32_t kModeReplaceKey = 4;

kv_template* serialise(kv_multitemplate* mt, const kv_mt_writer* writer, void* writer_ctx)
{
    // With no writer the plain serialiser is used; the 0 is passed through unchanged either way.
    return writer ? kv_multitemplate_to_template_ex(mt, 0, writer, writer_ctx)
                  : kv_multitemplate_to_template(mt, 0);
}

kv_status update_with_probes(kv_algorithm* algorithm, kv_template* stored, kv_template** probes,
                             std::uint32_t count, kv_template** updated, const kv_mt_writer* writer,
                             void* writer_ctx)
{
    if (updated)
        *updated = nullptr;
    // A count of 0 with null probes passes the check.
    if (!algorithm || !stored || !updated || (count && !probes))
        return KV_ERR_BAD_ARGUMENT;
    // The stored template is only read; the working multi-template belongs to mt and is freed on
    // every return.
    const kv_multitemplate_ptr mt(kv_multitemplate_create_from_template(stored));
    if (!mt)
        return KV_ERR_NO_MEMORY;
    // KV_DYNUPDATE_FAST defaults to 5 when it is not set.
    std::int32_t mode = kv_params_get_int(algorithm->context, KV_DYNUPDATE_FAST, 5);
    // Mode 4 needs a replace key, which this path never sets, so it falls back to 0.
    if (mode == kModeReplaceKey)
        mode = 0;
    kv_multitemplate_set_select_mode(mt.get(), static_cast<std::uint32_t>(mode));
    std::uint32_t changed = 0;
    const kv_status s = kv_multitemplate_dynamic_update(mt.get(), algorithm->chain, probes, count,
                                                        algorithm->context, algorithm->params.update_mode,
                                                        &changed, algorithm->models);
    // When nothing changed, the status is returned with *updated still null, so callers must read
    // KV_OK with a null template as "no change".
    if (s != KV_OK || changed == KV_MT_UPDATED_NONE)
        return s;
    *updated = serialise(mt.get(), writer, writer_ctx);
    // A failed serialisation is reported as KV_ERR_NO_MEMORY.
    return *updated ? KV_OK : KV_ERR_NO_MEMORY;
}

kv_status update_with_result(kv_algorithm* algorithm, kv_template* stored, kv_verify_result* result,
                             kv_template** updated, const kv_mt_writer* writer, void* writer_ctx)
{
    if (updated)
        *updated = nullptr;
    // updated is cleared before the checks, so it is null on every early return.
    if (!algorithm || !stored || !result || !updated)
        return KV_ERR_BAD_ARGUMENT;
    // The overlap area is measured only when the result's area window has a
    // size, and nothing in the library sets one: the area stays -1, so any
    // "kv.dynupdate.mode" other than 0 turns this update off.
    if (kv_params_get_int(algorithm->context, KV_DYNUPDATE_MODE, 0) != 0 &&
        result->overlap_area < kv_params_get_int(algorithm->context, KV_DYNUPDATE_MINAREA, 15))
        return KV_OK;
    const kv_multitemplate_ptr mt(kv_multitemplate_create_from_template(stored));
    if (!mt)
        return KV_ERR_NO_MEMORY;
    // create_template does not clear *tpl first, so a probe_template already in the result is
    // passed to the build operation; the built template stays in the result.
    kv_status s = kv_algorithm_create_template(algorithm, result->probe_image, nullptr,
                                               &result->probe_template);
    if (s != KV_OK)
        return s;
    // Mode 4 is kept here because the replace key is set just below.
    kv_multitemplate_set_select_mode(
        mt.get(), static_cast<std::uint32_t>(kv_params_get_int(algorithm->context, KV_DYNUPDATE_FAST, 5)));
    // The replace key is the entry key the verification recorded, which mode 4 replaces first.
    kv_multitemplate_set_replace_key(mt.get(), static_cast<std::int32_t>(result->entry_key));
    kv_multitemplate_set_area(mt.get(), result->overlap_area);
    // The update gets the single probe template, and no change count is requested, so the
    // multi-template is serialised even when nothing changed.
    s = kv_multitemplate_dynamic_update(mt.get(), algorithm->chain, &result->probe_template, 1,
                                        algorithm->context, algorithm->params.update_mode, nullptr,
                                        algorithm->models);
    if (s != KV_OK)
        return s;
    *updated = serialise(mt.get(), writer, writer_ctx);
    return *updated ? KV_OK : KV_ERR_NO_MEMORY;
}

}  // namespace

kv_status kv_algorithm_update_multitemplate(kv_algorithm* algorithm, kv_template* stored,
                                            kv_template** probes, std::uint32_t count, kv_template** updated)
{
    // The probe update without a writer.
    return update_with_probes(algorithm, stored, probes, count, updated, nullptr, nullptr);
}

kv_status kv_algorithm_update_multitemplate_ex(kv_algorithm* algorithm, kv_template* stored,
                                               kv_verify_result* result, kv_template** updated)
{
    // The result-driven update without a writer.
    return update_with_result(algorithm, stored, result, updated, nullptr, nullptr);
}

kv_status kv_algorithm_update_multitemplate_header(kv_algorithm* algorithm, kv_template* stored,
                                                   kv_template** probes, std::uint32_t count,
                                                   kv_template** updated, const kv_mt_writer* writer,
                                                   void* writer_ctx)
{
    // The probe update, serialised through the caller's writer.
    return update_with_probes(algorithm, stored, probes, count, updated, writer, writer_ctx);
}

kv_status kv_algorithm_update_multitemplate_ex_header(kv_algorithm* algorithm, kv_template* stored,
                                                      kv_verify_result* result, kv_template** updated,
                                                      const kv_mt_writer* writer, void* writer_ctx)
{
    // The result-driven update, serialised through the caller's writer.
    return update_with_result(algorithm, stored, result, updated, writer, writer_ctx);
}

// Templates wrapped into one multi-template with an algorithm's settings: the
// preparation of stored templates for a verification and the
// make_multitemplate family.
#include <cstdlib>

#include "core/kv_context.h"
#include "core/kv_kept.h"
#include "core/kv_settings.h"
#include "core/kv_template.h"
#include "match/algorithm/chain/kv_verification.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/algorithm/update/kv_mt_update.h"
#include "match/multitemplate/kv_kvmt.h"
#include "match/multitemplate/kv_multitemplate.h"

namespace {

// Gives 0 when update_mode is 0. Otherwise it gives 5 if the KV_DYNUPDATE_FAST parameter (default
// 5) is positive, else 1. It adds KV_MT_UPDATE_LOCK_NEW when update_flag2 is set.
std::uint32_t update_flags(const kv_algorithm* algorithm)
{
    const kv_algorithm_params& p = algorithm->params;
    if (p.update_mode == 0)
        return 0;
    std::uint32_t flags = kv_params_get_int(algorithm->context, KV_DYNUPDATE_FAST, 5) > 0 ? 5 : 1;
    if (p.update_flag2)
        flags |= KV_MT_UPDATE_LOCK_NEW;
    return flags;
}

// Builds an empty multi-template from the algorithm's capacity and header value, optionally marked
// for groups. It sets one selection pass and runs the dynamic update that adds `templates`. It
// then serialises the result, through `writer` when one is given. The working multi-template is
// released on every path, and `*out` is written only after a successful update.
kv_status wrap(kv_algorithm* algorithm, kv_template** templates, std::uint32_t count, bool grouped,
               const kv_mt_writer* writer, void* writer_ctx, kv_template** out)
{
    const kv_algorithm_params& p = algorithm->params;
    kv_multitemplate* mt = kv_multitemplate_create(p.mt_capacity);
    if (!mt)
        return KV_ERR_NO_MEMORY;
    kv_multitemplate_set_header_value(mt, p.mt_header_value);
    if (grouped)
        kv_multitemplate_mark_groups(mt);
    // Exactly one pass is configured: its part and its entry limit come from the params.
    const kv_mt_pass_spec pass = {p.mt_select_part, p.mt_select_limit};
    kv_status s = kv_multitemplate_set_passes(mt, &pass, 1);
    if (s == KV_OK)
        s = kv_multitemplate_dynamic_update(mt, algorithm->chain, templates, count, algorithm->context,
                                            update_flags(algorithm), nullptr, algorithm->models);
    if (s == KV_OK) {
        *out = writer ? kv_multitemplate_to_template_ex(mt, static_cast<int>(p.mt_serialise_arg), writer,
                                                        writer_ctx)
                      : kv_multitemplate_to_template(mt, static_cast<int>(p.mt_serialise_arg));
        // A serialisation that yields no template is reported as KV_ERR_NO_MEMORY.
        if (!*out)
            s = KV_ERR_NO_MEMORY;
    }
    kv_multitemplate_release(mt);
    return s;
}

kv_status make(kv_algorithm* algorithm, kv_template** templates, std::uint8_t count, bool grouped,
               const kv_mt_writer* writer, void* writer_ctx, kv_template** out)
{
    // `*out` is cleared before validation, so a caller sees null after any failure that make
    // itself reports.
    if (out)
        *out = nullptr;
    if (!algorithm || !templates || count == 0 || !out)
        return KV_ERR_BAD_ARGUMENT;
    return wrap(algorithm, templates, count, grouped, writer, writer_ctx, out);
}

}  // namespace

// Returns `count` owned references in a new array: each multi-template is retained, and every
// other template is wrapped alone with grouping off and no writer. The caller frees the array with
// kv_algorithm_release_templates and the same count.
kv_template** kv_algorithm_prepare_templates(kv_algorithm* algorithm, std::uint8_t count,
                                             kv_template** templates)
{
    if (!algorithm || !templates || count == 0)
        return nullptr;
    // calloc leaves unfilled slots null, so releasing a partly prepared array releases only what
    // was filled.
    auto** prepared = static_cast<kv_template**>(kv_calloc(count, sizeof(kv_template*)));
    if (!prepared)
        return nullptr;
    for (std::uint8_t i = 0; i < count; ++i) {
        kv_template* t = templates[i];
        if (t && kv_template_get_type(t) == KV_TEMPLATE_MULTI) {
            prepared[i] = kv_template_retain(t);
            continue;
        }
        // A null input entry, or a wrap that fails, frees every entry prepared so far and returns
        // null.
        if (!t || wrap(algorithm, &templates[i], 1, false, nullptr, nullptr, &prepared[i]) != KV_OK) {
            kv_algorithm_release_templates(prepared, count);
            return nullptr;
        }
    }
    return prepared;
}

// A null array is ignored. Otherwise each entry's reference is released and the array itself is
// freed.
void kv_algorithm_release_templates(kv_template** templates, std::uint8_t count)
{
    if (!templates)
        return;
    for (std::uint8_t i = 0; i < count; ++i)
        kv_template_release(templates[i]);
    kv_free(templates);
}

// The four make_multitemplate entry points differ only in grouping and in whether a writer
// serialises the result.
kv_status kv_algorithm_make_multitemplate(kv_algorithm* algorithm, kv_template** templates,
                                          std::uint8_t count, kv_template** out)
{
    return make(algorithm, templates, count, false, nullptr, nullptr, out);
}

kv_status kv_algorithm_make_multitemplate_header(kv_algorithm* algorithm, kv_template** templates,
                                                 std::uint8_t count, kv_template** out,
                                                 const kv_mt_writer* writer, void* writer_ctx)
{
    return make(algorithm, templates, count, false, writer, writer_ctx, out);
}

kv_status kv_algorithm_make_multitemplate_grouped(kv_algorithm* algorithm, kv_template** templates,
                                                  std::uint8_t count, kv_template** out)
{
    return make(algorithm, templates, count, true, nullptr, nullptr, out);
}

kv_status kv_algorithm_make_multitemplate_grouped_header(kv_algorithm* algorithm, kv_template** templates,
                                                         std::uint8_t count, kv_template** out,
                                                         const kv_mt_writer* writer, void* writer_ctx)
{
    return make(algorithm, templates, count, true, writer, writer_ctx, out);
}

// Maps an index counted over the reference's active sub-templates to that entry's store key. It
// returns KV_MT_GLOBAL_KEY when the reference cannot be opened, the index has no active entry, or
// no store entry holds that template.
std::uint32_t kv_multitemplate_active_key(const kv_template* reference, std::uint32_t index)
{
    std::uint32_t key = KV_MT_GLOBAL_KEY;
    kv_multitemplate* mt = kv_multitemplate_create_from_template(reference);
    kv_template* tpl = mt ? kv_multitemplate_get_nth_active(mt, index, nullptr, nullptr) : nullptr;
    // Entries are matched by template pointer identity with the template returned for the active
    // index.
    for (const kv_mt_item* it = (tpl && mt->store) ? mt->store->entries : nullptr; it; it = it->next)
        if (it->tpl == tpl) {
            key = it->key;
            break;
        }
    // The template returned for the active index holds a reference, which is dropped here with the
    // multi-template.
    kv_template_release(tpl);
    kv_multitemplate_release(mt);
    return key;
}

// The MCU enrolment session: each new sample is verified against the most
// recent accepted ones; near-duplicates (and, when asked, samples that match
// none) are rejected; finalisation runs the dynamic update over the accepted
// templates.
#include <cstdlib>

#include "core/kv_context.h"
#include "core/kv_image.h"
#include "core/kv_kept.h"
#include "core/kv_results.h"
#include "core/kv_settings.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/algorithm/chain/kv_verification.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/algorithm/update/kv_mt_update.h"
#include "match/enrol/kv_enroll.h"
#include "match/enrol/kv_enroll_slots.h"
#include "match/multitemplate/kv_kvmt.h"
#include "match/multitemplate/kv_mt_store.h"
#include "match/multitemplate/kv_multitemplate.h"

namespace {

constexpr std::uint32_t kLevel = 9;              // false-accept level of the comparisons
constexpr std::uint16_t kDuplicateDistance = 12; // whole pixels at 500 dpi
constexpr std::uint8_t kDuplicateAngle = 16;     // byte-angle units
constexpr std::uint8_t kFull = 100;

// head must stay the first member: as_mcu reinterprets a kv_enroll_session pointer as this struct.
struct kv_enroll_mcu {
    kv_enroll_session head;  // first: the session's common part
    kv_enroll_mcu_settings settings;  // as created; window 0: all accepted samples
    // The slots are filled in order, so the newest accepted template sits at count - 1. The slots
    // from count on are null, because the table comes from kv_calloc.
    kv_template** accepted;  // max_count slots, one reference each
    std::uint16_t count;
    // The sum of kv_template_get_size over the accepted templates. mcu_add_image compares it with
    // settings.max_size and subtracts again when it rolls back.
    std::uint32_t size_sum;
    std::uint32_t word;      // kept from the settings creator
    std::uint32_t template_type;
};

const kv_enroll_ops& mcu_ops();

kv_enroll_mcu* as_mcu(kv_enroll_session* s)
{
    // The session kind is recognised only by the address of its ops table. A null session or a
    // session of any other kind gives nullptr.
    return s && s->ops == &mcu_ops() ? reinterpret_cast<kv_enroll_mcu*>(s) : nullptr;
}

// The accepted templates as one serialised multi-template of that capacity.
kv_status build(kv_enroll_mcu* s, std::uint8_t capacity, kv_template** out)
{
    kv_multitemplate* mt = kv_multitemplate_create(capacity);
    if (!mt) return KV_ERR_NO_MEMORY;
    kv_multitemplate_set_header_value(mt, s->settings.max_size);
    // With select mode on, the mode value is read from the context parameters (KV_DYNUPDATE_FAST
    // with its default). Otherwise the groups are marked instead.
    if (s->settings.use_select_mode)
        kv_multitemplate_set_select_mode(
            mt, static_cast<std::uint32_t>(kv_params_get_int(kv_algorithm_get_context(s->head.algorithm),
                                                             KV_DYNUPDATE_FAST, KV_DEFAULT_DYNUPDATE_FAST)));
    else
        kv_multitemplate_mark_groups(mt);
    // The dynamic update runs over all count accepted templates. It uses the session's context,
    // and it locks new entries only when lock_new is set.
    kv_status status = kv_multitemplate_dynamic_update(
        mt, kv_algorithm_get_chain(s->head.algorithm), s->accepted, s->count, s->head.context,
        s->settings.lock_new ? KV_MT_UPDATE_LOCK_NEW : 0, nullptr,
        kv_algorithm_get_descriptor(s->head.algorithm));
    // A null serialised template counts as out of memory. mt is released on every path, while the
    // template stored in *out belongs to the caller.
    if (status == KV_OK) {
        const int final_flag = static_cast<int>(s->settings.final_flag);
        *out = s->settings.writer ? kv_multitemplate_to_template_ex(mt, final_flag, s->settings.writer,
                                                                    s->settings.writer_context)
                                  : kv_multitemplate_to_template(mt, final_flag);
        if (!*out) status = KV_ERR_NO_MEMORY;
    }
    kv_multitemplate_release(mt);
    return status;
}

// Serialises the accepted templates through the writer and reads them back:
// the newest accepted template is replaced by its stored copy, the last entry.
kv_status store_through_writer(kv_enroll_mcu* s)
{
    kv_template* stored = nullptr;
    // Building with capacity max_count lets every accepted template fit. The stored copy of the
    // newest one is then the last entry of the parsed store.
    kv_status status = build(s, static_cast<std::uint8_t>(s->settings.max_count), &stored);
    kv_mt_store* store = nullptr;
    if (status == KV_OK) status = kv_mt_store_parse(stored, &store);
    kv_template* copy = nullptr;
    if (status == KV_OK) {
        const std::uint32_t n = kv_mt_store_count(store);
        // An empty store gives no copy and turns into KV_ERR_FAILURE.
        copy = n ? kv_mt_store_get_nth(store, n - 1, nullptr) : nullptr;
        if (!copy) status = KV_ERR_FAILURE;
    }
    if (status == KV_OK) {
        // The caller has already appended the new template, so count is at least 1 here. The
        // session's reference to the original is swapped for the copy read back.
        kv_template_release(s->accepted[s->count - 1]);
        s->accepted[s->count - 1] = copy;
    }
    // store and stored are freed on every path, and copy is kept only on success.
    kv_mt_store_free(store);
    kv_template_release(stored);
    return status;
}

kv_status mcu_add_image(kv_enroll_session* session, kv_image* image, kv_template* given, std::uint8_t* progress)
{
    kv_enroll_mcu* s = as_mcu(session);
    // Either an image or a ready template is needed. When both are given, the template is used and
    // the image is not.
    if (!s || (!image && !given)) return KV_ERR_BAD_ARGUMENT;
    // A full session refuses before any template is built and reports progress 100.
    if (s->count >= s->settings.max_count) {
        if (progress) *progress = kFull;
        return KV_ENROLL_FULL;
    }
    if (progress) *progress = 0;
    kv_template* tpl = nullptr;
    if (given) {
        // A given template is retained, so that every path can release tpl in the same way whether
        // it was built or given.
        tpl = kv_template_retain(given);
    } else {
        kv_image_finish_pixel_use(image);
        const kv_status built = kv_algorithm_build_template(s->head.algorithm, image, s->head.id_ref, &tpl);
        // A failed build may still have produced a template, so tpl is released before the build
        // status is returned.
        if (built != KV_OK) {
            kv_template_release(tpl);
            return built;
        }
    }
    kv_enroll_send_event(&s->head, KV_ENROLL_EVENT_BUILT, s->head.id_ref);

    // The window counts back from the newest sample. With window 3 and count 5, accepted[4], [3]
    // and [2] are compared. With window 0 or 7, all 5 are compared. The first sample (count 0)
    // compares with none.
    const std::uint32_t window =
        (s->settings.window == 0 || s->settings.window > s->count) ? s->count : s->settings.window;
    bool matched = false;
    for (std::uint32_t v = 0; v < window; ++v) {
        const std::uint32_t k = s->count - 1 - v;
        std::uint32_t decision = 0;
        kv_transform* found = nullptr;
        const kv_status status = kv_algorithm_verify_probe_template(s->head.algorithm, &s->accepted[k], 1, tpl, kLevel,
                                                                    &decision, &found, nullptr, nullptr);
        // The transform is wrapped right after the call, so it is released on each exit from the
        // loop body, the error return included.
        const kv_transform_ptr transform(found);
        if (status != KV_OK) {
            kv_template_release(tpl);
            return status;
        }
        // Only an accepting decision counts as a match and goes on to the duplicate test.
        if (decision != 1) continue;
        matched = true;
        // A match whose transform is within the duplicate distance and angle rejects the sample,
        // yet returns KV_OK. REPEAT is sent only when the duplicate is the newest accepted sample
        // (v == 0).
        if (kv_transform_is_small(transform.get(), kDuplicateDistance, kDuplicateAngle)) {
            kv_template_release(tpl);
            kv_enroll_send_event(&s->head, KV_ENROLL_EVENT_DUPLICATE, nullptr);
            if (v == 0) kv_enroll_send_event(&s->head, KV_ENROLL_EVENT_REPEAT, s->head.id_ref);
            return KV_OK;
        }
    }
    // window > 0 keeps the first sample from being reported as apart.
    if (window > 0 && !matched) {
        kv_enroll_send_event(&s->head, KV_ENROLL_EVENT_APART, s->head.id_ref);
        // An unmatched sample is dropped only when asked to; the call still answers KV_OK.
        if (s->settings.reject_unmatched) {
            kv_template_release(tpl);
            return KV_OK;
        }
    }

    const std::uint32_t size = kv_template_get_size(tpl);
    // The accepted table takes over tpl's reference.
    s->accepted[s->count++] = tpl;
    s->size_sum += size;
    // With a writer, the newest entry is swapped for its stored copy. On failure the append is
    // undone: count, the slot and size_sum go back to their earlier values.
    if (s->settings.writer) {
        const kv_status status = store_through_writer(s);
        if (status != KV_OK) {
            kv_template_release(s->accepted[--s->count]);
            s->accepted[s->count] = nullptr;
            s->size_sum -= size;
            return status;
        }
    }
    kv_enroll_send_progress(&s->head, s->count, s->settings.max_count);
    // Reaching max_count reports full and sets progress to 100.
    if (s->count >= s->settings.max_count) {
        if (progress) *progress = kFull;
        return KV_ENROLL_FULL;
    }
    // A max_size of 0 turns the size limit off. With max_size 4000 and sizes 1500, 1500 and 1200,
    // the sum 4200 gives FULL after the third sample, and progress stays 0 in that case.
    return s->settings.max_size && s->size_sum >= s->settings.max_size ? KV_ENROLL_FULL : KV_OK;
}

std::uint32_t mcu_get_progress(const kv_enroll_session* session)
{
    // The progress reported here is the number of accepted samples, not a percentage.
    return reinterpret_cast<const kv_enroll_mcu*>(session)->count;
}

kv_status mcu_finalize_kind(kv_enroll_session* session, std::uint8_t capacity, kv_template** out)
{
    kv_enroll_mcu* s = as_mcu(session);
    if (!s || !out) return KV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    // The capacity the caller gives is passed straight to build.
    return build(s, capacity, out);
}

kv_status mcu_finalize(kv_algorithm* algorithm, kv_enroll_session* session, kv_template** out)
{
    const kv_algorithm_params* params = kv_algorithm_get_params(algorithm);
    if (!params) return KV_ERR_BAD_ARGUMENT;
    // The capacity of the multi-template comes from the algorithm's mt_capacity.
    return mcu_finalize_kind(session, params->mt_capacity, out);
}

void free_session(kv_enroll_mcu* s)
{
    // This also frees a partly created session: accepted may still be null and count is then 0.
    if (s->accepted)
        for (std::uint32_t i = 0; i < s->count; ++i) kv_template_release(s->accepted[i]);
    kv_free(s->accepted);
    kv_id_ref_release(s->head.id_ref);
    kv_context_release(s->head.context);
    kv_algorithm_release(s->head.algorithm);
    kv_free(s);
}

void mcu_destroy(kv_enroll_session* session)
{
    if (kv_enroll_mcu* s = as_mcu(session)) free_session(s);
}

const kv_enroll_ops& mcu_ops()
{
    // The last three slots stay empty. The dispatcher therefore answers nullptr when asked for
    // this session's callbacks.
    static const kv_enroll_ops ops{mcu_add_image, mcu_get_progress, mcu_finalize_kind, mcu_finalize, mcu_destroy,
                                   nullptr, nullptr, nullptr};
    return ops;
}

kv_enroll_session* create(kv_algorithm* algorithm, kv_context* context, kv_id_ref* id_ref,
                          const kv_enroll_callbacks* callbacks, const kv_enroll_mcu_settings& settings,
                          std::uint32_t word = 0, std::uint32_t template_type = 0)
{
    // max_count must be non-zero and use_select_mode must be 0 or 1.
    if (!algorithm || settings.max_count == 0 || settings.use_select_mode > 1) return nullptr;
    // A writer is accepted only together with its context.
    if (settings.writer && !settings.writer_context) return nullptr;
    auto* s = static_cast<kv_enroll_mcu*>(kv_calloc(1, sizeof(kv_enroll_mcu)));
    if (!s) return nullptr;
    s->settings = settings;
    s->word = word;
    s->template_type = template_type;
    s->head.ops = &mcu_ops();
    s->head.observer = {};
    s->head.algorithm = kv_algorithm_retain(algorithm);
    // Without a context of its own, the session uses the algorithm's context, and holds a
    // reference to it either way.
    s->head.context = kv_context_retain(context ? context : kv_algorithm_get_context(algorithm));
    s->head.id_ref = kv_id_ref_retain(id_ref);
    s->head.callbacks = callbacks;
    s->count = 0;
    s->size_sum = 0;
    // If this allocation fails, free_session undoes the references taken above; with accepted null
    // and count 0 there is nothing else to release.
    s->accepted = static_cast<kv_template**>(kv_calloc(s->settings.max_count, sizeof(kv_template*)));
    if (!s->accepted) {
        free_session(s);
        return nullptr;
    }
    return &s->head;
}

}  // namespace

kv_enroll_session* kv_enroll_create_mcu_with_writer(kv_algorithm* algorithm, kv_id_ref* id_ref,
                                                    const kv_enroll_callbacks* callbacks, std::uint8_t window,
                                                    std::uint8_t use_select_mode, const kv_mt_writer* writer,
                                                    void* writer_context)
{
    const kv_algorithm_params* p = kv_algorithm_get_params(algorithm);
    if (!p) return nullptr;
    // The capacity is at least 1, and max_count is the smaller of the capacity and enrol_samples.
    // For example, mt_capacity 12 with 8 samples gives 8, and mt_capacity 0 gives 1. An
    // enrol_samples of 0 makes create refuse.
    const std::uint16_t capacity = p->mt_capacity ? p->mt_capacity : 1;
    kv_enroll_mcu_settings s{};
    s.max_count = capacity < p->enrol_samples ? capacity : p->enrol_samples;
    s.window = window;
    s.final_flag = p->mt_serialise_arg;
    // In this session, update_mode turns on the rejection of samples that match none of the
    // window.
    s.reject_unmatched = p->update_mode;
    s.lock_new = p->update_flag2;
    s.max_size = p->mt_header_value;
    s.use_select_mode = use_select_mode;
    s.writer = writer;
    s.writer_context = writer_context;
    // Sessions made this way keep word and template_type at zero.
    return create(algorithm, nullptr, id_ref, callbacks, s);
}

kv_enroll_session* kv_enroll_create_mcu(kv_algorithm* algorithm, kv_id_ref* id_ref,
                                        const kv_enroll_callbacks* callbacks, std::uint8_t window,
                                        std::uint8_t use_select_mode)
{
    return kv_enroll_create_mcu_with_writer(algorithm, id_ref, callbacks, window, use_select_mode, nullptr, nullptr);
}

kv_enroll_session* kv_enroll_create_mcu_with_settings(kv_algorithm* algorithm, kv_context* context,
                                                      kv_id_ref* id_ref, std::uint32_t word,
                                                      const kv_enroll_callbacks* callbacks,
                                                      std::uint32_t template_type,
                                                      const kv_enroll_mcu_settings* settings)
{
    if (!settings) return nullptr;
    // The settings are copied into the session, so the caller's struct is not needed after this
    // call.
    return create(algorithm, context, id_ref, callbacks, *settings, word, template_type);
}

// The MPU enrolment session: samples matched against the accepted ones
// through the chain's listing walk, links between them, the near-duplicate
// test, the placement stage after every sample and the finalisation through
// the graph merge.
#include "core/kv_kept.h"
#include "match/enrol/kv_enroll_mpu.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "core/kv_context.h"
#include "core/kv_image.h"
#include "core/kv_results.h"
#include "core/kv_settings.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/algorithm/chain/kv_adaptive_chain.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/algorithm/update/kv_mt_update.h"
#include "match/enrol/kv_enroll_placements.h"
#include "match/enrol/kv_enroll_slots.h"
#include "match/multitemplate/kv_mt_select.h"
#include "match/multitemplate/kv_multitemplate.h"
#include "match/multitemplate/pose/kv_mt_link.h"
#include "match/multitemplate/pose/kv_pose.h"

namespace {

constexpr std::uint16_t kDefaultDistance = 10;   // whole pixels at 500 dpi
constexpr std::uint8_t kDefaultAngle = 16;       // byte-angle units
constexpr std::int16_t kDefaultSampleSide = 160; // until an image is given
constexpr std::uint32_t kLevel = 12;             // false-accept level of the listing walk
// This level is used in place of kLevel when settings.main_group_only is set.
constexpr std::uint32_t kLevelMainGroup = 15;
// The walk fills at most this many results, and the local link arrays are sized by it.
constexpr std::uint8_t kWalkResults = 8;

const kv_enroll_ops& mpu_ops();

// A template's address serves as the sample id inside links. unlist_sample compares ids made this
// way.
std::uintptr_t identity(const kv_template* t) { return reinterpret_cast<std::uintptr_t>(t); }

kv_mt_link*& cell(kv_enroll_mpu* s, std::uint32_t from, std::uint32_t to)
{
    // The table is row-major with stride sample_count. With sample_count 6, cell(2, 4) is
    // links[16]. cell(k, fresh) holds the link made from accepted sample k to the new one.
    return s->links[std::size_t{from} * s->settings.sample_count + to];
}

// Releases and empties row and column k of the link table.
void clear_cross(kv_enroll_mpu* s, std::uint32_t k)
{
    // Each slot is released and nulled, so it can be refilled or released again later without
    // harm.
    for (std::uint32_t i = 0; i < s->settings.sample_count; ++i) {
        kv_mt_link_release(cell(s, k, i));
        cell(s, k, i) = nullptr;
        kv_mt_link_release(cell(s, i, k));
        cell(s, i, k) = nullptr;
    }
}

void clear_links(kv_enroll_mpu* s)
{
    for (std::uint32_t i = 0; i < std::uint32_t{s->settings.sample_count} * s->settings.sample_count; ++i) {
        kv_mt_link_release(s->links[i]);
        s->links[i] = nullptr;
    }
}

// Drops every node of the link list (links released); the head stays.
void empty_link_list(kv_list* list)
{
    while (list->first) {
        // The head node is unlinked each time, until the list is empty.
        auto* node = reinterpret_cast<kv_mt_link_node*>(kv_list_unlink(list, list->first));
        kv_mt_link_release(node->link);
        kv_free(node);
    }
}

// Takes out of the list every link that has the sample at one end.
void unlist_sample(kv_list* list, std::uintptr_t id)
{
    for (kv_list_node* n = list->first; n;) {
        // next is read before the node can be freed.
        kv_list_node* next = n->next;
        auto* node = reinterpret_cast<kv_mt_link_node*>(n);
        if (node->link->id_a == id || node->link->id_b == id) {
            kv_list_unlink(list, n);
            kv_mt_link_release(node->link);
            kv_free(node);
        }
        n = next;
    }
}

void empty_history(kv_list* history)
{
    while (history->first) {
        auto* node = reinterpret_cast<kv_enroll_history_node*>(kv_list_unlink(history, history->first));
        // Each history node owns one reference to its template.
        kv_template_release(node->tpl);
        kv_free(node);
    }
}

void release_accepted(kv_enroll_mpu* s)
{
    for (std::uint32_t i = 0; i < s->accepted_count; ++i) {
        kv_template_release(s->accepted[i]);
        s->accepted[i] = nullptr;
    }
    // accepted_count drops back to 0 while the table itself stays allocated.
    s->accepted_count = 0;
}

void free_session(kv_enroll_mpu* s)
{
    if (s->accepted) release_accepted(s);
    kv_free(s->accepted);
    if (s->links) clear_links(s);
    kv_free(s->links);
    kv_mt_link_list_free(s->link_list);
    empty_history(&s->history);
    kv_pose_tree_list_free(&s->trees);
    kv_image_release(s->canvas);
    kv_image_release(s->reference);
    kv_id_ref_release(s->head.id_ref);
    kv_context* context = s->head.context;
    // The context item is removed only while it still names this session, so a session registered
    // later is not disturbed.
    if (context && kv_context_get_item(context, KV_ITEM_ENROLMENT) == &s->head)
        kv_context_remove_item(context, KV_ITEM_ENROLMENT);
    kv_context_release(context);
    kv_algorithm_release(s->head.algorithm);
    kv_free(s);
}

// The common part of both creators: allocations, references, canvas, item 9.
kv_enroll_session* create(kv_algorithm* algorithm, kv_context* context, kv_id_ref* id_ref,
                          const kv_enroll_callbacks* callbacks, const kv_enroll_mpu_settings& settings,
                          std::uint32_t word, std::uint32_t template_type)
{
    if (!algorithm || settings.sample_count == 0) return nullptr;
    // The reference image is taken out of the settings copy, so the stored settings never point to
    // it. The session keeps its own retained reference instead.
    kv_image* const reference = settings.reference;
    if (!context) context = kv_algorithm_get_context(algorithm);
    auto* s = static_cast<kv_enroll_mpu*>(kv_calloc(1, sizeof(kv_enroll_mpu)));
    if (!s) return nullptr;
    s->settings = settings;
    s->settings.reference = nullptr;
    s->word = word;
    s->template_type = template_type;
    s->head.ops = &mpu_ops();
    s->head.observer = {};
    s->head.algorithm = kv_algorithm_retain(algorithm);
    s->head.context = kv_context_retain(context);
    s->head.id_ref = kv_id_ref_retain(id_ref);
    s->head.callbacks = callbacks;
    s->sample_width = kDefaultSampleSide;
    s->sample_height = kDefaultSampleSide;
    s->reference = nullptr;
    s->canvas = nullptr;
    s->accepted = nullptr;
    s->links = nullptr;
    s->history = {};
    s->trees = {};
    // The three allocations are checked together. free_session copes with any of them being null.
    s->accepted = static_cast<kv_template**>(kv_calloc(s->settings.sample_count, sizeof(kv_template*)));
    const std::size_t n = s->settings.sample_count;
    s->links = static_cast<kv_mt_link**>(kv_calloc(n * n, sizeof(kv_mt_link*)));
    s->link_list = kv_list_create();
    if (!s->accepted || !s->links || !s->link_list) {
        free_session(s);
        return nullptr;
    }
    if (reference) {
        s->reference = kv_image_retain(reference);
        // With a reference image the session gets a padded canvas, and failing to make it cancels
        // creation.
        if (!(s->canvas = kv_enroll_padded_canvas(reference))) {
            free_session(s);
            return nullptr;
        }
    }
    // The session registers itself in its context; a failure here also frees the session.
    if (kv_context_set_item(s->head.context, &s->head, KV_ITEM_ENROLMENT, nullptr) != KV_OK) {
        free_session(s);
        return nullptr;
    }
    // The canvas is announced even when it is null because no reference was given.
    kv_enroll_send_canvas(&s->head, s->canvas);
    return &s->head;
}

// Links the new sample (index `fresh`) with the accepted ones the walk found.
// All links are made before any is stored, so a failure leaves the table and
// the list as they were.
kv_status link_results(kv_enroll_mpu* s, kv_template* fresh_tpl, const kv_match_entry* results, std::uint8_t count)
{
    // The new sample has not been appended yet, so its future index is accepted_count.
    const std::uint32_t fresh = s->accepted_count;
    kv_mt_link* forward[kWalkResults] = {};
    kv_mt_link* backward[kWalkResults] = {};
    kv_status status = KV_OK;
    for (std::uint8_t r = 0; r < count && status == KV_OK; ++r) {
        // A result naming no accepted sample is skipped and leaves its slots null.
        if (results[r].index >= s->accepted_count) continue;
        forward[r] = kv_mt_link_create(identity(s->accepted[results[r].index]), identity(fresh_tpl),
                                       results[r].score, results[r].matched, results[r].transform);
        // Each forward link gets its inverse for the other direction. A failure in either one ends
        // the loop with KV_ERR_NO_MEMORY.
        backward[r] = forward[r] ? kv_mt_link_copy_inverted(forward[r]) : nullptr;
        if (!backward[r]) status = KV_ERR_NO_MEMORY;
    }
    for (std::uint8_t r = 0; r < count && status == KV_OK; ++r)
        if (kv_mt_link_is_overlap(forward[r])) status = kv_mt_link_list_insert(forward[r], s->link_list);
    if (status != KV_OK) {
        // After a failure, every list entry naming the new sample is removed again.
        unlist_sample(s->link_list, identity(fresh_tpl));
    } else {
        // On success both directions are stored, replacing any earlier links. The local pointers
        // are nulled so that the loop below does not release what the table now holds.
        for (std::uint8_t r = 0; r < count; ++r) {
            if (!forward[r]) continue;
            const std::uint32_t k = results[r].index;
            kv_mt_link_release(cell(s, k, fresh));
            cell(s, k, fresh) = forward[r];
            kv_mt_link_release(cell(s, fresh, k));
            cell(s, fresh, k) = backward[r];
            forward[r] = backward[r] = nullptr;
        }
    }
    // This releases whatever was left unstored, which covers the failure paths.
    for (std::uint8_t r = 0; r < kWalkResults; ++r) {
        kv_mt_link_release(forward[r]);
        kv_mt_link_release(backward[r]);
    }
    return status;
}

// Matches the new sample against the accepted ones and links it.
kv_status match_accepted(kv_enroll_mpu* s, kv_template* tpl)
{
    // Unless a walk was set on the session, the adaptive chain's list match is used.
    const kv_chain_list_fn walk = s->list_walk ? s->list_walk : kv_adaptive_chain_match_list;
    kv_match_entry results[kWalkResults] = {};
    // count goes in as the most results wanted: 3 accepted ask for 3, and 11 ask for 8. The value
    // the walk gives back is clamped to 8 again below.
    std::uint8_t count = s->accepted_count < kWalkResults ? static_cast<std::uint8_t>(s->accepted_count)
                                                           : kWalkResults;
    const std::uint32_t level = s->settings.main_group_only ? kLevelMainGroup : kLevel;
    kv_status status = walk(s->accepted, static_cast<std::uint8_t>(s->accepted_count),
                            kv_algorithm_get_chain(s->head.algorithm), s->head.context, tpl, level, &count, results,
                            kv_algorithm_get_descriptor(s->head.algorithm));
    if (count > kWalkResults) count = kWalkResults;
    if (status == KV_OK) status = link_results(s, tpl, results, count);
    // The transforms of all result entries are released here on every path.
    for (kv_match_entry& r : results) kv_transform_release(r.transform);
    return status;
}

// Visits the accepted samples from the most recent back: counts overlaps and
// stops at the first whose link places the new sample within the tolerances.
struct DuplicateTest {
    bool overlap = false;
    bool duplicate = false;
};

DuplicateTest test_duplicate(kv_enroll_mpu* s)
{
    DuplicateTest t;
    const std::uint32_t fresh = s->accepted_count;
    // The loop runs from the newest accepted sample back; with fresh 4 it checks 3, 2, 1 and 0,
    // reading the forward links cell(k, fresh).
    for (std::uint32_t k = fresh; k-- > 0;) {
        const kv_mt_link* link = cell(s, k, fresh);
        if (!kv_mt_link_is_overlap(link)) continue;
        t.overlap = true;
        if (kv_transform_is_small(link->transform, s->settings.distance_tolerance,
                                  s->settings.angle_tolerance)) {
            t.duplicate = true;
            // REPEAT is sent only when the duplicate is the newest accepted sample.
            if (k + 1 == fresh) kv_enroll_send_event(&s->head, KV_ENROLL_EVENT_REPEAT, s->head.id_ref);
            break;
        }
    }
    return t;
}

bool rejects_duplicate(kv_enroll_mpu* s)
{
    // Unless ask_duplicates is set, a duplicate is always rejected. When it is set but no
    // duplicate slot exists, the duplicate is kept.
    if (!s->settings.ask_duplicates) return true;
    if (!kv_enroll_has_slot(s->head.callbacks, KV_ENROLL_SLOT_DUPLICATE)) return false;
    // flag starts at 1, so a callback that returns 0 without touching it rejects the sample. Any
    // non-zero answer keeps it.
    std::uint32_t flag = 1;
    const kv_status answer = s->head.callbacks->duplicate(s->head.context, &flag);
    return answer == 0 && flag != 0;
}

kv_status mpu_add_image(kv_enroll_session* session, kv_image* image, kv_template* given, std::uint8_t* progress)
{
    auto* s = kv_enroll_as_mpu(session);
    if (!s || (!image && !given)) return KV_ERR_BAD_ARGUMENT;
    if (image) {
        const std::uint32_t hdpi = kv_image_get_horizontal_resolution(image);
        const std::uint32_t vdpi = kv_image_get_vertical_resolution(image);
        // The image size is converted to 500 dpi units: 192 columns at 600 dpi give 160. A
        // resolution of zero leaves the previous value in place, and the size is updated even when
        // the session is already full.
        if (hdpi) s->sample_width = static_cast<std::int16_t>(kv_image_get_columns(image) * 500u / hdpi);
        if (vdpi) s->sample_height = static_cast<std::int16_t>(kv_image_get_rows(image) * 500u / vdpi);
    }
    // When the session is full, progress is left untouched.
    if (s->accepted_count >= s->settings.sample_count) return KV_ENROLL_FULL;
    if (progress) *progress = 0;

    kv_template* tpl = nullptr;
    kv_status status = KV_OK;
    if (given) tpl = kv_template_retain(given);
    else status = kv_algorithm_build_template(s->head.algorithm, image, s->head.id_ref, &tpl);
    // The event is sent before the build status is checked, so it goes out for a failed build too.
    kv_enroll_send_event(&s->head, KV_ENROLL_EVENT_BUILT, s->head.id_ref);
    if (status != KV_OK) {
        kv_template_release(tpl);
        return status;
    }

    auto* entry = static_cast<kv_enroll_history_node*>(kv_calloc(1, sizeof(kv_enroll_history_node)));
    if (!entry) {
        kv_template_release(tpl);
        return KV_ERR_NO_MEMORY;
    }
    // From here on, the sample is in the history whether it is accepted or rejected.
    entry->tpl = tpl;  // the history holds the build's reference
    kv_list_append(&s->history, &entry->chain);

    if (s->accepted_count > 0) {
        if ((status = match_accepted(s, tpl)) != KV_OK) {
            // Kept in the history, not counted: it is listed as not accepted.
            entry->rejected = 1;
            return status;
        }
        const DuplicateTest t = test_duplicate(s);
        if (t.duplicate && rejects_duplicate(s)) {
            kv_enroll_send_event(&s->head, KV_ENROLL_EVENT_DUPLICATE, nullptr);
            // Only the table row and column of the rejected sample are cleared here.
            clear_cross(s, s->accepted_count);
            entry->rejected = 1;
        } else {
            // The accepted table takes a reference of its own, in addition to the one the history
            // holds.
            s->accepted[s->accepted_count++] = kv_template_retain(tpl);
            // APART means the sample overlaps none of the accepted samples, even though it is
            // kept.
            if (!t.overlap) kv_enroll_send_event(&s->head, KV_ENROLL_EVENT_APART, s->head.id_ref);
        }
    } else {
        // The first sample is accepted without any matching.
        s->accepted[s->accepted_count++] = kv_template_retain(tpl);
    }

    // Placement runs only when someone can use it: a placements callback, a reference image or a
    // progress pointer. If it fails, the sample stays accepted and no progress event is sent.
    if (kv_enroll_has_slot(s->head.callbacks, KV_ENROLL_SLOT_PLACEMENTS) || s->reference || progress) {
        if ((status = kv_enroll_place_samples(s, progress)) != KV_OK) return status;
    }
    kv_enroll_send_progress(&s->head, s->accepted_count, s->settings.sample_count);
    return KV_OK;
}

std::uint32_t mpu_get_progress(const kv_enroll_session* session)
{
    const auto* s = kv_enroll_as_mpu(session);
    return s ? s->accepted_count : 0;
}

struct RecordsOwner {
    // The destructor frees the records on every return path, the bad_alloc path included.
    std::vector<kv_mt_entry*> list;
    ~RecordsOwner()
    {
        for (kv_mt_entry* r : list) kv_mt_entry_free(r);
    }
};

kv_status mpu_finalize_kind(kv_enroll_session* session, std::uint8_t capacity, kv_template** out)
{
    auto* s = kv_enroll_as_mpu(session);
    if (!s || !out) return KV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    const std::uint32_t n = s->accepted_count;
    kv_multitemplate* mt = kv_multitemplate_create(capacity);
    if (!mt) return KV_ERR_NO_MEMORY;
    kv_multitemplate_set_header_value(mt, s->settings.max_size);
    const kv_mt_pass_spec pass{s->settings.pass_part, s->settings.pass_limit};
    // The status of setting the passes is carried forward, and each later step runs only while it
    // is KV_OK.
    kv_status status = kv_multitemplate_set_passes(mt, &pass, 1);

    RecordsOwner records;
    std::vector<kv_mt_link*> table;
    // Vector allocation may throw; the exception is turned into KV_ERR_NO_MEMORY instead of
    // leaving the function.
    try {
        records.list.reserve(n);
        table.assign(std::size_t{n} * n, nullptr);
    } catch (const std::bad_alloc&) {
        status = KV_ERR_NO_MEMORY;
    }
    for (std::uint32_t i = 0; i < n && status == KV_OK; ++i) {
        // Records are made in accepted order, so record i belongs to row and column i of the
        // table.
        kv_mt_entry* r = kv_mt_entry_create(s->accepted[i]);
        if (!r) status = KV_ERR_NO_MEMORY;
        else records.list.push_back(r);
    }
    std::uint32_t flags = 0;
    if (s->settings.main_group_only) {
        flags = KV_MT_UPDATE_MAIN_GROUP_ONLY;
        // Removing entries outside the main group is added only when the fast dynamic-update
        // parameter is positive.
        if (kv_params_get_int(s->head.context, KV_DYNUPDATE_FAST, KV_DEFAULT_DYNUPDATE_FAST) > 0)
            flags |= KV_MT_UPDATE_REMOVE_OUTSIDE;
    }
    if (s->settings.lock_new) flags |= KV_MT_UPDATE_LOCK_NEW;
    if (status == KV_OK) {
        // The links already name the samples by their templates, which are
        // the records' templates: the merge takes them as they are.
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t j = 0; j < n; ++j) table[std::size_t{i} * n + j] = cell(s, i, j);
        status = kv_multitemplate_merge_inputs(mt, table.data(), records.list.data(), n, flags, nullptr);
    }
    if (status == KV_OK &&
        !(*out = kv_multitemplate_to_template(mt, static_cast<int>(s->settings.final_flag))))
        status = KV_ERR_NO_MEMORY;
    // The canvas is sent again after a successful finalisation.
    if (status == KV_OK) kv_enroll_send_canvas(&s->head, s->canvas);
    kv_multitemplate_release(mt);
    return status;
}

kv_status mpu_finalize(kv_algorithm* algorithm, kv_enroll_session* session, kv_template** out)
{
    const kv_algorithm_params* params = kv_algorithm_get_params(algorithm);
    if (!params) return KV_ERR_BAD_ARGUMENT;
    return mpu_finalize_kind(session, params->mt_capacity, out);
}

void mpu_destroy(kv_enroll_session* session)
{
    if (auto* s = kv_enroll_as_mpu(session)) free_session(s);
}

// This returns the callbacks pointer given at creation.
const kv_enroll_callbacks* mpu_get_callbacks(const kv_enroll_session* session) { return session->callbacks; }

const kv_enroll_ops& mpu_ops()
{
    static const kv_enroll_ops ops{mpu_add_image, mpu_get_progress, mpu_finalize_kind, mpu_finalize, mpu_destroy,
                                   mpu_get_callbacks, kv_enroll_mpu_get_context, kv_enroll_mpu_reset};
    return ops;
}

}  // namespace

kv_enroll_mpu* kv_enroll_as_mpu(kv_enroll_session* session)
{
    // The session kind is recognised only by the address of its ops table.
    return session && session->ops == &mpu_ops() ? reinterpret_cast<kv_enroll_mpu*>(session) : nullptr;
}

const kv_enroll_mpu* kv_enroll_as_mpu(const kv_enroll_session* session)
{
    return session && session->ops == &mpu_ops() ? reinterpret_cast<const kv_enroll_mpu*>(session) : nullptr;
}

kv_enroll_session* kv_enroll_create_mpu(kv_algorithm* algorithm, kv_id_ref* id_ref,
                                        const kv_enroll_callbacks* callbacks, kv_image* reference)
{
    const kv_algorithm_params* p = kv_algorithm_get_params(algorithm);
    if (!p) return nullptr;
    kv_enroll_mpu_settings settings;
    kv_enroll_mpu_settings_default(&settings, algorithm);
    settings.reference = reference;
    // Default settings plus the given reference; word and template_type are zero.
    return create(algorithm, nullptr, id_ref, callbacks, settings, 0, 0);
}

void kv_enroll_mpu_settings_default(kv_enroll_mpu_settings* settings, const kv_algorithm* algorithm)
{
    if (!settings) return;
    *settings = {};
    settings->kept[0] = 20;
    settings->kept[1] = 121;
    settings->kept[2] = 64;
    settings->kept[3] = 1;
    settings->kept_u16 = 30000;
    const kv_algorithm_params* p = algorithm ? &algorithm->params : nullptr;
    if (p) {
        settings->sample_count = p->enrol_samples;
        settings->final_flag = p->mt_serialise_arg;
        settings->main_group_only = p->update_mode;
        settings->max_size = p->mt_header_value;
        settings->lock_new = p->update_flag2;
        settings->ask_duplicates = p->session_value;
        // The pass limit and part end up as the single pass spec given to the multi-template at
        // finalisation.
        settings->pass_limit = p->mt_select_limit;
        settings->pass_part = p->mt_select_part;
    }
    // The duplicate tolerances are set whether or not an algorithm is given.
    settings->distance_tolerance = kDefaultDistance;
    settings->angle_tolerance = kDefaultAngle;
}

kv_enroll_session* kv_enroll_create_mpu_with_settings(kv_algorithm* algorithm, kv_context* context,
                                                      kv_id_ref* id_ref, std::uint32_t word,
                                                      const kv_enroll_callbacks* callbacks,
                                                      std::uint32_t template_type,
                                                      const kv_enroll_mpu_settings* settings)
{
    if (!settings) return nullptr;
    return create(algorithm, context, id_ref, callbacks, *settings, word, template_type);
}

kv_context* kv_enroll_mpu_get_context(const kv_enroll_session* session)
{
    return session ? session->context : nullptr;
}

void kv_enroll_mpu_reset(kv_enroll_session* session)
{
    auto* s = kv_enroll_as_mpu(session);
    if (!s) return;
    // A reset keeps the settings, the reference, the canvas, the table allocations and the context
    // registration, so the same session can enrol again.
    release_accepted(s);
    clear_links(s);
    empty_link_list(s->link_list);
    empty_history(&s->history);
    kv_pose_tree_list_free(&s->trees);
    s->first_root = 0;
    s->canvas_root = 0;
    s->last_progress = 0;
}

kv_status kv_enroll_mpu_set_duplicate_tolerance(kv_enroll_session* session, std::uint16_t distance,
                                                std::uint8_t angle)
{
    auto* s = kv_enroll_as_mpu(session);
    if (!s) return KV_ERR_BAD_ARGUMENT;
    // The new tolerances apply to the duplicate test from the next sample on.
    s->settings.distance_tolerance = distance;
    s->settings.angle_tolerance = angle;
    return KV_OK;
}

kv_status kv_enroll_mpu_set_list_walk(kv_enroll_session* session, kv_chain_list_fn walk)
{
    auto* s = kv_enroll_as_mpu(session);
    if (!s) return KV_ERR_BAD_ARGUMENT;
    // A null walk brings back the adaptive chain's default in match_accepted.
    s->list_walk = walk;
    return KV_OK;
}

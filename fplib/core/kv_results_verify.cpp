// The verification result: the outcome of one verification of a probe
// against one or more templates.
#include <cstdlib>
#include <cstring>

#include "core/kv_image.h"
#include "core/kv_kept.h"
#include "core/kv_results.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"

// ---------------------------------------------------------------------------
// Verification result
// ---------------------------------------------------------------------------

namespace {

// Puts each of the six stage cells back to no comparisons, score 0 and the unset mark -1.
void reset_entry(kv_verify_entry& e)
{
    for (kv_verify_stage_cell& c : e.cells) {
        c.comparisons = 0;
        c.best_score = 0;
        c.mark = -1;
    }
}

// Drops the four held objects without clearing the pointers, so the result has to be freed or
// overwritten right after.
void release_members(kv_verify_result* r)
{
    kv_transform_release(r->transform2);
    kv_transform_release(r->transform);
    kv_template_release(r->probe_template);
    kv_image_release(r->probe_image);
}

}  // namespace

kv_verify_result* kv_verify_result_create(int32_t n)
{
    // A negative count gives null before anything is allocated.
    if (n < 0)
        return nullptr;
    auto* r = static_cast<kv_verify_result*>(kv_calloc(1, sizeof(kv_verify_result)));
    // One entry at least, so that a result for no template still owns an array.
    auto* entries = static_cast<kv_verify_entry*>(
        kv_malloc(sizeof(kv_verify_entry) * static_cast<size_t>(n > 0 ? n : 1)));
    if (kv_check_allocs(r, entries, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != 0)
        return nullptr;
    // Only the n counted entries are reset. For n = 0 the one spare entry stays uninitialised and
    // both count and capacity are 0.
    for (int32_t i = 0; i < n; ++i)
        reset_entry(entries[i]);
    r->refcount = 1;
    r->entries = entries;
    r->entry_count = n;
    r->entry_capacity = n;
    return r;
}

kv_verify_result* kv_verify_result_retain(kv_verify_result* r)
{
    if (r)
        ++r->refcount;
    return r;
}

kv_verify_result* kv_verify_result_retain_twin(kv_verify_result* r)
{
    return kv_verify_result_retain(r);
}

void kv_verify_result_release(kv_verify_result* r)
{
    if (!r || --r->refcount != 0)
        return;
    release_members(r);
    kv_free(r->entries);
    kv_free(r);
}

kv_status kv_verify_result_assign(const kv_verify_result* source, kv_verify_result* target)
{
    if (!source || !target)
        return KV_ERR_BAD_ARGUMENT;
    // Assigning a result to itself changes nothing, which also keeps the member counts from being
    // dropped.
    if (source == target)
        return KV_OK;
    // This is checked before any retain, so a refusal leaves every count as it was.
    if (source->entry_count > target->entry_capacity)
        return KV_ERR_RANGE;

    // Take the new references before dropping the old ones: the source may
    // share objects with the target.
    kv_transform_retain(source->transform);
    kv_transform_retain(source->transform2);
    kv_template_retain(source->probe_template);
    kv_image_retain(source->probe_image);
    release_members(target);

    // The target keeps its own count, array and capacity; everything else and the first
    // entry_count entries come from the source. Copying a source with count 3 into a target with
    // capacity 5 copies three entries and leaves entries 3 and 4 with their old contents.
    const uint32_t refcount = target->refcount;
    kv_verify_entry* const entries = target->entries;
    const int32_t capacity = target->entry_capacity;
    *target = *source;
    target->refcount = refcount;
    target->entries = entries;
    target->entry_capacity = capacity;
    if (source->entry_count > 0)
        std::memcpy(entries, source->entries,
                    sizeof(kv_verify_entry) * static_cast<size_t>(source->entry_count));
    return KV_OK;
}

int32_t kv_verify_result_get_decision(const kv_verify_result* r) { return r->decision; }

int kv_verify_result_reaches_level(const kv_verify_result* r, uint32_t level)
{
    // The test is at or above, so a result at level 4 reaches every level from 0 to 4.
    return r->level >= level ? 1 : 0;
}

int32_t kv_verify_result_get_matching_index(const kv_verify_result* r) { return r->matching_index; }
kv_transform* kv_verify_result_get_transform(const kv_verify_result* r) { return r->transform; }
uint32_t kv_verify_result_get_word1(const kv_verify_result* r) { return r->requested_level; }
uint32_t kv_verify_result_get_word79(const kv_verify_result* r) { return r->entry_index; }


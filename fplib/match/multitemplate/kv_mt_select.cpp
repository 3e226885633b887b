/*
 * Creates and frees the per-entry selection records used during a template update. It also
 * supplies the re-admit callbacks and the three selectors a multi-template can carry. Every
 * selector takes the same arguments (the multi-template, per-group counts and the candidate
 * records) and returns a candidate in the selected state, or null. The weakest-group selector
 * measures how much grid area a group keeps without each of its candidates. The other two rank
 * candidates by their counter field, and the random one breaks ties with the multi-template's
 * random state.
 */
#include "core/kv_kept.h"
#include "match/multitemplate/kv_mt_select.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/kv_template.h"
#include "core/kv_transform.h"

namespace {

// Cell edge in pixels; a point at y 45, x 130 lands in cell row 2, column 6.
constexpr std::int32_t kCellSize = 20;

bool eligible(const kv_mt_entry* c)
{
    // Null slots, locked records and records not in the selected state are passed over by both
    // counter selectors.
    return c && !c->locked && c->state == KV_MT_STATE_SELECTED;
}

// Number of 20 x 20 cells (edges at multiples of 20, coordinates divided
// truncating towards zero) that hold a point of a selected candidate of the
// group other than `skip`.
std::size_t covered_cells(kv_mt_entry** candidates, std::uint32_t n, std::uint8_t group, const kv_mt_entry* skip,
                          std::vector<std::int32_t>& cells)
{
    cells.clear();
    for (std::uint32_t i = 0; i < n; ++i) {
        const kv_mt_entry* c = candidates[i];
        if (!c || c == skip || c->state != KV_MT_STATE_SELECTED || c->group != group) continue;
        for (std::uint32_t k = 0; k < c->point_count; ++k) {
            const std::int32_t cy = c->points[k].y / kCellSize;
            const std::int32_t cx = c->points[k].x / kCellSize;
            // Packs row and column into one key. With 16-bit coordinates a column stays within
            // plus or minus 1638, below 2048, so distinct cells give distinct keys; the point
            // above gives 2 * 4096 + 6 = 8198.
            cells.push_back(cy * 4096 + cx);
        }
    }
    // Sorting first lets unique collapse repeated cells, so the count is of distinct cells, not of
    // points.
    std::sort(cells.begin(), cells.end());
    return static_cast<std::size_t>(std::unique(cells.begin(), cells.end()) - cells.begin());
}

}  // namespace

kv_mt_entry* kv_mt_entry_create(kv_template* tpl)
{
    // calloc leaves kind, state, counter, flags, transforms and points zero or null.
    auto* r = static_cast<kv_mt_entry*>(kv_calloc(1, sizeof(kv_mt_entry)));
    if (!r) return nullptr;
    // The record holds its own reference, which kv_mt_entry_free drops again.
    r->tpl = kv_template_retain(tpl);
    r->key = KV_MT_GLOBAL_KEY;
    r->group = KV_MT_NO_GROUP;
    r->stored_group = KV_MT_NO_GROUP;
    return r;
}

void kv_mt_entry_free(kv_mt_entry* record)
{
    if (!record) return;
    kv_template_release(record->tpl);
    kv_transform_release(record->group_transform);
    kv_transform_release(record->placement);
    kv_free(record->points);
    kv_free(record);
}

void kv_mt_default_score_cb(kv_multitemplate*, kv_mt_entry* record)
{
    if (record) record->state = KV_MT_STATE_WAITING;
}

void kv_mt_size_cb(kv_multitemplate* mt, kv_mt_entry* record)
{
    kv_mt_default_score_cb(mt, record);
    // The running size grows by the template's size plus the fixed per-entry overhead; a null
    // multi-template still gets the state change.
    if (mt && record) mt->running_size += kv_template_get_size(record->tpl) + KV_MT_ENTRY_OVERHEAD;
}

// The area that removing a candidate leaves is the area the other candidates
// of the weakest group still cover: the group is judged on its own. Locked
// records never are candidates (the selection keeps them apart).
kv_mt_entry* kv_multitemplate_prune_weakest(kv_multitemplate*, kv_mt_group_count* groups,
                                            std::uint32_t group_count, kv_mt_entry** candidates,
                                            std::uint32_t candidate_count)
{
    const kv_mt_group_count* weakest = nullptr;
    for (std::uint32_t g = 0; g < group_count; ++g)
        if (groups[g].count > 0 && (!weakest || groups[g].count <= weakest->count)) weakest = &groups[g];
    if (!weakest || !candidates) return nullptr;

    try {
        std::vector<std::int32_t> cells;
        kv_mt_entry* victim = nullptr;
        std::size_t best = 0;
        for (std::uint32_t i = 0; i < candidate_count; ++i) {
            kv_mt_entry* c = candidates[i];
            // Only selected members of the weakest group are tried, and the locked flag is not
            // checked here.
            if (!c || c->state != KV_MT_STATE_SELECTED || c->group != weakest->id) continue;
            const std::size_t left = covered_cells(candidates, candidate_count, weakest->id, c, cells);
            // The >= keeps the later candidate on equal coverage, so the victim is the one whose
            // loss costs its group the fewest cells.
            if (!victim || left >= best) {
                victim = c;
                best = left;
            }
        }
        return victim;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

kv_mt_entry* kv_mt_select_highest(kv_multitemplate*, kv_mt_group_count*, std::uint32_t,
                                  kv_mt_entry** candidates, std::uint32_t candidate_count)
{
    kv_mt_entry* best = nullptr;
    for (std::uint32_t i = 0; candidates && i < candidate_count; ++i)
        if (eligible(candidates[i]) && (!best || candidates[i]->counter > best->counter)) best = candidates[i];
    return best;
}

kv_mt_entry* kv_mt_select_random(kv_multitemplate* mt, kv_mt_group_count* groups, std::uint32_t group_count,
                                 kv_mt_entry** candidates, std::uint32_t candidate_count)
{
    const kv_mt_entry* top = kv_mt_select_highest(mt, groups, group_count, candidates, candidate_count);
    // A null top also covers null candidates and the case of no eligible candidate, so k is at
    // least 1 below and the modulo never divides by zero.
    if (!top || !mt) return nullptr;
    std::uint32_t k = 0;
    for (std::uint32_t i = 0; i < candidate_count; ++i)
        if (eligible(candidates[i]) && candidates[i]->counter == top->counter) ++k;
    // With counters 3, 5, 5, 2, all eligible, k is 2; a draw of 7 gives pick 1, and the second
    // loop skips the first 5 and returns the second.
    std::uint64_t pick = kv_random_u64(&mt->random_state) % k;
    for (std::uint32_t i = 0; i < candidate_count; ++i) {
        if (!eligible(candidates[i]) || candidates[i]->counter != top->counter) continue;
        if (pick-- == 0) return candidates[i];
    }
    return nullptr;
}

// The staged verification of one probe against several stored multi-templates.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "core/kv_context.h"
#include "core/kv_geometry.h"
#include "core/kv_results.h"
#include "core/kv_settings.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/algorithm/chain/kv_adaptive_chain.h"
#include "match/algorithm/chain/kv_chain_records.h"
#include "match/algorithm/chain/kv_verification.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/multitemplate/kv_multitemplate.h"
#include "match/scoring/kv_far_table.h"

namespace {

constexpr std::uint16_t kNeverPassed = 63277;
constexpr std::int32_t kLevelStep = 2048;

std::uint16_t clamp_score(std::int64_t v)
{
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, KV_LEVEL_SCORE_MAX));
}

// The threshold a combined score must pass at this stage.
std::uint16_t stage_threshold(std::uint16_t level_threshold, std::int32_t accept_offset)
{
    if (level_threshold == kNeverPassed)
        return kNeverPassed;
    return clamp_score(std::int64_t{level_threshold} + std::int64_t{kLevelStep} * accept_offset);
}

// A reference's combined score: its best score, mixed with the second best
// when it has several sub-templates, the second weighing more the more it has.
std::uint16_t combined_score(const kv_adaptive_record* r)
{
    const std::uint32_t n = r->n;
    if (n == 0)
        return 0;
    if (n == 1)
        return r->best[0];
    const std::uint32_t k = n < 36 ? ((6 * n + 60) / 28) >> 1 : 5;
    return static_cast<std::uint16_t>((k * r->best[1] + 10 * r->best[0]) / (10 + k));
}

void insert_best(kv_adaptive_record* r, kv_adaptive_entry* e)
{
    for (int i = 0; i < KV_CHAIN_BEST_SCORES; ++i) {
        if (r->best[i] < e->score) {
            std::copy_backward(r->best + i, r->best + KV_CHAIN_BEST_SCORES - 1,
                               r->best + KV_CHAIN_BEST_SCORES);
            r->best[i] = e->score;
            break;
        }
    }
    // Of equal scores the later entry is the best one.
    if (r->best[0] == e->score)
        r->best_entry = e;
}

// Level threshold of a reject level: none (0) for level 0, never passed from 28 on.
bool reject_threshold(std::uint32_t level, std::uint16_t* threshold)
{
    if (level == 0)
        return false;
    *threshold = level >= KV_LEVEL_NO_DECISION ? kNeverPassed : kv_level_scores[level];
    return true;
}

std::uint32_t achieved_level(std::uint16_t score)
{
    std::uint32_t level = 0;
    for (std::uint32_t l = 0; l < KV_FAR_LEVELS; ++l)
        if (kv_level_scores[l] < score)
            level = l;
    return level;
}

// Percentage of the area window that stays inside it when moved by the
// verification transform; -1 when the window has no size.
kv_status overlap_area(const kv_verify_result* result, const kv_transform* t, std::int32_t* area)
{
    const std::int16_t w = static_cast<std::int16_t>(result->area_width);
    const std::int16_t h = static_cast<std::int16_t>(result->area_height);
    if (w == 0 || h == 0) {
        *area = -1;
        return KV_OK;
    }
    const kv_point corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    kv_point moved[4];
    for (int i = 0; i < 4; ++i)
        kv_transform_apply(t, corners[i].x, corners[i].y, &moved[i].x, &moved[i].y);
    kv_polygon* a = kv_polygon_create_hull(corners, 4);
    kv_polygon* b = kv_polygon_create_hull(moved, 4);
    kv_polygon* both = (a && b) ? kv_convex_intersect(a, b) : nullptr;
    const bool ok = both != nullptr;
    if (ok)
        *area = kv_polygon_area(both) * 100 / h / w;
    kv_polygon_free(a);
    kv_polygon_free(b);
    kv_polygon_free(both);
    return ok ? KV_OK : KV_ERR_NO_MEMORY;
}

// The reference's best entry becomes the result's best.
kv_status take_best(kv_verify_result* result, const kv_adaptive_record* r, kv_template* probe,
                    std::uint16_t adjusted)
{
    const kv_adaptive_entry* e = r->best_entry;
    // A verifier that gives no alignment leaves the entry where its placement puts it.
    kv_transform* inverse = e->transform ? kv_transform_invert(e->transform) : kv_transform_create(0, 0, 0);
    kv_transform* placement = e->placement ? kv_transform_retain(e->placement) : kv_transform_create(0, 0, 0);
    kv_transform* transform = (inverse && placement) ? kv_transform_multiply(placement, inverse) : nullptr;
    kv_transform* second = transform ? kv_transform_copy(e->transform) : nullptr;
    kv_transform_release(inverse);
    kv_transform_release(placement);
    std::int32_t area = -1;
    kv_status s = second ? overlap_area(result, e->transform, &area) : KV_ERR_NO_MEMORY;
    if (s != KV_OK) {
        kv_transform_release(transform);
        kv_transform_release(second);
        return s;
    }
    kv_transform_release(result->transform);
    kv_transform_release(result->transform2);
    result->transform = transform;
    result->transform2 = second;
    kv_template_retain(probe);
    kv_template_release(result->probe_template);
    result->probe_template = probe;
    result->best_score = static_cast<std::int16_t>(adjusted);
    result->level = achieved_level(adjusted);
    result->entry_index = e->position;
    result->matching_index = static_cast<std::int32_t>(r->position);
    result->overlap_area = area;
    return KV_OK;
}

kv_verify_stage_cell* stage_cell(kv_verify_result* result, std::uint32_t reference, std::uint32_t stage)
{
    if (!result->entries || reference >= static_cast<std::uint32_t>(result->entry_count) ||
        stage >= KV_VERIFY_STAGES)
        return nullptr;
    return &result->entries[reference].cells[stage];
}

struct Walk {
    kv_template** references = nullptr;
    std::uint8_t n = 0;
    const kv_list* chain = nullptr;
    kv_context* context = nullptr;
    const kv_algorithm* algorithm = nullptr;
    kv_verify_result* result = nullptr;
    const kv_algorithm_params* params = nullptr;
    kv_template* probe = nullptr;
    std::vector<kv_adaptive_record*> records;
    bool opened = false;  // the records were started: the result is finished on the way out
    bool found = false;

    ~Walk()
    {
        kv_adaptive_chain_free_lists(records);
        kv_template_release(probe);
    }

    // The lists grow before each record or entry is made, so that running
    // out of memory (std::bad_alloc from a list) never strands one.
    kv_status open_records()
    {
        opened = true;
        records.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::unique_ptr<kv_multitemplate, kv_release_deleter<kv_multitemplate_release>> mt(
                kv_multitemplate_create_from_template(references[i]));
            if (!mt)
                return KV_ERR_MALFORMED;
            auto* r = new (std::nothrow) kv_adaptive_record{};
            if (!r)
                return KV_ERR_NO_MEMORY;
            records.push_back(r);
            r->position = i;
            r->n = static_cast<std::uint8_t>(kv_multitemplate_count_active(mt.get()));
            r->entries.reserve(r->n);
            for (std::uint32_t j = 0; j < r->n; ++j) {
                kv_transform* placement = nullptr;
                std::uint8_t group = KV_MT_NO_GROUP;
                kv_template* tpl = kv_multitemplate_get_nth_active(mt.get(), j, &placement, &group);
                if (!tpl)
                    continue;  // a sub-template that cannot be had is left out
                auto* e = new (std::nothrow) kv_adaptive_entry{};
                if (!e) {
                    kv_template_release(tpl);
                    kv_transform_release(placement);
                    return KV_ERR_NO_MEMORY;
                }
                e->position = j;
                e->tpl = tpl;
                e->placement = placement;
                e->group = group;
                r->entries.push_back(e);
            }
        }
        return KV_OK;
    }

    void reset_records()
    {
        for (kv_adaptive_record* r : records) {
            std::fill(std::begin(r->best), std::end(r->best), std::uint16_t{0});
            r->best_entry = nullptr;
            r->cursor = r->entries.size();
            if (r->entries.empty())
                r->done = true;
            else if (!r->done)
                r->cursor = 0;
        }
    }

    // Scores the entry just compared into its reference; sets *accepted.
    kv_status score_record(kv_adaptive_record* r, kv_adaptive_entry* e, const kv_algorithm_link* link,
                           const kv_verifier_model* model, std::uint32_t stage, std::uint16_t accept,
                           bool* accepted)
    {
        insert_best(r, e);
        const std::uint16_t v = combined_score(r);
        r->combined = v;
        const auto offset = static_cast<std::int32_t>(kv_algorithm_link_get_value_a(link));
        const std::uint16_t adjusted = v > KV_LEVEL_SCORE_MAX
                                           ? kNeverPassed
                                           : clamp_score(std::int64_t{v} - std::int64_t{kLevelStep} * offset);
        kv_verify_stage_cell* cell = stage_cell(result, r->position, stage);
        if (cell && cell->best_score < adjusted)
            cell->best_score = adjusted;
        if (model) {
            // The stored best is an adjusted score; it is compared with the
            // combined score as it is.
            if (static_cast<std::uint16_t>(result->best_score) < v && r->best_entry) {
                const kv_status s = take_best(result, r, probe, adjusted);
                if (s != KV_OK)
                    return s;
                found = true;
            }
            if (accept < v) {
                result->decision = 1;
                result->decision_stage = stage;
                *accepted = true;
                return KV_OK;
            }
            std::uint32_t pair_level = 0;
            std::uint8_t pair_min = 255;
            kv_algorithm_link_get_pair(link, &pair_level, &pair_min);
            std::uint16_t pair_threshold = 0;
            if (reject_threshold(pair_level, &pair_threshold) && cell && cell->comparisons >= pair_min &&
                v <= pair_threshold)
                r->done = true;
        }
        if (kv_abort_hook_fn hook = kv_algorithm_params_get_abort_hook(params)) {
            const kv_status s = hook();
            if (s != KV_OK)
                return s;
        }
        return KV_OK;
    }

    // The reference has compared all its entries at this stage: drop it or
    // keep its best entries for the next link.
    void end_of_entries(kv_adaptive_record* r, const kv_algorithm_link* link)
    {
        const kv_algorithm_link* next = kv_algorithm_link_next(link);
        const std::int32_t c = next ? kv_algorithm_link_get_count(next) : 0;
        const std::int32_t m = kv_params_get_int(context, KV_CHAIN_REF_MT_SIZE, 0);
        const std::int32_t l = kv_params_get_int(context, KV_CHAIN_SUBTEMPLATES_LIMIT, c);
        const std::int32_t n_sub = r->n;
        std::int32_t keep;
        if (c == 0)
            keep = 0;
        else if (m <= 0)
            keep = c;
        else if (m == l)
            keep = std::max(n_sub, c);
        else
            keep = std::max(std::min((std::int64_t{m - c} * l + std::int64_t{c - l} * n_sub) / (m - l),
                                     std::int64_t{n_sub}),
                            std::int64_t{c});
        const auto k = static_cast<std::uint8_t>(keep);

        const std::uint32_t b = kv_algorithm_link_get_value_b(link);
        std::uint16_t reject = 0;
        if (reject_threshold(b, &reject) && r->combined < reject)
            r->done = true;
        if (k == 0) {
            r->done = true;
            return;
        }
        if (r->done)
            return;
        const std::int32_t forced = kv_params_get_int(context, KV_CHAIN_FORCED_PRUNING, -1);
        kv_adaptive_chain_free_entries(next, r);
        kv_adaptive_sort_entries(r);
        std::uint16_t prune = 0;
        if (forced >= 0) {
            const std::int64_t base = b >= KV_LEVEL_NO_DECISION ? -1 : (b == 0 ? 0 : kv_level_scores[b]);
            prune = base < 0 ? kNeverPassed : clamp_score(base + std::int64_t{kLevelStep} * forced);
        }
        auto& v = r->entries;
        while (!v.empty() && (v.size() > k || v.back()->score < prune)) {
            if (r->best_entry == v.back())
                r->best_entry = nullptr;
            kv_adaptive_entry_free(v.back());
            v.pop_back();
        }
    }

    kv_status run_stage(const kv_algorithm_link* link, std::uint32_t stage, std::uint16_t threshold,
                        kv_image* image, bool* accepted, bool* all_done)
    {
        const auto offset = static_cast<std::int32_t>(kv_algorithm_link_get_value_a(link));
        const std::uint16_t accept = stage_threshold(threshold, offset);
        kv_id_ref* finger = kv_id_ref_create(0, &kv_default_id_key);
        if (!finger)
            return KV_ERR_NO_MEMORY;
        kv_status s = kv_algorithm_link_run(context, link, chain, image, finger, &probe);
        kv_id_ref_release(finger);
        if (s != KV_OK)
            return s;
        reset_records();
        if (!(kv_algorithm_link_get_flags(link) & KV_LINK_EXTRACT_ONLY)) {
            // One entry of every live reference per pass, so that an early
            // acceptance needs few comparisons whatever the references' order.
            for (bool work = true; work;) {
                work = false;
                for (kv_adaptive_record* r : records) {
                    if (r->done || r->cursor >= r->entries.size())
                        continue;
                    work = true;
                    kv_adaptive_entry* e = r->entries[r->cursor];
                    std::uint16_t raw = 0;
                    const kv_verifier_model* model = nullptr;
                    s = kv_adaptive_compare(context, algorithm, link, e, probe, r->n, &raw, &model);
                    // The forms the verifier decoded from the stored sample
                    // go with the comparison: kept until the search ends they
                    // would grow with the store (tens of kilobytes for every
                    // sample of every reference), while decoding a sample
                    // again at a later stage costs a few microseconds against
                    // tens or hundreds for the comparison there. The probe
                    // keeps its forms for every comparison.
                    kv_template_drop_decoded(e->tpl);
                    if (s != KV_OK)
                        return s;
                    if (kv_verify_stage_cell* cell = stage_cell(result, r->position, stage))
                        ++cell->comparisons;
                    if (static_cast<std::uint16_t>(result->highest_raw_score) < raw)
                        result->highest_raw_score = static_cast<std::int16_t>(raw);
                    s = score_record(r, e, link, model, stage, accept, accepted);
                    if (s != KV_OK || *accepted)
                        return s;
                    if (++r->cursor >= r->entries.size())
                        end_of_entries(r, link);
                }
            }
        }
        *all_done = std::all_of(records.begin(), records.end(),
                                [](const kv_adaptive_record* r) { return r->done; });
        if (*all_done) {
            result->decision_stage = stage;
            return KV_OK;
        }
        std::stable_sort(
            records.begin(), records.end(),
            [](const kv_adaptive_record* a, const kv_adaptive_record* b) { return a->best[0] > b->best[0]; });
        return KV_OK;
    }
};

kv_status walk_chain(Walk& w, kv_image* image, std::uint32_t level)
{
    const std::uint16_t threshold = kv_level_threshold(level);
    if (image) {
        kv_algorithm* algorithm = static_cast<kv_algorithm*>(kv_context_get_algorithm(w.context));
        if (algorithm) {
            const kv_status s = kv_algorithm_convert_template(algorithm, image, &w.probe);
            if (s != KV_OK)
                return s;
        }
    }
    kv_image_retain(image);
    kv_image_release(w.result->probe_image);
    w.result->probe_image = image;
    w.result->requested_level = level;

    kv_status s = w.open_records();
    if (s != KV_OK)
        return s;
    std::uint32_t stage = 0;
    for (auto* link = reinterpret_cast<const kv_algorithm_link*>(kv_list_first(w.chain)); link;
         link = kv_algorithm_link_next(link), ++stage) {
        bool accepted = false;
        bool all_done = false;
        s = w.run_stage(link, stage, threshold, image, &accepted, &all_done);
        if (s != KV_OK || accepted || all_done)
            return s;
    }
    return KV_OK;
}

}  // namespace

kv_status kv_adaptive_chain_verify(kv_template** references, std::uint8_t n, const kv_list* chain,
                                   kv_context* context, kv_template* probe, kv_image* image,
                                   std::uint32_t level, kv_verify_result* result, kv_model_list /*models*/,
                                   const kv_algorithm_params* params)
{
    if (!probe == !image || !result || (n && !references) || !chain)
        return KV_ERR_BAD_ARGUMENT;
    Walk w;
    w.references = references;
    w.n = n;
    w.chain = chain;
    w.context = context;
    w.algorithm = static_cast<const kv_algorithm*>(kv_context_get_algorithm(context));
    w.result = result;
    w.params = params;
    if (probe) {
        // The walk holds the probe for the whole search, and the result may
        // keep it beyond the call. A probe that owns its bytes is shared, so
        // that the forms the verifiers decode from it once stay with it for
        // every stored template; one that only borrows the caller's buffer is
        // copied, since that buffer may be gone when the result is read.
        w.probe = kv_template_owns_data(probe) ? kv_template_retain(probe) : kv_template_copy(probe);
        if (!w.probe)
            return KV_ERR_NO_MEMORY;
    }
    kv_status s;
    try {
        s = walk_chain(w, image, level);
    } catch (const std::bad_alloc&) {
        s = KV_ERR_NO_MEMORY;
    }
    if (w.opened) {
        std::fill(result->tail + 1, result->tail + KV_VERIFY_TAIL_WORDS, 0u);
        const auto index = static_cast<std::uint32_t>(result->matching_index);
        result->entry_key = (w.found && index < n)
                                ? kv_multitemplate_active_key(references[index], result->entry_index)
                                : KV_MT_GLOBAL_KEY;
    }
    return s;
}

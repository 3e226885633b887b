// The listing walks of the chain: a list of templates ordered by likeness to
// a probe, for the enrolment (a separate probe) and for the template update
// (a member of the list as the probe, merging matched templates where the
// link's verifier can).
#include <algorithm>
#include <new>
#include <vector>

#include "core/kv_context.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/algorithm/chain/kv_adaptive_chain.h"
#include "match/algorithm/chain/kv_chain_records.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/scoring/kv_far_table.h"

namespace {

// Member index of a walk whose probe is not in the list; open then makes an entry for every
// template and merge never runs.
constexpr std::uint32_t kNoMember = 0xFFFFFFFFu;

// State of one listing walk; the destructor frees the entries and releases the held probe on every
// return, including error returns and an allocation failure.
struct Listing {
    kv_template** templates = nullptr;
    std::uint8_t n = 0;
    const kv_list* chain = nullptr;
    kv_context* context = nullptr;
    const kv_algorithm* algorithm = nullptr;
    kv_template* probe = nullptr;      // held
    std::uint32_t member = kNoMember;  // the probe's place in the list
    kv_adaptive_record record{};

    ~Listing()
    {
        for (kv_adaptive_entry* e : record.entries)
            kv_adaptive_entry_free(e);
        kv_template_release(probe);
    }

    // One entry per template except the probe's own place; position keeps the index into the
    // caller's array so merges can write back there. On a failed allocation the entries made so
    // far are freed by the destructor.
    kv_status open()
    {
        // Room for every entry first, so a list that cannot grow strands none.
        record.entries.reserve(n);
        for (std::uint32_t j = 0; j < n; ++j) {
            if (j == member)
                continue;
            auto* e = new (std::nothrow) kv_adaptive_entry{};
            if (!e)
                return KV_ERR_NO_MEMORY;
            e->position = j;
            e->tpl = kv_template_retain(templates[j]);
            e->group = 0xFF;
            record.entries.push_back(e);
        }
        return KV_OK;
    }

    // Merges a matched entry with the probe when the link's verifier can;
    // both are replaced, here and in the caller's list, only when both come back.
    kv_status merge(const kv_algorithm_link* link, kv_adaptive_entry* e)
    {
        const kv_verifier_slot* slot = kv_algorithm_link_get_slot(link);
        // No merging in the enrolment listing or for a link whose verifier has no update
        // operation.
        if (member == kNoMember || !slot || !slot->update)
            return KV_OK;
        kv_template* merged = nullptr;
        kv_template* merged_probe = nullptr;
        const kv_status s = slot->update(context, e->tpl, &merged, probe, &merged_probe, e->transform);
        // A failed or partial merge releases what came back and leaves every list unchanged; a
        // partial result with status 0 lets the walk go on.
        if (s != KV_OK || !merged || !merged_probe) {
            kv_template_release(merged);
            kv_template_release(merged_probe);
            return s;
        }
        // The entry, the held probe and both elements of the caller's array each drop their old
        // reference and take one to the merged template.
        kv_template_release(e->tpl);
        e->tpl = merged;
        kv_template_release(probe);
        probe = merged_probe;
        kv_template_release(templates[e->position]);
        templates[e->position] = kv_template_retain(merged);
        kv_template_release(templates[member]);
        templates[member] = kv_template_retain(merged_probe);
        return KV_OK;
    }

    kv_status compare_all(const kv_algorithm_link* link, std::uint16_t threshold)
    {
        for (kv_adaptive_entry* e : record.entries) {
            // An entry holding the very template object that is the probe is not compared with
            // itself.
            if (e->tpl == probe)
                continue;
            std::uint16_t raw = 0;
            kv_status s = kv_adaptive_compare(context, algorithm, link, e, probe, n, &raw);
            if (s != KV_OK)
                return s;
            // A match needs a score strictly above the level threshold; a score equal to it is no
            // match.
            e->matched = e->score > threshold ? 1 : 0;
            if (e->matched && (s = merge(link, e)) != KV_OK)
                return s;
        }
        return KV_OK;
    }

    kv_status walk(std::uint32_t level, std::uint8_t count)
    {
        const std::uint16_t threshold = kv_level_threshold(level);
        for (auto* link = reinterpret_cast<const kv_algorithm_link*>(kv_list_first(chain)); link;
             link = kv_algorithm_link_next(link)) {
            // The flagged link and all after it are not run.
            if (kv_algorithm_link_get_flags(link) & KV_LINK_ENDS_LISTING)
                break;
            record.best_entry = nullptr;
            // An extract-only link compares nothing, but the sorting and pruning below still
            // apply.
            if (!(kv_algorithm_link_get_flags(link) & KV_LINK_EXTRACT_ONLY)) {
                const kv_status s = compare_all(link, threshold);
                if (s != KV_OK)
                    return s;
            }
            const kv_algorithm_link* next = kv_algorithm_link_next(link);
            // After the last link that runs the entries are sorted but none are dropped, so the
            // caller may receive all of them.
            if (!next || (kv_algorithm_link_get_flags(next) & KV_LINK_ENDS_LISTING)) {
                kv_adaptive_sort_entries(&record);
                continue;
            }
            // Keeps at least as many as the caller asked for: a next link count of 3 with a count
            // of 5 keeps 5.
            const std::size_t keep = std::max(kv_algorithm_link_get_count(next), count);
            kv_adaptive_chain_free_entries(next, &record);
            kv_adaptive_sort_entries(&record);
            // Entries are sorted best first, so popping from the back drops the weakest.
            while (record.entries.size() > keep) {
                kv_adaptive_entry_free(record.entries.back());
                record.entries.pop_back();
            }
        }
        return KV_OK;
    }

    void write(std::uint8_t* count, kv_match_entry* out) const
    {
        // Writes the best min(*count, entries) entries; each hands the caller a new reference to
        // its transform.
        const std::size_t written = std::min<std::size_t>(*count, record.entries.size());
        for (std::size_t i = 0; i < written; ++i) {
            const kv_adaptive_entry* e = record.entries[i];
            out[i] = {e->score, e->matched, kv_transform_retain(e->transform), e->position};
        }
        *count = static_cast<std::uint8_t>(written);
    }
};

kv_status list_walk(kv_template** templates, std::uint8_t n, const kv_list* chain, kv_context* context,
                    kv_template* probe, std::uint32_t member, std::uint32_t level, std::uint8_t* count,
                    kv_match_entry* out)
{
    // out may be null only when nothing is asked for.
    if (!templates || !chain || !probe || !count || (*count && !out))
        return KV_ERR_BAD_ARGUMENT;
    Listing l;
    l.templates = templates;
    l.n = n;
    l.chain = chain;
    l.context = context;
    l.algorithm = static_cast<const kv_algorithm*>(kv_context_get_algorithm(context));
    // The walk holds its own probe reference, which a merge may replace.
    l.probe = kv_template_retain(probe);
    l.member = member;
    try {
        kv_status s = l.open();
        if (s == KV_OK)
            s = l.walk(level, *count);
        // On failure out and *count are untouched, though merges already made have replaced
        // elements of the caller's array.
        if (s != KV_OK)
            return s;
    } catch (const std::bad_alloc&) {
        return KV_ERR_NO_MEMORY;
    }
    l.write(count, out);
    return KV_OK;
}

}  // namespace

kv_status kv_adaptive_chain_match_list(kv_template** templates, std::uint8_t n, const kv_list* chain,
                                       kv_context* context, kv_template* probe, std::uint32_t level,
                                       std::uint8_t* count, kv_match_entry* out, kv_model_list /*models*/)
{
    return list_walk(templates, n, chain, context, probe, kNoMember, level, count, out);
}

kv_status kv_adaptive_chain_update_dynamic(kv_template** templates, std::uint8_t n, const kv_list* chain,
                                           kv_context* context, std::uint32_t member, std::uint32_t level,
                                           std::uint8_t* count, kv_match_entry* out, kv_model_list /*models*/)
{
    // member is checked here because templates[member] is read before list_walk validates
    // anything.
    if (!templates || member >= n)
        return KV_ERR_BAD_ARGUMENT;
    return list_walk(templates, n, chain, context, templates[member], member, level, count, out);
}

// Verification of a probe against the active sub-templates of a
// multi-template, fused into one score.
#include "core/kv_kept.h"
#include "match/algorithm/update/kv_mt_verify.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/kv_context.h"
#include "core/kv_settings.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/scoring/kv_verifier_slot.h"

namespace {

// BestScores keeps at most this many scores; lower ones are dropped.
constexpr std::uint32_t kBestKept = 20;
// From this many active sub-templates on, the second-best score's weight in the fusion stays at 5.
constexpr std::uint32_t kFuseAllWeightFrom = 36;
constexpr std::uint32_t kFuseTopWeight = 10;

// The descending list of the best scores: a score goes before the first
// smaller one; one smaller than all of a full list is not kept.
struct BestScores {
    std::uint16_t v[kBestKept] = {};
    std::uint32_t n = 0;
    // Worked example: with v = {90, 70, 70} and n = 3, inserting 80 stops at index 1, shifts both
    // 70s down and gives {90, 80, 70, 70} with n = 4. A score equal to kept ones goes after them.
    void insert(std::uint16_t s)
    {
        std::uint32_t at = 0;
        while (at < n && v[at] >= s)
            ++at;
        if (at == kBestKept)
            return;
        // In a full list the shift starts at the last slot, so its smallest score is overwritten
        // and n stays 20.
        const std::uint32_t last = n < kBestKept ? n : kBestKept - 1;
        for (std::uint32_t k = last; k > at; --k)
            v[k] = v[k - 1];
        v[at] = s;
        if (n < kBestKept)
            ++n;
    }
};

}  // namespace

void kv_link_slot_clear(kv_link_slot* slot)
{
    if (!slot)
        return;
    kv_transform_release(slot->transform);
    kv_free(slot->data);
    // Zeroing after the release lets a cleared slot be cleared or overwritten again without a
    // second release.
    std::memset(slot, 0, sizeof(*slot));
}

void kv_link_slot_move(kv_link_slot* to, kv_link_slot* from)
{
    if (!to || !from || to == from)
        return;
    // The old contents of `to` are released first; after the copy, `from`'s transform and data
    // belong to `to` alone.
    kv_link_slot_clear(to);
    *to = *from;
    std::memset(from, 0, sizeof(*from));
}

std::uint16_t kv_mt_fuse_scores(std::uint32_t n, std::uint16_t s1, std::uint16_t s2)
{
    if (n <= 1)
        return s1;
    // Worked weights: n = 2 gives (12 + 60) / 28 = 2, then 1; n = 9 gives 114 / 28 = 4, then 2.
    // With n = 2, s1 = 100 and s2 = 60 the result is (60 + 1000) / 11 = 96.
    const std::uint32_t w = n < kFuseAllWeightFrom ? ((6 * n + 60) / 28) / 2 : 5;
    return static_cast<std::uint16_t>((w * s2 + kFuseTopWeight * s1) / (w + kFuseTopWeight));
}

kv_status kv_multitemplate_verify_model_variant(kv_multitemplate* mt, const kv_verifier_slot* slot,
                                                kv_context* context, kv_template* probe, kv_link_slot* result)
{
    if (!mt || !slot || !probe || !result)
        return KV_ERR_BAD_ARGUMENT;
    const std::uint32_t n = kv_multitemplate_count_active(mt);
    if (n == 0)
        return KV_ERR_WRONG_TYPE;
    // The result is kept untouched on the two earlier returns and cleared only from here on.
    kv_link_slot_clear(result);

    const auto* algorithm = static_cast<const kv_algorithm*>(kv_context_get_algorithm(context));
    const std::int32_t force = kv_params_get_int(context, KV_VERIFIER_FORCE_MODEL_VARIANT, -1);
    const std::int32_t filter = kv_params_get_int(context, KV_VERIFIER_FILTER_MODEL_VARIANT, -1);
    BestScores best;
    bool scored = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Entries marked as added under the update mode count in n but are
        // not scored: the i-th verifiable entry may not exist.
        kv_template_ptr sub(kv_multitemplate_get_nth_active(mt, i, nullptr, nullptr));
        if (!sub)
            continue;
        const std::uint16_t variant = kv_algorithm_get_model_variant(algorithm, sub.get(), probe);
        const auto model_variant = force < 0 ? variant : static_cast<std::uint16_t>(force);
        const kv_verifier_model* model = kv_algorithm_find_model(algorithm, slot, model_variant);
        // The filter compares the computed variant, not a forced one, so forcing a variant does
        // not bypass the filter.
        if (filter >= 0 && filter != variant)
            continue;
        std::uint16_t score = 0;
        if (kv_verify_through_model(context, slot, model, sub.get(), probe, &score, nullptr) != KV_OK)
            continue;
        // best.v[0] is still the maximum before this insert, so the index moves only on a strictly
        // higher score; ties keep the earlier entry.
        if (!scored || score > best.v[0]) {
            result->index = i;
            result->variant = variant;
        }
        scored = true;
        best.insert(score);
    }
    if (!scored) {
        kv_link_slot_clear(result);
        return KV_ERR_MALFORMED;
    }
    // n is the active count, not the number scored: one scored entry among n = 2 with s1 = 100
    // fuses with s2 = 0 to 1000 / 11 = 90.
    result->score = kv_mt_fuse_scores(n, best.v[0], best.n > 1 ? best.v[1] : 0);

    kv_transform* placement = nullptr;
    // The chosen entry is fetched again by the same active index, now with its placement for the
    // alignment.
    kv_template_ptr chosen(kv_multitemplate_get_nth_active(mt, result->index, &placement, nullptr));
    if (!chosen || !placement) {
        kv_transform_release(placement);
        kv_link_slot_clear(result);
        return KV_ERR_NO_MEMORY;
    }
    kv_transform* found = nullptr;
    std::uint8_t count = 0;
    // The second pass over the best entry alone yields the verifier's raw scores and the found
    // transform.
    kv_status s = slot->verify ? slot->verify(context, chosen.get(), probe, &result->data, &count, &found)
                               : KV_ERR_BAD_ARGUMENT;
    result->data_size = count;
    if (s == KV_OK) {
        // Probe to the sub-template is the inverse of what the verifier found
        // (sub-template to probe); the placement then carries it into the
        // multi-template's frame. A verifier that reports no alignment
        // leaves the placement alone.
        kv_transform* inverse = found ? kv_transform_invert(found) : kv_transform_create(0, 0, 0);
        // The placement is applied after the inverse, carrying probe coordinates into the
        // multi-template's frame.
        result->transform = inverse ? kv_transform_multiply(placement, inverse) : nullptr;
        kv_transform_release(inverse);
        if (!result->transform)
            s = KV_ERR_NO_MEMORY;
    }
    kv_transform_release(found);
    kv_transform_release(placement);
    if (s != KV_OK)
        kv_link_slot_clear(result);
    return s;
}

kv_status kv_template_verify_via_multitemplate(const kv_template* tpl, const kv_verifier_slot* slot,
                                               kv_context* context, kv_template* probe, kv_link_slot* result)
{
    if (!tpl || !slot || !probe || !result)
        return KV_ERR_BAD_ARGUMENT;
    // The multi-template lives only for this call; the result holds its own references after it is
    // released.
    kv_multitemplate* mt = kv_multitemplate_create_from_template(tpl);
    if (!mt)
        return KV_ERR_MALFORMED;
    const kv_status s = kv_multitemplate_verify_model_variant(mt, slot, context, probe, result);
    kv_multitemplate_release(mt);
    return s;
}

// The algorithm's default verify operations: the staged verification of a
// probe against multi-templates (whole, or tile by tile for algorithms that
// build tiled templates) and the best raw score of one link.
#include "core/kv_context.h"
#include "core/kv_results.h"
#include "core/kv_settings.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/algorithm/chain/kv_adaptive_chain.h"
#include "match/algorithm/chain/kv_verification.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/algorithm/update/kv_mt_verify.h"
#include "match/multitemplate/kv_kvmt.h"
#include "match/multitemplate/kv_mt_store.h"
#include "match/multitemplate/kv_multitemplate.h"

namespace {


// Owns the prepared reference array for one verify call. The destructor hands `t` and `n` to
// kv_algorithm_release_templates on every return path, early ones included. That call does nothing
// for a null array, so a failed preparation is harmless here. `n` must be the count that was
// prepared.
struct Prepared {
    kv_template** t;
    std::uint8_t n;
    ~Prepared() { kv_algorithm_release_templates(t, n); }
};

// A tiled probe is a multi-template of tiles: each tile is verified on its
// own, in store order, until one is accepted; the result is the last tile's.
kv_status verify_tiles(kv_algorithm* a, kv_template** refs, std::uint8_t count, kv_template* probe,
                       std::uint32_t level, kv_verify_result* result)
{
    kv_mt_store* store = nullptr;
    // The probe's tiles are parsed into a store first. A parse failure returns before anything is
    // allocated and leaves `result` untouched.
    kv_status s = kv_mt_store_parse(probe, &store);
    if (s != KV_OK) return s;
    const std::uint32_t tiles = kv_mt_store_count(store);
    // The loop also stops on the first failing status. With zero tiles it returns KV_OK and
    // `result` keeps whatever it already held.
    for (std::uint32_t i = 0; i < tiles && s == KV_OK; ++i) {
        kv_template* tile = kv_mt_store_get_nth(store, i, nullptr);
        // A tile the store cannot give, or a per-tile result that cannot be created, is reported
        // as KV_ERR_NO_MEMORY.
        kv_verify_result* r = tile ? kv_verify_result_create(count) : nullptr;
        if (!r) {
            kv_template_release(tile);
            s = KV_ERR_NO_MEMORY;
            break;
        }
        // Each tile is verified as a template with no image, against the same prepared references
        // and at the same level.
        s = kv_adaptive_chain_verify(refs, count, a->chain, a->context, tile, nullptr, level, r, a->models, &a->params);
        // Every verified tile's result is copied into the caller's `result`, overwriting the
        // previous tile's. That is why the outcome is the last tile reached.
        if (s == KV_OK) s = kv_verify_result_assign(r, result);
        // The decision is read before `r` is released. A failed verify ends the loop through `s`
        // whatever the decision is.
        const bool accepted = r->decision == 1;
        kv_verify_result_release(r);
        kv_template_release(tile);
        if (accepted) break;
    }
    kv_mt_store_free(store);
    return s;
}

// The best of the probe's sub-templates (or of the probe itself) verified
// against one prepared multi-template through the link's verifier.
kv_status best_against(const kv_template* reference, const kv_verifier_slot* slot, kv_context* context,
                       kv_template* probe, kv_link_slot* best)
{
    // A probe that is not a multi-template is verified once, straight into `best`.
    if (kv_template_get_type(probe) != KV_TEMPLATE_MULTI)
        return kv_template_verify_via_multitemplate(reference, slot, context, probe, best);
    kv_mt_store* store = nullptr;
    kv_status s = kv_mt_store_parse(probe, &store);
    if (s != KV_OK) return s;
    bool any = false;
    // Sub-templates are walked in store list order, stopping at the first failing verification.
    for (const kv_mt_item* it = store->entries; it && s == KV_OK; it = it->next) {
        kv_link_slot one{};
        s = kv_template_verify_via_multitemplate(reference, slot, context, it->tpl, &one);
        // The first successful sub-template is always taken. Later ones replace it only with a
        // strictly higher score, so ties keep the earlier one. For scores 40, 55, 55 the second
        // sub-template wins.
        if (s == KV_OK && (!any || one.score > best->score)) {
            kv_link_slot_move(best, &one);
            any = true;
        }
        // `one` is cleared every time, whether or not its contents were moved into `best`.
        kv_link_slot_clear(&one);
    }
    kv_mt_store_free(store);
    return s;
}

}  // namespace

kv_status kv_algorithm_op_verify_many(kv_algorithm* algorithm, kv_template** templates, uint8_t count,
                                      kv_template* probe, kv_image* image, uint32_t level, kv_verify_result* result)
{
    // `!probe == !image` rejects both null and both given, so exactly one of probe and image must
    // be supplied.
    if (!algorithm || !templates || count == 0 || !result || !probe == !image) return KV_ERR_BAD_ARGUMENT;
    // Plain references are wrapped into multi-templates and multi-templates are retained. `refs`
    // releases them all when the function returns.
    Prepared refs{kv_algorithm_prepare_templates(algorithm, count, templates), count};
    if (!refs.t) return KV_ERR_NO_MEMORY;
    // `tiles_across` of 0 means no tiling. The adaptive chain then takes the probe or the image as
    // given.
    if (algorithm->params.tiling.tiles_across == 0)
        return kv_adaptive_chain_verify(refs.t, count, algorithm->chain, algorithm->context, probe, image, level,
                                        result, algorithm->models, &algorithm->params);
    kv_template* built = nullptr;
    // Tiled verification needs a probe template, so one is built from the image when only the
    // image was passed.
    if (!probe) {
        const kv_status s = kv_algorithm_build_template(algorithm, image, nullptr, &built);
        if (s != KV_OK) {
            // `built` is released even when the build fails, in case it was set before the
            // failure.
            kv_template_release(built);
            return s;
        }
        probe = built;
    }
    const kv_status s = verify_tiles(algorithm, refs.t, count, probe, level, result);
    // Only the template built here is released; a caller's probe leaves `built` null. The caller's
    // probe stays owned by the caller.
    kv_template_release(built);
    return s;
}

kv_status kv_algorithm_op_verify(kv_algorithm* algorithm, kv_template** templates, uint8_t count,
                                 kv_template* probe, kv_verify_result* result)
{
    if (!algorithm || !templates || count == 0 || !probe || !result) return KV_ERR_BAD_ARGUMENT;
    Prepared refs{kv_algorithm_prepare_templates(algorithm, count, templates), count};
    if (!refs.t) return KV_ERR_NO_MEMORY;
    const auto links = static_cast<std::int32_t>(kv_algorithm_get_link_count(algorithm));
    // The link is taken from the KV_VERIFIER_FORCE_RAW_LINK parameter, which defaults to the last
    // link. An index outside 0..links-1 (for example the default -1 when there are no links)
    // passes a null link on.
    const std::int32_t n = kv_params_get_int(algorithm->context, KV_VERIFIER_FORCE_RAW_LINK, links - 1);
    const kv_algorithm_link* link = (n >= 0 && n < links) ? kv_algorithm_get_link(algorithm, n) : nullptr;
    const kv_verifier_slot* key = kv_algorithm_link_get_model_key(link);
    if (!key) return KV_ERR_FAILURE;
    // The caller's `result` is not reset. Its incoming best_score works as the score to reach, and
    // each later template must reach the best so far.
    for (std::uint8_t i = 0; i < count; ++i) {
        kv_link_slot best{};
        kv_status s = best_against(refs.t[i], key, algorithm->context, probe, &best);
        if (s != KV_OK) {
            kv_link_slot_clear(&best);
            return s;
        }
        // Ties go to the later template.
        if (best.score >= static_cast<std::uint16_t>(result->best_score)) {
            // The winning probe is copied into the result each time a template wins. If the copy
            // fails, the op returns with the fields from earlier winners still in place.
            kv_template* copy = kv_template_copy(probe);
            if (!copy) {
                kv_link_slot_clear(&best);
                return KV_ERR_NO_MEMORY;
            }
            kv_template_release(result->probe_template);
            result->probe_template = copy;
            kv_transform_release(result->transform);
            // The new transform is retained before it is stored, and the previous one is released
            // first, so the result holds one reference.
            result->transform = kv_transform_retain(best.transform);
            result->best_score = static_cast<std::int16_t>(best.score);
            result->entry_index = best.index;
            // The position in the caller's array, not a store key.
            result->matching_index = i;
            // Counted over the active sub-templates, as the index is.
            result->entry_key = kv_multitemplate_active_key(refs.t[i], best.index);
        }
        kv_link_slot_clear(&best);
    }
    return KV_OK;
}

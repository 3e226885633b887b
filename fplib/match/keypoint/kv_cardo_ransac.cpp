// The two alignment engines as a sequence of their stages: parse, check the
// descriptor types, search candidate pairs, keep those at or below the mean
// distance, find the consensus transform, collect inliers, refit, measure
// the overlap, score.
#include <memory>

#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "match/keypoint/kv_ransac.h"

namespace {

// Selects the engine. main takes candidates from the descriptor-list searches. alt accepts only
// mask 16, takes candidates from the nearest-neighbour search and collects alignment inliers with
// kv_alignment_inliers_64.
enum class engine { main, alt };

// The stages after parsing, on the two keypoint sets.
kv_status run_sets(engine which, const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                   const kv_ransac_settings* settings, uint16_t* scores, uint8_t* count, kv_rigid_q14* t,
                   kv_alloc_fn alloc, const kv_keypoint_grid* probe_grid)
{
    // count is zeroed before the argument checks, so every error return leaves it at zero whenever
    // it is non-null.
    if (count)
        *count = 0;
    if (!settings || !scores || !count || !t || !ref || !probe)
        return KV_ERR_BAD_ARGUMENT;
    // From here on, a failed stage leaves scores[0] at 0 and *t untouched; both are written only
    // on the success path at the end.
    scores[0] = 0;

    // Descriptor types: every type of the mask carried by both sets.
    const uint32_t mask = uint32_t(settings->descriptor_mask);
    const kv_descriptor_list types = kv_descriptor_types_select(mask);
    // Every bit of the mask must be carried by both sets. For example, mask 0x14 against a
    // types_mask of 0x04 gives 0x04, which differs from 0x14, so the call is refused.
    if (types.count == 0 || (ref->types_mask & mask) != mask || (probe->types_mask & mask) != mask)
        return KV_ERR_UNSUPPORTED;
    if (which == engine::alt && mask != 16)
        return KV_ERR_UNSUPPORTED;

    // Candidate pairs: the full table for the inlier search, the compacted
    // list for everything else.
    const uint32_t nr = uint32_t(ref->count);
    // The table holds one entry per reference keypoint followed by one per probe keypoint. With 30
    // and 40 keypoints that is 70 entries. Compaction and inlier collection never yield more, so
    // all four buffers share that size.
    const uint32_t n_all = nr + uint32_t(probe->count);
    kv_work_mem mem(alloc);
    auto* table = mem.take<kv_keypoint_pair>(n_all);
    auto* candidates = mem.take<kv_keypoint_pair>(n_all);
    auto* filtered = mem.take<kv_keypoint_pair>(n_all);
    auto* inliers = mem.take<kv_keypoint_pair>(n_all);
    // One check after the four takes covers a failure in any of them.
    if (mem.failed())
        return KV_ERR_NO_MEMORY;
    // Only the polarity-invariant search sets this. When it is set, the inverted probe descriptors
    // were chosen, and kv_alignment_inliers must know that to re-measure distances.
    int inverted = 0;
    const uint32_t bits = uint32_t(settings->descriptor_bits);
    kv_status st;
    if (which == engine::alt)
        st = kv_keypoint_nn_candidates(ref, probe, mask, table);
    else if (settings->invert_invariant)
        st = kv_keypoint_correspondences_table(ref, probe, &types, bits, table, &inverted, alloc);
    else
        st = kv_keypoint_candidates(ref, probe, &types, bits, table, alloc);
    if (st)
        return st;
    // Keeps only entries whose distance is below KV_PAIR_NONE, that is, keypoints that found a
    // partner. If none did, there is nothing to align.
    const uint32_t n_candidates = kv_keypoint_pairs_compact(table, n_all, candidates);
    if (n_candidates == 0)
        return KV_ERR_UNSUPPORTED;
    // The filtered subset only seeds the consensus search. Inlier collection below still uses the
    // full candidate list or the table.
    const uint32_t n_filtered = kv_pairs_below_mean(candidates, n_candidates, filtered);

    // Consensus from the caller's first hypothesis.
    const int32_t thr2 = kv_ransac_threshold(settings, ref->count, probe->count);
    // The search starts from the caller's hypothesis in *t and works on a copy, so *t changes only
    // on success.
    kv_rigid_q14 transform = *t;
    if ((st = kv_ransac_iterate(ref, probe, filtered, n_filtered, settings->iterations, thr2,
                                settings->weighted, settings->angle_spread, &transform, alloc)))
        return st;

    // Inliers.
    kv_alignment_stats stats{};
    uint32_t k = 0;
    int32_t weighted_sum = 0;
    // With alignment_inliers at 0, inliers are taken from the candidates under thr2. Otherwise the
    // chosen engine re-searches its inliers, optionally through probe_grid, and reports the count
    // as 16 bits.
    if (settings->alignment_inliers == 0) {
        k = kv_ransac_collect_inliers(ref, probe, candidates, n_candidates, &transform, thr2,
                                      settings->weighted, inliers, &weighted_sum, &stats);
    } else {
        uint16_t k16 = 0;
        st = which == engine::alt
                 ? kv_alignment_inliers_64(ref, probe, &transform, &stats, inliers, &k16, &weighted_sum,
                                           alloc, probe_grid)
                 : kv_alignment_inliers(ref, probe, table, &transform, &types, bits, inverted, &stats,
                                        inliers, &k16, &weighted_sum, alloc, probe_grid);
        if (st)
            return st;
        k = k16;
    }
    // Refitting needs more than five inliers. With five or fewer, the consensus transform is kept
    // as it stands.
    if (k > 5)
        kv_ransac_refit(ref, probe, inliers, k, &transform);

    // Overlap and score.
    if ((st = kv_alignment_overlap(ref, probe, &transform, thr2, &stats)))
        return st;
    // Both scores read the stats that the overlap stage just filled. The reduced score also
    // re-examines the inlier list under the final transform, while the plain one uses only the
    // inlier count and weighted_sum.
    scores[0] = settings->reduced_score
                    ? kv_ransac_score_reduced(inliers, k, ref, probe, &stats, &transform)
                    : kv_ransac_score(k, ref, probe, &stats, weighted_sum);
    *count = 1;
    *t = transform;
    return KV_OK;
}

// Parses both bodies with the same valley and keypoint-limit settings, then runs the stages with
// no probe grid.
kv_status run(engine which, const uint8_t* ref_body, uint32_t ref_size, const uint8_t* probe_body,
              uint32_t probe_size, const kv_ransac_settings* settings, uint16_t* scores, uint8_t* count,
              kv_rigid_q14* t, kv_alloc_fn alloc)
{
    if (count)
        *count = 0;
    if (!settings || !scores || !count || !t)
        return KV_ERR_BAD_ARGUMENT;
    scores[0] = 0;

    // Keypoint sets.
    kv_keypoint_set* s = nullptr;
    if (const kv_status st =
            kv_keypoints_parse(ref_body, ref_size, settings->ignore_valley, settings->keypoint_limit, &s))
        return st;
    // The reference set is taken into ref before the second parse, because s is reused as that
    // parse's output.
    const kv_keypoint_set_ptr ref(s);
    if (const kv_status st =
            kv_keypoints_parse(probe_body, probe_size, settings->ignore_valley, settings->keypoint_limit, &s))
        return st;
    const kv_keypoint_set_ptr probe(s);
    return run_sets(which, ref.get(), probe.get(), settings, scores, count, t, alloc, nullptr);
}

}  // namespace

// Entry for sets that are already parsed. A non-null probe_grid reaches the alignment inlier
// search.
kv_status kv_cardo_ransac_sets(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                               const kv_ransac_settings* settings, uint16_t* scores, uint8_t* count,
                               kv_rigid_q14* t, kv_alloc_fn alloc, const kv_keypoint_grid* probe_grid)
{
    return run_sets(engine::main, ref, probe, settings, scores, count, t, alloc, probe_grid);
}

kv_status kv_cardo_ransac_alt_sets(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                   const kv_ransac_settings* settings, uint16_t* scores, uint8_t* count,
                                   kv_rigid_q14* t, kv_alloc_fn alloc, const kv_keypoint_grid* probe_grid)
{
    return run_sets(engine::alt, ref, probe, settings, scores, count, t, alloc, probe_grid);
}

// Entry for encoded bodies. Both sets are parsed anew on each call.
kv_status kv_cardo_ransac(const uint8_t* ref_body, uint32_t ref_size, const uint8_t* probe_body, uint32_t probe_size,
                          const kv_ransac_settings* settings, uint16_t* scores, uint8_t* count, kv_rigid_q14* t,
                          kv_alloc_fn alloc)
{
    return run(engine::main, ref_body, ref_size, probe_body, probe_size, settings, scores, count, t, alloc);
}

kv_status kv_cardo_ransac_alt(const uint8_t* ref_body, uint32_t ref_size, const uint8_t* probe_body,
                              uint32_t probe_size, const kv_ransac_settings* settings, uint16_t* scores,
                              uint8_t* count, kv_rigid_q14* t, kv_alloc_fn alloc)
{
    return run(engine::alt, ref_body, ref_size, probe_body, probe_size, settings, scores, count, t, alloc);
}

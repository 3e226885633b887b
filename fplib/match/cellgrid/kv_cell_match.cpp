// The matcher: start pose from the given alignment, bounded local search,
// scores of the best pose and the alignment turned back from it.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/kv_fixed.h"
#include "core/kv_kept.h"
#include "match/cellgrid/kv_cell_match.h"

const kv_cell_match_params kv_cell_match_defaults = {4, 16, 32, 7, 96, 256, 1, 21, 21, 21, 64};
const kv_cell_match_params kv_cell_match_variant = {4, 16, 32, 0, 0, 256, 1, 21, 21, 21, 64};

namespace {

using cache_ptr = std::unique_ptr<kv_cell_render_cache, decltype(&kv_cell_render_cache_free)>;

struct pose {
    int32_t a;
    int32_t t1;
    int32_t t2;
    uint32_t score;
    uint32_t count;
};

// The header offsets of a grid (pixels) moved into the probe's frame by the
// byte angle: a reference raster starting at (column offset, row offset) of
// its image puts its first cell at that point turned by the alignment.
// The column offset lies along the first translation, the row offset along
// the second.
struct offset_turn {
    int32_t along_columns;
    int32_t along_rows;
};

offset_turn turn_offsets(uint8_t theta, const kv_cell_grid* grid)
{
    const int32_t c = kv_cos8(theta), s = kv_sin8(theta);
    const int32_t x = grid->column_offset, y = grid->row_offset;
    return {(c * x - s * y) >> 14, (s * x + c * y) >> 14};
}

// The rotation about the probe image's centre that the pose's rotation about
// the grid centre leaves over, in 1/128 pixel: ((c W - s H - 16384 W) / 128,
// (s W + c H - 16384 H) / 128) with Q14 c, s.
void centre_terms(int32_t angle16, int64_t w, int64_t h, int64_t* x, int64_t* y)
{
    const int64_t c = kv_cos16(angle16), s = kv_sin16(angle16);
    *x = (c * w - s * h - 16384 * w) / 128;
    *y = (s * w + c * h - 16384 * h) / 128;
}

class searcher {
public:
    searcher(const kv_cell_render* probe, kv_cell_render_cache* cache, const kv_cell_match_params* w,
             const pose& start)
        : probe_(probe), cache_(cache), w_(w), start_(start)
    {
    }

    pose evaluate(int32_t a, int32_t t1, int32_t t2)
    {
        const kv_cell_render* q = kv_cell_render_cache_get(cache_, a, t1, t2);
        pose p{a, t1, t2, 0, 0};
        p.score = kv_cell_pose_score(q, probe_, t1, t2, &p.count);
        return p;
    }

    // Evaluates the pose unless it is the start, out of bounds or seen
    // already; it becomes *best when it beats it.
    void consider(int32_t a, int32_t t1, int32_t t2, pose* best)
    {
        if (a == start_.a && t1 == start_.t1 && t2 == start_.t2)
            return;
        if (std::abs(a - start_.a) > w_->angle_range || std::abs(t1 - start_.t1) > w_->translation_bound ||
            std::abs(t2 - start_.t2) > w_->translation_bound)
            return;
        if (kv_cell_pose_seen(&ring_, a - start_.a, t1 - start_.t1, t2 - start_.t2))
            return;
        const pose p = evaluate(a, t1, t2);
        if (int32_t(p.count) >= w_->min_overlap && p.score > best->score)
            *best = p;
    }

    // Rounds around the best pose with the given translation steps, until a
    // round leaves the best score as it was.
    void climb(pose* best, const int32_t (&steps)[3])
    {
        for (int round = 0; round < 5; ++round) {
            const pose centre = *best;
            for (int32_t da = -1; da <= 1; ++da)
                for (int32_t s2 : steps)
                    for (int32_t s1 : steps)
                        consider(centre.a + da, centre.t1 + s1, centre.t2 + s2, best);
            if (best->score == centre.score)
                break;
        }
    }

private:
    const kv_cell_render* probe_;
    kv_cell_render_cache* cache_;
    const kv_cell_match_params* w_;
    pose start_;
    kv_cell_pose_ring ring_{};
};

}  // namespace

void kv_cell_probe_free(kv_cell_probe* probe)
{
    if (!probe)
        return;
    kv_cell_grid_free(probe->grid);
    kv_free(probe->render.entries);
    kv_free(probe);
}

kv_status kv_cell_probe_prepare(const uint8_t* body, uint32_t size, kv_cell_probe** out)
{
    kv_cell_grid* decoded = nullptr;
    const kv_status status = kv_minutiae_match_stage2(body, size, &decoded);
    if (status != KV_OK)
        return status;
    kv_cell_grid_ptr grid(decoded);
    auto* probe = static_cast<kv_cell_probe*>(kv_calloc(1, sizeof(kv_cell_probe)));
    if (!probe)
        return KV_ERR_NO_MEMORY;
    probe->grid = grid.release();
    *out = probe;
    return KV_OK;
}

namespace {

// The matcher after the checks of its entries, with scores cleared.
kv_status match_core(const kv_cell_grid* ref, kv_cell_probe* probe, uint16_t* scores, uint8_t* count,
                     kv_cell_alignment* alignment, const kv_cell_match_params* w)
{
    const kv_cell_grid* prb = probe->grid;
    if (ref->cell_size != prb->cell_size)
        return KV_ERR_UNSUPPORTED;
    // A cell size of 0 describes no pixels: nothing to align.
    const int32_t z = ref->cell_size ? ref->cell_size : 1;

    // Start pose. The alignment is taken to the grids' first cells, then to
    // a rotation about the probe grid's centre.
    const uint8_t theta = alignment->angle;
    const offset_turn rt = turn_offsets(theta, ref);
    const int32_t d1 = alignment->d1 + rt.along_columns - prb->column_offset;
    const int32_t d2 = alignment->d2 + rt.along_rows - prb->row_offset;
    const int64_t wpx = int64_t(prb->columns) * z - 1, hpx = int64_t(prb->rows) * z - 1;
    int64_t cx, cy;
    centre_terms(256 * theta, wpx, hpx, &cx, &cy);
    pose start{2 * theta, int32_t(((cx + 256 * int64_t(d1)) / 8) / z), int32_t(((cy + 256 * int64_t(d2)) / 8) / z),
               0, 0};

    // With both search ranges at most 0 no pose but the start is ever
    // evaluated: every other pose differs from it by at least 1 in some
    // coordinate, beyond that coordinate's bound. The best pose is then the
    // start whatever its quick score, which nothing else reads, so the
    // renderings and the quick score are left out.
    pose best = start;
    if (w->angle_range > 0 || w->translation_bound > 0) {
        // The probe at the identity (made once for a prepared probe), and
        // the cache of reference renderings.
        if (!probe->render.entries) {
            const uint32_t probe_stride = kv_cell_render_stride(prb->columns);
            auto* entries = static_cast<uint8_t*>(kv_calloc(std::size_t(probe_stride) * 2 * prb->rows + 1, 1));
            if (entries) {
                probe->render = {entries, prb->rows, prb->columns, probe_stride, 0, 0, 0, 0};
                kv_cell_grid_render(prb, 0, 0, 0, &probe->render);
            }
        }
        const uint32_t side =
            uint32_t(std::max(ref->rows, ref->columns) * int32_t(std::max<int16_t>(w->render_size, 0)) / 256);
        cache_ptr cache(kv_cell_render_cache_create(ref, side), &kv_cell_render_cache_free);
        if (!probe->render.entries || !cache)
            return KV_ERR_NO_MEMORY;

        searcher search(&probe->render, cache.get(), w, start);
        best = search.evaluate(start.a, start.t1, start.t2);
        start = best;
        for (int32_t da = -w->angle_range; da <= w->angle_range; ++da)
            search.consider(start.a + da, start.t1, start.t2, &best);
        search.climb(&best, {0, -32, 32});
        search.climb(&best, {-16, 0, 16});
    }

    kv_cell_pose_scores(ref, prb, best.a, best.t1, best.t2, w, scores);
    *count = KV_CELL_SCORE_COUNT;

    // Back to an alignment of the images.
    const uint8_t theta_out = uint8_t((128 * best.a) / 256);
    centre_terms(128 * best.a, wpx, hpx, &cx, &cy);
    const int32_t e1 = int32_t(((256 * int64_t(best.t1) - (cx * 32) / z) * z) / 8192);
    const int32_t e2 = int32_t(((256 * int64_t(best.t2) - (cy * 32) / z) * z) / 8192);
    const offset_turn rb = turn_offsets(theta_out, ref);
    alignment->angle = theta_out;
    alignment->d1 = e1 - rb.along_columns + prb->column_offset;
    alignment->d2 = e2 - rb.along_rows + prb->row_offset;
    return KV_OK;
}

}  // namespace

kv_status kv_minutiae_match_prepared(const kv_cell_grid* ref, kv_cell_probe* probe, uint16_t* scores,
                                     uint8_t* count, kv_cell_alignment* alignment,
                                     const kv_cell_match_params* params)
{
    if (!scores || !count || !alignment || *count != KV_CELL_SCORE_COUNT || !ref || !probe || !probe->grid)
        return KV_ERR_UNSUPPORTED;
    std::fill(scores, scores + KV_CELL_SCORE_COUNT, uint16_t{0});
    *count = 0;
    return match_core(ref, probe, scores, count, alignment, params ? params : &kv_cell_match_defaults);
}

kv_status kv_minutiae_match_body(const uint8_t* reference, uint32_t reference_size, const uint8_t* probe,
                                 uint32_t probe_size, uint16_t* scores, uint8_t* count,
                                 kv_cell_alignment* alignment, const kv_cell_match_params* params)
{
    if (!scores || !count || !alignment || *count != KV_CELL_SCORE_COUNT)
        return KV_ERR_UNSUPPORTED;
    std::fill(scores, scores + KV_CELL_SCORE_COUNT, uint16_t{0});
    *count = 0;

    kv_cell_grid* decoded = nullptr;
    kv_status status = kv_minutiae_match_stage2(reference, reference_size, &decoded);
    if (status != KV_OK)
        return status;
    kv_cell_grid_ptr ref(decoded);
    // The probe grid alone: its rendering is made only once the grids are
    // known to fit, as the prepared probe's is.
    decoded = nullptr;
    status = kv_minutiae_match_stage2(probe, probe_size, &decoded);
    if (status != KV_OK)
        return status;
    kv_cell_probe prb{decoded, {}};
    status = match_core(ref.get(), &prb, scores, count, alignment, params ? params : &kv_cell_match_defaults);
    kv_cell_grid_free(prb.grid);
    kv_free(prb.render.entries);
    return status;
}

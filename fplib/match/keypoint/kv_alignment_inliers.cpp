// Geometric inliers under a transform: each reference keypoint is moved onto
// the probe frame and paired with the nearest probe keypoint within 4 pixels
// (and each probe keypoint with the nearest moved reference keypoint), found
// through a grid of 5-pixel cells whose lists hold every probe keypoint in
// the 3 x 3 cells around its own. The geometric pairs are then judged by
// their descriptor distance.
#include <cstdlib>
#include <memory>

#include "core/kv_kept.h"
#include "match/keypoint/kv_keypoint_match.h"

namespace {

constexpr uint32_t kCell = 5;
constexpr uint32_t kMaxSquaredDistance = 24;
constexpr uint16_t kNoIndex = 1000;  // index of the side not yet paired

// Cell lists of the probe keypoints, in index order: cell (column, row) at
// column * rows + row, its keypoints items[start[cell] .. start[cell + 1]).
struct probe_grid {
    uint32_t columns = 0;
    uint32_t rows = 0;
    uint32_t* start = nullptr;
    uint16_t* items = nullptr;
    uint32_t* xy = nullptr;  // with packed: the item's x | y << 16, beside it
};

void grid_shape(const kv_keypoint_set* probe, probe_grid& g)
{
    g.columns = probe->width / kCell + 3;
    g.rows = probe->height / kCell + 3;
}

// Fills the cell lists of g (its shape and arrays set: start with room for
// every cell and one more, items and, when packed, xy for 9 per keypoint).
void fill_grid(const kv_keypoint_set* probe, probe_grid& g, bool packed)
{
    const uint32_t cells = g.columns * g.rows;
    for (uint32_t c = 0; c <= cells; ++c)
        g.start[c] = 0;
    // A keypoint outside the frame may reach cells beyond the grid; no
    // lookup reaches them, so they are not kept.
    // The packed grid's keypoints whose 3 x 3 cells all lie inside (every
    // keypoint in the frame) skip the per-cell tests; same cells, same order.
    auto each_cell = [&](const kv_keypoint& p, auto&& fn) {
        const uint32_t cx = p.x / kCell;
        const uint32_t cy = p.y / kCell;
        if (packed && cx + 2 < g.columns && cy + 2 < g.rows) {
            const uint32_t base = cx * g.rows + cy;
            for (uint32_t u = 0; u < 3; ++u) {
                fn(base + u * g.rows);
                fn(base + u * g.rows + 1);
                fn(base + u * g.rows + 2);
            }
            return;
        }
        for (uint32_t u = 0; u < 3; ++u)
            for (uint32_t v = 0; v < 3; ++v)
                if (cx + u < g.columns && cy + v < g.rows)
                    fn((cx + u) * g.rows + cy + v);
    };
    for (int32_t j = 0; j < probe->count; ++j)
        each_cell(probe->records[j], [&](uint32_t c) { ++g.start[c + 1]; });
    for (uint32_t c = 0; c < cells; ++c)
        g.start[c + 1] += g.start[c];
    // Fill from the cell starts, then shift the starts back.
    for (int32_t j = 0; j < probe->count; ++j) {
        const kv_keypoint& p = probe->records[j];
        const uint32_t xy = uint32_t(p.x) | uint32_t(p.y) << 16;
        each_cell(p, [&](uint32_t c) {
            if (g.xy)
                g.xy[g.start[c]] = xy;
            g.items[g.start[c]++] = uint16_t(j);
        });
    }
    for (uint32_t c = cells; c > 0; --c)
        g.start[c] = g.start[c - 1];
    g.start[0] = 0;
}

bool build_grid(const kv_keypoint_set* probe, kv_work_mem& mem, probe_grid& g, bool packed)
{
    grid_shape(probe, g);
    g.start = mem.take<uint32_t>(size_t(g.columns) * g.rows + 1);
    g.items = mem.take<uint16_t>(size_t(probe->count) * 9);
    if (packed)
        g.xy = mem.take<uint32_t>(size_t(probe->count) * 9);
    if (!g.start || !g.items || (packed && !g.xy))
        return false;
    fill_grid(probe, g, packed);
    return true;
}

// The nearest pairs in both directions: G[i] for reference keypoint i,
// G[ref count + j] for probe keypoint j, distances squared in pixels.
// The cell lists carry the probe positions beside the indices, so the scan
// reads one list instead of the records; reference keypoint i's minimum is
// kept in registers (no probe entry shares its place in G) and written
// once, the same strict first minimum. geometric_pairs_plain is the
// record-reading form, kept for the tests.
// kept: the probe's packed grid built once beforehand (same cells, same
// order as build_grid gives), or null to build it here.
bool geometric_pairs(const kv_keypoint_set* ref, const kv_keypoint_set* probe, const kv_rigid_q14* t,
                     kv_work_mem& mem, kv_keypoint_pair* g_table, const probe_grid* kept)
{
    const uint32_t nr = uint32_t(ref->count);
    for (uint32_t i = 0; i < nr; ++i)
        g_table[i] = {KV_PAIR_NONE, uint16_t(i), kNoIndex};
    for (int32_t j = 0; j < probe->count; ++j)
        g_table[nr + uint32_t(j)] = {KV_PAIR_NONE, kNoIndex, uint16_t(j)};
    probe_grid g;
    if (kept)
        g = *kept;
    else if (!build_grid(probe, mem, g, true))
        return false;
    kv_keypoint_pair* probe_part = g_table + nr;
    const int32_t w = probe->width;
    const int32_t h = probe->height;
    for (uint32_t i = 0; i < nr; ++i) {
        const kv_keypoint& r = ref->records[i];
        int32_t x;
        int32_t y;
        kv_point_transform_q14(t, r.x, r.y, &x, &y);
        if (!(x > -6 && x <= w + 5 && y > -6 && y <= h + 5))
            continue;
        const uint32_t cx = x < 0 ? 0 : uint32_t(x) / kCell + 1;
        const uint32_t cy = y < 0 ? 0 : uint32_t(y) / kCell + 1;
        const uint32_t cell = cx * g.rows + cy;
        uint32_t best = g_table[i].distance;
        uint32_t best_j = kNoIndex;
        const uint32_t end = g.start[cell + 1];
        for (uint32_t e = g.start[cell]; e < end; ++e) {
            const uint32_t j = g.items[e];
            const uint32_t xy = g.xy[e];
            const int64_t ex = int64_t{x} - int64_t(xy & 0xFFFF);
            const int64_t ey = int64_t{y} - int64_t(xy >> 16);
            const int64_t d2 = ex * ex + ey * ey;
            if (d2 < int64_t{best}) {
                best = uint32_t(d2);
                best_j = j;
            }
            if (d2 < probe_part[j].distance)
                probe_part[j] = {uint32_t(d2), uint16_t(i), uint16_t(j)};
        }
        if (best_j != kNoIndex)
            g_table[i] = {best, uint16_t(i), uint16_t(best_j)};
    }
    return true;
}

bool geometric_pairs_plain(const kv_keypoint_set* ref, const kv_keypoint_set* probe, const kv_rigid_q14* t,
                           kv_work_mem& mem, kv_keypoint_pair* g_table)
{
    const uint32_t nr = uint32_t(ref->count);
    for (uint32_t i = 0; i < nr; ++i)
        g_table[i] = {KV_PAIR_NONE, uint16_t(i), kNoIndex};
    for (int32_t j = 0; j < probe->count; ++j)
        g_table[nr + uint32_t(j)] = {KV_PAIR_NONE, kNoIndex, uint16_t(j)};
    probe_grid g;
    if (!build_grid(probe, mem, g, false))
        return false;
    const int32_t w = probe->width;
    const int32_t h = probe->height;
    for (uint32_t i = 0; i < nr; ++i) {
        const kv_keypoint& r = ref->records[i];
        int32_t x;
        int32_t y;
        kv_point_transform_q14(t, r.x, r.y, &x, &y);
        if (!(x > -6 && x <= w + 5 && y > -6 && y <= h + 5))
            continue;
        const uint32_t cx = x < 0 ? 0 : uint32_t(x) / kCell + 1;
        const uint32_t cy = y < 0 ? 0 : uint32_t(y) / kCell + 1;
        const uint32_t cell = cx * g.rows + cy;
        for (uint32_t e = g.start[cell]; e < g.start[cell + 1]; ++e) {
            const uint16_t j = g.items[e];
            const kv_keypoint& p = probe->records[j];
            const int64_t ex = int64_t{x} - p.x;
            const int64_t ey = int64_t{y} - p.y;
            const int64_t d2 = ex * ex + ey * ey;
            if (d2 < g_table[i].distance)
                g_table[i] = {uint32_t(d2), uint16_t(i), j};
            if (d2 < g_table[nr + j].distance)
                g_table[nr + j] = {uint32_t(d2), uint16_t(i), j};
        }
    }
    return true;
}

// The walk shared by both variants: every geometric pair within the
// distance limit (flagged keypoints skipped near the identity) goes to
// judge(entry index, i, j, d2, &accepted, &weight); accepted ones are
// appended.
template <typename Judge>
kv_status collect(const kv_keypoint_set* ref, const kv_keypoint_set* probe, const kv_rigid_q14* t,
                  kv_alloc_fn alloc, kv_alignment_stats* stats, kv_keypoint_pair* inliers, uint16_t* count,
                  int32_t* weighted, const probe_grid* kept, Judge&& judge)
{
    const uint32_t nr = uint32_t(ref->count);
    const uint32_t n = nr + uint32_t(probe->count);
    kv_work_mem mem(alloc);
    auto* g_table = mem.take<kv_keypoint_pair>(n);
    if (!g_table || !geometric_pairs(ref, probe, t, mem, g_table, kept))
        return KV_ERR_NO_MEMORY;
    const bool near = kv_transform_near_identity(t) != 0;
    uint32_t k = 0;
    uint64_t sum_d2 = 0;
    int64_t sum_w = 0;
    for (uint32_t e = 0; e < n; ++e) {
        const kv_keypoint_pair& gp = g_table[e];
        if (gp.distance > kMaxSquaredDistance)
            continue;
        const uint32_t i = gp.first;
        const uint32_t j = gp.second;
        if (near && (ref->records[i].flag || probe->records[j].flag))
            continue;
        uint32_t hd = 0;
        int64_t w = 0;
        bool accepted = false;
        if (const kv_status st = judge(e < nr, i, j, int32_t(gp.distance), &hd, &accepted, &w))
            return st;
        if (!accepted)
            continue;
        inliers[k++] = {hd, uint16_t(i), uint16_t(j)};
        sum_d2 += gp.distance;
        sum_w += w;
    }
    *count = uint16_t(k);
    *weighted = int32_t(sum_w);
    stats->inliers = uint16_t(k);
    // Mutual pairs count twice, so k can pass the reference count.
    stats->outliers = uint16_t(k < nr ? nr - k : 0);
    stats->mean_residual = k == 0 ? 65535 : uint16_t(sum_d2 / k);
    return KV_OK;
}

bool usable(const kv_keypoint_set* s)
{
    return s && s->count >= 0 && (s->count == 0 || s->records);
}

}  // namespace

// A probe set's packed cell lists, with the set they were built from.
struct kv_keypoint_grid {
    const kv_keypoint_set* set;
    probe_grid grid;
};

namespace {

// The kept grid when it was built from this very set, else null (built
// per call then).
const probe_grid* kept_grid(const kv_keypoint_grid* grid, const kv_keypoint_set* probe)
{
    return grid && grid->set == probe ? &grid->grid : nullptr;
}

kv_status clear_outputs(kv_alignment_stats* stats, kv_keypoint_pair* inliers, uint16_t* count, int32_t* weighted)
{
    if (!stats || !inliers || !count || !weighted)
        return KV_ERR_BAD_ARGUMENT;
    *count = 0;
    *weighted = 0;
    const uint16_t keep_overlap[3] = {stats->ref_overlap, stats->probe_overlap, stats->overlap_percent};
    *stats = {0, 0, 65535, keep_overlap[0], keep_overlap[1], keep_overlap[2]};
    return KV_OK;
}

}  // namespace

kv_keypoint_grid* kv_keypoint_grid_create(const kv_keypoint_set* probe)
{
    if (!usable(probe))
        return nullptr;
    probe_grid g;
    grid_shape(probe, g);
    const size_t starts = size_t(g.columns) * g.rows + 1;
    const size_t entries = size_t(probe->count) * 9;
    // One block: the header, the starts and the packed positions (4-byte
    // aligned after the pointer-aligned header), then the indices.
    const size_t bytes = sizeof(kv_keypoint_grid) + (starts + entries) * sizeof(uint32_t) +
                         entries * sizeof(uint16_t);
    auto* block = static_cast<unsigned char*>(kv_malloc(bytes));
    if (!block)
        return nullptr;
    auto* kept = reinterpret_cast<kv_keypoint_grid*>(block);
    g.start = reinterpret_cast<uint32_t*>(block + sizeof(kv_keypoint_grid));
    g.xy = g.start + starts;
    g.items = reinterpret_cast<uint16_t*>(g.xy + entries);
    fill_grid(probe, g, true);
    kept->set = probe;
    kept->grid = g;
    return kept;
}

void kv_keypoint_grid_free(kv_keypoint_grid* grid)
{
    kv_free(grid);
}

kv_status kv_alignment_geometric_pairs(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                       const kv_rigid_q14* t, kv_keypoint_pair* g_table, int plain, kv_alloc_fn alloc,
                                       const kv_keypoint_grid* probe_grid)
{
    if (!usable(ref) || !usable(probe) || !t || !g_table)
        return KV_ERR_BAD_ARGUMENT;
    kv_work_mem mem(alloc);
    const bool ok = plain ? geometric_pairs_plain(ref, probe, t, mem, g_table)
                          : geometric_pairs(ref, probe, t, mem, g_table, kept_grid(probe_grid, probe));
    return ok ? KV_OK : KV_ERR_NO_MEMORY;
}

kv_status kv_alignment_inliers(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                               const kv_keypoint_pair* candidate_table, const kv_rigid_q14* t,
                               const kv_descriptor_list* types, uint32_t bits, int inverted,
                               kv_alignment_stats* stats, kv_keypoint_pair* inliers, uint16_t* count,
                               int32_t* weighted, kv_alloc_fn alloc, const kv_keypoint_grid* probe_grid)
{
    if (const kv_status st = clear_outputs(stats, inliers, count, weighted))
        return st;
    if (!usable(ref) || !usable(probe) || !t || !types)
        return KV_ERR_BAD_ARGUMENT;
    const int32_t nt = types->count;
    if (nt <= 0 || nt > 10)
        return KV_ERR_UNSUPPORTED;
    if (bits == 0)
        bits = 128;
    kv_descriptor_set_ptr ref_sets[10];
    kv_descriptor_set_ptr probe_sets[10];
    bool masked[10] = {};
    for (int32_t k = 0; k < nt; ++k) {
        const kv_descriptor_type* type = types->types[k];
        if (!type->build_set || !type->distance || !type->flag)
            return KV_ERR_UNSUPPORTED;
        masked[k] = type->flag() == 1;
        kv_descriptor_set* s = nullptr;
        if (type->build_set(ref, 0, &s) != KV_OK)
            return KV_ERR_NO_MEMORY;
        ref_sets[k].reset(s);
        if (type->build_set(probe, inverted ? 1 : 0, &s) != KV_OK)
            return KV_ERR_NO_MEMORY;
        probe_sets[k].reset(s);
    }
    const uint32_t nr = uint32_t(ref->count);
    const int64_t n = nt;
    auto judge = [&](bool ref_part, uint32_t i, uint32_t j, int32_t d2, uint32_t* hd_out, bool* accepted,
                     int64_t* w) -> kv_status {
        uint32_t hd = 0;
        for (int32_t k = 0; k < nt; ++k) {
            uint8_t d[2];
            if (const kv_status st =
                    types->types[k]->distance(i, j, 1, ref_sets[k].get(), probe_sets[k].get(), bits, d))
                return st;
            hd += masked[k] && !ref_part ? d[1] : d[0];
        }
        *hd_out = hd;
        int64_t prior = 0;
        if (!candidate_table) {
            *accepted = ref->records[i].cls == probe->records[j].cls;
        } else {
            prior = ref_part ? candidate_table[i].distance : candidate_table[nr + j].distance;
            *accepted = !(prior >= 60 * n || int64_t{hd} > prior + 3 * n);
        }
        *w = (5 * (3 * n - (int64_t{hd} - prior))) / n + 25 - d2;
        return KV_OK;
    };
    return collect(ref, probe, t, alloc, stats, inliers, count, weighted, kept_grid(probe_grid, probe), judge);
}

kv_status kv_alignment_inliers_64(const kv_keypoint_set* ref, const kv_keypoint_set* probe, const kv_rigid_q14* t,
                                  kv_alignment_stats* stats, kv_keypoint_pair* inliers, uint16_t* count,
                                  int32_t* weighted, kv_alloc_fn alloc, const kv_keypoint_grid* probe_grid)
{
    if (const kv_status st = clear_outputs(stats, inliers, count, weighted))
        return st;
    if (!usable(ref) || !usable(probe) || !t)
        return KV_ERR_BAD_ARGUMENT;
    auto judge = [&](bool, uint32_t i, uint32_t j, int32_t d2, uint32_t* hd_out, bool* accepted,
                     int64_t* w) -> kv_status {
        // The 64-bit descriptor distance of the pair, by the nearest-neighbour
        // operation of the type on this one pair.
        kv_nn_entry best_a[1] = {{KV_PAIR_NONE, 0, 0}};
        kv_nn_entry best_b[1] = {{KV_PAIR_NONE, 0, 0}};
        kv_descriptor_type_16.nn_search(0, 0, 1, &ref->records[i], &probe->records[j], best_a, best_b);
        const uint32_t d = best_a[0].distance;
        *hd_out = d;
        *accepted = d + 3 <= 62;
        *w = 5 * (int64_t{d} + 3) + 25 - d2;
        return KV_OK;
    };
    return collect(ref, probe, t, alloc, stats, inliers, count, weighted, kept_grid(probe_grid, probe), judge);
}

// Geometric inliers under a transform: each reference keypoint is moved onto
// the probe frame and paired with the nearest probe keypoint within 4 pixels
// (and each probe keypoint with the nearest moved reference keypoint), found
// through a grid of 5-pixel cells whose lists hold every probe keypoint in
// the 3 x 3 cells around its own. The geometric pairs are then judged by
// their descriptor distance.
//
// The grid spans the declared frame and a margin, which a stored set may
// declare up to 65535 pixels each way; only a box around the cells its
// keypoints occupy, or those cells alone, is stored, so its memory and time
// follow the keypoints, not the frame.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/kv_kept.h"
#include "match/keypoint/kv_keypoint_match.h"

namespace {

constexpr uint32_t kCell = 5;
constexpr uint32_t kMaxSquaredDistance = 24;
constexpr uint16_t kNoIndex = 1000;  // index of the side not yet paired

// The occupied cells are stored densely over a box around them while the
// box holds at most this many cells, or 16 per entry of room (9 a keypoint)
// when that is more (a frame of ordinary size always fits); beyond that, as
// sorted keys.
constexpr uint64_t kDenseCells = uint64_t{1} << 16;
constexpr uint64_t kDenseCellsPerEntry = 16;

// The grid's shape for a probe frame: columns width / 5 + 3, rows
// height / 5 + 3. Keypoint (x, y) lies in the cells (x / 5 + u, y / 5 + v),
// u, v in 0..2, those of them that exist; a moved reference keypoint is
// looked up in one cell, always one that exists.
struct grid_frame {
    uint32_t columns = 0;
    uint32_t rows = 0;
};

grid_frame frame_of(const kv_keypoint_set* probe)
{
    return {probe->width / kCell + 3, probe->height / kCell + 3};
}

// The probe keypoints' cell lists, each in index order, with the packed
// position x | y << 16 of every entry beside its index. Only cells near the
// keypoints are stored, as slots:
//  - dense: a box holding every occupied cell, columns x0 .. x0 +
//    box_columns - 1 and rows y0 .. y0 + box_rows - 1, cell (c, r) in slot
//    (c - x0) * box_rows + r - y0;
//  - keyed: the occupied cells alone, slot k holding the cell whose key
//    c * rows + r is keys[k], ascending.
// Slot k's list is items[start[k] .. start[k + 1]) and xy beside it; slot
// `slots` is an empty list, the one a lookup of an unoccupied cell reads.
struct probe_grid {
    grid_frame frame;
    uint32_t x0 = 0;
    uint32_t y0 = 0;
    uint32_t box_columns = 0;
    uint32_t box_rows = 0;
    bool keyed = false;
    uint32_t slots = 0;    // dense: box cells; keyed: occupied cells (room for entries until filled)
    uint32_t entries = 0;  // room for list entries: 9 a keypoint
    uint32_t* keys = nullptr;
    uint32_t* start = nullptr;
    uint16_t* items = nullptr;
    uint32_t* xy = nullptr;
};

// Calls fn(c, r) for the cells of p that exist, column by column, each top
// down: the order in which a keypoint enters its cells' lists.
template <typename Fn>
void each_cell(const grid_frame& f, const kv_keypoint& p, Fn&& fn)
{
    const uint32_t cx = p.x / kCell;
    const uint32_t cy = p.y / kCell;
    for (uint32_t u = 0; u < 3; ++u)
        for (uint32_t v = 0; v < 3; ++v)
            if (cx + u < f.columns && cy + v < f.rows)
                fn(cx + u, cy + v);
}

// Shape of the probe's grid: a box of cells holding every occupied cell,
// the whole grid when it is small enough to be dense (every frame of
// ordinary size: no pass over the keypoints), else from the keypoints'
// least and greatest coordinates, limited to the cells that exist (a
// keypoint beyond the frame may widen the box, never past the grid, and its
// cells past the grid are not kept: no lookup reaches them); the layout,
// which sizes the slots; room for 9 entries a keypoint.
void plan_grid(const kv_keypoint_set* probe, probe_grid& g)
{
    g = probe_grid{};
    g.frame = frame_of(probe);
    const grid_frame& f = g.frame;
    const uint32_t n = uint32_t(probe->count);
    g.entries = 9 * n;
    if (n == 0)
        return;  // no slots: every lookup reads the empty one
    if (uint64_t{f.columns} * f.rows <= kDenseCells) {
        g.box_columns = f.columns;
        g.box_rows = f.rows;
        g.slots = f.columns * f.rows;
        return;
    }
    uint32_t x0 = UINT32_MAX, x1 = 0, y0 = UINT32_MAX, y1 = 0;
    for (uint32_t j = 0; j < n; ++j) {
        const kv_keypoint& p = probe->records[j];
        x0 = std::min<uint32_t>(x0, p.x);
        x1 = std::max<uint32_t>(x1, p.x);
        y0 = std::min<uint32_t>(y0, p.y);
        y1 = std::max<uint32_t>(y1, p.y);
    }
    const uint32_t c0 = std::min(x0 / kCell, f.columns - 1);
    const uint32_t c1 = std::min(x1 / kCell + 2, f.columns - 1);
    const uint32_t r0 = std::min(y0 / kCell, f.rows - 1);
    const uint32_t r1 = std::min(y1 / kCell + 2, f.rows - 1);
    const uint64_t box = uint64_t{c1 - c0 + 1} * (r1 - r0 + 1);
    if (box <= std::max(kDenseCells, kDenseCellsPerEntry * g.entries)) {
        g.x0 = c0;
        g.y0 = r0;
        g.box_columns = c1 - c0 + 1;
        g.box_rows = r1 - r0 + 1;
        g.slots = uint32_t(box);
    } else {
        g.keyed = true;
        g.slots = g.entries;  // room for as many cells as entries
    }
}

uint32_t packed_xy(const kv_keypoint& p)
{
    return uint32_t(p.x) | uint32_t(p.y) << 16;
}

// Fills the dense lists (start with room for slots + 2, items and xy for
// the entries): counts per slot, their running sums as the starts, each
// keypoint added at its slots' starts, the starts shifted back.
void fill_dense(const kv_keypoint_set* probe, probe_grid& g)
{
    const grid_frame& f = g.frame;
    for (uint32_t s = 0; s <= g.slots + 1; ++s)
        g.start[s] = 0;
    // A keypoint whose 3 x 3 cells all exist (every keypoint in the frame)
    // skips the per-cell tests; same slots, same order.
    auto each_slot = [&](const kv_keypoint& p, auto&& fn) {
        const uint32_t cx = p.x / kCell;
        const uint32_t cy = p.y / kCell;
        if (cx + 2 < f.columns && cy + 2 < f.rows) {
            const uint32_t base = (cx - g.x0) * g.box_rows + (cy - g.y0);
            for (uint32_t u = 0; u < 3; ++u) {
                fn(base + u * g.box_rows);
                fn(base + u * g.box_rows + 1);
                fn(base + u * g.box_rows + 2);
            }
            return;
        }
        each_cell(f, p, [&](uint32_t c, uint32_t r) { fn((c - g.x0) * g.box_rows + (r - g.y0)); });
    };
    for (int32_t j = 0; j < probe->count; ++j)
        each_slot(probe->records[j], [&](uint32_t s) { ++g.start[s + 1]; });
    for (uint32_t s = 0; s < g.slots; ++s)
        g.start[s + 1] += g.start[s];
    for (int32_t j = 0; j < probe->count; ++j) {
        const kv_keypoint& p = probe->records[j];
        const uint32_t xy = packed_xy(p);
        each_slot(p, [&](uint32_t s) {
            g.xy[g.start[s]] = xy;
            g.items[g.start[s]++] = uint16_t(j);
        });
    }
    for (uint32_t s = g.slots; s > 0; --s)
        g.start[s] = g.start[s - 1];
    g.start[0] = 0;
    g.start[g.slots + 1] = g.start[g.slots];
}

// Fills the keyed lists (keys with room for the entries, start for two
// more, items and xy for the entries; order: entries words of scratch):
// every entry as its cell's key above its index, sorted, so each cell's
// entries follow each other in index order.
void fill_keyed(const kv_keypoint_set* probe, probe_grid& g, uint64_t* order)
{
    uint32_t n = 0;
    for (int32_t j = 0; j < probe->count; ++j)
        each_cell(g.frame, probe->records[j], [&](uint32_t c, uint32_t r) {
            order[n++] = uint64_t{c * g.frame.rows + r} << 16 | uint32_t(j);
        });
    std::sort(order, order + n);
    uint32_t m = 0;
    for (uint32_t e = 0; e < n; ++e) {
        const uint32_t key = uint32_t(order[e] >> 16);
        const uint16_t j = uint16_t(order[e] & 0xFFFF);
        if (m == 0 || g.keys[m - 1] != key) {
            g.keys[m] = key;
            g.start[m++] = e;
        }
        g.items[e] = j;
        g.xy[e] = packed_xy(probe->records[j]);
    }
    g.start[m] = n;
    g.start[m + 1] = n;
    g.slots = m;
}

// The slot of cell (c, r), a cell that exists, in the dense layout: the
// empty slot when the cell lies outside the box.
inline uint32_t dense_slot(const probe_grid& g, uint32_t c, uint32_t r)
{
    const uint32_t u = c - g.x0;
    const uint32_t v = r - g.y0;
    return u < g.box_columns && v < g.box_rows ? u * g.box_rows + v : g.slots;
}

// The same in the keyed layout: the empty slot when no key is the cell's.
inline uint32_t keyed_slot(const probe_grid& g, uint32_t c, uint32_t r)
{
    const uint32_t key = c * g.frame.rows + r;
    const uint32_t* keys = g.keys;
    const uint32_t* end = keys + g.slots;
    const uint32_t* at = std::lower_bound(keys, end, key);
    return at != end && *at == key ? uint32_t(at - keys) : g.slots;
}

// Word counts of a planned grid's arrays.
struct grid_words {
    size_t starts;
    size_t entries;
    size_t keys;   // keyed only
    size_t order;  // 64-bit scratch, keyed only
};

grid_words words_of(const probe_grid& g)
{
    const bool k = g.keyed;
    return {size_t(g.slots) + 2, g.entries, k ? g.entries : 0, k ? g.entries : 0};
}

void fill_grid(const kv_keypoint_set* probe, probe_grid& g, uint64_t* order)
{
    if (g.keyed)
        fill_keyed(probe, g, order);
    else
        fill_dense(probe, g);
}

bool build_grid(const kv_keypoint_set* probe, kv_work_mem& mem, probe_grid& g)
{
    plan_grid(probe, g);
    const grid_words w = words_of(g);
    g.start = mem.take<uint32_t>(w.starts);
    g.items = mem.take<uint16_t>(w.entries);
    g.xy = mem.take<uint32_t>(w.entries);
    uint64_t* order = nullptr;
    if (w.keys) {
        g.keys = mem.take<uint32_t>(w.keys);
        order = mem.take<uint64_t>(w.order);
    }
    if (mem.failed())
        return false;
    fill_grid(probe, g, order);
    return true;
}

// The first form of the grid, over every cell of the frame and its margin:
// cell (column, row) at column * rows + row, its keypoints
// items[start[cell] .. start[cell + 1]). Its memory follows the declared
// frame; kept as the reference of the tests.
struct plain_grid {
    grid_frame frame;
    uint32_t* start = nullptr;
    uint16_t* items = nullptr;
};

bool build_grid_plain(const kv_keypoint_set* probe, kv_work_mem& mem, plain_grid& g)
{
    g.frame = frame_of(probe);
    const uint32_t rows = g.frame.rows;
    const uint32_t cells = g.frame.columns * rows;
    g.start = mem.take<uint32_t>(size_t(cells) + 1);
    g.items = mem.take<uint16_t>(size_t(probe->count) * 9);
    if (!g.start || !g.items)
        return false;
    for (uint32_t c = 0; c <= cells; ++c)
        g.start[c] = 0;
    for (int32_t j = 0; j < probe->count; ++j)
        each_cell(g.frame, probe->records[j], [&](uint32_t c, uint32_t r) { ++g.start[c * rows + r + 1]; });
    for (uint32_t c = 0; c < cells; ++c)
        g.start[c + 1] += g.start[c];
    for (int32_t j = 0; j < probe->count; ++j)
        each_cell(g.frame, probe->records[j],
                  [&](uint32_t c, uint32_t r) { g.items[g.start[c * rows + r]++] = uint16_t(j); });
    for (uint32_t c = cells; c > 0; --c)
        g.start[c] = g.start[c - 1];
    g.start[0] = 0;
    return true;
}

// The nearest pairs in both directions: G[i] for reference keypoint i,
// G[ref count + j] for probe keypoint j, distances squared in pixels.
// The cell lists carry the probe positions beside the indices, so the scan
// reads one list instead of the records; reference keypoint i's minimum is
// kept in registers (no probe entry shares its place in G) and written
// once, the same strict first minimum. geometric_pairs_plain is the
// record-reading form over the first grid, kept for the tests.
// kept: the probe's grid built once beforehand (as build_grid gives it),
// or null to build it here.
// The scan of geometric_pairs for one layout: slot_of(c, r) gives the slot
// of a cell.
template <typename SlotOf>
void nearest_pairs(const kv_keypoint_set* ref, const kv_keypoint_set* probe, const kv_rigid_q14* t,
                   const probe_grid& g, kv_keypoint_pair* g_table, SlotOf slot_of)
{
    const uint32_t nr = uint32_t(ref->count);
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
        const uint32_t slot = slot_of(cx, cy);
        uint32_t best = g_table[i].distance;
        uint32_t best_j = kNoIndex;
        const uint32_t end = g.start[slot + 1];
        for (uint32_t e = g.start[slot]; e < end; ++e) {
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
}

// Every entry of G unpaired: reference keypoint i at i, probe keypoint j at
// ref count + j. The reference count.
uint32_t clear_pairs(const kv_keypoint_set* ref, const kv_keypoint_set* probe, kv_keypoint_pair* g_table)
{
    const uint32_t nr = uint32_t(ref->count);
    for (uint32_t i = 0; i < nr; ++i)
        g_table[i] = {KV_PAIR_NONE, uint16_t(i), kNoIndex};
    for (int32_t j = 0; j < probe->count; ++j)
        g_table[nr + uint32_t(j)] = {KV_PAIR_NONE, kNoIndex, uint16_t(j)};
    return nr;
}

bool geometric_pairs(const kv_keypoint_set* ref, const kv_keypoint_set* probe, const kv_rigid_q14* t,
                     kv_work_mem& mem, kv_keypoint_pair* g_table, const probe_grid* kept)
{
    clear_pairs(ref, probe, g_table);
    probe_grid g;
    if (kept)
        g = *kept;
    else if (!build_grid(probe, mem, g))
        return false;
    if (g.keyed)
        nearest_pairs(ref, probe, t, g, g_table, [&g](uint32_t c, uint32_t r) { return keyed_slot(g, c, r); });
    else
        nearest_pairs(ref, probe, t, g, g_table, [&g](uint32_t c, uint32_t r) { return dense_slot(g, c, r); });
    return true;
}

bool geometric_pairs_plain(const kv_keypoint_set* ref, const kv_keypoint_set* probe, const kv_rigid_q14* t,
                           kv_work_mem& mem, kv_keypoint_pair* g_table)
{
    const uint32_t nr = clear_pairs(ref, probe, g_table);
    plain_grid g;
    if (!build_grid_plain(probe, mem, g))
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
        const uint32_t cell = cx * g.frame.rows + cy;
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

kv_keypoint_grid* kv_keypoint_grid_create(const kv_keypoint_set* probe, kv_alloc_fn alloc)
{
    if (!usable(probe))
        return nullptr;
    probe_grid g;
    plan_grid(probe, g);
    const grid_words w = words_of(g);
    // One block: the header, the starts, the packed positions and the keys
    // (4-byte aligned after the pointer-aligned header), then the indices.
    const size_t bytes = sizeof(kv_keypoint_grid) + (w.starts + w.entries + w.keys) * sizeof(uint32_t) +
                         w.entries * sizeof(uint16_t);
    kv_work_mem scratch(alloc);
    uint64_t* order = w.order ? scratch.take<uint64_t>(w.order) : nullptr;
    if (w.order && !order)
        return nullptr;
    auto* block = static_cast<unsigned char*>((alloc ? alloc : kv_malloc)(bytes));
    if (!block)
        return nullptr;
    auto* kept = reinterpret_cast<kv_keypoint_grid*>(block);
    g.start = reinterpret_cast<uint32_t*>(block + sizeof(kv_keypoint_grid));
    g.xy = g.start + w.starts;
    g.keys = w.keys ? g.xy + w.entries : nullptr;
    g.items = reinterpret_cast<uint16_t*>(g.xy + w.entries + w.keys);
    fill_grid(probe, g, order);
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

// Rendering a cell grid at a pose, the cache of recent renderings and the
// ring of recently visited poses. The cache and the ring only save work: a
// cached rendering is the one that would be made again, and a pose found in
// the ring was evaluated already and could not beat the best pose since.
#include <cstdlib>
#include <cstring>

#include "core/kv_fixed.h"
#include "core/kv_kept.h"
#include "match/cellgrid/kv_cell_match.h"

void kv_cell_pose_coefficients(int32_t a, int32_t t1, int32_t t2, uint32_t array_rows, uint32_t array_columns,
                               uint32_t grid_rows, uint32_t grid_columns, kv_cell_pose_coeffs* out)
{
    // Fractions of a cell (1/32) left after the whole cells of the
    // translation, which the comparison applies as an offset.
    const int32_t f1 = t1 & 31;
    const int32_t f2 = t2 & 31;
    const int32_t c = kv_cos16(128 * a) / 4;  // Q12
    const int32_t s = kv_sin16(128 * a) / 4;
    // The array's centre, moved by the fractions, in 1/32 cell.
    const int32_t u = 16 * (int32_t(array_columns) - 1) + f1;
    const int32_t v = 16 * (int32_t(array_rows) - 1) + f2;
    out->c = c;
    out->s = s;
    out->x0 = (-c * u - s * v) / 32 + 2048 * (int32_t(grid_columns) - 1);
    out->y0 = (s * u - c * v) / 32 + 2048 * (int32_t(grid_rows) - 1);
}

// Round(v) = (v + 2048) >> 12 never decreases as v grows, so an entry's
// source cell lies inside the grid exactly when x and y meet four linear
// bounds: -2048 <= x < 4096 columns - 2048, the same for y with rows. Along
// a row x and y are linear in j, so each bound holds on one run of entries
// and so do all four: the inside entries form one run, found by stepping in
// from both ends, and the entries of that run need no test. The entries
// written are those of the test per entry (kept in the tests).
void kv_cell_grid_render(const kv_cell_grid* grid, int32_t a, int32_t t1, int32_t t2, kv_cell_render* array)
{
    kv_cell_pose_coeffs k;
    kv_cell_pose_coefficients(a, t1, t2, array->rows, array->columns, grid->rows, grid->columns, &k);
    const int32_t gr = grid->rows, gc = grid->columns;
    const int32_t n = int32_t(array->columns);
    const uint8_t turn = uint8_t(a);
    const uint8_t* const cells = grid->cells;
    auto inside = [&](int32_t x, int32_t y) {
        const int32_t cx = kv_cell_round(x), cy = kv_cell_round(y);
        return cx >= 0 && cx < gc && cy >= 0 && cy < gr;
    };
    for (uint32_t i = 0; i < array->rows; ++i) {
        uint8_t* row = array->entries + std::size_t(i) * array->stride * 2;
        const int32_t x = k.x0 + k.s * int32_t(i);
        const int32_t y = k.y0 + k.c * int32_t(i);
        int32_t j0 = 0;
        while (j0 < n && !inside(x + k.c * j0, y - k.s * j0))
            ++j0;
        int32_t j1 = n;
        while (j1 > j0 && !inside(x + k.c * (j1 - 1), y - k.s * (j1 - 1)))
            --j1;
        std::memset(row, 0, std::size_t(j0) * 2);
        std::memset(row + 2 * j1, 0, std::size_t(n - j1) * 2);
        int32_t xj = x + k.c * j0, yj = y - k.s * j0;
        for (int32_t j = j0; j < j1; ++j, xj += k.c, yj -= k.s) {
            const uint8_t* cell =
                cells + std::size_t(kv_cell_round(yj) * gc + kv_cell_round(xj)) * KV_CELL_BYTES;
            row[2 * j] = uint8_t(cell[KV_CELL_ORIENTATION] + turn);
            row[2 * j + 1] = cell[KV_CELL_FREQUENCY];
        }
    }
    array->first_row = 0;
    array->last_row = int32_t(array->rows) - 1;
    array->first_column = 0;
    array->last_column = int32_t(array->columns) - 1;
}

namespace {
constexpr int kCacheEntries = 32;

struct cache_entry {
    int32_t f1;
    int32_t f2;
    int32_t a;
    int filled;
    kv_cell_render array;
};
}  // namespace

struct kv_cell_render_cache {
    const kv_cell_grid* grid;
    cache_entry* order[kCacheEntries];  // most recently rendered first
    cache_entry entries[kCacheEntries];
    uint8_t* memory;
    uint32_t hits;
    uint32_t misses;
};

kv_cell_render_cache* kv_cell_render_cache_create(const kv_cell_grid* grid, uint32_t side)
{
    auto* cache = static_cast<kv_cell_render_cache*>(kv_calloc(1, sizeof(kv_cell_render_cache)));
    if (!cache)
        return nullptr;
    const uint32_t stride = kv_cell_render_stride(side);
    const std::size_t bytes = std::size_t(stride) * 2 * side;
    // Left uninitialised: an entry is read only after it was rendered whole,
    // and the row padding is never read.
    cache->memory = static_cast<uint8_t*>(kv_malloc(kCacheEntries * (bytes ? bytes : 1)));
    if (!cache->memory) {
        kv_free(cache);
        return nullptr;
    }
    cache->grid = grid;
    for (int i = 0; i < kCacheEntries; ++i) {
        cache_entry& e = cache->entries[i];
        e.array.entries = cache->memory + i * bytes;
        e.array.rows = side;
        e.array.columns = side;
        e.array.stride = stride;
        cache->order[i] = &e;
    }
    return cache;
}

void kv_cell_render_cache_free(kv_cell_render_cache* cache)
{
    if (!cache)
        return;
    kv_free(cache->memory);
    kv_free(cache);
}

const kv_cell_render* kv_cell_render_cache_get(kv_cell_render_cache* cache, int32_t a, int32_t t1, int32_t t2)
{
    const int32_t f1 = t1 & 31, f2 = t2 & 31;
    for (cache_entry* e : cache->order)
        if (e->filled && e->f1 == f1 && e->f2 == f2 && e->a == a) {
            ++cache->hits;
            return &e->array;
        }
    ++cache->misses;
    // Every entry moves one place back; the last one's array is reused.
    cache_entry* reuse = cache->order[kCacheEntries - 1];
    std::memmove(&cache->order[1], &cache->order[0], (kCacheEntries - 1) * sizeof(cache_entry*));
    cache->order[0] = reuse;
    reuse->f1 = f1;
    reuse->f2 = f2;
    reuse->a = a;
    reuse->filled = 1;
    // Only the fractions matter to the rendering: whole cells of the
    // translation are applied when comparing.
    kv_cell_grid_render(cache->grid, a, f1, f2, &reuse->array);
    return &reuse->array;
}

void kv_cell_render_cache_counters(const kv_cell_render_cache* cache, uint32_t* hits, uint32_t* misses)
{
    if (hits)
        *hits = cache ? cache->hits : 0;
    if (misses)
        *misses = cache ? cache->misses : 0;
}

int kv_cell_pose_seen(kv_cell_pose_ring* ring, int32_t da, int32_t dt1, int32_t dt2)
{
    // Whole poses are kept rather than packed keys, so that no pose is ever
    // taken for another one, whatever the search bounds.
    for (uint32_t i = 0; i < ring->filled; ++i)
        if (ring->pose[i][0] == da && ring->pose[i][1] == dt1 && ring->pose[i][2] == dt2)
            return 1;
    ring->pose[ring->next][0] = da;
    ring->pose[ring->next][1] = dt1;
    ring->pose[ring->next][2] = dt2;
    ring->next = (ring->next + 1) % 16;
    if (ring->filled < 16)
        ++ring->filled;
    return 0;
}

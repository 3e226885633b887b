#include "core/kv_kept.h"
#include "image/raster/trace/kv_skeleton_trace.h"

#include <cstring>

namespace {

constexpr uint8_t kFree = 0;
constexpr uint8_t kVisited = 255;
constexpr uint32_t kGrowth = 100;

// Neighbours in walking order: N, NE, E, SE, S, SW, W, NW.
constexpr int kDr[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int kDc[8] = {0, 1, 1, 1, 0, -1, -1, -1};

struct skeleton {
    uint8_t* pixels;
    int64_t rows;
    int64_t cols;

    bool inside(int64_t r, int64_t c) const { return r >= 0 && c >= 0 && r < rows && c < cols; }
    bool is_free(int64_t r, int64_t c) const { return inside(r, c) && pixels[r * cols + c] == kFree; }
    void set(int64_t r, int64_t c, uint8_t v) const { pixels[r * cols + c] = v; }

    // Bit k set when neighbour k (walking order) is free.
    unsigned free_neighbours(int64_t r, int64_t c) const
    {
        unsigned bits = 0;
        for (int k = 0; k < 8; ++k)
            if (is_free(r + kDr[k], c + kDc[k]))
                bits |= 1u << k;
        return bits;
    }

    // The same bits; a pixel whose eight neighbours lie inside reads them
    // with no bounds test.
    unsigned free_neighbours_fast(int64_t r, int64_t c) const
    {
        if (r < 1 || c < 1 || r + 1 >= rows || c + 1 >= cols)
            return free_neighbours(r, c);
        const uint8_t* p = pixels + r * cols + c;
        const int64_t w = cols;
        return unsigned(p[-w] == kFree) | unsigned(p[-w + 1] == kFree) << 1 | unsigned(p[1] == kFree) << 2 |
               unsigned(p[w + 1] == kFree) << 3 | unsigned(p[w] == kFree) << 4 | unsigned(p[w - 1] == kFree) << 5 |
               unsigned(p[-1] == kFree) << 6 | unsigned(p[-w - 1] == kFree) << 7;
    }
};

int popcount8(unsigned bits)
{
    int n = 0;
    for (; bits; bits &= bits - 1)
        ++n;
    return n;
}

// No free side neighbour (N, E, S, W: even bits) has a free diagonal next to
// it (the odd bits on either side).
bool separated(unsigned bits)
{
    for (int side = 0; side < 8; side += 2) {
        const unsigned beside = (1u << ((side + 1) & 7)) | (1u << ((side + 7) & 7));
        if ((bits & (1u << side)) && (bits & beside))
            return false;
    }
    return true;
}

kv_status append(kv_trace_list* list, int64_t row, int64_t col, kv_alloc_fn alloc)
{
    if (kv_status st = kv_array_make_room(list->records, list->count, list->capacity, kGrowth, alloc))
        return st;
    kv_trace_record& rec = list->records[list->count++];
    rec.row = uint32_t(row);
    rec.col = uint32_t(col);
    rec.flag = 0;
    rec.kind = KV_TRACE_POINT;
    return KV_OK;
}

}  // namespace

void kv_trace_list_free(kv_trace_list* list)
{
    if (!list)
        return;
    kv_free(list->records);
    *list = kv_trace_list{};
}

namespace {

// The walk; Fast reads the neighbours of interior pixels without bounds
// tests, asks for more than one of them as "a bit left after clearing the
// lowest" and picks the lowest with a bit scan: the same bits, the same
// decisions, the same neighbour.
template <bool Fast>
kv_status trace_line(uint8_t* pixels, uint32_t rows, uint32_t cols, uint32_t row, uint32_t col,
                     kv_trace_list* list, kv_alloc_fn alloc)
{
    if (!alloc)
        alloc = kv_malloc;
    const skeleton sk{pixels, rows, cols};
    if (!pixels || !list || !sk.inside(row, col))
        return KV_ERR_RANGE;
    int64_t r = row;
    int64_t c = col;
    kv_status status = append(list, r, c, alloc);
    if (status != KV_OK)
        return status;
    for (;;) {
        sk.set(r, c, kVisited);
        const unsigned around = Fast ? sk.free_neighbours_fast(r, c) : sk.free_neighbours(r, c);
        if (Fast ? (around & (around - 1)) != 0 : popcount8(around) > 1)
            break;
        if (!around)
            return KV_OK;  // the line ends here
        int k = 0;
        if (Fast)
            k = __builtin_ctz(around);
        else
            while (!(around & (1u << k)))
                ++k;
        r += kDr[k];
        c += kDc[k];
        if ((status = append(list, r, c, alloc)) != KV_OK)
            return status;
    }

    // Several free neighbours: a junction, or a thick part of the line.
    sk.set(r, c, kFree);
    if (!separated(sk.free_neighbours(r, c))) {
        bool found = false;
        for (int64_t y = r - 1; y <= r + 1 && !found; ++y)
            for (int64_t x = c - 1; x <= c + 1 && !found; ++x) {
                if (!sk.is_free(y, x) || !separated(sk.free_neighbours(y, x)))
                    continue;
                found = true;
                sk.set(r, c, kVisited);
                if (y != r || x != c) {
                    if ((status = append(list, y, x, alloc)) != KV_OK)
                        return status;
                    sk.set(y, x, kVisited);
                }
            }
        if (!found)
            sk.set(r, c, kVisited);
    } else {
        sk.set(r, c, kVisited);
    }

    list->records[list->count - 1].kind = KV_TRACE_JUNCTION;
    if (list->count >= 2)
        for (uint32_t i = list->count - 2; i < list->count; ++i)
            sk.set(list->records[i].row, list->records[i].col, kFree);
    return KV_OK;
}

}  // namespace

kv_status kv_skeleton_trace_line(uint8_t* pixels, uint32_t rows, uint32_t cols, uint32_t row, uint32_t col,
                                 kv_trace_list* list, kv_alloc_fn alloc)
{
    return trace_line<true>(pixels, rows, cols, row, col, list, alloc);
}

kv_status kv_skeleton_trace_line_plain(uint8_t* pixels, uint32_t rows, uint32_t cols, uint32_t row, uint32_t col,
                                       kv_trace_list* list, kv_alloc_fn alloc)
{
    return trace_line<false>(pixels, rows, cols, row, col, list, alloc);
}

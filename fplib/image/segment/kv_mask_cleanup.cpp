/*
 * Cleans a block mask in place through a fixed sequence. Isolated cells are filtered, and corner
 * and border cells lacking inward support are cleared. Only the largest 4-connected foreground
 * region is kept, and background regions touching at most one side are filled. The result then
 * passes an erode/dilate pair and a majority filter. The flood fills share a scratch map and two
 * byte queues taken from work memory after pruning, so a failed allocation returns with the first
 * steps already applied.
 */
#include "image/segment/kv_mask_cleanup.h"

#include <cstring>

#include "image/filters/kv_morphology.h"

namespace {

struct cell_map {
    uint8_t* v;
    int rows;
    int cols;
    // 0 outside the map.
    int at(int y, int x) const
    {
        return y >= 0 && y < rows && x >= 0 && x < cols && v[y * cols + x] != 0;
    }
};

void prune_corners(cell_map m)
{
    const int last_r = m.rows - 1;
    const int last_c = m.cols - 1;
    // Each row holds a corner and the inward step from it. A set corner is cleared unless its
    // horizontal, vertical and diagonal inward neighbours are all set.
    const int corners[4][4] = {
        {0, 0, 1, 1}, {0, last_c, 1, -1}, {last_r, 0, -1, 1}, {last_r, last_c, -1, -1}};
    for (const auto& k : corners) {
        const int y = k[0], x = k[1], dy = k[2], dx = k[3];
        if (m.at(y, x) && !(m.at(y, x + dx) && m.at(y + dy, x) && m.at(y + dy, x + dx)))
            m.v[y * m.cols + x] = 0;
    }
}

// A border cell needs at least 3 of its 5 neighbours (dy, dx pairs) set.
void prune_cell(cell_map m, int y, int x, const int (&n)[5][2])
{
    // Neighbours off the map count as unset. Cells are cleared in place, so a cell pruned earlier
    // in the scan lowers the count of the cells after it.
    int count = 0;
    for (const auto& d : n)
        count += m.at(y + d[0], x + d[1]);
    if (count < 3)
        m.v[y * m.cols + x] = 0;
}

void prune_borders(cell_map m)
{
    // Each table lists the two neighbours along its border and the three on the inward side.
    static constexpr int kTop[5][2] = {{0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
    static constexpr int kBottom[5][2] = {{0, -1}, {0, 1}, {-1, -1}, {-1, 0}, {-1, 1}};
    static constexpr int kLeft[5][2] = {{-1, 0}, {-1, 1}, {0, 1}, {1, 0}, {1, 1}};
    static constexpr int kRight[5][2] = {{-1, 0}, {-1, -1}, {0, -1}, {1, 0}, {1, -1}};
    if (m.cols >= 3) {
        // Corner cells are left to prune_corners. With a single row, the top and bottom passes
        // test the same cells.
        for (int x = 1; x <= m.cols - 2; ++x) {
            prune_cell(m, 0, x, kTop);
            prune_cell(m, m.rows - 1, x, kBottom);
        }
    }
    for (int y = 1; y <= m.rows - 2; ++y) {
        prune_cell(m, y, 0, kLeft);
        prune_cell(m, y, m.cols - 1, kRight);
    }
}

// Breadth-first fill over the cells equal to `from`, which become `to`.
// Coordinates fit bytes (sides of at most 255), as do the two queues.
struct flood {
    uint8_t* qy;
    uint8_t* qx;

    // Returns the region's size; sides gets bit 0 top, 1 bottom, 2 left,
    // 3 right for every side the region touches.
    uint32_t fill(uint8_t* v, int rows, int cols, int y0, int x0, uint8_t from, uint8_t to, bool eight,
                  unsigned* sides) const
    {
        uint32_t head = 0;
        uint32_t tail = 0;
        unsigned touched = 0;
        // A cell is set to `to` before it is queued. Since from differs from to, no cell is queued
        // twice, and n queue entries are always enough.
        v[y0 * cols + x0] = to;
        qy[tail] = uint8_t(y0);
        qx[tail++] = uint8_t(x0);
        while (head < tail) {
            const int y = qy[head];
            const int x = qx[head++];
            // Sides are gathered from every dequeued cell, so they cover the whole region.
            touched |= (y == 0 ? 1u : 0u) | (y == rows - 1 ? 2u : 0u) | (x == 0 ? 4u : 0u) |
                       (x == cols - 1 ? 8u : 0u);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((dy == 0 && dx == 0) || (!eight && dy != 0 && dx != 0))
                        continue;
                    const int ny = y + dy;
                    const int nx = x + dx;
                    if (ny < 0 || ny >= rows || nx < 0 || nx >= cols || v[ny * cols + nx] != from)
                        continue;
                    v[ny * cols + nx] = to;
                    qy[tail] = uint8_t(ny);
                    qx[tail++] = uint8_t(nx);
                }
        }
        if (sides)
            *sides = touched;
        // tail counts every cell ever queued, which is the size of the region.
        return tail;
    }
};

// Keeps the largest 4-connected region of set cells; work is a scratch map.
void keep_largest(uint8_t* map, int rows, int cols, uint8_t* work, const flood& f)
{
    const std::size_t n = std::size_t(rows) * cols;
    for (std::size_t i = 0; i < n; ++i)
        work[i] = map[i] != 0;
    uint32_t best = 0;
    int best_y = -1;
    int best_x = -1;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            if (work[y * cols + x] != 1)
                continue;
            // The fill clears each region as it measures it, so each region is counted once. The
            // strict > keeps the first region in scan order on a tie.
            const uint32_t size = f.fill(work, rows, cols, y, x, 1, 0, false, nullptr);
            if (size > best) {
                best = size;
                best_y = y;
                best_x = x;
            }
        }
    // Mark the winner in a fresh copy, then keep only it.
    for (std::size_t i = 0; i < n; ++i)
        work[i] = map[i] != 0;
    // Without set cells best_y stays -1, and the map becomes all zero.
    if (best_y >= 0)
        f.fill(work, rows, cols, best_y, best_x, 1, 2, false, nullptr);
    for (std::size_t i = 0; i < n; ++i)
        map[i] = work[i] == 2;
}

// Fills background regions (8-connected) that touch at most one side.
void fill_bays(uint8_t* map, int rows, int cols, uint8_t* work, const flood& f)
{
    const std::size_t n = std::size_t(rows) * cols;
    // work: 0 unvisited background, 1 foreground, 2 and 3 visited background
    // to keep and to fill.
    for (std::size_t i = 0; i < n; ++i)
        work[i] = map[i] != 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            // Foreground (1) and background regions already visited (2 or 3) are skipped.
            if (work[y * cols + x] != 0)
                continue;
            unsigned sides = 0;
            f.fill(work, rows, cols, y, x, 0, 2, true, &sides);
            // Example: sides 0b0100 (left only) gives 4 & 3 = 0, so the region is filled. Sides
            // 0b0101 (top and left) gives 5 & 4 = 4, so it stays background.
            const bool fill = (sides & (sides - 1)) == 0;  // no side or one side
            if (fill)
                f.fill(work, rows, cols, y, x, 2, 3, true, nullptr);
        }
    for (std::size_t i = 0; i < n; ++i)
        map[i] = work[i] == 1 || work[i] == 3;
}

}  // namespace

kv_status kv_block_mask_cleanup(uint8_t* map, uint32_t rows, uint32_t cols, kv_alloc_fn alloc)
{
    // Larger sides are refused because the flood queues store coordinates in bytes.
    if (rows > KV_MASK_CLEANUP_MAX_SIDE || cols > KV_MASK_CLEANUP_MAX_SIDE)
        return KV_ERR_RANGE;
    // An empty map is returned unchanged.
    if (rows == 0 || cols == 0)
        return KV_OK;
    const std::size_t n = std::size_t(rows) * cols;
    const int r = int(rows);
    const int c = int(cols);

    kv_filter_isolated_bin(map, rows, cols, map);
    const cell_map m{map, r, c};
    prune_corners(m);
    prune_borders(m);

    kv_work_mem work(alloc);
    uint8_t* scratch = work.take<uint8_t>(n);
    uint8_t* qy = work.take<uint8_t>(n);
    uint8_t* qx = work.take<uint8_t>(n);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    const flood f{qy, qx};
    keep_largest(map, r, c, scratch, f);
    fill_bays(map, r, c, scratch, f);

    // The binary erosion and dilation run as one call, followed by the majority filter. Either can
    // fail, and its status is returned with the map partly processed.
    const kv_status status = kv_filter_morph2(map, rows, cols, map, kv_morph_op::erode_bin, kv_morph_op::dilate_bin,
                                              alloc);
    if (status != KV_OK)
        return status;
    return kv_filter_morph(map, rows, cols, map, kv_morph_op::majority, alloc);
}

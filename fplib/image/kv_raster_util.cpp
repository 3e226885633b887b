/*
 * Small helpers with no shared state: integer clamping and rounded division, index tables, byte
 * masks and in-place group maxima over rasters, a union-find root search, and three freeing
 * callbacks that each hand their buffer to kv_free.
 */
#include "core/kv_kept.h"
#include "image/kv_raster_util.h"

#include <algorithm>
#include <cstdlib>

uint8_t kv_clamp_u8(int32_t v)
{
    return uint8_t(std::clamp(v, int32_t{0}, int32_t{255}));
}

int32_t kv_div_round(int32_t a, int32_t b)
{
    // In 64 bits so that a + b / 2 cannot overflow; the quotient fits back
    // except for INT32_MIN / -1.
    const int64_t half = int64_t{b} / 2;
    const bool same_sign = (a < 0) == (b < 0);
    // Adding half before truncating rounds halves away from zero: 7 / 2 gives 4, -7 / 2 gives -4,
    // and 4 / 3 gives 1.
    return int32_t((int64_t{a} + (same_sign ? half : -half)) / b);
}

void kv_fill_progression_u32(uint32_t start, uint32_t n, uint32_t step, uint32_t* out)
{
    uint32_t value = start;
    for (uint32_t i = 0; i < n; ++i, value += step)
        out[i] = value;
}

int kv_free_if_set(void* buffer)
{
    kv_free(buffer);
    return 0;
}

void kv_mt_writer_free(void* buffer)
{
    kv_free(buffer);
}

void kv_attachment_free(void* buffer)
{
    kv_free(buffer);
}

void kv_raster_logical_not(const uint8_t* raster, uint32_t rows, uint32_t cols, uint8_t* out)
{
    const uint64_t n = uint64_t{rows} * cols;
    for (uint64_t i = 0; i < n; ++i)
        out[i] = raster[i] == 0;
}

void kv_raster_mask_not_value(const uint8_t* raster, uint16_t rows, uint16_t cols, uint8_t value, uint8_t* out)
{
    const uint32_t n = uint32_t{rows} * cols;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = raster[i] != value;
}

void kv_raster_set_pixel(uint8_t* raster, uint16_t rows, uint16_t cols, uint16_t row, uint16_t col, uint8_t value)
{
    if (row < rows && col < cols)
        raster[uint32_t{row} * cols + col] = value;
}

void kv_bytes_group_max(uint8_t* buffer, int32_t n, int32_t g)
{
    if (g <= 0)
        return;
    for (int32_t start = 0, end = 0; start < n; start = end) {
        // The last group is cut to what remains: n = 10 with g = 4 gives [0, 4), [4, 8) and [8,
        // 10).
        end = start + std::min(g, n - start);
        const uint8_t top = *std::max_element(buffer + start, buffer + end);
        std::fill(buffer + start, buffer + end, top);
    }
}

uint8_t kv_label_find_root(uint8_t label, uint8_t* parent)
{
    uint8_t root = label;
    // The first pass finds the root without changing parent, so that the second can repoint the
    // path once the root is known.
    while (parent[root] != root)
        root = parent[root];
    while (parent[label] != root) {
        const uint8_t next = parent[label];
        parent[label] = root;
        label = next;
    }
    return root;
}

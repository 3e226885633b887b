/*
 * Filters small spots in 8-bit rasters. Pit filling takes two passes: it first builds a depth map
 * from the source, then replaces each pixel deeper than the threshold with the mean of its shallow
 * side neighbours, read from the source. Bright-cluster brightening updates the raster in place.
 * The morphological mean runs four kv_filter_morph2 calls into two work rasters and averages them.
 * Salt noise copies the source and then scatters one value at random indices.
 */
#include "image/raster/neighbourhood/kv_spot_filters.h"

#include <algorithm>

#include "image/filters/kv_morphology.h"

namespace {

// A missing neighbour counts as this much brighter.
constexpr int32_t kMissingStep = 255;

}  // namespace

kv_status kv_raster_fill_pits(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t threshold, uint8_t* dst,
                              kv_alloc_fn alloc)
{
    const std::size_t n = std::size_t(rows) * cols;
    if (n == 0)
        return KV_OK;
    kv_work_mem work(alloc);
    uint8_t* depth = work.take<uint8_t>(n);
    if (!depth)
        return KV_ERR_NO_MEMORY;
    const int64_t C = cols;
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x) {
            const int64_t i = y * C + x;
            const int32_t p = src[i];
            // A missing neighbour counts as 255 brighter, so a border pixel is judged only by the
            // neighbours it has in that direction.
            const int32_t up = y > 0 ? src[i - C] - p : kMissingStep;
            const int32_t down = y + 1 < rows ? src[i + C] - p : kMissingStep;
            const int32_t left = x > 0 ? src[i - 1] - p : kMissingStep;
            const int32_t right = x + 1 < cols ? src[i + 1] - p : kMissingStep;
            // d stays 0 unless both vertical neighbours are brighter, and the horizontal pair can
            // only lower it. For p = 10 with up 50, down 40, left 30 and right 200, d = min(40,
            // 30) = 30, then min(30, 20, 190) = 20.
            int32_t d = 0;
            if (up > 0 && down > 0)
                d = std::min(up, down);
            if (left > 0 && right > 0)
                d = std::min({d, left, right});
            // Each difference is at most 255, so the depth fits a byte.
            depth[i] = uint8_t(d);
        }
    // Pixels that change are deeper than the threshold and their values are
    // never read, so in place the neighbours read are still source values.
    kv_copy_raster(src, rows, cols, dst);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x) {
            const int64_t i = y * C + x;
            if (depth[i] <= threshold)
                continue;
            uint32_t sum = 0, count = 0;
            const auto take = [&](int64_t j) {
                // Neighbours that are pits themselves are left out. Values come from src, so a
                // replacement never feeds a later one.
                if (depth[j] <= threshold) {
                    sum += src[j];
                    ++count;
                }
            };
            if (y > 0)
                take(i - C);
            if (y + 1 < rows)
                take(i + C);
            if (x > 0)
                take(i - 1);
            if (x + 1 < cols)
                take(i + 1);
            // A pit with no shallow side neighbour keeps its copied value.
            if (count)
                dst[i] = uint8_t(sum / count);
        }
    return KV_OK;
}

void kv_raster_count_bright_neighbours(uint8_t* raster, uint32_t rows, uint32_t cols, uint8_t threshold)
{
    if (rows == 0 || cols == 0)
        return;
    // A pixel above the threshold only grows and the others do not change,
    // so counting on the updated raster sees the values from before the pass.
    const int64_t C = cols;
    // Only inner pixels are counted here; border pixels are handled by the loop below.
    for (uint32_t y = 1; y + 1 < rows; ++y)
        for (uint32_t x = 1; x + 1 < cols; ++x) {
            uint8_t* p = raster + y * C + x;
            if (*p <= threshold)
                continue;
            const uint8_t around[8] = {p[-C - 1], p[-C], p[-C + 1], p[-1], p[1], p[C - 1], p[C], p[C + 1]};
            // Each bright neighbour closes an eighth of the gap to 255. For example, p = 200 with
            // 4 bright neighbours gains (4 * 55) >> 3 = 27 and becomes 227, and with all 8 bright
            // it reaches 255.
            const int32_t bright = int32_t(std::count_if(around, around + 8, [&](uint8_t v) { return v > threshold; }));
            *p = uint8_t(*p + ((bright * (255 - *p)) >> 3));
        }
    // Border pixels above the threshold are set straight to 255. whole marks the first and last
    // rows, where every column is a border pixel.
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* row = raster + y * C;
        const bool whole = y == 0 || y + 1 == rows;
        for (uint32_t x = 0; x < cols; ++x) {
            if (!whole && x != 0 && x + 1 != cols)
                continue;
            if (row[x] > threshold)
                row[x] = 255;
        }
    }
}

kv_status kv_raster_open_close_mean(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst,
                                    kv_alloc_fn alloc)
{
    const std::size_t n = std::size_t(rows) * cols;
    if (n == 0)
        return KV_OK;
    kv_work_mem work(alloc);
    uint8_t* a = work.take<uint8_t>(n);
    uint8_t* b = work.take<uint8_t>(n);
    // A single check covers both work rasters.
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    // a gets the pairs (erode, dilate) then (dilate, erode), and b gets the reverse pairs. Both
    // start from src, so dst may be src.
    kv_status status = kv_filter_morph2(src, rows, cols, a, kv_morph_op::erode_grey, kv_morph_op::dilate_grey, alloc);
    if (status == KV_OK)
        status = kv_filter_morph2(a, rows, cols, a, kv_morph_op::dilate_grey, kv_morph_op::erode_grey, alloc);
    if (status == KV_OK)
        status = kv_filter_morph2(src, rows, cols, b, kv_morph_op::dilate_grey, kv_morph_op::erode_grey, alloc);
    if (status == KV_OK)
        status = kv_filter_morph2(b, rows, cols, b, kv_morph_op::erode_grey, kv_morph_op::dilate_grey, alloc);
    // The first failing status is returned before dst is touched.
    if (status != KV_OK)
        return status;
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = uint8_t((a[i] + b[i]) >> 1);
    return KV_OK;
}

kv_status kv_raster_add_salt(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t n, uint8_t value,
                             kv_random_state* state, uint8_t* dst)
{
    kv_copy_raster(src, rows, cols, dst);
    const uint64_t pixels = uint64_t(rows) * cols;
    // The index bound pixels - 1 must fit uint32_t. Larger rasters are still copied but receive no
    // salt.
    if (pixels == 0 || pixels > UINT32_MAX)
        return KV_OK;
    // Indices may repeat, so fewer than n pixels may change.
    for (uint32_t k = 0; k < n; ++k)
        dst[kv_random_range(state, 0, uint32_t(pixels - 1))] = value;
    return KV_OK;
}

/*
 * Provides the three block measurements behind the quality rating. kv_quality_block_stats_ex cuts
 * a centre region, filters it and tests its average block variance for texture.
 * kv_quality_condition counts bright pixels of a median-filtered, stretched copy inside interior
 * foreground blocks. kv_quality_from_blocks turns the coherence of the foreground blocks into a
 * quality and scales their count to a pixel area. Each function takes its buffers from kv_work_mem
 * with the caller's allocator.
 */
#include "image/quality/kv_quality_blocks.h"

#include <algorithm>
#include <cstring>

#include "core/kv_image_raster.h"
#include "image/contrast/kv_stretch.h"
#include "image/filters/kv_median.h"
#include "image/filters/kv_smooth3x3.h"
#include "image/orient/kv_orient_blocks.h"
#include "image/segment/kv_block_segment.h"

int kv_quality_block_stats_ex(const uint8_t* pixels, uint32_t rows, uint32_t cols, uint32_t scale,
                              kv_alloc_fn alloc)
{
    if (scale == 0)
        return 0;
    // Example at scale 2: blocks of 8 and a region of at most 128 x 96, which is 16 x 12 blocks. A
    // scale above 16 makes t 0 and answers 0.
    const uint32_t t = 16 / scale;
    const uint32_t region_rows = std::min(256 / scale, rows), region_cols = std::min(192 / scale, cols);
    if (t == 0 || region_rows < t || region_cols < t)
        return 0;
    const uint32_t brows = region_rows / t, bcols = region_cols / t;
    kv_work_mem work(alloc);
    uint8_t* region = work.take<uint8_t>(std::size_t(region_rows) * region_cols);
    uint8_t* means = work.take<uint8_t>(std::size_t(brows) * bcols);
    uint16_t* variances = work.take<uint16_t>(std::size_t(brows) * bcols);
    if (work.failed())
        return 0;
    // The region is centred: each offset is half the rows or columns left over.
    kv_raster_copy_rect(pixels, int32_t(rows), int32_t(cols), int32_t(region_rows), int32_t(region_cols),
                        int32_t((rows - region_rows) / 2), int32_t((cols - region_cols) / 2), region);
    if (kv_filter_median<uint8_t>(region, region_rows, region_cols, region, kv_median_window::square, alloc) != KV_OK)
        return 0;
    // The two box passes run only at scale 1, after the median, in place on the region.
    for (int pass = 0; scale == 1 && pass < 2; ++pass)
        if (kv_filter_smooth3x3<uint8_t>(region, region_rows, region_cols, region, kv_smooth_kernel::box, alloc) !=
            KV_OK)
            return 0;
    kv_raster_block_mean(region, region_rows, region_cols, t, brows, bcols, means);
    kv_raster_block_variance(region, region_rows, region_cols, means, t, brows, bcols, variances);
    uint64_t sum = 0;
    for (std::size_t b = 0; b < std::size_t(brows) * bcols; ++b)
        sum += variances[b];
    // Integer mean of the block variances: an average of 20.9 floors to 20 and fails.
    return sum / (uint64_t{brows} * bcols) > 20 ? 1 : 0;
}

int kv_quality_block_stats(const uint8_t* pixels, uint32_t rows, uint32_t cols)
{
    return kv_quality_block_stats_ex(pixels, rows, cols, 1);
}

kv_status kv_quality_condition(const uint8_t* pixels, uint32_t rows, uint32_t cols, uint32_t block_rows,
                               uint32_t block_cols, uint32_t block, const uint8_t* foreground, uint8_t* condition,
                               kv_alloc_fn alloc)
{
    *condition = 0;
    kv_work_mem work(alloc);
    // The input is read-only, so the median writes into this copy, which the stretch then changes
    // in place.
    uint8_t* copy = work.take<uint8_t>(std::size_t(rows) * cols);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    if (kv_filter_median<uint8_t>(pixels, rows, cols, copy, kv_median_window::square, alloc) != KV_OK)
        return KV_ERR_NO_MEMORY;
    kv_raster_stretch_percentile(copy, rows, cols, 5, copy);

    const auto fg = [&](uint32_t i, uint32_t j) { return foreground[std::size_t(i) * block_cols + j] != 0; };
    uint64_t high = 0, low = 0;
    for (uint32_t i = 1; i + 1 < block_rows; ++i)
        for (uint32_t j = 1; j + 1 < block_cols; ++j) {
            // A block counts only when it and its four side neighbours are foreground. The loops
            // skip the grid's frame, so those neighbours always exist.
            if (!fg(i, j) || !fg(i, j - 1) || !fg(i, j + 1) || !fg(i - 1, j) || !fg(i + 1, j))
                continue;
            // Block rows and columns are clipped to the image.
            for (uint32_t r = i * block; r < std::min((i + 1) * block, rows); ++r)
                for (uint32_t c = j * block; c < std::min((j + 1) * block, cols); ++c)
                    (copy[std::size_t(r) * cols + c] >= 128 ? high : low)++;
        }
    // Example: 300 bright and 700 dark pixels give 30.
    if (high + low > 0)
        *condition = uint8_t(high * 100 / (high + low));
    return KV_OK;
}

kv_status kv_quality_from_blocks(const uint8_t* pixels, uint32_t rows, uint32_t cols, uint32_t block_rows,
                                 uint32_t block_cols, uint32_t block, const uint8_t* foreground,
                                 const uint8_t* coherence, uint32_t uncropped_rows, uint32_t uncropped_cols,
                                 uint8_t* quality, uint32_t* area, uint32_t scale, kv_alloc_fn alloc)
{
    *quality = 0;
    *area = 0;
    const std::size_t blocks = std::size_t(block_rows) * block_cols;
    kv_work_mem work(alloc);
    // A computed map lives in work memory until return, so it stays valid through the loop below.
    if (!coherence) {
        uint8_t* map = work.take<uint8_t>(blocks);
        if (work.failed())
            return KV_ERR_NO_MEMORY;
        const kv_status st = kv_orient_block_coherence(pixels, rows, cols, map, foreground, block_rows, block_cols,
                                                       block, int32_t(scale), alloc);
        if (st != KV_OK)
            return st;
        coherence = map;
    }
    int32_t n = 0, total = 0;
    for (std::size_t b = 0; b < blocks; ++b)
        if (foreground[b]) {
            ++n;
            // Scores run from 1 at coherence 0 to 99 at 255.
            total += coherence[b] * 99 / 256 + 1;
        }
    if (n == 0)
        return KV_OK;
    // Example: 10 foreground blocks scoring 600 in all give (600 - 300) * 100 / 60 / 10 = 50. An
    // average score of 30 or less clamps to 1, and one of 90 or more to 100.
    const int32_t q = ((total - 30 * n) * 100 / 60) / n;
    *quality = uint8_t(std::clamp(q, 1, 100));
    // The foreground blocks' pixels, scaled from the grid to the uncropped
    // size, in 32-bit unsigned arithmetic.
    const uint32_t un = uint32_t(n);
    *area = (block * block * uncropped_cols * un / (block * block_cols)) * uncropped_rows / (block_rows * block);
    return KV_OK;
}

/*
 * Holds the enhanced copy and the masked percentile stretch that it repeats. The copy comes from
 * kv_image_derive, and the source's block statistics decide between an all-254 picture and the
 * enhancement. A block segmentation of the source chooses which 8 x 8 blocks feed both the
 * normalisation and each stretch's histogram. Eight rounds of mean filter and stretch then work in
 * place on the copy.
 */
#include <algorithm>
#include <cstring>

#include "core/kv_results.h"
#include "image/filters/kv_smooth3x3.h"
#include "image/kv_histogram.h"
#include "image/objects/kv_image_ops.h"
#include "image/quality/kv_quality_blocks.h"
#include "image/segment/kv_block_filter.h"
#include "image/segment/kv_block_segment.h"

void kv_raster_stretch_percentile_masked(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t p,
                                         const uint8_t* block_map, uint32_t map_rows, uint32_t map_cols,
                                         uint32_t block, uint8_t* dst)
{
    uint32_t low = 0, range = 255;
    // A p above 99 keeps low 0 and range 255, which makes the table the identity.
    if (p <= 99) {
        uint32_t histogram[KV_HISTOGRAM_BINS] = {};
        for (uint32_t i = 0; i < map_rows; ++i)
            for (uint32_t j = 0; j < map_cols; ++j) {
                if (!block_map[std::size_t(i) * map_cols + j])
                    continue;
                // Blocks on the right and bottom edges are clipped to the raster, so only pixels
                // that exist are counted.
                for (uint32_t r = i * block; r < std::min((i + 1) * block, rows); ++r)
                    for (uint32_t c = j * block; c < std::min((j + 1) * block, cols); ++c)
                        ++histogram[src[std::size_t(r) * cols + c]];
            }
        // The limits come apart by one when they meet (low - 1, or high 1
        // when both are 0), so the range is never 0.
        uint8_t lo = 0, hi = 0;
        kv_histogram_contrast_limits(histogram, p, &lo, &hi);
        low = lo;
        range = uint32_t(hi) - lo;
    }
    uint8_t table[256];
    for (uint32_t v = 0; v < 256; ++v)
        table[v] = v <= low ? 0 : uint8_t(std::min<uint32_t>(255, (v - low) * 255 / range));
    // Each pixel is read before it is written through the table, so dst may be src.
    for (std::size_t i = 0; i < std::size_t(rows) * cols; ++i)
        dst[i] = table[src[i]];
}

kv_image* kv_image_enhance_copy(kv_image* image)
{
    if (!image)
        return nullptr;
    const uint8_t* pixels = kv_image_get_pixels(image);
    if (!pixels)
        return nullptr;
    const uint32_t rows = image->rows, cols = image->columns;
    kv_image* out = kv_image_derive(image, rows, cols, image->vertical_resolution, image->horizontal_resolution);
    if (!out)
        return nullptr;
    // The enhanced copy drops the score and the quality result that kv_image_derive carried over.
    out->classifier_score = KV_CLASSIFIER_SCORE_NONE;
    kv_quality_release(out->quality);
    out->quality = nullptr;
    if (image->mask)
        out->mask = kv_mask_copy(image->mask);
    uint8_t* w = out->pixels;
    const std::size_t n = std::size_t(rows) * cols;

    // With no finger the copy is all 254, which is never white, the same rule as the enhanced
    // output.
    if (!kv_quality_block_stats(pixels, rows, cols)) {
        std::memset(w, 254, n);
        return out;
    }
    const uint32_t brows = rows / 8, bcols = cols / 8;
    kv_work_mem work(nullptr);
    uint8_t* map = work.take<uint8_t>(std::size_t(brows) * bcols);
    if (work.failed()) {
        kv_image_release(out);
        return nullptr;
    }
    // A failed segmentation marks every block as foreground, so the normalisation and the
    // stretches then use the whole picture.
    if (kv_raster_segment_blocks(pixels, rows, cols, brows, bcols, 8, map) != KV_OK)
        std::memset(map, 1, std::size_t(brows) * bcols);
    std::memcpy(w, pixels, n);
    // A normalisation that cannot run leaves the copy as it is.
    kv_raster_block_filter(w, rows, cols, map, 8, brows, bcols, 150, 120, w);
    // Each round smooths and then restretches to the 33 percent limits of the foreground blocks.
    // This gives back the contrast the mean filter took away. A failing filter releases the copy
    // and gives null.
    for (int round = 0; round < 8; ++round) {
        if (kv_filter_mean3x3_u8(w, rows, cols, w) != KV_OK) {
            kv_image_release(out);
            return nullptr;
        }
        kv_raster_stretch_percentile_masked(w, rows, cols, 33, map, brows, bcols, 8, w);
    }
    // This comes after the last stretch, which can still produce 255.
    std::replace(w, w + n, uint8_t(255), uint8_t(254));
    return out;
}

/*
 * Thresholds each pixel of a signed ridge image against the mean of the samples on a short line
 * through it, taken along the pixel's own angle. It writes complementary 0/1 flags into
 * at_or_above and below. A second pass then sets both flags to 1 over every zero block of the
 * mask, so it must run after the first pass to override it.
 */
#include "image/enhance/kv_oriented_binarise.h"

#include <algorithm>
#include <cstddef>

#include "core/kv_fixed.h"

kv_status kv_raster_oriented_average(const int8_t* image, uint32_t rows, uint32_t cols, const uint8_t* angle,
                                     const uint8_t* length, const uint8_t* block_mask, uint32_t mask_rows,
                                     uint32_t mask_cols, uint32_t cell, uint8_t* at_or_above, uint8_t* below)
{
    if (!image || !angle || !length || !block_mask || !at_or_above || !below || cell == 0)
        return KV_ERR_BAD_ARGUMENT;
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < cols; ++x) {
            const size_t at = size_t(y) * cols + x;
            const int32_t half = length[at] >> 1;
            const int32_t cs = kv_cos8(angle[at]), sn = kv_sin8(angle[at]);
            int32_t sum = 0, count = 0;
            for (int32_t t = -half; t <= half; ++t) {
                // The Q14 product shifted right rounds down: with a sine of 16384 and t = -1, the
                // offset is -1, not 0.
                const int64_t yy = int64_t(y) + ((t * sn) >> 14);
                const int64_t xx = int64_t(x) + ((t * cs) >> 14);
                if (yy < 0 || yy >= rows || xx < 0 || xx >= cols)
                    continue;
                sum += image[size_t(yy) * cols + size_t(xx)];
                ++count;
            }
            // Division truncates toward zero, so a sum of -5 over 2 samples gives -2.
            const int32_t mean = sum / count;  // the pixel itself always counts
            const bool high = image[at] >= mean;
            at_or_above[at] = high ? 1 : 0;
            below[at] = high ? 0 : 1;
        }
    }
    for (uint32_t my = 0; my < mask_rows; ++my)
        for (uint32_t mx = 0; mx < mask_cols; ++mx) {
            if (block_mask[size_t(my) * mask_cols + mx] != 0)
                continue;
            // Cells in the last row and column are clipped to the image, and pixels beyond
            // mask_rows * cell or mask_cols * cell keep their first-pass flags.
            const uint64_t y_end = std::min<uint64_t>(uint64_t(my + 1) * cell, rows);
            const uint64_t x_end = std::min<uint64_t>(uint64_t(mx + 1) * cell, cols);
            for (uint64_t y = uint64_t(my) * cell; y < y_end; ++y)
                for (uint64_t x = uint64_t(mx) * cell; x < x_end; ++x) {
                    at_or_above[y * cols + x] = 1;
                    below[y * cols + x] = 1;
                }
        }
    return KV_OK;
}

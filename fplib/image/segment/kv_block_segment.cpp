/*
 * Computes per-block statistics on a B x B grid and derives a foreground mask from them. Block
 * means and subsampled variances feed the block filter. Segmentation halves or copies the image
 * into a working buffer, stretches it and takes gradients. For each block it then sums grey values
 * and gradient strength over spans that spread leftover pixels evenly. Thresholds on those two
 * maps select dark or textured blocks, and kv_block_mask_cleanup finishes the mask.
 */
#include "image/segment/kv_block_segment.h"

#include <algorithm>
#include <cstring>

#include "core/kv_fixed.h"
#include "image/contrast/kv_stretch.h"
#include "image/kv_histogram.h"
#include "image/raster/neighbourhood/kv_gradients.h"
#include "image/raster/resample/kv_resample.h"
#include "image/segment/kv_mask_cleanup.h"

void kv_raster_block_mean(const uint8_t* image, uint32_t, uint32_t cols, uint32_t B, uint32_t brows,
                          uint32_t bcols, uint8_t* means)
{
    // The 32-bit sum holds B * B * 255 for any usual B, and the mean is floored: 256 pixels
    // summing to 30000 give 117.
    const uint32_t area = B * B;
    for (uint32_t i = 0; i < brows; ++i)
        for (uint32_t j = 0; j < bcols; ++j) {
            uint32_t sum = 0;
            const uint8_t* block = image + std::size_t(i) * B * cols + std::size_t(j) * B;
            for (uint32_t y = 0; y < B; ++y)
                for (uint32_t x = 0; x < B; ++x)
                    sum += block[std::size_t(y) * cols + x];
            means[std::size_t(i) * bcols + j] = uint8_t(sum / area);
        }
}

void kv_raster_block_variance(const uint8_t* image, uint32_t, uint32_t cols, const uint8_t* means, uint32_t B,
                              uint32_t brows, uint32_t bcols, uint16_t* variances)
{
    // Only even offsets are sampled, ceil(B/2) per side: B = 16 gives 8 x 8 = 64 samples and B = 5
    // gives 3 x 3 = 9.
    const uint32_t half = (B + 1) / 2;
    const uint32_t samples = half * half;
    for (uint32_t i = 0; i < brows; ++i)
        for (uint32_t j = 0; j < bcols; ++j) {
            const int32_t m = means[std::size_t(i) * bcols + j];
            const uint8_t* block = image + std::size_t(i) * B * cols + std::size_t(j) * B;
            uint32_t sum = 0;
            for (uint32_t y = 0; y < B; y += 2)
                for (uint32_t x = 0; x < B; x += 2) {
                    const int32_t d = block[std::size_t(y) * cols + x] - m;
                    // Each squared difference is at most 255^2 = 65025, so the floored average
                    // always fits in uint16.
                    sum += uint32_t(d * d);
                }
            variances[std::size_t(i) * bcols + j] = uint16_t(sum / samples);
        }
}

kv_block_span kv_block_span_of(uint32_t k, uint32_t n, uint32_t b, uint32_t r)
{
    // With k counted from 1: start (k - 1) b + floor(k r / n), length
    // b + floor((k + 1) r / n) - floor(k r / n).
    const uint32_t k1 = k + 1;
    // Example: n = 4, b = 8 and r = 2 give starts 0, 9, 17, 26 and lengths 9, 8, 9, 8, ending at
    // 34 = 4 * 8 + 2.
    const uint32_t shift = k1 * r / n;
    return {k * b + shift, b + (k1 + 1) * r / n - shift};
}

namespace {

// Mean grey value and gradient strength of every block of the working image.
void block_features(const uint8_t* work, const int8_t* gx, const int8_t* gy, uint32_t wrows, uint32_t wcols,
                    uint32_t brows, uint32_t bcols, uint32_t b, uint8_t* means, uint8_t* strengths)
{
    // These are the rows and columns left over in the working image. They are 0 at full size or
    // with an even B, but halving an odd B leaves some: B = 5 and brows = 3 give 15 / 2 = 7 rows
    // against 3 * 2 = 6, a remainder of 1.
    const uint32_t rrest = wrows - brows * b;
    const uint32_t crest = wcols - bcols * b;
    for (uint32_t i = 0; i < brows; ++i) {
        const kv_block_span ys = kv_block_span_of(i, brows, b, rrest);
        for (uint32_t j = 0; j < bcols; ++j) {
            const kv_block_span xs = kv_block_span_of(j, bcols, b, crest);
            uint32_t grey = 0;
            uint32_t s = 0;
            for (uint32_t y = ys.start; y < ys.start + ys.length; ++y)
                for (uint32_t x = xs.start; x < xs.start + xs.length; ++x) {
                    const std::size_t p = std::size_t(y) * wcols + x;
                    grey += work[p];
                    // gx and gy are int8, so the sum of squares passed to kv_isqrt16 is at most 2
                    // * 128^2 = 32768.
                    s += kv_isqrt16(uint32_t(gx[p] * gx[p] + gy[p] * gy[p]));
                }
            const uint32_t area = ys.length * xs.length;
            const std::size_t cell = std::size_t(i) * bcols + j;
            // A block without pixels (only a block of 1 halved) counts as
            // bright and flat.
            means[cell] = area ? uint8_t(grey / area) : 255;
            // The strength is eight times the per-pixel average, capped at 255.
            strengths[cell] = uint8_t(std::min<uint32_t>(255, area ? 8 * s / area : s));
        }
    }
}

}  // namespace

kv_status kv_raster_segment_blocks(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t brows,
                                   uint32_t bcols, uint32_t B, uint8_t* mask)
{
    // halve = 1 selects the halved working image.
    return kv_raster_segment_blocks_ex(image, rows, cols, brows, bcols, B, mask, 1);
}

kv_status kv_raster_segment_blocks_ex(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t brows,
                                      uint32_t bcols, uint32_t B, uint8_t* mask, int32_t halve, kv_alloc_fn alloc)
{
    // The grid must tile the image exactly and be non-empty, and neither side may exceed the
    // cleanup's limit, which the cleanup checks again.
    if (uint64_t{brows} * B != rows || uint64_t{bcols} * B != cols || rows == 0 || cols == 0 ||
        brows > KV_MASK_CLEANUP_MAX_SIDE || bcols > KV_MASK_CLEANUP_MAX_SIDE)
        return KV_ERR_RANGE;
    // Any value of halve other than 1 works at full size, with b = B.
    const bool halved = halve == 1;
    const uint32_t wrows = halved ? rows / 2 : rows;
    const uint32_t wcols = halved ? cols / 2 : cols;
    const uint32_t b = halved ? B / 2 : B;
    const std::size_t n = std::size_t(wrows) * wcols;
    const std::size_t cells = std::size_t(brows) * bcols;

    kv_work_mem work(alloc);
    uint8_t* grey = work.take<uint8_t>(n);
    int8_t* gx = work.take<int8_t>(n);
    int8_t* gy = work.take<int8_t>(n);
    uint8_t* means = work.take<uint8_t>(cells);
    uint8_t* strengths = work.take<uint8_t>(cells);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    if (halved) {
        // Any failure of the resize is reported as KV_ERR_NO_MEMORY.
        if (kv_raster_resize(image, rows, cols, grey, wrows, wcols, alloc) != KV_OK)
            return KV_ERR_NO_MEMORY;
    } else {
        std::memcpy(grey, image, n);
    }
    // The stretch runs in place before the gradients, so both the block means and the strengths
    // come from the stretched image.
    kv_raster_stretch_mean_dev(grey, wrows, wcols, 127, 80, grey);
    kv_raster_gradients(grey, wrows, wcols, gx, gy);
    block_features(grey, gx, gy, wrows, wcols, brows, bcols, b, means, strengths);

    const uint8_t t1 = kv_histogram_iterative_threshold(means, brows, bcols, 128);
    // The strength threshold is capped at 128, so a block stronger than 128 is always foreground.
    // A block is set when it is dark or strong: a mean of 90 under t1 = 110 sets it whatever its
    // strength.
    const uint8_t t2 = std::min<uint8_t>(kv_histogram_iterative_threshold(strengths, brows, bcols, 64), 128);
    for (std::size_t i = 0; i < cells; ++i)
        mask[i] = means[i] < t1 || strengths[i] > t2;
    return kv_block_mask_cleanup(mask, brows, bcols, alloc);
}

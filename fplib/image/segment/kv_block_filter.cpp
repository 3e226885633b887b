/*
 * Normalises an 8-bit image block by block: block means and variances on a B x B grid are smoothed
 * as block maps, the means are upscaled to a per-pixel mean image, and each foreground pixel is
 * stretched about that mean with a gain from its cell's variance, while background cells become
 * 255. kv_raster_block_filter smooths under the mask and floors variances at 100.
 * kv_raster_block_filter_ex first repairs the mask's boundary cells, marking them in the caller's
 * mask, and then smooths binomially. Both take one work-memory block, return before dst is written
 * on failure, and end in the run-based stretch.
 */
#include "image/segment/kv_block_filter.h"

#include <algorithm>
#include <cstdint>

#include "core/kv_clones.h"
#include "image/contrast/kv_stretch.h"
#include "image/filters/kv_masked_mean.h"
#include "image/filters/kv_smooth3x3.h"
#include "image/raster/resample/kv_upscale.h"
#include "image/segment/kv_block_mask.h"
#include "image/segment/kv_block_segment.h"

namespace {

// The products are taken in 64 bits so that a large block count times B cannot wrap, which would
// let it seem to fit. The grid may leave unused rows and columns at the bottom and right.
bool grid_fits(uint32_t rows, uint32_t cols, uint32_t B, uint32_t brows, uint32_t bcols)
{
    return uint64_t{brows} * B <= rows && uint64_t{bcols} * B <= cols;
}

}  // namespace

namespace {

// One stretch of a run of pixels, each with its own gain and its cell's
// background flag (0xFF: the pixel becomes 255). The same unsigned 32-bit
// integers as the cell-by-cell form; dst may be the image itself (each pixel
// is read before it is written). Baseline and AVX2 builds chosen at load time.
KV_AVX2_CLONES void stretch_run(const uint8_t* image, const uint8_t* means, const uint32_t* gains,
                                const uint8_t* off, uint32_t n, uint32_t target_mean, uint8_t* dst)
{
    for (uint32_t x = 0; x < n; ++x) {
        const uint32_t p = image[x], m = means[x], g = gains[x];
        // Both branches are computed for every pixel and one is chosen afterwards; the unused one
        // may wrap in unsigned arithmetic but is discarded. Example: p = 150, m = 100, g = 32 and
        // target 128 give (50 * 32) >> 5 = 50, so 178.
        const uint32_t up = std::min<uint32_t>(255, target_mean + (((p - m) * g) >> 5));
        const uint32_t drop = ((m - p) * g) >> 5;
        // Clamps at 0 instead of letting the unsigned subtraction wrap: with target 128, m - p =
        // 100 and g = 48, the drop is 150, so the pixel becomes 0.
        const uint32_t down = drop > target_mean ? 0 : target_mean - drop;
        // A background cell's 0xFF lifts any stretched value to 255; a foreground cell's 0 leaves
        // the value as it is.
        dst[x] = uint8_t((p > m ? up : down) | off[x]);
    }
}

}  // namespace

// Row by row across the cells of a block row: each column gets its cell's
// gain and background flag, so a whole run of pixels is stretched at once
// (runs of up to 256 columns, kept on the stack).
void kv_raster_block_stretch_apply(const uint8_t* image, uint32_t, uint32_t cols, const uint8_t* mask,
                                   uint32_t B, uint32_t brows, uint32_t bcols, uint8_t target_mean,
                                   uint32_t target_dev, const uint8_t* mean_image, const uint16_t* variances,
                                   uint8_t* dst)
{
    // Only the low 16 bits of the squared deviation are kept, as in the plain form: target_dev =
    // 100 gives 10000, while 300 gives 90000 mod 65536 = 24464.
    const uint32_t d2 = uint16_t(target_dev * target_dev);
    // Only the columns covered by the grid are stretched; columns beyond bcols * B and rows beyond
    // brows * B are left unwritten in dst.
    const uint64_t width = uint64_t{bcols} * B;
    constexpr uint32_t kRun = 256;
    uint32_t gains[kRun];
    uint8_t off[kRun];
    for (uint32_t i = 0; i < brows; ++i)
        for (uint64_t x0 = 0; x0 < width; x0 += kRun) {
            const uint32_t n = uint32_t(std::min<uint64_t>(kRun, width - x0));
            // SIZE_MAX matches no cell, so the first column of every run looks up its cell; after
            // that the gain is recomputed only where the run crosses into the next cell. Example:
            // B = 16, x0 = 256 and k = 0 give cell column 16.
            std::size_t last = SIZE_MAX;
            uint32_t g = 0;
            uint8_t background = 0;
            for (uint32_t k = 0; k < n; ++k) {
                const std::size_t cell = std::size_t(i) * bcols + std::size_t((x0 + k) / B);
                if (cell != last) {
                    const uint32_t v = variances[cell];
                    // A zero variance gives gain 0, so every foreground pixel of that cell becomes
                    // exactly target_mean.
                    g = v ? kv_stretch_gain((d2 << 8) / v) : 0;
                    // Any non-zero mask value counts as foreground, including one carrying the
                    // boundary bit.
                    background = mask[cell] ? 0 : 0xFF;
                    last = cell;
                }
                gains[k] = g;
                off[k] = background;
            }
            for (uint64_t y = uint64_t{i} * B; y < uint64_t{i + 1} * B; ++y) {
                // cols is the row stride shared by image, mean_image and dst, so one offset
                // addresses all three.
                const std::size_t at = std::size_t(y) * cols + std::size_t(x0);
                stretch_run(image + at, mean_image + at, gains, off, n, target_mean, dst + at);
            }
        }
}

// The stretch as first written, cell by cell and pixel by pixel: the
// reference of the equality test.
void kv_raster_block_stretch_apply_plain(const uint8_t* image, uint32_t, uint32_t cols, const uint8_t* mask,
                                         uint32_t B, uint32_t brows, uint32_t bcols, uint8_t target_mean,
                                         uint32_t target_dev, const uint8_t* mean_image, const uint16_t* variances,
                                         uint8_t* dst)
{
    const uint32_t d2 = uint16_t(target_dev * target_dev);
    for (uint32_t i = 0; i < brows; ++i)
        for (uint32_t j = 0; j < bcols; ++j) {
            const std::size_t cell = std::size_t(i) * bcols + j;
            const uint32_t v = variances[cell];
            const uint32_t g = v ? kv_stretch_gain((d2 << 8) / v) : 0;
            // The mask test sits inside the pixel loop, so a background cell's gain is computed
            // but never used; the written values match the run form's.
            for (uint32_t y = i * B; y < (i + 1) * B; ++y) {
                const std::size_t row = std::size_t(y) * cols;
                for (uint32_t x = j * B; x < (j + 1) * B; ++x) {
                    const std::size_t at = row + x;
                    if (!mask[cell]) {
                        dst[at] = 255;
                        continue;
                    }
                    const uint32_t p = image[at];
                    const uint32_t m = mean_image[at];
                    if (p > m) {
                        dst[at] = uint8_t(std::min<uint32_t>(255, target_mean + (((p - m) * g) >> 5)));
                    } else {
                        const uint32_t drop = ((m - p) * g) >> 5;
                        dst[at] = drop > target_mean ? 0 : uint8_t(target_mean - drop);
                    }
                }
            }
        }
}

kv_status kv_raster_block_filter(const uint8_t* image, uint32_t rows, uint32_t cols, const uint8_t* mask,
                                 uint32_t B, uint32_t brows, uint32_t bcols, uint8_t target_mean,
                                 uint32_t target_dev, uint8_t* dst, kv_alloc_fn alloc)
{
    // Checked before any allocation, so a grid that does not fit returns KV_ERR_RANGE with nothing
    // allocated or written.
    if (!grid_fits(rows, cols, B, brows, bcols))
        return KV_ERR_RANGE;
    const std::size_t cells = std::size_t(brows) * bcols;
    // All three buffers come from one work-memory object, and failed() is checked once after all
    // takes, so any failed take returns before dst is touched.
    kv_work_mem work(alloc);
    uint8_t* means = work.take<uint8_t>(cells);
    uint16_t* variances = work.take<uint16_t>(cells);
    uint8_t* mean_image = work.take<uint8_t>(std::size_t(rows) * cols);
    if (work.failed())
        return KV_ERR_NO_MEMORY;

    kv_raster_block_mean(image, rows, cols, B, brows, bcols, means);
    // The means are smoothed in place under the mask. The variances below are taken about these
    // smoothed means, not the raw ones, so this call must precede kv_raster_block_variance.
    kv_status status = kv_filter_masked_mean3x3(means, mask, brows, bcols, means, alloc);
    if (status != KV_OK)
        return status;
    kv_raster_upscale_u8(means, brows, bcols, B, mean_image, rows, cols);
    kv_raster_block_variance(image, rows, cols, means, B, brows, bcols, variances);
    status = kv_filter_masked_mean3x3(variances, mask, brows, bcols, variances, alloc);
    if (status == KV_OK)
        status = kv_filter_smooth3x3(variances, brows, bcols, variances, kv_smooth_kernel::box, alloc);
    if (status != KV_OK)
        return status;
    // The floor of 100 keeps every variance non-zero and bounds the gain's argument: with d2 =
    // 10000 it is at most 2560000 / 100 = 25600.
    for (std::size_t i = 0; i < cells; ++i)
        variances[i] = std::max<uint16_t>(variances[i], 100);
    kv_raster_block_stretch_apply(image, rows, cols, mask, B, brows, bcols, target_mean, target_dev, mean_image,
                                  variances, dst);
    return KV_OK;
}

namespace {

// Background cells take the foreground's means; boundary cells the means of
// their unmarked neighbours off the frame, or 255 without one.
void repair_boundary(uint8_t* mask, uint32_t brows, uint32_t bcols, uint8_t* means, uint16_t* variances)
{
    // The first pass sums the means and variances of the set cells in 64 bits. Without any set
    // cell the function returns at once, leaving mask, means and variances as they were.
    const std::size_t cells = std::size_t(brows) * bcols;
    uint64_t sum_m = 0;
    uint64_t sum_v = 0;
    uint64_t count = 0;
    for (std::size_t i = 0; i < cells; ++i)
        if (mask[i]) {
            sum_m += means[i];
            sum_v += variances[i];
            ++count;
        }
    if (!count)
        return;
    for (std::size_t i = 0; i < cells; ++i)
        if (!mask[i]) {
            // Every background cell gets the truncated foreground averages; for example, means
            // 100, 101 and 103 give 304 / 3 = 101.
            means[i] = uint8_t(sum_m / count);
            variances[i] = uint16_t(sum_v / count);
        }
    // Marking comes after the background fill. Zero cells are never marked, so they act as
    // unmarked neighbours that now carry the foreground averages.
    kv_mask_mark_boundary(mask, brows, bcols);
    for (uint32_t i = 0; i < brows; ++i)
        for (uint32_t j = 0; j < bcols; ++j) {
            const std::size_t cell = std::size_t(i) * bcols + j;
            if (!(mask[cell] & KV_MASK_BOUNDARY))
                continue;
            uint32_t m = 0;
            uint32_t v = 0;
            uint32_t n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int64_t y = int64_t{i} + dy;
                    const int64_t x = int64_t{j} + dx;
                    // The cell itself and neighbours on the map's first or last row or column are
                    // skipped.
                    if ((dy == 0 && dx == 0) || y < 1 || y > int64_t{brows} - 2 || x < 1 ||
                        x > int64_t{bcols} - 2)
                        continue;
                    const std::size_t other = std::size_t(y) * bcols + std::size_t(x);
                    // Only unmarked neighbours are read and only marked cells are written, so
                    // updating in scan order cannot feed one boundary cell's new value into
                    // another.
                    if (mask[other] & KV_MASK_BOUNDARY)
                        continue;
                    m += means[other];
                    v += variances[other];
                    ++n;
                }
            // With no usable neighbour, mean and variance both fall back to 255. The sums fit 32
            // bits, since at most 8 neighbours contribute.
            means[cell] = n ? uint8_t(m / n) : 255;
            variances[cell] = n ? uint16_t(v / n) : 255;
        }
}

}  // namespace

kv_status kv_raster_block_filter_ex(const uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* mask, uint32_t B,
                                    uint32_t brows, uint32_t bcols, uint8_t target_mean, uint32_t target_dev,
                                    uint8_t* dst, kv_alloc_fn alloc)
{
    if (!grid_fits(rows, cols, B, brows, bcols))
        return KV_ERR_RANGE;
    const std::size_t cells = std::size_t(brows) * bcols;
    kv_work_mem work(alloc);
    uint8_t* means = work.take<uint8_t>(cells);
    uint16_t* variances = work.take<uint16_t>(cells);
    uint8_t* mean_image = work.take<uint8_t>(std::size_t(rows) * cols);
    if (work.failed())
        return KV_ERR_NO_MEMORY;

    // Here the variances are taken about the raw block means, before any repair or smoothing.
    kv_raster_block_mean(image, rows, cols, B, brows, bcols, means);
    kv_raster_block_variance(image, rows, cols, means, B, brows, bcols, variances);
    // The caller's mask is changed before any step that can fail, so an error below still leaves
    // the boundary bits set.
    repair_boundary(mask, brows, bcols, means, variances);
    // No lower limit on the variances follows, so a cell smoothed to 0 gets gain 0 and comes out
    // flat at target_mean.
    kv_status status = kv_filter_smooth3x3(variances, brows, bcols, variances, kv_smooth_kernel::binomial, alloc);
    if (status == KV_OK)
        status = kv_filter_smooth3x3(means, brows, bcols, means, kv_smooth_kernel::binomial, alloc);
    // A failed smoothing is reported; nothing has been written then.
    if (status != KV_OK)
        return status;
    kv_raster_upscale_u8(means, brows, bcols, B, mean_image, rows, cols);
    kv_raster_block_stretch_apply(image, rows, cols, mask, B, brows, bcols, target_mean, target_dev, mean_image,
                                  variances, dst);
    return KV_OK;
}

// The two binarisations kept beside the block-percentile one: a single
// threshold for the whole image and a per-pixel threshold interpolated from
// block means.
#include <cstring>

#include "extract/thin/kv_binarise.h"
#include "image/filters/kv_smooth3x3.h"
#include "image/raster/resample/kv_upscale.h"

namespace {

// Pixels of quality above 15 below their threshold become ridge objects,
// the others valley objects; the rest stays 1 in both maps.
template <typename ThresholdAt>
void split_at(const int8_t* image, const uint8_t* quality, uint32_t rows, uint32_t columns, uint8_t* ridge,
              uint8_t* valley, ThresholdAt threshold_at)
{
    // Both maps start at 1 over all rows times columns pixels, so a pixel that is skipped below
    // keeps 1 in both.
    const std::size_t n = std::size_t(rows) * columns;
    std::memset(ridge, 1, n);
    std::memset(valley, 1, n);
    for (std::size_t i = 0; i < n; ++i) {
        if (quality[i] <= 15)
            continue;
        // The pixel value and the threshold are compared as integers, and a pixel equal to its
        // threshold goes to the valley map: with image -3 and threshold -3, valley gets 0 and
        // ridge keeps 1.
        if (image[i] < threshold_at(i))
            ridge[i] = 0;
        else
            valley[i] = 0;
    }
}

}  // namespace

int32_t kv_minutiae_binarise_pixel(const int8_t* image, const uint8_t* quality, uint32_t rows, uint32_t columns,
                                   uint8_t* ridge, uint8_t* valley)
{
    const std::size_t n = std::size_t(rows) * columns;
    int64_t sum = 0;
    int64_t count = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (quality[i] > 15) {
            sum += image[i];
            ++count;
        }
    // The 64-bit sum is divided with truncation toward zero, so pixels -3 and -4 give -3. With no
    // pixel above quality 15 the mean is 0, but then no pixel is split either.
    const int32_t mean = count ? int32_t(sum / count) : 0;
    split_at(image, quality, rows, columns, ridge, valley, [mean](std::size_t) { return mean; });
    return mean;
}

kv_status kv_minutiae_binarise_decimated(const int8_t* image, const uint8_t* quality, uint32_t rows,
                                         uint32_t columns, uint32_t B, uint8_t* ridge, uint8_t* valley,
                                         kv_alloc_fn alloc)
{
    // Only whole blocks form the grid: with 100 rows and B 16 there are 6 block rows covering 96
    // rows. B of 0 gives an empty grid.
    const uint32_t gr = B ? rows / B : 0, gc = B ? columns / B : 0;
    const std::size_t cells = std::size_t(gr) * gc;
    kv_work_mem work(alloc);
    int16_t* measured = work.take<int16_t>(cells);
    int16_t* means = work.take<int16_t>(cells);
    int8_t* block_means = work.take<int8_t>(cells);
    int8_t* threshold = work.take<int8_t>(std::size_t(rows) * columns);
    // All four areas come from one work memory and are checked together, so a shortage in any of
    // them returns before anything is written.
    if (work.failed())
        return KV_ERR_NO_MEMORY;

    for (uint32_t br = 0; br < gr; ++br)
        for (uint32_t bc = 0; bc < gc; ++bc) {
            int32_t sum = 0, count = 0;
            for (uint32_t r = br * B; r < br * B + B; ++r)
                for (uint32_t c = bc * B; c < bc * B + B; ++c) {
                    const std::size_t i = std::size_t(r) * columns + c;
                    if (quality[i] > 15) {
                        sum += image[i];
                        ++count;
                    }
                }
            // 127 is the marker that the filling pass tests for, so a measured mean of exactly 127
            // is treated as unmeasured there.
            measured[br * gc + bc] = int16_t(count ? sum / count : 127);
        }
    // Blocks without measured pixels borrow from the measured blocks around
    // them.
    for (uint32_t br = 0; br < gr; ++br)
        for (uint32_t bc = 0; bc < gc; ++bc) {
            int16_t v = measured[br * gc + bc];
            if (v == 127) {
                int32_t sum = 0, count = 0;
                // The window runs from two blocks before to one after, clamped to the grid: with 5
                // block rows, row 0 reads rows 0 to 1 and row 4 reads rows 2 to 4. It reads
                // measured, not means, so a filled block never feeds its neighbours.
                const uint32_t r0 = br >= 2 ? br - 2 : 0, r1 = br + 1 < gr ? br + 1 : gr - 1;
                const uint32_t c0 = bc >= 2 ? bc - 2 : 0, c1 = bc + 1 < gc ? bc + 1 : gc - 1;
                for (uint32_t r = r0; r <= r1; ++r)
                    for (uint32_t c = c0; c <= c1; ++c)
                        if (measured[r * gc + c] != 127) {
                            sum += measured[r * gc + c];
                            ++count;
                        }
                v = int16_t(count ? sum / count : 0);
            }
            means[br * gc + bc] = v;
        }
    // The grid is smoothed in place, and a failure of the filter is returned as it stands.
    if (kv_status st = kv_filter_binomial3x3_i16(means, gr, gc, means))
        return st;
    for (std::size_t i = 0; i < cells; ++i)
        block_means[i] = int8_t(means[i]);
    // An empty grid gives a threshold of 0 for every pixel.
    if (cells)
        kv_raster_upscale_i8(block_means, gr, gc, B, threshold, rows, columns);
    else
        std::memset(threshold, 0, std::size_t(rows) * columns);
    split_at(image, quality, rows, columns, ridge, valley, [threshold](std::size_t i) { return threshold[i]; });
    return KV_OK;
}

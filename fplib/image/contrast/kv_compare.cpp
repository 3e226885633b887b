/*
 * Counts the pixels of two same-sized grey images that differ by 33 or more once both are resized
 * to a common size and stretched to the same mean and deviation, then scales the count to the
 * pixel count of the input size.
 */
#include "image/contrast/kv_compare.h"

#include <cstring>

#include "image/contrast/kv_stretch.h"
#include "image/raster/resample/kv_resample.h"

namespace {

// Brings a and b to drows x dcols (copies when the size stays), stretches
// both to mean 150 and deviation 100 and counts the pixels 33 or more apart.
kv_status count_differences(const uint8_t* a, const uint8_t* b, uint32_t rows, uint32_t cols, uint32_t drows,
                            uint32_t dcols, uint32_t* count, kv_alloc_fn alloc)
{
    const std::size_t n = std::size_t(drows) * dcols;
    kv_work_mem work(alloc);
    uint8_t* wa = work.take<uint8_t>(n);
    uint8_t* wb = work.take<uint8_t>(n);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    if (drows == rows && dcols == cols) {
        std::memcpy(wa, a, n);
        std::memcpy(wb, b, n);
    } else if (kv_raster_resize(a, rows, cols, wa, drows, dcols, alloc) != KV_OK ||
               kv_raster_resize(b, rows, cols, wb, drows, dcols, alloc) != KV_OK) {
        // A reduction that lost its smoothing for want of memory would
        // compare different pictures.
        return KV_ERR_NO_MEMORY;
    }
    // Stretching works in place, so a and b are left untouched.
    kv_raster_stretch_mean_dev(wa, drows, dcols, 150, 100, wa);
    kv_raster_stretch_mean_dev(wb, drows, dcols, 150, 100, wb);
    uint32_t differing = 0;
    for (std::size_t i = 0; i < n; ++i)
        differing += (wa[i] > wb[i] ? wa[i] - wb[i] : wb[i] - wa[i]) >= 33;
    *count = differing;
    return KV_OK;
}

}  // namespace

kv_status kv_raster_compare(const uint8_t* a, const uint8_t* b, uint32_t rows, uint32_t cols, uint32_t* count,
                            kv_alloc_fn alloc)
{
    *count = 0;
    // On failure *count stays at the zero set above.
    uint32_t differing = 0;
    // Half size in each dimension holds a quarter of the pixels, hence the factor 4: 200 x 300
    // compares 100 x 150 pixels, and 1000 differing pixels report 4000.
    const kv_status status = count_differences(a, b, rows, cols, rows / 2, cols / 2, &differing, alloc);
    if (status == KV_OK)
        *count = 4 * differing;
    return status;
}

kv_status kv_raster_compare_scaled(const uint8_t* a, const uint8_t* b, uint32_t rows, uint32_t cols, int32_t f,
                                   int32_t* count, kv_alloc_fn alloc)
{
    *count = 0;
    if (f < 1)
        return KV_ERR_RANGE;
    // f counts halves of the input size: 1 halves, 2 keeps and 4 doubles each dimension, e.g. f =
    // 3 turns 100 rows into 150.
    const uint64_t drows = f == 2 ? rows : uint64_t(f) * rows / 2;
    const uint64_t dcols = f == 2 ? cols : uint64_t(f) * cols / 2;
    if (drows > UINT32_MAX || dcols > UINT32_MAX)
        return KV_ERR_RANGE;
    uint32_t differing = 0;
    const kv_status status =
        count_differences(a, b, rows, cols, uint32_t(drows), uint32_t(dcols), &differing, alloc);
    if (status == KV_OK)
        *count = int32_t((4 * int64_t{differing}) / (int64_t{f} * f));
    return status;
}

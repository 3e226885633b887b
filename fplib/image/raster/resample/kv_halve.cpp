/*
 * Halves rasters of four element types through one template. Even-sized 8-bit rasters take a plain
 * 2x2 mean. Every other case smooths source rows one at a time with the binomial 3x3 kernel into
 * two alternating work rows, then averages 2x2 blocks of those smoothed rows. After each odd row
 * the pair holds rows r-1 and r, and the swap makes the newest row the older one for the next
 * step.
 */
#include "image/raster/resample/kv_halve.h"

#include <type_traits>
#include <utility>

#include "image/filters/kv_smooth3x3.h"

template <typename T>
kv_status kv_raster_halve(const T* src, uint32_t rows, uint32_t cols, T* dst, kv_alloc_fn alloc)
{
    const uint32_t out_rows = rows / 2;
    const uint32_t out_cols = cols / 2;
    // n is the source row stride; output rows are out_cols wide.
    const std::size_t n = cols;
    if constexpr (std::is_same_v<T, uint8_t>) {
        if (rows % 2 == 0 && cols % 2 == 0) {
            for (uint32_t i = 0; i < out_rows; ++i) {
                // a and b are source rows 2i and 2i+1.
                const uint8_t* a = src + 2 * i * n;
                const uint8_t* b = a + n;
                for (uint32_t j = 0; j < out_cols; ++j)
                    dst[i * std::size_t(out_cols) + j] =
                        uint8_t((a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1]) >> 2);
            }
            return KV_OK;
        }
    }
    // A raster with fewer than 2 rows or columns has no output pixels, and this returns before any
    // work rows are taken.
    if (out_rows == 0 || out_cols == 0)
        return KV_OK;
    // Two smoothed rows: r-1 and r. The source is separate from the
    // destination, so its rows are read in place.
    kv_work_mem work(alloc);
    T* upper = work.take<T>(n);
    T* lower = work.take<T>(n);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    // Only rows up to 2 out_rows - 1 are smoothed. With an odd row count, the last row enters only
    // as the lower neighbour of row rows - 2.
    for (uint32_t r = 0; r < 2 * out_rows; ++r) {
        const T* row = src + r * n;
        // Neighbour rows outside the raster are passed as null, and the smoothed row always lands
        // in lower.
        kv_smooth3x3_row(r > 0 ? row - n : nullptr, row, r + 1 < rows ? row + n : nullptr, cols,
                         kv_smooth_kernel::binomial, lower);
        // At an odd r, upper holds smoothed row r-1, swapped in at the end of the previous step,
        // and lower holds row r.
        if (r % 2) {
            T* out = dst + (r / 2) * std::size_t(out_cols);
            for (uint32_t j = 0; j < out_cols; ++j) {
                // The sum is taken in int32, so four int16 or uint16 values cannot overflow.
                const int32_t sum = int32_t(upper[2 * j]) + upper[2 * j + 1] + lower[2 * j] + lower[2 * j + 1];
                out[j] = T(sum / 4);  // floor for unsigned sums, toward zero for signed ones
            }
        }
        std::swap(upper, lower);
    }
    return KV_OK;
}

// The template body exists only in this file, so the four element types are instantiated here.
template kv_status kv_raster_halve<int8_t>(const int8_t*, uint32_t, uint32_t, int8_t*, kv_alloc_fn);
template kv_status kv_raster_halve<uint8_t>(const uint8_t*, uint32_t, uint32_t, uint8_t*, kv_alloc_fn);
template kv_status kv_raster_halve<int16_t>(const int16_t*, uint32_t, uint32_t, int16_t*, kv_alloc_fn);
template kv_status kv_raster_halve<uint16_t>(const uint16_t*, uint32_t, uint32_t, uint16_t*, kv_alloc_fn);

kv_status kv_raster_halve_i8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst)
{
    return kv_raster_halve(src, rows, cols, dst);
}
kv_status kv_raster_halve_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst)
{
    return kv_raster_halve(src, rows, cols, dst);
}
kv_status kv_raster_halve_i16(const int16_t* src, uint32_t rows, uint32_t cols, int16_t* dst)
{
    return kv_raster_halve(src, rows, cols, dst);
}
kv_status kv_raster_halve_u16(const uint16_t* src, uint32_t rows, uint32_t cols, uint16_t* dst)
{
    return kv_raster_halve(src, rows, cols, dst);
}

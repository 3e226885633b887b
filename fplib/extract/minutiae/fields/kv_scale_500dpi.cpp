/*
 * Resamples a raster to 500 dots per inch by bilinear interpolation on a fixed step in 1/512 input
 * pixel. scaled_size picks output sizes that keep every sample's right and lower neighbour inside
 * the input, and the loop fills a new buffer row by row.
 */
#include <cstdlib>

#include "core/kv_kept.h"
#include "extract/minutiae/fields/kv_working_raster.h"

namespace {

// Output size along one direction and whether it leaves a sample.
uint32_t scaled_size(uint32_t n, uint64_t f)
{
    uint64_t size = (uint64_t{n} << 9) / f;
    while (size > 0 && ((f * (size - 1)) >> 9) + 1 >= n)
        --size;
    return uint32_t(size);
}

}  // namespace

kv_status kv_scale_to_500dpi(const uint8_t* raster, uint32_t rows, uint32_t columns, uint32_t dpi, uint8_t** out,
                             uint32_t* out_rows, uint32_t* out_columns, kv_alloc_fn alloc)
{
    *out = nullptr;
    *out_rows = *out_columns = 0;
    const uint64_t f = (uint64_t{dpi} << 9) / 500;
    if (f == 0)
        return KV_ERR_RANGE;
    const uint32_t nr = scaled_size(rows, f), nc = scaled_size(columns, f);
    if (nr == 0 || nc == 0)
        return KV_ERR_RANGE;
    auto* dst = static_cast<uint8_t*>((alloc ? alloc : kv_malloc)(std::size_t(nr) * nc));
    if (!dst)
        return KV_ERR_NO_MEMORY;
    for (uint32_t y = 0; y < nr; ++y) {
        const uint64_t py = f * y;
        // The position's fraction in 1/512, halved to an 8-bit weight.
        const uint32_t wy = uint32_t(py >> 1) & 255;
        const uint8_t* top = raster + std::size_t(py >> 9) * columns;
        const uint8_t* bottom = top + columns;
        uint8_t* line = dst + std::size_t(y) * nc;
        for (uint32_t x = 0; x < nc; ++x) {
            const uint64_t px = f * x;
            const uint32_t wx = uint32_t(px >> 1) & 255;
            const std::size_t i = std::size_t(px >> 9);
            const uint32_t upper = top[i] * (256 - wx) + top[i + 1] * wx;
            const uint32_t lower = bottom[i] * (256 - wx) + bottom[i + 1] * wx;
            // Each row term is at most 255 * 256, so the blend fits 32 bits, and the shift by 16
            // floors it to 0..255.
            line[x] = uint8_t((upper * (256 - wy) + lower * wy) >> 16);
        }
    }
    *out = dst;
    *out_rows = nr;
    *out_columns = nc;
    return KV_OK;
}

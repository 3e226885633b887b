#include "core/kv_kept.h"
#include "image/raster/resample/kv_resample.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/kv_clones.h"
#include "image/raster/resample/kv_halve.h"

namespace {

constexpr uint64_t kHalf = 32768;  // 0.5 in Q16

// The two source indices and the weight (0..256) of the second one for the
// sample position pos (Q16, pixel centres at k + 0.5); the second index is
// kept inside a source of n >= 1 pixels (its weight is 0 where it would not
// be).
struct bilinear_tap {
    uint32_t first;
    uint32_t second;
    uint32_t weight;
};

bilinear_tap tap_at(uint64_t pos, uint32_t n)
{
    const uint64_t u = pos - kHalf;
    const uint32_t first = uint32_t(u >> 16);
    return {first, std::min(first + 1, n - 1), uint32_t((u & 0xFFFF) >> 8)};
}

// The column taps do not depend on the row: worked out once for a stretch of
// columns and used by every row of it. The horizontal sums of a source row
// (top and bottom of bilinear_plain, at most 255 * 256) are worked out once
// and kept while the output rows read that source row, so an output row is
// two rows of sums weighted, which runs many pixels per vector instruction.
// The same samples, weights and sums as bilinear_plain, pixel by pixel.
inline void bilinear_rows(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst, uint32_t drows,
                          uint32_t dcols)
{
    const uint64_t sy = (uint64_t(rows - 1) << 16) / drows;
    const uint64_t sx = (uint64_t(cols - 1) << 16) / dcols;
    constexpr uint32_t kStretch = 256;
    uint32_t first[kStretch], second[kStretch];
    uint16_t weight[kStretch], rest[kStretch];
    // Horizontal sums of two source rows, each tagged with its row.
    uint16_t sums[2][kStretch];
    for (uint32_t j0 = 0; j0 < dcols; j0 += kStretch) {
        const uint32_t n = std::min(kStretch, dcols - j0);
        for (uint32_t k = 0; k < n; ++k) {
            const bilinear_tap tx = tap_at(sx / 2 + kHalf + uint64_t(j0 + k) * sx, cols);
            first[k] = tx.first;
            second[k] = tx.second;
            weight[k] = uint16_t(tx.weight);
            rest[k] = uint16_t(256 - tx.weight);
        }
        uint32_t tag[2] = {UINT32_MAX, UINT32_MAX};
        // The sums of source row r, computed into the slot that does not
        // hold row keep (the other row the output row reads).
        auto sums_of = [&](uint32_t r, uint32_t keep) -> const uint16_t* {
            if (tag[0] == r)
                return sums[0];
            if (tag[1] == r)
                return sums[1];
            const int slot = tag[0] == keep ? 1 : 0;
            const uint8_t* line = src + std::size_t(r) * cols;
            uint16_t* out = sums[slot];
            for (uint32_t k = 0; k < n; ++k)
                out[k] = uint16_t(line[first[k]] * rest[k] + line[second[k]] * weight[k]);
            tag[slot] = r;
            return out;
        };
        for (uint32_t i = 0; i < drows; ++i) {
            const bilinear_tap ty = tap_at(sy / 2 + kHalf + i * sy, rows);
            const uint16_t* top = sums_of(ty.first, ty.second);
            const uint16_t* bottom = sums_of(ty.second, ty.first);
            const uint32_t wb = ty.weight, wt = 256 - ty.weight;
            uint8_t* out = dst + std::size_t(i) * dcols + j0;
            for (uint32_t k = 0; k < n; ++k)
                out[k] = uint8_t((uint32_t(top[k]) * wt + uint32_t(bottom[k]) * wb) >> 16);
        }
    }
}

// Built for the baseline and for AVX2; the loader picks one, both give the
// same bytes.
KV_AVX2_CLONES_FLATTEN void bilinear(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst,
                                     uint32_t drows, uint32_t dcols)
{
    bilinear_rows(src, rows, cols, dst, drows, dcols);
}

}  // namespace

// The interpolation a pixel at a time, every tap worked out where it is used.
void kv_raster_bilinear_plain(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst, uint32_t drows,
                              uint32_t dcols)
{
    const uint64_t sy = (uint64_t(rows - 1) << 16) / drows;
    const uint64_t sx = (uint64_t(cols - 1) << 16) / dcols;
    for (uint32_t i = 0; i < drows; ++i) {
        const bilinear_tap ty = tap_at(sy / 2 + kHalf + i * sy, rows);
        const uint8_t* r0 = src + std::size_t(ty.first) * cols;
        const uint8_t* r1 = src + std::size_t(ty.second) * cols;
        uint8_t* out = dst + std::size_t(i) * dcols;
        for (uint32_t j = 0; j < dcols; ++j) {
            const bilinear_tap tx = tap_at(sx / 2 + kHalf + j * sx, cols);
            const uint32_t top = r0[tx.first] * (256 - tx.weight) + r0[tx.second] * tx.weight;
            const uint32_t bottom = r1[tx.first] * (256 - tx.weight) + r1[tx.second] * tx.weight;
            out[j] = uint8_t((top * (256 - ty.weight) + bottom * ty.weight) >> 16);  // weights total 65536
        }
    }
}

void kv_raster_bilinear(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst, uint32_t drows,
                        uint32_t dcols)
{
    bilinear(src, rows, cols, dst, drows, dcols);
}

void kv_raster_bilinear_baseline(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst, uint32_t drows,
                                 uint32_t dcols)
{
    bilinear_rows(src, rows, cols, dst, drows, dcols);
}

kv_status kv_raster_resize(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst, uint32_t drows,
                           uint32_t dcols, kv_alloc_fn alloc)
{
    if (drows == 0 || dcols == 0)
        return KV_OK;
    if (rows == 0 || cols == 0)
        return KV_ERR_RANGE;
    if (rows == drows && cols == dcols) {
        std::memcpy(dst, src, std::size_t(rows) * cols);
        return KV_OK;
    }
    if (rows == 2 * uint64_t(drows) && cols == 2 * uint64_t(dcols)) {
        for (uint32_t i = 0; i < drows; ++i) {
            const uint8_t* a = src + std::size_t(2 * i) * cols;
            const uint8_t* b = a + cols;
            for (uint32_t j = 0; j < dcols; ++j)
                dst[std::size_t(i) * dcols + j] = uint8_t((a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1]) >> 2);
        }
        return KV_OK;
    }

    // Strong reduction: halve while both sides are more than twice their
    // targets; each halved image replaces the previous one.
    if (!alloc)
        alloc = kv_malloc;
    kv_status status = KV_OK;
    const uint8_t* image = src;
    uint8_t* owned = nullptr;
    while (rows > 2 * uint64_t(drows) && cols > 2 * uint64_t(dcols)) {
        auto* half = static_cast<uint8_t*>(alloc(std::size_t(rows / 2) * (cols / 2)));
        if (!half || (status = kv_raster_halve(image, rows, cols, half, alloc)) != KV_OK) {
            kv_free(half);
            status = KV_ERR_NO_MEMORY;
            break;
        }
        kv_free(owned);
        image = owned = half;
        rows /= 2;
        cols /= 2;
    }
    bilinear(image, rows, cols, dst, drows, dcols);
    kv_free(owned);
    return status;
}

void kv_raster_resize_nearest_u8(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t d, uint8_t* dst,
                                 uint32_t drows, uint32_t dcols, uint32_t s)
{
    for (uint32_t y = 0; y < drows; ++y) {
        const uint64_t sy = d ? uint64_t(y) * s / d : rows;
        for (uint32_t x = 0; x < dcols; ++x) {
            const uint64_t sx = d ? uint64_t(x) * s / d : cols;
            dst[std::size_t(y) * dcols + x] = sy < rows && sx < cols ? src[sy * cols + sx] : 0;
        }
    }
}

void kv_raster_resize_nearest_i8(const int8_t* src, uint32_t rows, uint32_t cols, int8_t* dst, uint32_t drows,
                                 uint32_t dcols)
{
    for (uint32_t y = 0; y < drows; ++y) {
        const uint64_t sy = uint64_t(y) * rows / drows;
        for (uint32_t x = 0; x < dcols; ++x)
            dst[std::size_t(y) * dcols + x] = src[sy * cols + uint64_t(x) * cols / dcols];
    }
}

void kv_raster_decimate2(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst)
{
    const uint32_t out_cols = cols / 2;
    for (uint32_t y = 0; y < rows / 2; ++y)
        for (uint32_t x = 0; x < out_cols; ++x)
            dst[std::size_t(y) * out_cols + x] = src[std::size_t(2 * y) * cols + 2 * x];
}

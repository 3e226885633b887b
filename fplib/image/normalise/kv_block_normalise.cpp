/*
 * Normalises the contrast of 8-bit rasters: each entry point measures a mean and a variance, turns
 * a target deviation into a gain with kv_normalise_gain, and maps every pixel through a 256-entry
 * table from kv_stretch_table. kv_raster_normalise_masked measures the blocks flagged in
 * foreground. kv_raster_normalise_adaptive measures the pixels of 8 x 8 blocks whose variance
 * exceeds 256 and picks its target deviation from the result. kv_raster_block_minmax builds
 * per-block minimum and maximum maps on its own.
 */
#include <algorithm>
#include <array>

#include "image/contrast/kv_stretch.h"
#include "image/normalise/kv_block_normalise.h"
#include "image/segment/kv_block_segment.h"

namespace {
constexpr uint64_t kLargestGainQ = (1u << 24) - 1;

void apply_stretch(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t pivot, uint32_t centre, uint32_t gain,
                   uint8_t* dst)
{
    std::array<uint8_t, 256> lut;
    kv_stretch_table(pivot, centre, gain, lut.data());
    const size_t n = size_t(rows) * cols;
    for (size_t i = 0; i < n; ++i)
        dst[i] = lut[src[i]];
}

bool grid_fits(uint32_t rows, uint32_t cols, uint32_t block, uint32_t nb_r, uint32_t nb_c)
{
    // The products are taken in 64 bits so that a large block count cannot wrap and pass.
    return uint64_t(nb_r) * block <= rows && uint64_t(nb_c) * block <= cols;
}
}  // namespace

uint32_t kv_normalise_gain(uint64_t d2, uint64_t v)
{
    if (v == 0)
        return 0;
    // (d2 << 8) / v is the target variance over the measured one with 8 fraction bits, capped at
    // 2^24 - 1; a target deviation of 100 over a variance of 2500 gives 1024.
    return kv_stretch_gain(uint32_t(std::min<uint64_t>((d2 << 8) / v, kLargestGainQ)));
}

kv_status kv_raster_block_minmax(const uint8_t* raster, uint32_t rows, uint32_t cols, uint32_t block, uint32_t nb_r,
                                 uint32_t nb_c, uint8_t* min_map, uint8_t* max_map)
{
    if (!raster || (!min_map && !max_map) || !grid_fits(rows, cols, block, nb_r, nb_c))
        return KV_ERR_RANGE;
    for (uint32_t i = 0; i < nb_r; ++i)
        for (uint32_t j = 0; j < nb_c; ++j) {
            // A block of 0 leaves each entry at 255 and 0.
            uint8_t lo = 255, hi = 0;
            for (uint32_t y = i * block; y < (i + 1) * block; ++y)
                for (uint32_t x = j * block; x < (j + 1) * block; ++x) {
                    const uint8_t p = raster[size_t(y) * cols + x];
                    lo = std::min(lo, p);
                    hi = std::max(hi, p);
                }
            if (min_map)
                min_map[size_t(i) * nb_c + j] = lo;
            if (max_map)
                max_map[size_t(i) * nb_c + j] = hi;
        }
    return KV_OK;
}

kv_status kv_raster_normalise_masked(const uint8_t* raster, uint32_t rows, uint32_t cols, const uint8_t* foreground,
                                     uint32_t block, uint32_t nb_r, uint32_t nb_c, uint8_t target_mean,
                                     uint32_t target_dev, uint8_t* out, kv_alloc_fn alloc)
{
    if (!raster || !foreground || !out || !grid_fits(rows, cols, block, nb_r, nb_c))
        return KV_ERR_RANGE;
    const size_t blocks = size_t(nb_r) * nb_c;
    kv_work_mem mem(alloc);
    uint8_t* means = mem.take<uint8_t>(blocks);
    uint16_t* variances = mem.take<uint16_t>(blocks);
    if (mem.failed())
        return KV_ERR_NO_MEMORY;
    kv_raster_block_mean(raster, rows, cols, block, nb_r, nb_c, means);
    kv_raster_block_variance(raster, rows, cols, means, block, nb_r, nb_c, variances);

    uint64_t mean_sum = 0, var_sum = 0, n = 0;
    for (size_t b = 0; b < blocks; ++b)
        if (foreground[b]) {
            mean_sum += means[b];
            var_sum += variances[b];
            ++n;
        }
    // With no foreground block m and v are 0, and a v of 0 makes the gain 0.
    const uint32_t m = n ? uint32_t(mean_sum / n) : 0;
    const uint64_t v = n ? var_sum / n : 0;
    const uint32_t centre = (target_mean + m) >> 1;
    apply_stretch(raster, rows, cols, m, centre, kv_normalise_gain(uint64_t(target_dev) * target_dev, v), out);
    return KV_OK;
}

void kv_raster_normalise_adaptive(const uint8_t* raster, uint32_t rows, uint32_t cols, uint8_t target_mean,
                                  uint32_t low_dev, uint32_t high_dev, uint8_t* out)
{
    constexpr uint32_t B = 8;
    // Raising high_dev to low_dev keeps high_dev - low_dev from wrapping in the interpolation
    // below.
    high_dev = std::max(high_dev, low_dev);
    // Only whole blocks are measured; rows and columns past the last multiple of 8 are still
    // mapped by apply_stretch.
    const uint32_t nb_r = rows / B, nb_c = cols / B;
    // Visits the pixels of every block whose variance exceeds 256, block by
    // block in row order. Block statistics are taken one block at a time, so
    // no work memory is needed.
    auto for_busy_pixels = [&](auto&& visit) {
        for (uint32_t i = 0; i < nb_r; ++i)
            for (uint32_t j = 0; j < nb_c; ++j) {
                const uint8_t* origin = raster + size_t(i) * B * cols + size_t(j) * B;
                uint8_t mean;
                uint16_t variance;
                kv_raster_block_mean(origin, B, cols, B, 1, 1, &mean);
                kv_raster_block_variance(origin, B, cols, &mean, B, 1, 1, &variance);
                if (variance <= 256)
                    continue;
                for (uint32_t y = i * B; y < (i + 1) * B; ++y)
                    for (uint32_t x = j * B; x < (j + 1) * B; ++x)
                        visit(raster[size_t(y) * cols + x]);
            }
    };

    uint64_t sum = 0, count = 0;
    for_busy_pixels([&](uint8_t p) {
        sum += p;
        ++count;
    });

    uint32_t pivot = target_mean, centre = target_mean;
    // Without busy blocks, pivot and centre stay at target_mean and v is low_dev squared; a
    // low_dev of 20 then gives v = 400, d = 20 and a ratio of exactly 256.
    uint64_t v = uint64_t(low_dev) * low_dev;
    if (count) {
        pivot = uint32_t(sum / count);
        centre = (target_mean + pivot) >> 1;
        uint64_t squares = 0;
        // This second walk over the busy blocks needs the pivot that the first walk produced.
        for_busy_pixels([&](uint8_t p) {
            const int64_t d = int64_t(p) - pivot;
            squares += uint64_t(d * d);
        });
        v = squares / count;
    }

    uint64_t d;
    // From 500 to 2500 the target deviation rises linearly from low_dev to high_dev: with 20 and
    // 60, v = 1500 gives 1000 * 40 / 2000 + 20 = 40 and a ratio of (1600 << 8) / 1500 = 273.
    if (v < 500)
        d = low_dev;
    else if (v <= 2500)
        d = (v - 500) * (high_dev - low_dev) / 2000 + low_dev;
    else
        d = high_dev;
    apply_stretch(raster, rows, cols, pivot, centre, kv_normalise_gain(d * d, v), out);
}

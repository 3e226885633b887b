/*
 * Provides the three preprocessing steps of the neo variant, each checked at the end of the file
 * to match kv_image_filter_fn. kv_neo_prepare runs the filter chain twice, kv_neo_filter picks a
 * stretch from context parameters, and kv_neo_stretch forwards to kv_neo_stretch_using. That
 * function enhances the image in three steps and then builds a mask from the local variance, using
 * a caller-supplied allocator or kv_malloc.
 */
#include "core/kv_kept.h"
#include "image/contrast/kv_neo.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/kv_settings.h"
#include "image/contrast/kv_filter_chain.h"
#include "image/contrast/kv_stretch.h"
#include "image/fft/kv_fft_band.h"
#include "image/raster/levels/kv_quantise.h"
#include "image/raster/stats/kv_local_variance.h"

kv_status kv_neo_prepare(void*, const uint8_t* src, const uint8_t*, uint16_t rows, uint16_t cols,
                         uint16_t resolution, uint8_t* dst, uint8_t** map_out)
{
    if (map_out)
        *map_out = nullptr;
    // Two calls are needed: in one call the chain would run the 32-point band filter (bit 7)
    // before the row and column flattening (bits 8 and 9), while here the flattening comes first.
    kv_status status =
        kv_filter_chain_apply(src, rows, cols, resolution, KV_CHAIN_FLATTEN_ROWS | KV_CHAIN_FLATTEN_COLUMNS, dst);
    if (status == KV_OK)
        status = kv_filter_chain_apply(dst, rows, cols, resolution, KV_CHAIN_BAND32 | KV_CHAIN_STRETCH, dst);
    return kv_status_map(uint32_t(status));
}

kv_status kv_neo_filter(void* ctx, const uint8_t* src, const uint8_t*, uint16_t rows, uint16_t cols, uint16_t,
                        uint8_t* dst, uint8_t** map_out)
{
    if (map_out)
        *map_out = nullptr;
    const auto* context = static_cast<const kv_context*>(ctx);
    if (!src || !dst)
        return kv_status_map(1);
    if (kv_params_get_int(context, KV_NEO_FILTER_ENABLE, 1) == 0) {
        kv_copy_raster(src, rows, cols, dst);
        return KV_OK;
    }
    // Defaults 127 and 70 apply when the context has no value; the mean is truncated to its low
    // byte.
    const uint8_t mean = uint8_t(kv_params_get_int(context, KV_NEO_FILTER_MEAN, 127));
    const uint32_t dev = uint32_t(kv_params_get_int(context, KV_NEO_FILTER_STD, 70));
    kv_raster_stretch_mean_dev(src, rows, cols, mean, dev, dst);
    return KV_OK;
}

kv_status kv_neo_stretch(void*, const uint8_t* src, const uint8_t*, uint16_t rows, uint16_t cols,
                         uint16_t resolution, uint8_t* dst, uint8_t** map_out)
{
    // Passing a null allocator makes kv_neo_stretch_using fall back to kv_malloc.
    return kv_neo_stretch_using(src, rows, cols, resolution, dst, map_out, nullptr);
}

kv_status kv_neo_stretch_using(const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t resolution, uint8_t* dst,
                               uint8_t** mask_out, kv_alloc_fn alloc)
{
    if (!mask_out)
        return KV_ERR_BAD_ARGUMENT;
    *mask_out = nullptr;
    if (!src || !dst)
        return KV_ERR_BAD_ARGUMENT;

    kv_raster_stretch_clipped(src, rows, cols, 1, 250, dst);
    const kv_status band = kv_fft_band_filter(dst, rows, cols, resolution, dst);
    if (band != KV_OK)
        return kv_status_map(uint32_t(band));
    kv_raster_stretch_percentile(dst, rows, cols, 0, dst);

    if (!alloc)
        alloc = kv_malloc;
    // The product is taken in size_t, and at least one byte is requested, so an empty image still
    // gets a non-null allocation.
    const std::size_t n = std::size_t(rows) * cols;
    auto* mask = static_cast<uint8_t*>(alloc(n ? n : 1));
    if (!mask)
        return KV_ERR_NO_MEMORY;
    // Every pixel starts as 255 (kept) before the majority pass writes the mask.
    std::memset(mask, 255, n);
    auto* variance = static_cast<uint16_t*>(alloc(n ? n * sizeof(uint16_t) : 1));
    if (!variance) {
        kv_free(mask);
        return KV_ERR_NO_MEMORY;
    }
    // The variance raster holds one 16-bit value per pixel; the allocator is passed on for the
    // integral's own work memory.
    kv_status status = kv_raster_integral(dst, rows, cols, 4, variance, alloc);
    if (status == KV_OK)
        status = kv_raster_local_majority(variance, rows, cols, 8, 5, 98, mask);
    // Released on both paths; on failure the mask goes too and any non-zero answer from either
    // step becomes KV_ERR_FAILURE.
    kv_free(variance);
    if (status != KV_OK) {
        kv_free(mask);
        return KV_ERR_FAILURE;
    }
    *mask_out = mask;
    return KV_OK;
}

static_assert(std::is_same_v<decltype(&kv_neo_prepare), kv_image_filter_fn> &&
              std::is_same_v<decltype(&kv_neo_filter), kv_image_filter_fn> &&
              std::is_same_v<decltype(&kv_neo_stretch), kv_image_filter_fn>);

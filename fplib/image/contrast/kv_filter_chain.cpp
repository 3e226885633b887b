/*
 * Wraps individual library filters as stages with fixed parameters, all sharing one signature, so
 * that kv_filter_chain_apply can walk the kChain table and run, in place on the destination, each
 * stage whose bit is set in a flags word. The three slot functions adapt single stages to the
 * filter-step signature through run_slot, which clears the output map, copies the source and maps
 * the stage's answer. kv_filter_slot_table exposes those three slots in a fixed order.
 */
#include "image/contrast/kv_filter_chain.h"

#include "core/kv_work_mem.h"
#include "image/contrast/kv_stretch.h"
#include "image/fft/kv_fft_band.h"
#include "image/fft/kv_fft_block.h"
#include "image/raster/levels/kv_quantise.h"
#include "image/raster/neighbourhood/kv_sharpen.h"
#include "image/raster/neighbourhood/kv_spot_filters.h"
#include "image/raster/stats/kv_offsets.h"

kv_status kv_filter_stage_stretch_clipped(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t,
                                          uint8_t* dst)
{
    // The stretch returns nothing, so this stage always answers 0 and never stops the chain.
    kv_raster_stretch_clipped(src, rows, cols, 1, 250, dst);
    return KV_OK;
}

kv_status kv_filter_stage_sharpen(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t, uint8_t* dst)
{
    return kv_raster_sharpen8(src, rows, cols, 16, dst);
}

kv_status kv_filter_stage_fill_pits(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t, uint8_t* dst)
{
    return kv_raster_fill_pits(src, rows, cols, 4, dst);
}

kv_status kv_filter_stage_stripes(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t, uint8_t* dst)
{
    // The block filter takes the destination first and the source second, unlike the other stages;
    // only the callback separates this stage from the next.
    return kv_fft_block_filter(dst, src, rows, cols, 64, 32, 0, kv_fft_cb_peak_smooth, nullptr);
}

kv_status kv_filter_stage_stripes_always(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t, uint8_t* dst)
{
    return kv_fft_block_filter(dst, src, rows, cols, 64, 32, 0, kv_fft_cb_peak_smooth2, nullptr);
}

kv_status kv_filter_stage_sharpen_laplace2(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t, uint8_t* dst)
{
    const kv_status status = kv_raster_sharpen_laplace(src, rows, cols, dst);
    if (status != KV_OK)
        return status;
    // The second pass reads and writes dst in place, sharpening the result of the first.
    return kv_raster_sharpen_laplace(dst, rows, cols, dst);
}

kv_status kv_filter_stage_band(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution, uint8_t* dst)
{
    // The resolution argument is passed through here, while the other wrappers in this file ignore
    // it.
    return kv_fft_band_filter(src, rows, cols, resolution, dst);
}

kv_status kv_filter_stage_flatten_rows(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t, uint8_t* dst)
{
    // The flattening works on a single buffer, so the source is copied into dst first and then
    // changed there.
    kv_copy_raster(src, rows, cols, dst);
    return kv_raster_flatten_rows(dst, rows, cols);
}

kv_status kv_filter_stage_flatten_columns(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t,
                                          uint8_t* dst)
{
    kv_copy_raster(src, rows, cols, dst);
    return kv_raster_flatten_columns(dst, rows, cols);
}

kv_status kv_filter_stage_stretch(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t, uint8_t* dst)
{
    // Always answers 0, like the clipped stretch.
    kv_raster_stretch_mean_dev(src, rows, cols, 127, 60, dst);
    return KV_OK;
}

kv_status kv_filter_stage_quantise(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t, uint8_t* dst)
{
    return kv_raster_quantise_mean_split(src, rows, cols, dst);
}

kv_status kv_filter_stage_stretch_full(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t, uint8_t* dst)
{
    // p = 0 always has limits.
    return kv_raster_stretch_percentile(src, rows, cols, 0, dst);
}

namespace {

// The stages in chain order; stage k runs for flag 1 << k. The 64- and
// 32-point band filters are called as they are.
constexpr kv_filter_stage_fn kChain[] = {
    kv_filter_stage_stretch_clipped, kv_filter_stage_sharpen,         kv_filter_stage_fill_pits,
    kv_filter_stage_stripes,         kv_filter_stage_stripes_always,  kv_filter_stage_sharpen_laplace2,
    kv_fft_band_filter,              kv_filter_by_resolution,         kv_filter_stage_flatten_rows,
    kv_filter_stage_flatten_columns, kv_filter_stage_stretch,         kv_filter_stage_quantise,
    kv_filter_stage_stretch_full,
};
// Ties the table to the thirteen flags: bit k selects kChain[k], so reordering entries changes
// which flag runs which filter, and flag bits from 13 up are never tested.
static_assert(std::size(kChain) == 13);

// Takes 16-bit sizes, which widen to the stages' 32-bit parameters.
kv_status run_slot(kv_filter_stage_fn stage, const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t resolution,
                   uint8_t* dst, uint8_t** map_out)
{
    // Cleared before any other check, so the caller sees a null map even when the destination is
    // missing.
    if (map_out)
        *map_out = nullptr;
    if (!dst)
        return kv_status_map(1);
    kv_copy_raster(src, rows, cols, dst);
    // The stage reads and writes dst, the copy just made, so src is never modified.
    return kv_status_map(uint32_t(stage(dst, rows, cols, resolution, dst)));
}

}  // namespace

kv_status kv_filter_chain_apply(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution,
                                int32_t flags, uint8_t* dst)
{
    if (!dst)
        return 1;
    kv_copy_raster(src, rows, cols, dst);
    // Order comes from the table index, not from the order of flags in the caller's expression:
    // 0x480 (band 32 and stretch) runs kChain[7] first, then kChain[10].
    for (std::size_t k = 0; k < std::size(kChain); ++k) {
        if (!(flags & (int32_t{1} << k)))
            continue;
        // Every stage gets dst as both source and destination, so each one works on the previous
        // stage's output.
        const kv_status status = kChain[k](dst, rows, cols, resolution, dst);
        if (status != KV_OK)
            return status;
    }
    return KV_OK;
}

kv_status kv_filter_slot_a(void*, const uint8_t* src, const uint8_t*, uint16_t rows, uint16_t cols,
                           uint16_t resolution, uint8_t* dst, uint8_t** map_out)
{
    return run_slot(kv_filter_stage_quantise, src, rows, cols, resolution, dst, map_out);
}

kv_status kv_filter_slot_b(void*, const uint8_t* src, const uint8_t*, uint16_t rows, uint16_t cols,
                           uint16_t resolution, uint8_t* dst, uint8_t** map_out)
{
    return run_slot(kv_filter_stage_stretch_clipped, src, rows, cols, resolution, dst, map_out);
}

kv_status kv_filter_slot_copy(void*, const uint8_t* src, const uint8_t*, uint16_t rows, uint16_t cols,
                              uint16_t resolution, uint8_t* dst, uint8_t** map_out)
{
    return run_slot(kv_filter_stage_stretch, src, rows, cols, resolution, dst, map_out);
}

// Entries in the order a (quantisation), b (clipped stretch), copy (127/60 stretch); code that
// indexes this table depends on that order.
const std::array<kv_image_filter_fn, 3> kv_filter_slot_table = {kv_filter_slot_a, kv_filter_slot_b,
                                                                 kv_filter_slot_copy};

/*
 * Maps a resolution to a gain table and runs the block FFT filter with that table as the gain
 * callback's argument. When no table covers the resolution, the call returns its own status
 * (KV_ERR_UNSUPPORTED for the 64-point filters, KV_ERR_RANGE for the 32-point one) without
 * touching dst. The 64-point filters use overlap 32 and margin 4; the 32-point one uses overlap 16
 * and margin 8.
 */
#include "image/fft/kv_fft_band.h"

#include "image/fft/kv_fft_band_tables.h"
#include "image/fft/kv_fft_block.h"

namespace {

kv_status band_pass(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst, const uint8_t* table,
                    kv_status no_class, uint32_t n, uint32_t overlap, uint32_t margin, kv_fft_spectrum_fn gain)
{
    if (!table)
        return no_class;
    // The callbacks take a mutable argument; the gain callbacks only read it.
    return kv_fft_block_filter(dst, src, rows, cols, n, overlap, margin, gain, const_cast<uint8_t*>(table));
}

}  // namespace

kv_status kv_fft_band_filter(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution, uint8_t* dst)
{
    return band_pass(src, rows, cols, dst, kv_fft_band64_table(resolution), KV_ERR_UNSUPPORTED, 64, 32, 4,
                     kv_fft_cb_gain);
}

kv_status kv_fft_band_filter_complement(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution,
                                        uint8_t* dst)
{
    // Uses the same table as kv_fft_band_filter, but each coefficient is scaled by (256 - g) / 256
    // instead of (g + 1) / 256.
    return band_pass(src, rows, cols, dst, kv_fft_band64_table(resolution), KV_ERR_UNSUPPORTED, 64, 32, 4,
                     kv_fft_cb_gain_complement);
}

kv_status kv_filter_by_resolution(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution, uint8_t* dst)
{
    return band_pass(src, rows, cols, dst, kv_fft_band32_table(resolution), KV_ERR_RANGE, 32, 16, 8,
                     kv_fft_cb_gain);
}

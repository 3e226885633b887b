// Band filters by resolution: keep the band of spatial frequencies in which
// ridges lie at the image's resolution and attenuate the rest, block by block
// through the block FFT engine with the gain tables of the resolution class.
#ifndef KV_FFT_BAND_H
#define KV_FFT_BAND_H

#include <cstdint>

#include "core/kv_kit.h"

// 64-point blocks (overlap 32, margin 4), eight classes of +-16 dpi around
// 250, 339, 374, 397, 508, 547, 667 and 1000 dpi; 13 for any other
// resolution, before anything is allocated or written. The complement passes
// what the band filter removes. dst may be src.
kv_status kv_fft_band_filter(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution, uint8_t* dst);
kv_status kv_fft_band_filter_complement(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution,
                                        uint8_t* dst);
// 32-point blocks (overlap 16, margin 8): 490..510 dpi, 333..393 and
// 400..440; 14 for any other resolution, before anything is written.
kv_status kv_filter_by_resolution(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution, uint8_t* dst);

#endif

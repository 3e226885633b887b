// Bringing the input image to the extractor's working raster: whole blocks
// by cutting a small remainder or padding a larger one, and resampling to
// 500 dots per inch.
#pragma once

#include <cstdint>

#include "core/kv_work_mem.h"

// Per direction with size n and remainder m = n mod B: m = 0 keeps n (offset
// 0); 0 < m <= B/4 cuts to n - m, dropping the first m/2 lines (offset m/2);
// larger remainders pad to n + (B - m) with the content centred, the smaller
// half of the margin first (offset -((B - m)/2)). The offset is the position
// of the new raster's first line in the input's coordinates. Padding mode 0
// grows the margins ring by ring from the content, mode 1 repeats the
// maxima of the border lines. The new raster is malloc'ed and belongs to
// the caller. 0; 14 when rows or columns are below 3 B (or B is 0) or the
// mode is neither 0 nor 1; 9 when memory is short. Outputs are cleared
// first.
kv_status kv_raster_process_blocks(const uint8_t* raster, uint32_t rows, uint32_t columns, uint32_t block,
                                   uint32_t mode, uint8_t** out, uint32_t* out_rows, uint32_t* out_columns,
                                   int32_t* row_offset, int32_t* column_offset, kv_alloc_fn alloc = nullptr);

// Resamples a raster of the given resolution to 500 dots per inch: step
// f = (dpi << 9) / 500 input pixels in 1/512, new sizes (n << 9) / f, each
// reduced until its last sample lies before the last input line, bilinear
// with 8-bit weights (floor). The new raster is malloc'ed and belongs to the
// caller. 0; 14 for a resolution that gives no step or a raster that gives
// no sample; 9 when memory is short. Outputs are cleared first.
kv_status kv_scale_to_500dpi(const uint8_t* raster, uint32_t rows, uint32_t columns, uint32_t dpi, uint8_t** out,
                             uint32_t* out_rows, uint32_t* out_columns, kv_alloc_fn alloc = nullptr);

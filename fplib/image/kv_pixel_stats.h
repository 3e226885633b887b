// Means and variances of whole rasters, one member per pixel type, with n =
// rows * cols elements. Except for the mean absolute value, an empty raster
// is outside their contract (they divide by n); here they then return 0.
#ifndef KV_PIXEL_STATS_H
#define KV_PIXEL_STATS_H

#include <cstdint>

#include "core/kv_kit.h"

uint32_t kv_raster_mean_u8(const uint8_t* raster, uint32_t rows, uint32_t cols);
int32_t kv_raster_mean_i8(const int8_t* raster, uint32_t rows, uint32_t cols);
uint32_t kv_raster_mean_u16(const uint16_t* raster, uint32_t rows, uint32_t cols);
int32_t kv_raster_mean_i16(const int16_t* raster, uint32_t rows, uint32_t cols);
// (sum |v| * 16) / n, all bits set when that exceeds 255, 0 for an empty raster.
uint32_t kv_raster_mean_abs_i8(const int8_t* raster, uint32_t rows, uint32_t cols);

// (sum v^2 - sum v * mean) / n with the integer mean of the data's own
// signedness, so a flat raster gives 0.
uint32_t kv_raster_variance_u8(const uint8_t* raster, uint32_t rows, uint32_t cols);
int32_t kv_raster_variance_i8(const int8_t* raster, uint32_t rows, uint32_t cols);
uint32_t kv_raster_variance_u16(const uint16_t* raster, uint32_t rows, uint32_t cols);
int32_t kv_raster_variance_i16(const int16_t* raster, uint32_t rows, uint32_t cols);

// Variance about the histogram mean, which goes to mean (when given).
uint32_t kv_raster_variance_u8_hist(const uint8_t* raster, uint32_t rows, uint32_t cols, uint8_t* mean);
// floor(sqrt(16 * variance)) / 4 of the same, mean as above.
uint32_t kv_raster_deviation_u8(const uint8_t* raster, uint32_t rows, uint32_t cols, uint8_t* mean);

// Floor mean of every row (rows bytes out) and every column (cols bytes out);
// 9 when the column sums cannot be allocated.
kv_status kv_raster_row_col_means(const uint8_t* raster, uint32_t rows, uint32_t cols, uint8_t* row_means,
                                  uint8_t* col_means);

#endif

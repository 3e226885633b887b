// One-line raster helpers shared by the image, extraction and matching code:
// clamping, rounded division, index tables, byte masks, union-find labels and
// the freeing callbacks handed to templates and writers.
#ifndef KV_RASTER_UTIL_H
#define KV_RASTER_UTIL_H

#include <cstdint>

uint8_t kv_clamp_u8(int32_t v);
// a / b rounded to the nearest integer, halves away from zero; b not 0.
int32_t kv_div_round(int32_t a, int32_t b);
// out[i] = start + i * step for i < n, wrapping in 32 bits.
void kv_fill_progression_u32(uint32_t start, uint32_t n, uint32_t step, uint32_t* out);

// Free callbacks: each releases the buffer when there is one.
int kv_free_if_set(void* buffer);
void kv_mt_writer_free(void* buffer);
void kv_attachment_free(void* buffer);

// out = 1 where the byte is 0, else 0.
void kv_raster_logical_not(const uint8_t* raster, uint32_t rows, uint32_t cols, uint8_t* out);
// out = 1 where the byte differs from value, else 0.
void kv_raster_mask_not_value(const uint8_t* raster, uint16_t rows, uint16_t cols, uint8_t value, uint8_t* out);
// Writes value at (row, col) when that lies inside the raster.
void kv_raster_set_pixel(uint8_t* raster, uint16_t rows, uint16_t cols, uint16_t row, uint16_t col, uint8_t value);
// Replaces every aligned group of g bytes by its maximum, the last partial
// group included; g of 0 or less does nothing.
void kv_bytes_group_max(uint8_t* buffer, int32_t n, int32_t g);
// Root of label in a union-find forest of 256 labels (a root is its own
// parent); every label on the way is pointed straight at the root.
uint8_t kv_label_find_root(uint8_t label, uint8_t* parent);

#endif

// 16-bit sensor frames to 8-bit images: a linear window/level mapping whose
// ends are the lowest and highest occupied bins of a histogram of the frame's
// centre. Frames are rows * cols unsigned 16-bit pixels, rows top-down.
#ifndef KV_CONVERT16_H
#define KV_CONVERT16_H

#include <cstdint>

#include "core/kv_image.h"
#include "core/kv_kit.h"

struct kv_context;

// 4096 counters, bin b for the values 16 * b to 16 * b + 15.
constexpr int KV_RAW16_BINS = 4096;
constexpr int KV_RAW16_BIN_SHIFT = 4;
// Side of the centre window that the conversion's histogram covers.
constexpr int KV_RAW16_WINDOW = 81;

// Converts a frame of byte_count bytes into a new image (one reference for
// the caller) with dpi for both resolutions. 2 when byte_count is not
// 2 * rows * cols or the source address is odd, 9 when memory runs out; out
// is null on every failure. The context is not used.
kv_status kv_raw16_to_8bit(kv_context* context, const uint16_t* source, uint32_t byte_count, uint16_t rows,
                           uint16_t cols, uint16_t dpi, kv_image** out);

// Clears histogram and counts the window [first_row..last_row] x
// [first_col..last_col], bounds clamped into the frame. Always 0. A window of
// more than 65,535 pixels wraps the counters.
kv_status kv_window_stats_u16(kv_context* context, const uint16_t* source, uint16_t rows, uint16_t cols,
                              int32_t first_col, int32_t first_row, int32_t last_col, int32_t last_row,
                              uint16_t* histogram);

// Maps a frame with a given histogram, clipping per_mille of its pixels at
// each end; 2 for an odd source address.
kv_status kv_raw16_to_8bit_aligned(kv_context* context, const uint16_t* source, uint16_t rows, uint16_t cols,
                                   uint16_t dpi, const uint16_t* histogram, uint32_t per_mille, kv_image** out);

// The mapping step shared by both conversions.
kv_status kv_raw16_map(const uint16_t* source, uint16_t rows, uint16_t cols, uint16_t dpi, const uint16_t* histogram,
                       uint32_t per_mille, kv_image** out);

#endif

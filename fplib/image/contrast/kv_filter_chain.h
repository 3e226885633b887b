// The image filter chain: up to thirteen filters run over an 8-bit image in
// one fixed order, chosen by a word of flag bits, so that an algorithm
// variant can describe its preprocessing as a flags value. Each stage binds
// one filter to fixed parameters.
#ifndef KV_FILTER_CHAIN_H
#define KV_FILTER_CHAIN_H

#include <array>
#include <cstdint>

#include "core/kv_image_window.h"
#include "core/kv_kit.h"

// Stage flags, in chain order (the order of the bits, whatever order the
// caller has in mind). Bits above 0x1000 are ignored.
enum : int32_t {
    KV_CHAIN_STRETCH_CLIPPED = 0x1,     // stretch between clipped limits (1 %, cut 250)
    KV_CHAIN_SHARPEN = 0x2,             // eight-neighbour sharpening, strength 16
    KV_CHAIN_FILL_PITS = 0x4,           // pit filling, threshold 4
    KV_CHAIN_STRIPES = 0x8,             // stripe suppression where a peak stands out
    KV_CHAIN_STRIPES_ALWAYS = 0x10,     // stripe suppression without the test
    KV_CHAIN_SHARPEN_LAPLACE2 = 0x20,   // Laplace sharpening twice
    KV_CHAIN_BAND64 = 0x40,             // 64-point band filter by resolution (13 outside)
    KV_CHAIN_BAND32 = 0x80,             // 32-point band filter by resolution (14 outside)
    KV_CHAIN_FLATTEN_ROWS = 0x100,      // row offset removal
    KV_CHAIN_FLATTEN_COLUMNS = 0x200,   // column offset removal
    KV_CHAIN_STRETCH = 0x400,           // mean/deviation stretch to 127 and 60
    KV_CHAIN_QUANTISE = 0x800,          // mean-split quantisation
    KV_CHAIN_STRETCH_FULL = 0x1000,     // stretch from darkest to brightest grey
};

// A stage: (source, rows, columns, resolution in dpi, destination); in the
// chain source and destination are one buffer.
typedef kv_status (*kv_filter_stage_fn)(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution,
                                        uint8_t* dst);

kv_status kv_filter_stage_stretch_clipped(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution,
                                          uint8_t* dst);
kv_status kv_filter_stage_sharpen(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution,
                                  uint8_t* dst);
kv_status kv_filter_stage_fill_pits(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution,
                                    uint8_t* dst);
kv_status kv_filter_stage_stripes(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution,
                                  uint8_t* dst);
kv_status kv_filter_stage_stripes_always(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution,
                                         uint8_t* dst);
// The second pass runs only when the first answered 0.
kv_status kv_filter_stage_sharpen_laplace2(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution,
                                           uint8_t* dst);
// Forwards to kv_fft_band_filter; the chain calls the band filter itself.
kv_status kv_filter_stage_band(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution, uint8_t* dst);
// The offset removals work on the destination: a copy of the source first.
kv_status kv_filter_stage_flatten_rows(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution,
                                       uint8_t* dst);
kv_status kv_filter_stage_flatten_columns(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution,
                                          uint8_t* dst);
kv_status kv_filter_stage_stretch(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution,
                                  uint8_t* dst);
kv_status kv_filter_stage_quantise(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution,
                                   uint8_t* dst);
kv_status kv_filter_stage_stretch_full(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution,
                                       uint8_t* dst);

// Copies the source into the destination (unless they are one buffer), then
// runs every stage whose flag is set on the destination in place, in the
// order of the flags. The first stage that answers non-zero ends the chain
// and its answer is returned; the destination keeps the work done so far.
// 1 without a destination.
kv_status kv_filter_chain_apply(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t resolution,
                                int32_t flags, uint8_t* dst);

// Filter steps (kv_image_filter_fn) running one stage: the context and the
// usable-pixel map are not read and no output map is made. The source is
// copied into the destination (unless they are one buffer), the stage runs
// there in place; its answer goes through kv_status_map, kv_status_map(1)
// without a destination.
kv_status kv_filter_slot_a(void* ctx, const uint8_t* src, const uint8_t* map, uint16_t rows, uint16_t cols,
                           uint16_t resolution, uint8_t* dst, uint8_t** map_out);  // quantisation
kv_status kv_filter_slot_b(void* ctx, const uint8_t* src, const uint8_t* map, uint16_t rows, uint16_t cols,
                           uint16_t resolution, uint8_t* dst, uint8_t** map_out);  // clipped stretch
kv_status kv_filter_slot_copy(void* ctx, const uint8_t* src, const uint8_t* map, uint16_t rows, uint16_t cols,
                              uint16_t resolution, uint8_t* dst, uint8_t** map_out);  // stretch to 127/60

extern const std::array<kv_image_filter_fn, 3> kv_filter_slot_table;

#endif

// Preprocessing of the neo algorithm variant. The three operations are
// filter steps (kv_image_filter_fn), the entries of the algorithms' filter
// lists: the context (a kv_context, or null for the process-wide settings)
// first, the image second; the usable-pixel map after the image is never
// read.
#ifndef KV_NEO_H
#define KV_NEO_H

#include <cstdint>

#include "core/kv_context.h"
#include "core/kv_image_window.h"
#include "core/kv_settings.h"
#include "core/kv_work_mem.h"

// The filter chain with row and column offset removal into the destination,
// then, when that succeeds, in place with the 32-point band filter by
// resolution and the stretch to mean 127 and deviation 60. The chain's
// answer through kv_status_map (so 2 for a resolution outside the band
// filter's windows). No output map.
kv_status kv_neo_prepare(void* context, const uint8_t* src, const uint8_t* map, uint16_t rows, uint16_t cols,
                         uint16_t resolution, uint8_t* dst, uint8_t** map_out);

// Mean/deviation stretch to the context's "kv.neo.filter.mean" (as a byte)
// and "kv.neo.filter.std", or a copy when "kv.neo.filter.enable" is 0.
// The resolution is not read; no output map (*map_out null when given). 0;
// kv_status_map(1) when the source or the destination is missing.
kv_status kv_neo_filter(void* context, const uint8_t* src, const uint8_t* map, uint16_t rows, uint16_t cols,
                        uint16_t resolution, uint8_t* dst, uint8_t** map_out);

// Stretch between clipped limits (1 percent, greys from 250 up left out),
// the 64-point band filter of the resolution, stretch from darkest to
// brightest grey; then a new mask of rows x cols bytes, stored in *map_out
// and released by the caller with free: 0 where more than 5/255 of the
// 17 x 17 window around a pixel has a local variance (radius 4) below 5, 255
// elsewhere, so flat background drops out and ridges stay.
// *map_out is cleared first and stays null after every failure; a mask the
// caller had put there is never released; 2 without map_out. The band filter's failure is
// returned through kv_status_map (a mapped 0 counts as success without a
// mask); 9 when the mask or the variance raster cannot be allocated; 17 when
// the variance fails otherwise.
kv_status kv_neo_stretch(void* context, const uint8_t* src, const uint8_t* map, uint16_t rows, uint16_t cols,
                         uint16_t resolution, uint8_t* dst, uint8_t** map_out);
kv_status kv_neo_stretch_using(const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t resolution, uint8_t* dst,
                               uint8_t** map_out, kv_alloc_fn alloc);

#endif

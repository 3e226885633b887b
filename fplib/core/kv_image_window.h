// New images out of existing ones at the same resolution: windows (crops and
// pads), centred windows, tiles, re-orientation, inversion, one filter step
// with its mask bookkeeping, and the paste and concatenation operations.
//
// Every operation leaves its inputs unchanged and returns a new image (or the
// input itself, retained) that the caller releases. A window keeps the input's
// resolutions and impression type, but not its quality result or classifier
// score.
#pragma once

#include <cstdint>

#include "core/kv_image.h"
#include "core/kv_kit.h"

// A tiling request, filled by the caller.
struct kv_tiling {
    uint8_t tiles_down;     // tile rows
    uint8_t tiles_across;   // tiles in a row
    uint16_t tile_rows;     // height of a tile
    uint16_t tile_columns;  // width of a tile
    uint32_t centre_tile;   // non-zero: a centred tile of the tile size comes first
};

// One filter step: reads the source (and the byte map of its usable pixels, or
// null), writes rows x columns pixels into the destination and may hand back an
// output map (malloc'ed, the caller frees it) whose zeros exclude pixels.
typedef kv_status (*kv_image_filter_fn)(void* ctx, const uint8_t* source, const uint8_t* map,
                                        uint16_t rows, uint16_t columns, uint16_t resolution,
                                        uint8_t* destination, uint8_t** map_out);

// The rows x columns window whose top left corner lies at (first row, first
// column) of the image; the window may reach beyond the image, where it is 255.
kv_image* kv_image_crop(kv_image* image, uint16_t rows, uint16_t columns, int32_t first_row,
                        int32_t first_column);
// The centred window of that size (cut or padded with 255 around the centre).
kv_image* kv_image_crop_centred(kv_image* image, uint16_t rows, uint16_t columns);

uint32_t kv_tiling_count(const kv_tiling* tiling);
// Cuts the image into the tiles of the tiling; tiles_out receives
// kv_tiling_count (tiling) new images. 0; 2 for a bad tiling or an image
// smaller than one tile; 9 when out of memory (no tile is left).
kv_status kv_image_split(kv_image* image, const kv_tiling* tiling, kv_image** tiles_out);

kv_image* kv_image_reorient(kv_image* image, int mode);
kv_image* kv_image_invert(kv_image* image);
kv_image* kv_image_filter(kv_image* image, void* filter_ctx, kv_image_filter_fn step);

kv_image* kv_image_paste(kv_image* a, kv_image* b, int32_t column_offset, int32_t row_offset);
kv_image* kv_image_paste_patch(kv_image* image, kv_image* patch, int32_t column_offset,
                               int32_t row_offset);
kv_image* kv_image_paste_at(kv_image* image, kv_image* patch, int32_t column_offset,
                            int32_t row_offset);
kv_image* kv_image_concatenate(kv_image* a, kv_image* b, uint8_t gap, int one_above_other);
kv_image* kv_image_add_border(kv_image* image);

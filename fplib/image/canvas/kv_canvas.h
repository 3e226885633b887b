// Canvas operations on 8-bit rasters: cropping and padding to whole blocks,
// the two margin rules that continue an image outward (and the ring rule
// turned inward, replacing a raster's outer rings), the centred copy into
// another size, pasting into a filled canvas, blending a patch, whitening
// outside a centred rectangle, the vertical flip, the extra pixels of block
// padding and the bounds of the dark (finger) region.
//
// A raster is the address of its first pixel, a row count and a column
// count, rows following each other without gaps. Operations that allocate
// take an optional allocation function (kv_malloc by default; tests pass a
// failing one); a raster they hand out belongs to the caller, who releases it
// with kv_free.
#ifndef KV_CANVAS_H
#define KV_CANVAS_H

#include <cstdint>

#include "core/kv_kept.h"
#include "core/kv_kit.h"
#include "core/kv_work_mem.h"

// Crops to whole blocks of B, centred: rows - rows mod B by cols - cols mod
// B, starting at ((rows mod B) / 2, (cols mod B) / 2) of the source, which
// the offsets report. 14 when rows or cols is below B (or B is 0), 9 without
// memory; the outputs are cleared first.
kv_status kv_raster_crop_to_blocks(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t block,
                                   uint8_t** out, uint32_t* rows_out, uint32_t* cols_out, int32_t* row_offset,
                                   int32_t* col_offset, kv_alloc_fn alloc = nullptr);

// Extends to whole blocks of B, the margin split with the smaller half first:
// the offsets are zero or negative, the source starting at (-row offset,
// -column offset) of the new raster. Mode 0 fills the margins by ring growth,
// mode 1 by the maximum profiles; any other mode leaves them 0. 14 when rows
// or cols is below 3 B (or B is 0), 9 without memory (nothing is left
// allocated); the outputs are cleared first.
kv_status kv_raster_pad_to_blocks(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t block, uint32_t mode,
                                  uint8_t** out, uint32_t* rows_out, uint32_t* cols_out, int32_t* row_offset,
                                  int32_t* col_offset, kv_alloc_fn alloc = nullptr);

// Ring growth: clears the canvas, copies the source to (top, left) and grows
// the filled region one ring at a time until the canvas is full. Each new
// line continues the line next to it: its end pixels the mean of two
// neighbours (>> 1), its inner pixels the mean of three (/ 3, floor); the
// corner pixels diagonally outside a new row copy the region's corner. A
// uniform image stays uniform. A source that does not lie inside the canvas
// leaves the canvas untouched.
void kv_raster_pad_rings(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t canvas_rows,
                         uint32_t canvas_cols, uint32_t top, uint32_t left, uint8_t* canvas);
// The same operation under the name feature extraction uses for it.
inline void kv_raster_pad_extend(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t canvas_rows,
                                 uint32_t canvas_cols, uint32_t top, uint32_t left, uint8_t* canvas)
{
    kv_raster_pad_rings(src, rows, cols, canvas_rows, canvas_cols, top, left, canvas);
}

// Replaces the outer n rings of a raster by ring growth from its interior:
// the interior (rows - 2n by columns - 2n at (n, n)) is kept, ring n - 1 is
// grown from it, then each ring from the one inside it, out to the edge. A
// pixel of a ring takes the mean of the pixels of the next inner ring that
// touch it: three along a side, two at the ends of a side (the two pixels
// next to the inner ring's corner), and one at a corner of the ring, which
// therefore copies the inner ring's corner diagonally inside it. Means are
// floored (unsigned division, no rounding offset), as in the ring growth of
// the margins; a uniform raster stays uniform. Returns n. When n reaches half
// of either side (rows / 2 or columns / 2, floored: the interior would be
// thinner than 2 pixels), nothing is written and half of the shorter side is
// returned at once; a raster 1 pixel wide or high therefore always returns 0
// untouched. `out` is the raster itself or a separate buffer of the same
// size, which receives a copy with the rings replaced.
uint32_t kv_raster_rings_inward(const uint8_t* raster, uint32_t rows, uint32_t columns, uint32_t n, uint8_t* out);

// Maximum-profile margins: the margins repeat the maxima of the image's 8
// outermost lines (pooled in groups of 8), the corners the mean of the two
// profiles meeting there; the canvas is then smoothed twice with the 3x3
// binomial and the image's interior (all but a 2-pixel rim) copied back. 9
// when work memory runs out, the canvas then unspecified; a source that does
// not lie inside the canvas gives 14 and leaves the canvas untouched.
kv_status kv_raster_pad_replicate_max(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t canvas_rows,
                                      uint32_t canvas_cols, uint32_t top, uint32_t left, uint8_t* canvas,
                                      kv_alloc_fn alloc = nullptr);

// Copies the source into a destination of another size, centre on centre
// (offsets (rows - dst rows) / 2 truncated toward zero): a crop when the
// destination is smaller, an enlargement whose border is not written when it
// is larger.
void kv_raster_copy_centred(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t dst_rows, uint32_t dst_cols,
                            uint8_t* dst);

// Fills the destination with the fill value and copies the source to
// (row, col); 14, with nothing written, when it does not fit.
kv_status kv_raster_paste_into(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst, uint32_t dst_rows,
                               uint32_t dst_cols, uint32_t row, uint32_t col, uint8_t fill);

// Averages a patch into the destination with its first pixel at (row, col)
// (either may be negative), clipped: each covered pixel becomes (dst + patch)
// >> 1, except under patch pixels equal to the transparent value when that is
// 255 or less.
void kv_raster_blend_patch(uint8_t* dst, uint16_t dst_rows, uint16_t dst_cols, const uint8_t* patch,
                           uint16_t patch_rows, uint16_t patch_cols, int32_t col, int32_t row, uint16_t transparent);

// Whitens everything outside a centred rectangle that keeps about (100 - p)
// percent of the area, with a soft two-ring border smoothed by a 3x3 median.
// 14 for p above 100, 9 without memory (the destination then untouched); p
// of 0 copies. The destination may be the source.
kv_status kv_raster_whiten_outside(const uint8_t* src, uint16_t rows, uint16_t cols, uint8_t p, uint8_t* dst,
                                   kv_alloc_fn alloc = nullptr);

// Exchanges row i and row rows - 1 - i, in place.
void kv_raster_mirror_rows(uint8_t* raster, uint32_t rows, uint32_t cols);

// Pixels added by padding rows x cols to whole blocks of B with a margin of
// 8 / scale: B^2 * floor((rows + m) / B) * floor((cols + m) / B) - rows *
// cols, or 0 when that is not positive (also for B or scale of 0).
uint32_t kv_raster_block_pad_extra(uint32_t rows, uint32_t cols, uint32_t block, uint32_t scale);

// Bounds of the darker region: columns and rows whose mean grey exceeds 211
// count as light background; the bounds enclose the rest with a margin of 16
// pixels. When the work sums cannot be allocated the whole raster is
// reported.
void kv_raster_region_bounds(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t* height, int32_t* width,
                             int32_t* top, int32_t* left, kv_alloc_fn alloc = nullptr);

#endif

// Cropping, centred copies, pasting, blending and flipping of 8-bit rasters.
#include <algorithm>
#include <cstring>

#include "core/kv_kept.h"
#include "image/canvas/kv_canvas.h"

// The outputs are cleared before any check, so a caller gets a null raster and zero sizes on every
// failure. Example: 70 rows with a block of 16 keep 64 rows, starting at source row 3 (70 mod 16
// is 6, and half of that is 3).
kv_status kv_raster_crop_to_blocks(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t block,
                                   uint8_t** out, uint32_t* rows_out, uint32_t* cols_out, int32_t* row_offset,
                                   int32_t* col_offset, kv_alloc_fn alloc)
{
    *out = nullptr;
    *rows_out = *cols_out = 0;
    *row_offset = *col_offset = 0;
    if (block == 0 || rows < block || cols < block)
        return KV_ERR_RANGE;
    const uint32_t cr = rows - rows % block, cc = cols - cols % block;
    const uint32_t oy = (rows % block) / 2, ox = (cols % block) / 2;
    // The sizes are widened to size_t before multiplying, so the byte count does not wrap in 32
    // bits.
    uint8_t* raster = static_cast<uint8_t*>((alloc ? alloc : kv_malloc)(size_t(cr) * cc));
    if (!raster)
        return KV_ERR_NO_MEMORY;
    // Each kept row is one run of cc bytes, read from source row y + oy starting at column ox.
    for (uint32_t y = 0; y < cr; ++y)
        std::memcpy(raster + size_t(y) * cc, src + size_t(y + oy) * cols + ox, cc);
    *out = raster;
    *rows_out = cr;
    *cols_out = cc;
    *row_offset = int32_t(oy);
    *col_offset = int32_t(ox);
    return KV_OK;
}

void kv_raster_copy_centred(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t dst_rows, uint32_t dst_cols,
                            uint8_t* dst)
{
    // Offsets of the destination's first pixel in the source, truncated
    // toward zero; negative when the destination is larger.
    const int64_t oy = (int64_t{rows} - dst_rows) / 2;
    const int64_t ox = (int64_t{cols} - dst_cols) / 2;
    // The source rows that the destination window [oy, oy + dst_rows) covers. Example: 10 source
    // rows into 14 gives oy = -2, so source rows 0 to 9 land at destination rows 2 to 11 and
    // destination rows 0, 1, 12 and 13 are not written.
    const int64_t y0 = std::max<int64_t>(oy, 0), y1 = std::min<int64_t>(oy + dst_rows, rows);
    const int64_t x0 = std::max<int64_t>(ox, 0), x1 = std::min<int64_t>(ox + dst_cols, cols);
    // With no overlap nothing is written.
    if (y1 <= y0 || x1 <= x0)
        return;
    for (int64_t y = y0; y < y1; ++y)
        std::memcpy(dst + size_t(y - oy) * dst_cols + size_t(x0 - ox), src + size_t(y) * cols + size_t(x0),
                    size_t(x1 - x0));
}

kv_status kv_raster_paste_into(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst, uint32_t dst_rows,
                               uint32_t dst_cols, uint32_t row, uint32_t col, uint8_t fill)
{
    // The sums are taken in 64 bits, so a large offset cannot wrap around and pass the check.
    if (uint64_t{rows} + row > dst_rows || uint64_t{cols} + col > dst_cols)
        return KV_ERR_RANGE;
    // The whole destination is filled first; the copied rows then overwrite part of it.
    std::memset(dst, fill, size_t(dst_rows) * dst_cols);
    for (uint32_t y = 0; y < rows; ++y)
        std::memcpy(dst + size_t(row + y) * dst_cols + col, src + size_t(y) * cols, cols);
    return KV_OK;
}

void kv_raster_blend_patch(uint8_t* dst, uint16_t dst_rows, uint16_t dst_cols, const uint8_t* patch,
                           uint16_t patch_rows, uint16_t patch_cols, int32_t col, int32_t row, uint16_t transparent)
{
    // Clips to both rasters; because y0 is at least row, the patch row index y - row is never
    // negative.
    const int64_t y0 = std::max<int64_t>(row, 0), y1 = std::min<int64_t>(int64_t{row} + patch_rows, dst_rows);
    const int64_t x0 = std::max<int64_t>(col, 0), x1 = std::min<int64_t>(int64_t{col} + patch_cols, dst_cols);
    // A transparent value above 255 turns keying off, since no 8-bit pixel can equal it.
    const bool keyed = transparent <= 255;
    for (int64_t y = y0; y < y1; ++y) {
        uint8_t* d = dst + size_t(y) * dst_cols;
        const uint8_t* p = patch + size_t(y - row) * patch_cols;
        for (int64_t x = x0; x < x1; ++x) {
            const uint8_t v = p[x - col];
            if (keyed && v == transparent)
                continue;
            // The sum can reach 510 and is halved with the fraction dropped: 100 and 201 give 150.
            d[x] = uint8_t((d[x] + v) >> 1);
        }
    }
}

void kv_raster_mirror_rows(uint8_t* raster, uint32_t rows, uint32_t cols)
{
    // With an odd row count the middle row stays where it is.
    for (uint32_t i = 0; i < rows / 2; ++i)
        std::swap_ranges(raster + size_t(i) * cols, raster + size_t(i + 1) * cols,
                         raster + size_t(rows - 1 - i) * cols);
}

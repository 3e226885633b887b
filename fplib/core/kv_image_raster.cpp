/*
 * Copies clipped windows, pastes patches, draws rectangle outlines, and re-orients and inverts
 * 8-bit row-major rasters. Each routine returns without writing when a buffer it needs is null.
 * The clipping routines work in 64-bit arithmetic so that large offsets cannot wrap into valid
 * indexes.
 */
#include "core/kv_image_raster.h"

#include <algorithm>
#include <cstring>

void kv_raster_copy_rect(const uint8_t* source, int32_t source_rows, int32_t source_columns,
                         int32_t rows, int32_t columns, int32_t first_row, int32_t first_column,
                         uint8_t* destination)
{
    if (!source || !destination || rows <= 0 || columns <= 0)
        return;
    // The overlap in source coordinates, computed in 64 bits so that far offsets
    // cannot wrap.
    const int64_t r0 = std::max<int64_t>(first_row, 0);
    const int64_t r1 = std::min<int64_t>(int64_t{first_row} + rows, source_rows);
    const int64_t c0 = std::max<int64_t>(first_column, 0);
    const int64_t c1 = std::min<int64_t>(int64_t{first_column} + columns, source_columns);
    // When the window does not overlap the source at all, the destination is left untouched.
    if (r0 >= r1 || c0 >= c1)
        return;
    // With a 10 x 10 source and a 4 x 4 window at (-2, 8), the overlap is rows 0..1 and columns
    // 8..9; those 2 x 2 bytes land in destination rows 2..3, columns 0..1.
    for (int64_t r = r0; r < r1; ++r)
        std::memcpy(destination + (r - first_row) * columns + (c0 - first_column),
                    source + r * source_columns + c0, static_cast<size_t>(c1 - c0));
}

void kv_raster_paste(uint8_t* destination, uint16_t destination_rows,
                     uint16_t destination_columns, const uint8_t* patch, uint16_t patch_rows,
                     uint16_t patch_columns, int32_t column_offset, int32_t row_offset,
                     int32_t transparent)
{
    if (!destination || !patch)
        return;
    // A transparent value outside 0..255, such as -1 or 256, turns transparency off so every patch
    // pixel is written; 0 skips the patch's zero pixels.
    const bool skip = transparent >= 0 && transparent <= 255;
    kv_raster_for_each_overlap(destination_rows, destination_columns, patch_rows, patch_columns,
                               column_offset, row_offset, [&](size_t to, size_t from) {
                                   if (!skip || patch[from] != transparent)
                                       destination[to] = patch[from];
                               });
}

void kv_raster_draw_rect(uint8_t* raster, int32_t rows, int32_t columns, int32_t left,
                         int32_t top, int32_t width, int32_t height, uint8_t value)
{
    if (!raster || width <= 0 || height <= 0)
        return;
    auto put = [&](int64_t r, int64_t c) {
        if (r >= 0 && r < rows && c >= 0 && c < columns)
            raster[r * columns + c] = value;
    };
    // The corners are computed in 64 bits. A 1 x 1 rectangle sets the same pixel twice, and the
    // side loop only runs for heights above 2.
    const int64_t right = int64_t{left} + width - 1;
    const int64_t bottom = int64_t{top} + height - 1;
    for (int64_t c = left; c <= right; ++c) {
        put(top, c);
        put(bottom, c);
    }
    for (int64_t r = int64_t{top} + 1; r < bottom; ++r) {
        put(r, left);
        put(r, right);
    }
}

void kv_raster_reorient(const uint8_t* source, int32_t rows, int32_t columns, int mode,
                        uint8_t* destination)
{
    if (!source || !destination || rows <= 0 || columns <= 0)
        return;
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(columns);
    // Each source pixel is written once to its target index. In a 2 x 3 source turned clockwise,
    // (0, 0) goes to 0 x 2 + 1 = 1, which is row 0, column 1 of the 3 x 2 result.
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* row = source + static_cast<size_t>(r) * columns;
        for (int32_t c = 0; c < columns; ++c) {
            size_t to;
            switch (mode) {
            case KV_REORIENT_MIRROR:
                to = static_cast<size_t>(r) * columns + (columns - 1 - c);
                break;
            case KV_REORIENT_FLIP:
                to = static_cast<size_t>(rows - 1 - r) * columns + c;
                break;
            case KV_REORIENT_HALF_TURN:
                to = n - 1 - (static_cast<size_t>(r) * columns + c);
                break;
            case KV_REORIENT_CW:  // result is columns x rows
                to = static_cast<size_t>(c) * rows + (rows - 1 - r);
                break;
            case KV_REORIENT_CCW:
                to = static_cast<size_t>(columns - 1 - c) * rows + r;
                break;
            default:
                to = static_cast<size_t>(r) * columns + c;
                break;
            }
            // Source and destination must be separate buffers, because the targets are scattered
            // and writing in place would overwrite pixels not yet read.
            destination[to] = row[c];
        }
    }
}

void kv_raster_invert(const uint8_t* source, int32_t rows, int32_t columns, uint8_t* destination)
{
    if (!source || !destination || rows <= 0 || columns <= 0)
        return;
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(columns);
    for (size_t i = 0; i < n; ++i)
        destination[i] = static_cast<uint8_t>(255 - source[i]);
}

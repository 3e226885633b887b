// Plain raster utilities on 8-bit row-major buffers (rows back to back), used
// by the image and mask windows and by the image operations.
#pragma once

#include <cstddef>
#include <cstdint>

// Re-orientation modes.
enum kv_reorient_mode : int {
    KV_REORIENT_MIRROR = 1,     // each row reversed
    KV_REORIENT_FLIP = 2,       // row order reversed
    KV_REORIENT_HALF_TURN = 3,  // pixel order reversed
    KV_REORIENT_CW = 4,         // quarter turn clockwise: (r, c) -> (c, rows - 1 - r)
    KV_REORIENT_CCW = 5,        // quarter turn counter-clockwise: (r, c) -> (columns - 1 - c, r)
};

// True for the modes that exchange rows and columns.
inline bool kv_reorient_is_quarter_turn(int mode)
{
    return mode == KV_REORIENT_CW || mode == KV_REORIENT_CCW;
}

// Calls fn(destination index, patch index) for every pixel of a patch placed at
// (row offset, column offset) that falls inside the destination.
template <typename Fn>
void kv_raster_for_each_overlap(int32_t destination_rows, int32_t destination_columns,
                                int32_t patch_rows, int32_t patch_columns, int32_t column_offset,
                                int32_t row_offset, Fn fn)
{
    const int64_t r0 = row_offset < 0 ? -int64_t{row_offset} : 0;
    const int64_t c0 = column_offset < 0 ? -int64_t{column_offset} : 0;
    int64_t r1 = int64_t{destination_rows} - row_offset;
    int64_t c1 = int64_t{destination_columns} - column_offset;
    if (r1 > patch_rows)
        r1 = patch_rows;
    if (c1 > patch_columns)
        c1 = patch_columns;
    for (int64_t r = r0; r < r1; ++r) {
        const int64_t to = (r + row_offset) * destination_columns + column_offset;
        const int64_t from = r * patch_columns;
        for (int64_t c = c0; c < c1; ++c)
            fn(static_cast<size_t>(to + c), static_cast<size_t>(from + c));
    }
}

// Copies the rows x columns window of the source whose top left corner is at
// (first row, first column) into a rows x columns destination; destination
// pixels whose source position lies outside the source stay as they were.
void kv_raster_copy_rect(const uint8_t* source, int32_t source_rows, int32_t source_columns,
                         int32_t rows, int32_t columns, int32_t first_row, int32_t first_column,
                         uint8_t* destination);

// Writes patch pixel (r, c) to (r + row offset, c + column offset), clipped to
// the destination. Patch pixels equal to a transparent value of 0..255 are not
// written; any other transparent value writes every pixel.
void kv_raster_paste(uint8_t* destination, uint16_t destination_rows,
                     uint16_t destination_columns, const uint8_t* patch, uint16_t patch_rows,
                     uint16_t patch_columns, int32_t column_offset, int32_t row_offset,
                     int32_t transparent);

// Draws the outline of a rectangle; parts outside the raster are skipped.
void kv_raster_draw_rect(uint8_t* raster, int32_t rows, int32_t columns, int32_t left,
                         int32_t top, int32_t width, int32_t height, uint8_t value);

// The source re-oriented by mode into a separate buffer of rows x columns bytes
// (columns x rows for the quarter turns); any other mode copies.
void kv_raster_reorient(const uint8_t* source, int32_t rows, int32_t columns, int mode,
                        uint8_t* destination);

// destination = 255 - source, pixel by pixel.
void kv_raster_invert(const uint8_t* source, int32_t rows, int32_t columns, uint8_t* destination);

// Marks drawn into 8-bit rasters for composite and diagnostic pictures:
// straight lines, triangles, small octagonal rings and decimal numbers in a
// 4 x 7 digit font. Points are given as column x and row y. Every pixel is
// clipped on its own, so a mark may lie partly or wholly outside the raster;
// nothing outside it is ever written.
#ifndef KV_DRAW_H
#define KV_DRAW_H

#include <cstdint>

// Ten glyphs on a grid of 4 columns x 7 rows, each a list of the cells
// (row * 4 + column) set in the digit's colour.
struct kv_digit_glyph {
    uint8_t count;
    uint8_t cells[14];
};
extern const kv_digit_glyph kv_digit_glyphs[10];

// Both end points, then one pixel per step along the longer direction (rows
// for a line steeper than 45 degrees), the other coordinate advancing by
// (k * d) / steps truncated toward zero, from the upper end.
void kv_raster_draw_line(uint8_t* raster, int32_t rows, int32_t cols, int32_t x0, int32_t y0, int32_t x1,
                         int32_t y1, uint8_t value);

// The three lines (x0, y0)-(x1, y1), (x1, y1)-(x2, y2), (x2, y2)-(x0, y0).
void kv_raster_draw_triangle(uint8_t* raster, int32_t rows, int32_t cols, int32_t x0, int32_t y0, int32_t x1,
                             int32_t y1, int32_t x2, int32_t y2, uint8_t value);

// An octagonal ring of size s around (x, y) (for an even size the centre is
// the lower right of the four middle pixels): 1 plots the point, 2 the 2 x 2
// square, 3 the four side neighbours, 5 the rim of the 5 x 5 square without
// its corners; larger rings get diagonal corners.
void kv_raster_draw_octagon(uint8_t* raster, int32_t rows, int32_t cols, uint32_t s, int32_t x, int32_t y,
                            uint8_t value);

// Writes the number with its top left glyph cell at (x, y), 5 columns a
// digit, each digit over a 6 x 9 box of the background (255 - colour) from
// (x - 1, y - 1); a negative number starts with a minus sign. Leading zeros
// fill up to the minimum number of digits (at most 9): 7 with minimum 3 is
// "007", 15 columns wide; 0 with minimum 0 draws nothing.
void kv_raster_draw_number(uint8_t* raster, int32_t rows, int32_t cols, int32_t number, uint8_t min_digits,
                           int32_t x, int32_t y, uint8_t colour);

// One point of a list of direction marks (8 bytes): the pixel index row *
// columns + column, its type (255: a three-armed point), its direction as a
// byte angle, two bytes that are not read.
struct kv_direction_mark {
    uint32_t index;
    uint8_t type;
    uint8_t angle;
    uint8_t unused[2];
};
static_assert(sizeof(kv_direction_mark) == 8);

// A new picture (the caller releases it with free): the raster lightened by
// half, each point circled by a ring of size 5 in black with an arm of about
// 16 pixels toward its direction (up for a quarter turn), and two more arms a
// third and two thirds of a turn on for a three-armed point. The address also
// goes to picture_out; null when it cannot be allocated.
uint8_t* kv_raster_draw_direction_marks(const uint8_t* raster, int32_t rows, int32_t cols,
                                        const kv_direction_mark* points, uint32_t count, uint8_t** picture_out);

#endif

/*
 * Builds new images from existing ones: windows, centred windows, tilings, reorientation,
 * inversion, one filter step, pastes, concatenation and a border. Most paths go through
 * kv_image_crop, which picks the cheapest form: the input itself retained, a window that shares
 * the parent's rows and keeps the parent alive through release_parent, or a private buffer filled
 * with 255 into which the overlap is copied or decoded. Each builder carries the mask across by
 * cropping, copying, reorienting or pasting it, and on any failure drops the partly built image
 * through discard. The paste helpers are layered: kv_image_paste_at turns the patch's 255 into 254
 * and then calls kv_image_paste_patch, and kv_image_concatenate pads both inputs with centred
 * crops before pasting them onto a blank canvas.
 */
#include "core/kv_image_window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/kv_image_raster.h"
#include "core/kv_kept.h"
#include "core/kv_mask.h"
#include "core/kv_results.h"

namespace {

// Free function of a window that shares the rows of its parent image: the
// window's end lets the parent go.
void release_parent(void* parent)
{
    // Runs when a shared window ends, balancing the kv_image_retain that shared_window does once
    // the window exists.
    kv_image_release(static_cast<kv_image*>(parent));
}

// Releases the image and answers null: the common way out of a failed build.
kv_image* discard(kv_image* image)
{
    kv_image_release(image);
    return nullptr;
}

// Attaches the window (rows, columns at first row, first column) of the
// image's mask, when it has one, to the new image. False when out of memory.
bool attach_mask_window(kv_image* window, const kv_image* image, int32_t first_row,
                        int32_t first_column)
{
    // A source without a mask leaves the window without one, and that still counts as success.
    if (!image->mask)
        return true;
    // The mask window takes the new image's rows and columns, so it has the same size as the
    // window's pixels.
    window->mask =
        kv_mask_crop(image->mask, window->rows, window->columns, first_row, first_column);
    return window->mask != nullptr;
}

// A window over the image's own rows (scratch pixels, full width, inside).
kv_image* shared_window(kv_image* image, uint16_t rows, int32_t first_row)
{
    // The window's pixel pointer points into the parent's buffer, first_row rows down. The size_t
    // cast keeps the product from overflowing int: first_row 10 with 300 columns gives an offset
    // of 3000.
    kv_image* window = kv_image_create_ex(
        rows, image->columns, image->vertical_resolution, image->horizontal_resolution,
        image->pixels + static_cast<size_t>(first_row) * image->columns, image->impression_type,
        0, release_parent, image, 0);
    if (!window)
        return nullptr;
    // The retain happens only after the create succeeds, so a failed create leaves the parent's
    // count untouched. A later discard of the window still releases the parent through
    // release_parent.
    kv_image_retain(image);
    if (!attach_mask_window(window, image, first_row, 0))
        return discard(window);
    return window;
}

// A window with a private buffer: 255 outside the image, the overlap copied or
// decoded straight from a lazy source.
kv_image* private_window(kv_image* image, uint16_t rows, uint16_t columns, int32_t first_row,
                         int32_t first_column)
{
    // The blank buffer starts at 255 throughout, so every part of the window outside the image
    // stays 255.
    kv_image* window = kv_image_alloc_blank(rows, columns, image->vertical_resolution,
                                            image->horizontal_resolution, image->impression_type);
    if (!window)
        return nullptr;
    // With neither pixels nor a decoding source, the window stays all 255 and keeps only the mask.
    if (image->pixels) {
        kv_raster_copy_rect(image->pixels, image->rows, image->columns, rows, columns, first_row,
                            first_column, window->pixels);
    } else if (image->source && image->source->decode) {
        // The window is clamped to the image in 64 bits. For a 100 by 80 image with first_row -5,
        // rows 20, first_column 70 and columns 20, the overlap is rows 0 to 15 and columns 70 to
        // 80. It is decoded with the window's width as the stride, starting (0+5)*20 + 0 = 100
        // bytes in, which is row 5 of the window.
        const int64_t r0 = std::max<int64_t>(first_row, 0);
        const int64_t r1 = std::min<int64_t>(int64_t{first_row} + rows, image->rows);
        const int64_t c0 = std::max<int64_t>(first_column, 0);
        const int64_t c1 = std::min<int64_t>(int64_t{first_column} + columns, image->columns);
        // When there is no overlap, the decoder is never called.
        if (r0 < r1 && c0 < c1)
            image->source->decode(
                image->source_ctx, static_cast<int32_t>(r0), static_cast<int32_t>(c0),
                static_cast<int32_t>(r1 - r0), static_cast<int32_t>(c1 - c0), columns,
                window->pixels + (r0 - first_row) * columns + (c0 - first_column));
    }
    if (!attach_mask_window(window, image, first_row, first_column))
        return discard(window);
    return window;
}

}  // namespace

kv_image* kv_image_crop(kv_image* image, uint16_t rows, uint16_t columns, int32_t first_row,
                        int32_t first_column)
{
    if (!image)
        return nullptr;
    // The whole image unchanged is returned retained rather than copied; the caller still releases
    // it.
    if (rows == image->rows && columns == image->columns && first_row == 0 && first_column == 0)
        return kv_image_retain(image);
    // Sharing needs image->flag, resident pixels, the full width and rows wholly inside the image.
    // An offset column or any padding falls through to a private buffer.
    if (image->flag && image->pixels && columns == image->columns && first_column == 0 &&
        first_row >= 0 && int64_t{first_row} + rows <= image->rows)
        return shared_window(image, rows, first_row);
    return private_window(image, rows, columns, first_row, first_column);
}

kv_image* kv_image_crop_centred(kv_image* image, uint16_t rows, uint16_t columns)
{
    if (!image)
        return nullptr;
    // Halving the difference centres the window. With 100 rows and a window of 60, first_row is
    // 20. With a window of 107, first_row is -7/2 = -3, giving three padded rows above and four
    // below.
    const int32_t first_row = (int32_t{image->rows} - rows) / 2;
    const int32_t first_column = (int32_t{image->columns} - columns) / 2;
    return kv_image_crop(image, rows, columns, first_row, first_column);
}

uint32_t kv_tiling_count(const kv_tiling* tiling)
{
    if (!tiling)
        return 0;
    // For example, a 3 by 2 grid with a centre tile gives 7 images.
    return uint32_t{tiling->tiles_down} * tiling->tiles_across + (tiling->centre_tile ? 1 : 0);
}

kv_status kv_image_split(kv_image* image, const kv_tiling* tiling, kv_image** tiles_out)
{
    if (!tiles_out || !tiling || tiling->tiles_down == 0 || tiling->tiles_across == 0 ||
        tiling->tile_rows == 0 || tiling->tile_columns == 0)
        return KV_ERR_BAD_ARGUMENT;
    const uint32_t count = kv_tiling_count(tiling);
    // Every slot is cleared before the image is checked, so tiles_out holds nulls on each error
    // after this point.
    std::fill(tiles_out, tiles_out + count, nullptr);
    if (!image || image->rows < tiling->tile_rows || image->columns < tiling->tile_columns)
        return KV_ERR_BAD_ARGUMENT;

    const int32_t tile_rows = tiling->tile_rows;
    const int32_t tile_columns = tiling->tile_columns;
    const int32_t down = tiling->tiles_down;
    const int32_t across = tiling->tiles_across;
    // h and w are the area the grid covers, no larger than the image. The overlap spreads the
    // excess over the gaps between tiles: 250 rows with three tiles of 100 gives (300-250)/2 = 25,
    // so the tops are 0, 75 and 150.
    const int32_t h = std::min<int32_t>(image->rows, down * tile_rows);
    const int32_t w = std::min<int32_t>(image->columns, across * tile_columns);
    const int32_t row_overlap = down > 1 ? (down * tile_rows - h) / (down - 1) : 0;
    const int32_t column_overlap = across > 1 ? (across * tile_columns - w) / (across - 1) : 0;

    // Walks all count slots. Slots that were never filled are still null from the fill.
    auto fail = [&]() {
        for (uint32_t i = 0; i < count; ++i) {
            kv_image_release(tiles_out[i]);
            tiles_out[i] = nullptr;
        }
        return KV_ERR_NO_MEMORY;
    };

    uint32_t next = 0;
    if (tiling->centre_tile) {
        // The centre tile is cut from the whole image, not from the region.
        tiles_out[next] = kv_image_crop_centred(image, tiling->tile_rows, tiling->tile_columns);
        if (!tiles_out[next++])
            return fail();
    }
    // The region is at most the image's size, so this only cuts; it may share rows or be the image
    // retained.
    kv_image* region =
        kv_image_crop_centred(image, static_cast<uint16_t>(h), static_cast<uint16_t>(w));
    if (!region)
        return fail();
    for (int32_t i = 0; i < down; ++i) {
        // The min pins the last tile to the region's end and absorbs the remainder of the
        // division. With 251 rows, the overlap is 24 and the tops are 0, 76 and 151 instead of
        // 152.
        const int32_t top = std::min(i * (tile_rows - row_overlap), h - tile_rows);
        for (int32_t j = 0; j < across; ++j) {
            const int32_t left = std::min(j * (tile_columns - column_overlap), w - tile_columns);
            tiles_out[next] =
                kv_image_crop(region, tiling->tile_rows, tiling->tile_columns, top, left);
            if (!tiles_out[next++]) {
                kv_image_release(region);
                return fail();
            }
        }
    }
    // Tiles that share the region's rows keep it alive themselves.
    kv_image_release(region);
    return KV_OK;
}

kv_image* kv_image_reorient(kv_image* image, int mode)
{
    const uint8_t* pixels = kv_image_get_pixels(image);
    if (!pixels)
        return nullptr;
    kv_image* result = kv_image_create_reoriented(image->rows, image->columns,
                                                  image->vertical_resolution,
                                                  image->horizontal_resolution, pixels,
                                                  image->impression_type, mode);
    if (!result)
        return nullptr;
    // The mask gets the same mode as the pixels; if that fails, the result is dropped.
    if (image->mask && !(result->mask = kv_mask_reorient(image->mask, mode)))
        return discard(result);
    // Unlike a window, the reoriented image keeps the quality result (retained, not copied) and
    // the classifier score.
    result->quality = kv_quality_retain(image->quality);
    result->classifier_score = image->classifier_score;
    return result;
}

namespace {

// A new image with the image's size and attributes, its classifier score and
// copies of its mask and quality result; pixels 255. Null when out of memory.
kv_image* blank_like(const kv_image* image)
{
    kv_image* result = kv_image_alloc_blank(image->rows, image->columns,
                                            image->vertical_resolution,
                                            image->horizontal_resolution, image->impression_type);
    if (!result)
        return nullptr;
    result->classifier_score = image->classifier_score;
    // Mask and quality are copied, not shared, so the new image owns its own.
    if (image->mask && !(result->mask = kv_mask_copy(image->mask)))
        return discard(result);
    if (image->quality && !(result->quality = kv_quality_copy(image->quality)))
        return discard(result);
    return result;
}

}  // namespace

kv_image* kv_image_invert(kv_image* image)
{
    const uint8_t* pixels = kv_image_get_pixels(image);
    if (!pixels)
        return nullptr;
    kv_image* result = blank_like(image);
    if (result)
        kv_raster_invert(pixels, image->rows, image->columns, result->pixels);
    return result;
}

kv_image* kv_image_filter(kv_image* image, void* filter_ctx, kv_image_filter_fn step)
{
    if (!step)
        return nullptr;
    const uint8_t* pixels = kv_image_get_pixels(image);
    if (!pixels)
        return nullptr;
    kv_image* result = blank_like(image);
    if (!result)
        return nullptr;

    uint8_t* map = nullptr;
    if (image->mask) {
        // One byte per pixel, plus one beyond the pixel count, for the step's map of usable
        // pixels.
        map = static_cast<uint8_t*>(kv_malloc(kv_image_get_pixel_count(image) + 1));
        if (!map)
            return discard(result);
        kv_mask_to_bytes(image->mask, map);
    }
    uint8_t* map_out = nullptr;
    // The step writes straight into the result's pixels; map is null when the image has no mask.
    const kv_status status = step(filter_ctx, pixels, map, image->rows, image->columns,
                                  image->vertical_resolution, result->pixels, &map_out);
    // The input map is freed whatever the step returned.
    kv_free(map);
    // The output map narrows the result's mask only after a successful step, and it is freed on
    // every path.
    if (status == KV_OK && map_out && kv_image_intersect_mask(result, map_out) != KV_OK) {
        kv_free(map_out);
        return discard(result);
    }
    kv_free(map_out);
    if (status != KV_OK)
        return discard(result);
    return result;
}

namespace {

// A private copy of the image's pixels (255 where it has none), with its size,
// resolutions and impression type.
kv_image* pixel_copy(kv_image* image)
{
    return kv_image_create(image->rows, image->columns, image->vertical_resolution,
                           image->horizontal_resolution, kv_image_get_pixels(image),
                           image->impression_type);
}

}  // namespace

kv_image* kv_image_paste(kv_image* a, kv_image* b, int32_t column_offset, int32_t row_offset)
{
    if (!a)
        return nullptr;
    kv_image* result = pixel_copy(a);
    if (!result)
        return nullptr;
    // The result shares a's mask by retain; a missing b then yields just this copy.
    result->mask = kv_mask_retain(a->mask);
    const uint8_t* patch = kv_image_get_pixels(b);
    if (!patch)
        return result;
    uint8_t* out = result->pixels;
    kv_raster_for_each_overlap(result->rows, result->columns, b->rows, b->columns, column_offset,
                               row_offset, [&](size_t to, size_t from) {
                                   const uint8_t pa = out[to];
                                   const uint8_t pb = patch[from];
                                   // Pixels of 255 in b are transparent. Where a is 255, b's pixel
                                   // is taken; otherwise the two halves are summed, so 200 and 100
                                   // give 150, and the sum never exceeds 254.
                                   if (pb == 255)
                                       return;
                                   out[to] = pa == 255 ? pb
                                                       : static_cast<uint8_t>((pa >> 1) + (pb >> 1));
                               });
    return result;
}

kv_image* kv_image_paste_patch(kv_image* image, kv_image* patch, int32_t column_offset,
                               int32_t row_offset)
{
    if (!image || !patch)
        return nullptr;
    kv_image* result = pixel_copy(image);
    if (!result)
        return nullptr;
    // Patch pixels of 255 are passed as the transparent value, so they leave the copy's pixels as
    // they were.
    kv_raster_paste(result->pixels, result->rows, result->columns, kv_image_get_pixels(patch),
                    patch->rows, patch->columns, column_offset, row_offset, 255);
    // If the masks cannot be pasted, the result falls back to the image's own mask, retained.
    result->mask = kv_mask_paste(image->mask, patch->mask, column_offset, row_offset);
    if (!result->mask)
        result->mask = kv_mask_retain(image->mask);
    return result;
}

kv_image* kv_image_paste_at(kv_image* image, kv_image* patch, int32_t column_offset,
                            int32_t row_offset)
{
    if (!image || !patch)
        return nullptr;
    // The patch is copied so that the caller's patch keeps its 255 pixels.
    kv_image* copy = kv_image_copy(patch);
    if (!copy)
        return nullptr;
    // White would be skipped as transparent: every patch pixel must land.
    std::replace(copy->pixels, copy->pixels + kv_image_get_pixel_count(copy), uint8_t{255},
                 uint8_t{254});
    kv_image* result = kv_image_paste_patch(image, copy, column_offset, row_offset);
    kv_image_release(copy);
    return result;
}

kv_image* kv_image_concatenate(kv_image* a, kv_image* b, uint8_t gap, int one_above_other)
{
    if (!a || !b)
        return nullptr;
    int32_t rows, columns;
    kv_image *a2, *b2;
    if (one_above_other) {
        // The narrower input is padded with 255 on both sides to the common width. Rows are summed
        // in 32 bits: 300 + 10 + 200 = 510, and the total is checked against UINT16_MAX below.
        const uint16_t width = std::max(a->columns, b->columns);
        rows = int32_t{a->rows} + gap + b->rows;
        columns = width;
        a2 = kv_image_crop_centred(a, a->rows, width);
        b2 = kv_image_crop_centred(b, b->rows, width);
    } else {
        const uint16_t height = std::max(a->rows, b->rows);
        rows = height;
        columns = int32_t{a->columns} + gap + b->columns;
        a2 = kv_image_crop_centred(a, height, a->columns);
        b2 = kv_image_crop_centred(b, height, b->columns);
    }
    kv_image* result = nullptr;
    kv_image* canvas = nullptr;
    if (a2 && b2 && rows <= UINT16_MAX && columns <= UINT16_MAX)
        canvas = kv_image_alloc_blank(static_cast<uint16_t>(rows), static_cast<uint16_t>(columns),
                                      a->vertical_resolution, a->horizontal_resolution,
                                      a->impression_type);
    // The canvas gets a fresh mask of its own size, which both pastes build on.
    if (canvas && (canvas->mask = kv_mask_create(canvas->rows, canvas->columns))) {
        kv_image* first = kv_image_paste_at(canvas, a2, 0, 0);
        if (first)
            result = one_above_other ? kv_image_paste_at(first, b2, 0, a->rows + gap)
                                     : kv_image_paste_at(first, b2, a->columns + gap, 0);
        kv_image_release(first);
    }
    // Every intermediate is released, so only the second paste's result survives.
    kv_image_release(canvas);
    kv_image_release(a2);
    kv_image_release(b2);
    return result;
}

kv_image* kv_image_add_border(kv_image* image)
{
    // The limit keeps the two added rows and columns within uint16_t.
    if (!image || image->rows > UINT16_MAX - 2 || image->columns > UINT16_MAX - 2)
        return nullptr;
    const uint16_t rows = static_cast<uint16_t>(image->rows + 2);
    const uint16_t columns = static_cast<uint16_t>(image->columns + 2);
    // An offset window is always private, so its pixels are ours to draw on.
    kv_image* result = kv_image_crop(image, rows, columns, -1, -1);
    if (!result)
        return nullptr;
    // Two nested rectangles are drawn in 0, one on the padded edge and one a pixel inside it.
    kv_raster_draw_rect(result->pixels, rows, columns, 0, 0, columns, rows, 0);
    kv_raster_draw_rect(result->pixels, rows, columns, 1, 1, columns - 2, rows - 2, 0);
    return result;
}

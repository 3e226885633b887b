/*
 * Turns an image and its mask by a byte angle. The pixels go through the bilinear rotation, and
 * kv_image_derive adopts their buffer. The mask goes through the exact nearest-neighbour rotation
 * with fill 0, and its bytes are copied into a new kv_mask.
 */
#include <cstdlib>
#include <cstring>

#include "core/kv_kept.h"
#include "image/objects/kv_image_ops.h"
#include "image/objects/kv_raster_rotate.h"

kv_mask* kv_mask_rotate(const kv_mask* mask, int32_t angle)
{
    if (!mask)
        return nullptr;
    uint8_t* bytes = nullptr;
    int32_t rows, columns, row_offset, column_offset;
    if (kv_raster_rotate_nearest_exact(mask->bytes, mask->rows, mask->columns, angle, 0, &bytes, &rows, &columns,
                                       &row_offset, &column_offset) != KV_OK)
        return nullptr;
    kv_mask* out = nullptr;
    // The turned size can exceed a mask's 16-bit sizes; then no mask is made. The turned bytes are
    // freed either way.
    if (rows <= UINT16_MAX && columns <= UINT16_MAX)
        out = kv_mask_create(uint16_t(rows), uint16_t(columns));
    if (out)
        std::memcpy(out->bytes, bytes, std::size_t(rows) * std::size_t(columns));
    kv_free(bytes);
    return out;
}

kv_image* kv_image_rotate(kv_image* image, int32_t angle, int32_t* column_offset, int32_t* row_offset)
{
    if (!image)
        return nullptr;
    const uint8_t* pixels = kv_image_get_pixels(image);
    if (!pixels)
        return nullptr;
    uint8_t* turned = nullptr;
    int32_t rows, columns, rows_at, columns_at;
    kv_raster_rotate(pixels, image->rows, image->columns, angle, &turned, &rows, &columns, &rows_at, &columns_at);
    // kv_raster_rotate returns no status, so a null buffer is the only sign of failure.
    if (!turned)
        return nullptr;
    kv_image* out = kv_image_derive(image, uint32_t(rows), uint32_t(columns), image->vertical_resolution,
                                    image->horizontal_resolution, turned);
    // A refused derive leaves the buffer with the caller, so it is freed here.
    if (!out) {
        kv_free(turned);
        return nullptr;
    }
    if (image->mask)
        out->mask = kv_mask_rotate(image->mask, angle);
    // These give where the source's first pixel lies in the turned picture; for a clockwise
    // quarter turn of R rows they are row 0, column R - 1.
    if (column_offset)
        *column_offset = columns_at;
    if (row_offset)
        *row_offset = rows_at;
    return out;
}

/*
 * Makes resampled copies of an image at a new size, taken either from a target resolution or given
 * directly. All paths go through one helper. It derives the new image, resizes the mask to the
 * nearest neighbour and interpolates the pixels with kv_raster_resize. kv_mask_resize can also be
 * used on its own.
 */
#include <cstring>

#include "image/objects/kv_image_ops.h"
#include "image/raster/resample/kv_resample.h"

namespace {

// Rows and columns arrive as 32-bit values, so kv_image_derive can refuse sizes above 65535
// instead of letting them wrap.
kv_image* resampled(kv_image* image, uint32_t rows, uint32_t columns, uint16_t vertical_resolution,
                    uint16_t horizontal_resolution)
{
    const uint8_t* pixels = kv_image_get_pixels(image);
    if (!pixels)
        return nullptr;
    kv_image* out = kv_image_derive(image, rows, columns, vertical_resolution, horizontal_resolution);
    if (!out)
        return nullptr;
    // A mask that cannot be resized leaves the copy without one.
    if (image->mask)
        out->mask = kv_mask_resize(image->mask, out->rows, out->columns);
    // A failed halving buffer still interpolates the whole destination, only
    // less smoothly; an empty source leaves it white.
    kv_raster_resize(pixels, image->rows, image->columns, out->pixels, out->rows, out->columns);
    return out;
}

}  // namespace

kv_image* kv_image_resample_to_resolution(kv_image* image, uint16_t vertical_resolution,
                                          uint16_t horizontal_resolution)
{
    if (!image || image->vertical_resolution == 0 || image->horizontal_resolution == 0)
        return nullptr;
    // The division truncates: 333 rows at resolution 500 taken to 250 give 250 * 333 / 500 = 166
    // rows.
    const uint32_t rows = uint32_t{vertical_resolution} * image->rows / image->vertical_resolution;
    const uint32_t columns = uint32_t{horizontal_resolution} * image->columns / image->horizontal_resolution;
    return resampled(image, rows, columns, vertical_resolution, horizontal_resolution);
}

kv_image* kv_image_resize(kv_image* image, uint16_t rows, uint16_t columns)
{
    if (!image || image->rows == 0 || image->columns == 0)
        return nullptr;
    // The resolutions follow the size: a resolution-500 source of 400 rows resized to 300 rows
    // gets 500 * 300 / 400 = 375.
    const uint32_t vertical = uint32_t{image->vertical_resolution} * rows / image->rows;
    const uint32_t horizontal = uint32_t{image->horizontal_resolution} * columns / image->columns;
    return resampled(image, rows, columns, uint16_t(vertical), uint16_t(horizontal));
}

kv_image* kv_image_resize_ex(kv_image* image, uint16_t rows, uint16_t columns, uint16_t vertical_resolution,
                             uint16_t horizontal_resolution)
{
    if (!image)
        return nullptr;
    return resampled(image, rows, columns, vertical_resolution, horizontal_resolution);
}

kv_mask* kv_mask_resize(const kv_mask* mask, uint16_t rows, uint16_t columns)
{
    if (!mask)
        return nullptr;
    kv_mask* out = kv_mask_create(rows, columns);
    // When the source has zero rows or columns, the new mask stays as kv_mask_create made it.
    // Otherwise its bytes are resampled as signed values.
    if (out && mask->rows && mask->columns)
        kv_raster_resize_nearest_i8(reinterpret_cast<const int8_t*>(mask->bytes), mask->rows, mask->columns,
                                    reinterpret_cast<int8_t*>(out->bytes), rows, columns);
    return out;
}

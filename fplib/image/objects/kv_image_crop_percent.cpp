/*
 * Makes a same-size copy of an image whose pixels outside a centred rectangle are whitened by
 * kv_raster_whiten_outside. It keeps the resolutions, a copy of the mask and what kv_image_derive
 * carries over. Any failure releases the partial result and gives null.
 */
#include "image/canvas/kv_canvas.h"
#include "image/objects/kv_image_ops.h"

kv_image* kv_image_crop_percent(kv_image* image, uint8_t percentage)
{
    if (!image)
        return nullptr;
    const uint8_t* pixels = kv_image_get_pixels(image);
    if (!pixels)
        return nullptr;
    kv_image* out = kv_image_derive(image, image->rows, image->columns, image->vertical_resolution,
                                    image->horizontal_resolution);
    if (!out)
        return nullptr;
    // The mask is copied whole; a source without one gives a result without one.
    if (image->mask && !(out->mask = kv_mask_copy(image->mask))) {
        kv_image_release(out);
        return nullptr;
    }
    if (kv_raster_whiten_outside(pixels, image->rows, image->columns, percentage, out->pixels) != KV_OK) {
        kv_image_release(out);
        return nullptr;
    }
    return out;
}

/*
 * Creates the new image that the derived-image operations fill, either over a fresh blank buffer
 * or around a caller's buffer, and copies the source's classifier score and quality result onto
 * it.
 */
#include <cstdlib>

#include "core/kv_results.h"
#include "image/objects/kv_image_ops.h"

kv_image* kv_image_derive(const kv_image* source, uint32_t rows, uint32_t columns, uint16_t vertical_resolution,
                          uint16_t horizontal_resolution, uint8_t* adopt)
{
    // The image holds its sizes in 16 bits, so they are checked here; e.g. 70000 rows would
    // otherwise wrap to 4464.
    if (rows > UINT16_MAX || columns > UINT16_MAX)
        return nullptr;
    kv_image* image;
    if (adopt) {
        image = kv_image_create_ex(uint16_t(rows), uint16_t(columns), vertical_resolution, horizontal_resolution,
                                   adopt, source->impression_type, 0, nullptr, nullptr, 0);
        if (image)
            image->pixels_external = 0;
    } else {
        image = kv_image_alloc_blank(uint16_t(rows), uint16_t(columns), vertical_resolution,
                                     horizontal_resolution, source->impression_type);
    }
    if (!image)
        return nullptr;
    image->classifier_score = source->classifier_score;
    if (source->quality)
        image->quality = kv_quality_copy(source->quality);
    return image;
}

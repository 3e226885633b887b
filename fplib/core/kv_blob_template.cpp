// Images carried as templates of type 71 (a packed image blob).
#include <cstdlib>

#include "core/kv_blob.h"
#include "core/kv_image.h"
#include "core/kv_kept.h"
#include "core/kv_template.h"

kv_status kv_image_to_template(kv_image* image, kv_template** template_out)
{
    // With no place for the result, nothing is done; otherwise the result starts out null.
    if (!template_out)
        return KV_ERR_BAD_ARGUMENT;
    *template_out = nullptr;
    const uint8_t* pixels = kv_image_get_pixels(image);
    // An image without pixels, or with a pixel count of 0, is reported as malformed, not as a bad
    // argument.
    if (!pixels || kv_image_get_pixel_count(image) == 0)
        return KV_ERR_MALFORMED;
    uint8_t* blob = nullptr;
    uint32_t size = 0;
    const kv_status status =
        kv_image_blob_write(pixels, image->rows, image->columns, image->horizontal_resolution,
                            image->vertical_resolution, image->impression_type, &blob, &size);
    if (status != KV_OK)
        return status;
    *template_out = kv_template_create(KV_TEMPLATE_IMAGE_BLOB, blob, size);
    kv_free(blob);
    // A null template here means creation failed, reported as out of memory.
    return *template_out ? KV_OK : KV_ERR_NO_MEMORY;
}

kv_status kv_image_from_template(const kv_template* tpl, kv_image** image_out)
{
    if (!image_out)
        return KV_ERR_BAD_ARGUMENT;
    *image_out = nullptr;
    // image_out is already cleared when a null template is rejected.
    if (!tpl)
        return KV_ERR_BAD_ARGUMENT;
    if (kv_template_get_type(tpl) != KV_TEMPLATE_IMAGE_BLOB)
        return KV_ERR_WRONG_TYPE;
    const uint8_t* pixels = nullptr;
    uint16_t rows = 0, columns = 0, horizontal = 0, vertical = 0;
    uint32_t impression = 0;
    // Any failure to read the blob, whatever the reason, is reported as malformed.
    if (kv_image_blob_read(kv_template_get_data(tpl), kv_template_get_size(tpl), &pixels, &rows,
                           &columns, &horizontal, &vertical, &impression) != KV_OK)
        return KV_ERR_MALFORMED;
    *image_out = kv_image_create(rows, columns, vertical, horizontal, pixels, impression);
    return *image_out ? KV_OK : KV_ERR_NO_MEMORY;
}

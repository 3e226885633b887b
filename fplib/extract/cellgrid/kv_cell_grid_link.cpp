// The cell-grid link's extractor descriptor.
#include "core/kv_kept.h"
#include "extract/cellgrid/kv_cell_grid_link.h"

#include <cstdlib>

#include "core/kv_context.h"
#include "core/kv_image.h"
#include "core/kv_mask.h"
#include "core/kv_template.h"
#include "extract/cellgrid/kv_cell_grid_extract.h"
#include "extract/front/kv_minutiae_front.h"
#include "image/objects/kv_image_ops.h"

// Binds this file's extraction and resolution functions together as the cell-grid link's
// extractor.
const kv_extractor kv_extractor_minutiae_link = {kv_minutiae_link_extract, kv_minutiae_link_resolution};

// The link works at the minutiae extractor's working size.
void kv_minutiae_link_resolution(kv_context* context, uint16_t vertical_dpi, uint16_t horizontal_dpi,
                                 uint16_t rows, uint16_t columns, uint16_t* out_vertical_dpi,
                                 uint16_t* out_horizontal_dpi, uint16_t* out_rows, uint16_t* out_columns)
{
    kv_minutiae_resolution(context, vertical_dpi, horizontal_dpi, rows, columns, out_vertical_dpi,
                           out_horizontal_dpi, out_rows, out_columns);
}

kv_status kv_minutiae_link_extract(kv_context* context, kv_image* image, kv_id_ref*, uint32_t template_type,
                                   kv_template** out)
{
    if (!image || !out)
        return KV_ERR_BAD_ARGUMENT;
    kv_cell_grid_params params;
    kv_minutiae_params_default(&params);
    const uint16_t vertical = kv_image_get_vertical_resolution(image);
    // The type and both resolutions are checked before anything is allocated; the horizontal
    // resolution is only tested for zero and plays no further part.
    if (template_type != KV_TEMPLATE_CELL_GRID || vertical == 0 || kv_image_get_horizontal_resolution(image) == 0)
        return KV_ERR_WRONG_TYPE;

    // The working size, judged on the vertical resolution for both axes.
    uint16_t dpi = 0, unused = 0, rows = 0, columns = 0;
    // The vertical resolution is passed for both axes, so the horizontal output is discarded into
    // `unused`.
    kv_minutiae_link_resolution(context, vertical, vertical, kv_image_get_rows(image), kv_image_get_columns(image),
                                &dpi, &unused, &rows, &columns);
    kv_image* work = image;
    kv_image* resampled = nullptr;
    // An image already at the working resolution is used as it is, and `resampled` stays null.
    if (dpi != vertical) {
        resampled = kv_image_resize_ex(image, rows, columns, dpi, dpi);
        if (!resampled)
            return KV_ERR_NO_MEMORY;
        work = resampled;
    }

    uint8_t* mask = nullptr;
    // A failing mask status skips the extraction and is returned unchanged, not passed through
    // kv_status_map.
    kv_status status = kv_image_get_mask_bytes(work, &mask);
    uint8_t* bytes = nullptr;
    uint16_t size = 0;
    if (status == KV_OK) {
        const uint8_t* pixels = kv_image_get_pixels(work);
        // Missing pixels are reported as a memory shortage.
        status = pixels ? kv_minutiae_extract_body(pixels, mask, kv_image_get_rows(work), kv_image_get_columns(work),
                                                   &bytes, &size, &params)
                        : KV_ERR_NO_MEMORY;
        if (status != KV_OK)
            status = kv_status_map(uint32_t(status));
    }
    if (status == KV_OK) {
        // *out is written only here, so every failure leaves the caller's pointer as it was.
        kv_template* t = kv_template_create(KV_TEMPLATE_CELL_GRID, bytes, size);
        if (t)
            *out = t;
        else
            status = KV_ERR_NO_MEMORY;
    }
    // Once resampling has succeeded, every path reaches this cleanup, success or failure, so
    // bytes, mask and any resampled image are released here.
    kv_free(bytes);
    kv_free(mask);
    kv_image_release(resampled);
    return status;
}

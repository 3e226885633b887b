/*
 * Rates finger image quality and tests whether two images are nearly the same, with one row of
 * settings for 250 dpi and one for 500 dpi. The rating entry points go through rate. It checks
 * that the image has a square, known resolution, picks a working resolution and resamples to it
 * when needed. It then runs kv_quality_measure on the pixels, converts the pixel area to square
 * millimetres and attaches the new result to the image. kv_quality_measure crops to whole blocks,
 * tests the centre for texture, segments foreground blocks, measures the condition, block-filters
 * the crop and scores it. Both same-image tests share same_check and differ only in the comparison
 * factor.
 */
#include "image/quality/kv_quality.h"

#include <cstdlib>

#include "core/kv_image.h"
#include "core/kv_results.h"
#include "image/canvas/kv_canvas.h"
#include "image/contrast/kv_compare.h"
#include "image/objects/kv_image_ops.h"
#include "image/quality/kv_quality_blocks.h"
#include "image/segment/kv_block_filter.h"
#include "image/segment/kv_block_segment.h"

namespace {

// One rating row: the target resolution, the distance in dpi within which an image's own
// resolution is kept, and the measurement scale, which sets the block size as 12 / scale.
struct rating_row {
    uint32_t base;
    uint32_t tolerance;
    uint32_t scale;
};
constexpr rating_row kRow500 = {500, 8, 1};
constexpr rating_row kRow250 = {250, 4, 2};

uint32_t distance(uint32_t a, uint32_t b)
{
    return a > b ? a - b : b - a;
}

kv_status rate(kv_image* image, kv_quality** out, const rating_row& row)
{
    // out is cleared before anything else is checked, so every later failure leaves it null.
    if (!out)
        return KV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    if (!image)
        return KV_ERR_BAD_ARGUMENT;
    const uint32_t d = image->vertical_resolution;
    // Only square pixels with a known resolution are rated.
    if (d == 0 || d != image->horizontal_resolution)
        return KV_ERR_WRONG_TYPE;
    const uint32_t w = kv_quality_working_resolution(d, row.base, row.tolerance);
    kv_image* measured = image;
    // The resampled copy is owned here and released below, once its pixels have been measured.
    if (w != d) {
        measured = kv_image_resample_to_resolution(image, uint16_t(w), uint16_t(w));
        if (!measured)
            return KV_ERR_NO_MEMORY;
    }
    uint8_t quality = 0, condition = 0;
    uint32_t area = 0;
    const uint8_t* pixels = kv_image_get_pixels(measured);
    kv_status st = pixels ? kv_quality_measure(pixels, measured->rows, measured->columns, &quality, &area,
                                               &condition, row.scale)
                          : KV_ERR_NO_MEMORY;
    // Read before the release, since measured may be the copy freed next.
    const uint32_t measured_pixels = uint32_t(measured->rows) * measured->columns;
    if (measured != image)
        kv_image_release(measured);
    if (st != KV_OK)
        return kv_status_map(uint32_t(st));
    // The area is scaled from blocks to the uncropped size, so it is clamped to the measured
    // image's pixel count.
    if (area > measured_pixels)
        area = measured_pixels;
    kv_quality* result = kv_quality_create(quality, kv_quality_area_mm2(area, w, row.scale), condition);
    if (!result)
        return KV_ERR_NO_MEMORY;
    // The same result is attached to the image and also returned through out.
    kv_image_set_quality_result(image, result);
    *out = result;
    return KV_OK;
}

kv_status same_check(kv_image* a, kv_image* b, int32_t* same, int32_t factor)
{
    if (!same)
        return KV_ERR_BAD_ARGUMENT;
    *same = 0;
    if (!a || !b || a->rows != b->rows || a->columns != b->columns)
        return KV_ERR_BAD_ARGUMENT;
    const uint8_t* pa = kv_image_get_pixels(a);
    const uint8_t* pb = kv_image_get_pixels(b);
    if (!pa || !pb)
        return KV_ERR_NO_MEMORY;
    // The images count as the same when the count of differing pixels is at most a tenth of b's
    // pixels, in integer division; 300 x 400 images allow 12000.
    int32_t count = 0;
    const kv_status st = kv_raster_compare_scaled(pa, pb, a->rows, a->columns, factor, &count);
    if (st != KV_OK)
        return st;
    *same = count <= int32_t(uint32_t(b->rows) * b->columns / 10) ? 1 : 0;
    return KV_OK;
}

}  // namespace

uint32_t kv_quality_working_resolution(uint32_t d, uint32_t base, uint32_t tolerance)
{
    // Tried in order: own, half, double. Example at base 500, tolerance 8: 505 dpi stays 505, 1000
    // dpi halves to 500, and 600 dpi falls back to 500 and must be resampled.
    if (distance(d, base) <= tolerance)
        return d;
    if (distance(d / 2, base) <= tolerance)
        return d / 2;
    if (distance(2 * d, base) <= tolerance)
        return 2 * d;
    return base;
}

uint16_t kv_quality_area_mm2(uint32_t pixels, uint32_t w, uint32_t scale)
{
    if (w == 0)
        return 0;
    // Example at scale 1 and w 500: per_inch is 500, and 100000 pixels give 500 * 100000 / 4 / 97
    // / 500 = 257 mm2.
    const uint32_t per_inch = scale == 2 ? 4 * (62500 / w) : 250000 / w;
    return uint16_t(per_inch * pixels / 4 / 97 / w);
}

kv_status compute_quality(kv_context*, kv_image* image, kv_quality** out)
{
    return rate(image, out, kRow500);
}

kv_status kv_compute_quality_alt(kv_context*, kv_image* image, kv_quality** out)
{
    return rate(image, out, kRow250);
}

kv_status kv_quality_measure(const uint8_t* pixels, uint32_t rows, uint32_t cols, uint8_t* quality,
                             uint32_t* area, uint8_t* condition, uint32_t scale, kv_alloc_fn alloc)
{
    *quality = 0;
    *area = 0;
    *condition = 0;
    // Blocks of 12 at scale 1 and 6 at scale 2. A scale above 12 gives 0, which, like an image
    // smaller than one block, leaves all outputs 0 with status 0.
    const uint32_t block = scale ? 12 / scale : 0;
    if (block == 0 || block > rows || block > cols)
        return KV_OK;

    uint8_t* cropped = nullptr;
    uint32_t crows = 0, ccols = 0;
    int32_t row_offset = 0, col_offset = 0;
    kv_status st = kv_raster_crop_to_blocks(pixels, rows, cols, block, &cropped, &crows, &ccols, &row_offset,
                                            &col_offset, alloc);
    if (st != KV_OK)
        return st;
    const kv_malloc_ptr<uint8_t> cropped_owner(cropped);

    // Without texture in the centre, the rating stops with all three outputs 0 and status 0.
    if (!kv_quality_block_stats_ex(cropped, crows, ccols, scale, alloc))
        return KV_OK;
    const uint32_t brows = crows / block, bcols = ccols / block;
    kv_work_mem work(alloc);
    uint8_t* foreground = work.take<uint8_t>(std::size_t(brows) * bcols);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    st = kv_raster_segment_blocks_ex(cropped, crows, ccols, brows, bcols, block, foreground, int32_t(scale), alloc);
    if (st != KV_OK)
        return st;
    // A condition that cannot be measured stays 0; the rating goes on.
    kv_quality_condition(cropped, crows, ccols, brows, bcols, block, foreground, condition, alloc);
    // The filter writes back into cropped, so the scoring below reads filtered pixels, while the
    // condition above saw the unfiltered crop.
    st = kv_raster_block_filter(cropped, crows, ccols, foreground, block, brows, bcols, 150, 120, cropped, alloc);
    if (st != KV_OK)
        return st;
    // The original rows and cols are passed so the area is scaled to the whole measured image; a
    // failed score gives zeros but still status 0.
    if (kv_quality_from_blocks(cropped, crows, ccols, brows, bcols, block, foreground, nullptr, rows, cols, quality,
                               area, scale, alloc) != KV_OK) {
        *quality = 0;
        *area = 0;
    }
    return KV_OK;
}

kv_status kv_quality_evaluate_blocks(const uint8_t* pixels, uint32_t rows, uint32_t cols, uint8_t* quality,
                                     uint32_t* area, uint8_t* condition)
{
    return kv_quality_measure(pixels, rows, cols, quality, area, condition, 1);
}

kv_status kv_image_same_check(kv_context*, kv_image* a, kv_image* b, int32_t* same)
{
    return same_check(a, b, same, 1);
}

kv_status kv_image_same_check_alt(kv_context*, kv_image* a, kv_image* b, int32_t* same)
{
    const bool full_size = b && b->vertical_resolution >= 241 && b->vertical_resolution <= 259;
    return same_check(a, b, same, full_size ? 2 : 1);
}

const kv_quality_row kv_quality_ops[2] = {
    {kv_compute_quality_alt, kv_image_same_check_alt},
    {compute_quality, kv_image_same_check},
};

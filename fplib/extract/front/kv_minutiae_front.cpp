// The minutiae extractor's descriptors and the body they share: working
// size, pixels and mask for the pipeline, and the template of its bytes.
#include "core/kv_kept.h"
#include "extract/front/kv_minutiae_front.h"

#include <cstdlib>

#include "core/kv_context.h"
#include "core/kv_image.h"
#include "core/kv_mask.h"
#include "core/kv_results.h"
#include "core/kv_settings.h"
#include "core/kv_template.h"
#include "extract/thin/kv_ridge_curvature.h"
#include "extract/trace/kv_ridge_tracer.h"
#include "image/objects/kv_image_ops.h"

namespace {

// Bits the body always adds: cores and the per-minutia quality object.
constexpr uint16_t kAlwaysFlags = KV_MX_CORES | KV_MX_QUALITY_OBJECT;

// Sensor sizes whose templates carry the ridge-curvature data objects.
constexpr int32_t kCurvatureSensorFirst = 4;
constexpr int32_t kCurvatureSensorLast = 9;

// True only when all three hold: the sensor size lies in the inclusive range 4 to 9, the
// no-ridge-curvature setting is 0 (0 when unset), and the 360 algorithm setting is non-zero. A
// sensor size of 10, for example, gives false whatever the other two settings are.
bool wants_curvature(kv_context* context)
{
    const int32_t sensor_size = kv_params_get_sensor_size(context);
    return sensor_size >= kCurvatureSensorFirst && sensor_size <= kCurvatureSensorLast &&
           kv_params_get_int(context, KV_KEY_NO_RIDGE_CURVATURE, 0) == 0 &&
           kv_params_get_algorithm_360(context) != 0;
}

// Release function given to kv_image_drop_pixels when a pixel buffer is handed to the pipeline.
// When pixels are only dropped after use, null is passed instead.
const kv_image_free_fn kHeapRelease = kv_free;

// The curvature variants pass the full ridge tracer as both the first and the second tracer, and
// use the default pipeline.
kv_status run_curvature(kv_context* context, kv_image* image, kv_id_ref* finger, uint32_t template_type,
                        kv_template** out, uint16_t flags)
{
    return kv_minutiae_extractor_body(context, image, finger, template_type, out, flags, kv_minutiae_trace_ridges,
                                      kv_minutiae_trace_ridges);
}

}  // namespace

// Runs in order: check the arguments, look up the type plan, work out the working size, get the
// pixels and mask from the image or a resampled copy, run the pipeline, clean up, then wrap the
// bytes in a template. Each later step is skipped once the status is not KV_OK.
kv_status kv_minutiae_extractor_body(kv_context* context, kv_image* image, kv_id_ref* finger,
                                     uint32_t template_type, kv_template** out, uint16_t flags,
                                     kv_ridge_tracer tracer, kv_ridge_tracer second_tracer,
                                     kv_minutiae_extract_fn pipeline)
{
    if (!image || !out)
        return KV_ERR_BAD_ARGUMENT;
    kv_minutiae_output_plan plan{};
    // An unknown template type fails here, before the image is touched.
    if (!kv_minutiae_output_plan_for(template_type, &plan))
        return KV_ERR_WRONG_TYPE;
    // These are not const because the resampled copy's dimensions replace them.
    uint16_t rows = kv_image_get_rows(image), columns = kv_image_get_columns(image);
    const uint16_t vertical = kv_image_get_vertical_resolution(image);
    // The working size divides by all three.
    if (rows == 0 || columns == 0 || vertical == 0)
        return KV_ERR_WRONG_TYPE;
    // Flagged images give up their pixels; unflagged ones keep them.
    const bool flagged = !kv_image_is_unflagged(image);
    const kv_minutiae_selection selection = kv_minutiae_read_selection(context);
    // This can add the tracer bit even for entries that passed 0 flags. The plan's bits are added
    // after it.
    if (wants_curvature(context))
        flags |= KV_MX_RIDGE_TRACERS;
    flags |= plan.flags;

    // The working size from the vertical resolution alone; the image is
    // resampled only when that changes its resolution.
    uint16_t unused = 0, dpi = 0, work_rows = 0, work_columns = 0;
    // Half scale pairs with the half resolution operation, the same pairing the descriptors use.
    const auto resolution = (flags & KV_MX_HALF_SCALE) ? kv_minutiae_resolution_half : kv_minutiae_resolution;
    // The vertical resolution is passed for both axes, and the horizontal result is discarded. For
    // example, with a vertical resolution of 500 and the default target of 500, dpi comes back as
    // 500 and no resampling happens.
    resolution(context, vertical, vertical, rows, columns, &unused, &dpi, &work_rows, &work_columns);

    kv_status status = KV_OK;
    uint8_t* pixels = nullptr;
    uint8_t* mask = nullptr;
    kv_image* resampled = nullptr;
    // The mask map is taken before the pixels are handed over, which
    // releases the image's mask.
    if (dpi == vertical) {
        pixels = kv_image_get_pixels(image);
        if (kv_image_peek_mask(image))
            status = kv_image_get_mask_bytes(image, &mask);
        // Ownership passes only when the mask was read, pixels exist, the image is flagged, and
        // the drop succeeds.
        if (status == KV_OK && pixels && flagged && kv_image_drop_pixels(image, kHeapRelease))
            flags |= KV_MX_OWNS_PIXELS;
    } else {
        // A failed resize counts as out of memory. The other steps of this branch then mostly
        // skip.
        resampled = kv_image_resize_ex(image, work_rows, work_columns, dpi, dpi);
        if (!resampled)
            status = KV_ERR_NO_MEMORY;
        if (status == KV_OK) {
            pixels = kv_image_get_pixels(resampled);
            rows = kv_image_get_rows(resampled);
            columns = kv_image_get_columns(resampled);
            if (kv_image_peek_mask(resampled))
                status = kv_image_get_mask_bytes(resampled, &mask);
        }
        // The flagged original's pixels are no longer needed once a copy exists.
        if (flagged)
            kv_image_drop_pixels(image, nullptr);
        if (status == KV_OK && pixels) {
            // The copy always tries to hand over its buffer. Success sets the owns-pixels bit for
            // the pipeline.
            kv_image_mark_pixels_used(resampled);
            if (kv_image_drop_pixels(resampled, kHeapRelease))
                flags |= KV_MX_OWNS_PIXELS;
        }
    }
    if (status == KV_OK && !pixels)
        status = KV_ERR_NO_MEMORY;

    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (status == KV_OK) {
        // With no finger the position is 0. The value is truncated to a byte.
        const auto position = uint8_t(finger ? kv_id_ref_get_number(finger) : 0);
        const auto impression = uint8_t(kv_image_get_impression_type(image));
        if (!pipeline)
            pipeline = kv_minutiae_extract;
        // kAlwaysFlags is added only to the word passed here, not stored in flags.
        status = pipeline(pixels, mask, rows, columns, position, impression, 0, 0, selection.maximum,
                          selection.order, uint16_t(flags | kAlwaysFlags), plan.kind, &bytes, &size, tracer,
                          second_tracer);
        // Only failing statuses go through the mapping.
        if (status != KV_OK)
            status = kv_status_map(uint32_t(status));
    }

    // The cleanup runs whatever the status: the mask, the resampled copy, and the flagged image's
    // pixels.
    kv_free(mask);
    kv_image_release(resampled);
    if (flagged)
        kv_image_drop_pixels(image, nullptr);

    if (status == KV_OK) {
        // Success without bytes is no template.
        kv_template* t = bytes ? kv_template_create(plan.stored_type, bytes, size) : nullptr;
        if (t)
            *out = t;
        else
            status = bytes ? KV_ERR_NO_MEMORY : KV_ERR_FAILURE;
    }
    // The bytes are freed whether or not a template was made.
    kv_free(bytes);
    return status;
}

kv_status kv_minutiae_extractor_run(kv_context* context, kv_image* image, kv_id_ref* finger,
                                    uint32_t template_type, kv_template** out)
{
    // Flag word 0 with the lite tracer and no second tracer.
    return kv_minutiae_extractor_body(context, image, finger, template_type, out, 0, kv_minutiae_trace_ridges_lite,
                                      nullptr);
}

kv_status kv_minutiae_extractor_run2048(kv_context* context, kv_image* image, kv_id_ref* finger,
                                        uint32_t template_type, kv_template** out)
{
    // Reduced enhancement, otherwise the same as the plain entry.
    return kv_minutiae_extractor_body(context, image, finger, template_type, out, KV_MX_REDUCED,
                                      kv_minutiae_trace_ridges_lite, nullptr);
}

kv_status kv_minutiae_extractor_run4096(kv_context* context, kv_image* image, kv_id_ref* finger,
                                        uint32_t template_type, kv_template** out)
{
    // Half scale. It must match the half resolution operation in its descriptor below.
    return kv_minutiae_extractor_body(context, image, finger, template_type, out, KV_MX_HALF_SCALE,
                                      kv_minutiae_trace_ridges_lite, nullptr);
}

kv_status kv_minutiae_extractor_run16384(kv_context* context, kv_image* image, kv_id_ref* finger,
                                         uint32_t template_type, kv_template** out)
{
    // The tracer bit is set here even if wants_curvature is false.
    return run_curvature(context, image, finger, template_type, out, KV_MX_RIDGE_TRACERS);
}

kv_status kv_minutiae_extractor_run18432(kv_context* context, kv_image* image, kv_id_ref* finger,
                                         uint32_t template_type, kv_template** out)
{
    return run_curvature(context, image, finger, template_type, out, KV_MX_RIDGE_TRACERS | KV_MX_REDUCED);
}

kv_status kv_minutiae_extractor_run20480(kv_context* context, kv_image* image, kv_id_ref* finger,
                                         uint32_t template_type, kv_template** out)
{
    return run_curvature(context, image, finger, template_type, out, KV_MX_RIDGE_TRACERS | KV_MX_HALF_SCALE);
}

// Each descriptor pairs an entry with the resolution operation its flags imply. The 4096 and 20480
// entries, which use half scale, take the half operation.
const kv_extractor kv_extractor_minutiae = {kv_minutiae_extractor_run, kv_minutiae_resolution};
const kv_extractor kv_extractor_minutiae_2048 = {kv_minutiae_extractor_run2048, kv_minutiae_resolution};
const kv_extractor kv_extractor_minutiae_4096 = {kv_minutiae_extractor_run4096, kv_minutiae_resolution_half};
const kv_extractor kv_extractor_minutiae_16384 = {kv_minutiae_extractor_run16384, kv_minutiae_resolution};
const kv_extractor kv_extractor_minutiae_18432 = {kv_minutiae_extractor_run18432, kv_minutiae_resolution};
const kv_extractor kv_extractor_minutiae_20480 = {kv_minutiae_extractor_run20480, kv_minutiae_resolution_half};

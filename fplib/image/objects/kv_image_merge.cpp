#include "core/kv_fixed.h"
#include "core/kv_image_window.h"
#include "core/kv_transform.h"
#include "image/draw/kv_draw.h"
#include "image/objects/kv_image_ops.h"

namespace {

// Releases every image it holds when it goes.
struct held_images {
    kv_image* items[6] = {};
    int count = 0;
    kv_image* hold(kv_image* image)
    {
        items[count++] = image;
        return image;
    }
    ~held_images()
    {
        for (int i = 0; i < count; ++i)
            kv_image_release(items[i]);
    }
};

}  // namespace

kv_image* kv_image_merge(kv_image* a, kv_image* b, const kv_transform* transform)
{
    if (!a || !b || !transform)
        return nullptr;
    held_images held;
    kv_image* framed_a = held.hold(kv_image_add_border(a));
    kv_image* framed_b = held.hold(kv_image_add_border(b));
    kv_transform* inverse = kv_transform_invert(transform);
    if (!framed_a || !framed_b || !inverse) {
        kv_transform_release(inverse);
        return nullptr;
    }
    const int32_t theta = kv_transform_get_angle(inverse);
    const int32_t dx = kv_transform_get_dx(inverse), dy = kv_transform_get_dy(inverse);
    kv_transform_release(inverse);

    // b turned into a's frame, on a canvas that centres a with a white margin
    // as wide as b is long, so that a's first pixel lies at (m, m).
    int32_t ro = 0, co = 0;
    kv_image* turned = held.hold(kv_image_rotate(framed_b, theta, &co, &ro));
    // The rotation reports where the frame's first pixel went; b's own first
    // pixel is the frame's (1, 1), turned with it.
    const int32_t c = kv_cos8(theta), s = kv_sin8(theta);
    co += (c - s) / 16384;
    ro += (s + c) / 16384;
    const int32_t m = b->rows > b->columns ? b->rows : b->columns;
    const int32_t canvas_rows = int32_t{a->rows} + 2 * m, canvas_columns = int32_t{a->columns} + 2 * m;
    if (!turned || canvas_rows > UINT16_MAX || canvas_columns > UINT16_MAX)
        return nullptr;
    kv_image* canvas = held.hold(kv_image_crop(framed_a, uint16_t(canvas_rows), uint16_t(canvas_columns),
                                               (framed_a->rows - canvas_rows) / 2,
                                               (framed_a->columns - canvas_columns) / 2));
    kv_image* mapped = canvas ? held.hold(kv_image_paste(canvas, turned, dx + m - co, dy + m - ro)) : nullptr;
    kv_image* stacked = mapped ? held.hold(kv_image_concatenate(a, b, 10, 1)) : nullptr;
    kv_image* result = stacked ? kv_image_concatenate(stacked, mapped, 2, 0) : nullptr;
    uint8_t* pixels = kv_image_get_pixels(result);
    if (!pixels) {
        kv_image_release(result);
        return nullptr;
    }
    const int32_t rows = result->rows, columns = result->columns;
    kv_raster_draw_number(pixels, rows, columns, kv_transform_get_angle(transform), 1, 5, 5, 255);
    kv_raster_draw_number(pixels, rows, columns, kv_transform_get_dx(transform), 1, 5, 15, 255);
    kv_raster_draw_number(pixels, rows, columns, kv_transform_get_dy(transform), 1, 5, 25, 255);
    return result;
}

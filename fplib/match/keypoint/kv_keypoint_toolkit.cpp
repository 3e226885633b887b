// Grid keypoint template of a small image and the descriptor difference map.
#include "core/kv_kept.h"
#include "match/keypoint/kv_keypoint_toolkit.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/kv_template.h"
#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "extract/keypoints/descriptors/kv_descriptor_type.h"
#include "image/contrast/kv_stretch.h"
#include "image/objects/kv_image_ops.h"

namespace {

// Grid keypoints start at x or y = 4 and step by 5 pixels, so a side of 20 gives positions 4, 9,
// 14 and 19.
constexpr uint32_t kGridStep = 5;
constexpr uint32_t kGridFirst = 4;
constexpr uint32_t kMaxSide = 256;  // sides must stay below this
constexpr uint16_t kResolution = 500;

// Counts the grid positions strictly below side: (side - 5) / 5 + 1 when side exceeds 4, so 5
// gives 1, 20 gives 4 and sides up to 4 give none.
uint32_t grid_count(uint32_t side)
{
    return side <= kGridFirst ? 0 : (side - kGridFirst - 1) / kGridStep + 1;
}

}  // namespace

kv_status kv_cardo_template_from_small_image(kv_context* context, kv_image* image, kv_template** out)
{
    (void)context;  // the grid needs no settings
    if (!out)
        return KV_ERR_WRONG_TYPE;
    *out = nullptr;
    if (!image)
        return KV_ERR_BAD_ARGUMENT;
    // held owns a reference to the working image; when the vertical resolution is not 500 it is
    // swapped for a resized copy at 500 dpi both ways.
    kv_image_ptr held(kv_image_retain(image));
    if (kv_image_get_vertical_resolution(image) != kResolution) {
        held.reset(kv_image_resize_ex(image, kv_image_get_rows(image), kv_image_get_columns(image), kResolution,
                                      kResolution));
        if (!held)
            return KV_ERR_NO_MEMORY;
    }
    const uint32_t rows = kv_image_get_rows(held.get());
    const uint32_t columns = kv_image_get_columns(held.get());
    // The size limit is tested after any resize, so an image that grows to 256 pixels or more is
    // refused.
    if (rows >= kMaxSide || columns >= kMaxSide)
        return KV_ERR_WRONG_TYPE;
    const uint8_t* pixels = kv_image_get_pixels(held.get());
    if (!pixels && rows * columns > 0)
        return KV_ERR_NO_MEMORY;

    std::vector<uint8_t> stretched;
    try {
        // The extra byte keeps the buffer non-empty, so data() points at storage even for an image
        // with no pixels.
        stretched.resize(size_t(rows) * columns + 1);
    } catch (...) {
        return KV_ERR_NO_MEMORY;
    }
    // Pixels are stretched to mean 128 and deviation 100 before descriptors are taken; with no
    // pixels the buffer stays zeroed.
    if (rows * columns > 0)
        kv_raster_stretch_mean_dev(pixels, rows, columns, 128, 100, stretched.data());

    const uint32_t nx = grid_count(columns);
    const uint32_t ny = grid_count(rows);
    kv_keypoint_set* s = nullptr;
    if (const kv_status st = kv_keypoints_create(uint16_t(rows), uint16_t(columns), int32_t(nx * ny), 8, &s))
        return st;
    // set owns the keypoints, so every early return below releases them.
    const kv_keypoint_set_ptr set(s);
    for (uint32_t gy = 0; gy < ny; ++gy)
        for (uint32_t gx = 0; gx < nx; ++gx) {
            // Records are stored row by row, index gy * nx + gx, the order kv_cardo_difference_map
            // pairs keypoint i with keypoint i.
            kv_keypoint& r = set->records[gy * nx + gx];
            r.x = uint16_t(kGridFirst + gx * kGridStep);
            r.y = uint16_t(kGridFirst + gy * kGridStep);
            r.angle = 0;
            r.attr = 100;
            r.cls = KV_KEYPOINT_MIXED;
            r.flag = 0;
        }
    // An empty grid skips descriptor computation.
    if (set->count > 0)
        if (const kv_status st = kv_descriptor_type_8.compute(set.get(), stretched.data(), nullptr, rows, columns))
            return st;
    uint8_t* body = nullptr;
    uint32_t size = 0;
    if (const kv_status st = kv_keypoints_serialize(set.get(), &body, &size))
        return st;
    kv_template* tpl = kv_template_create(KV_TEMPLATE_KEYPOINTS, body, size);
    // body is freed whether or not the template was created.
    kv_free(body);
    if (!tpl)
        return KV_ERR_NO_MEMORY;
    *out = tpl;
    return KV_OK;
}

kv_status kv_cardo_difference_map(const uint8_t* first, uint32_t first_size, const uint8_t* second,
                                  uint32_t second_size, uint8_t* map, uint32_t rows, uint32_t columns)
{
    // A null map is accepted only when rows * columns is 0.
    if (!map && size_t(rows) * columns > 0)
        return KV_ERR_BAD_ARGUMENT;
    kv_keypoint_set* s = nullptr;
    if (const kv_status st = kv_keypoints_parse(first, first_size, 0, 0, &s))
        return st;
    const kv_keypoint_set_ptr a(s);
    if (const kv_status st = kv_keypoints_parse(second, second_size, 0, 0, &s))
        return st;
    const kv_keypoint_set_ptr b(s);
    // Keypoints are compared by index, so both bodies need the same count as well as type 8.
    if (!(a->types_mask & 8) || !(b->types_mask & 8) || a->count != b->count)
        return KV_ERR_UNSUPPORTED;

    const kv_descriptor_type& type = kv_descriptor_type_8;
    kv_descriptor_set* ds = nullptr;
    if (const kv_status st = type.build_set(a.get(), 0, &ds))
        return st;
    const kv_descriptor_set_ptr da(ds);
    if (const kv_status st = type.build_set(b.get(), 0, &ds))
        return st;
    const kv_descriptor_set_ptr db(ds);

    if (map)
        std::memset(map, 0, size_t(rows) * columns);
    if (a->count == 0)
        return KV_OK;
    // Tiles of half-size h - 1 from the first keypoint's column, which the
    // grid template puts at the grid's first step.
    const int64_t x0 = a->records[0].x;
    // For the grid template x0 is 4, giving h = 3 and half = 2: tiles of 5 x 5 pixels that match
    // the grid step and abut without overlap.
    const int64_t h = (x0 + 2) / 2;
    const int64_t half = h - 1;
    for (int32_t i = 0; i < a->count; ++i) {
        uint8_t d = 0;
        if (const kv_status st = type.distance(uint32_t(i), uint32_t(i), 1, da.get(), db.get(), 128, &d))
            return st;
        // d = 0 maps to 1 so a painted pixel never reads as unpainted; d = 100 gives 200 and d =
        // 128 or more gives 255.
        const uint32_t v = d == 0 ? 1 : (2u * d > 255 ? 255 : 2u * d);
        const int64_t cx = a->records[i].x;
        const int64_t cy = a->records[i].y;
        for (int64_t y = cy - half; y <= cy + half; ++y) {
            if (y < 0 || y >= int64_t{rows})
                continue;
            uint8_t* row = map + size_t(y) * columns;
            for (int64_t x = cx - half; x <= cx + half; ++x) {
                if (x < 0 || x >= int64_t{columns})
                    continue;
                // A pixel painted before averages its value with the new one, (200 + 255) >> 1 =
                // 227.
                row[x] = uint8_t(row[x] == 0 ? v : (row[x] + v) >> 1);  // painted pixels are never 0
            }
        }
    }
    // The margin repeats the nearest painted column, then the nearest row.
    const int64_t m = x0 + 1 - h;
    if (m <= 0)
        return KV_OK;
    const uint32_t mu = uint32_t(m);
    // The margin is filled only when both sides exceed twice its width.
    if (columns > 2 * mu && rows > 2 * mu) {
        for (uint32_t y = mu; y < rows - mu; ++y) {
            uint8_t* row = map + size_t(y) * columns;
            for (uint32_t x = 0; x < mu; ++x) {
                row[x] = row[mu];
                row[columns - 1 - x] = row[columns - mu - 1];
            }
        }
        // Whole rows are copied after the columns are filled, so the corners take the filled edge
        // values too.
        for (uint32_t y = 0; y < mu; ++y) {
            std::memcpy(map + size_t(y) * columns, map + size_t(mu) * columns, columns);
            std::memcpy(map + size_t(rows - 1 - y) * columns, map + size_t(rows - mu - 1) * columns, columns);
        }
    }
    return KV_OK;
}

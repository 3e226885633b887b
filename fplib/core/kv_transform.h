// Rigid 2-D transform: rotation about the origin, then translation. A point p
// maps to R(angle) p + t with R = (cos, -sin; sin, cos) acting on (x, y), x
// along a row and y down the rows. Translations are kept in 1/256 of a pixel
// at 500 dpi whatever the images' resolution, the angle in 1/2^24 of a turn
// with its Q13 sine and cosine beside it. All arithmetic is integer.
//
// "Rounded" below means half away from zero.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"

struct kv_transform {
    std::uint32_t refcount;
    std::int32_t dx;      // 1/256 pixel at 500 dpi
    std::int32_t dy;      // 1/256 pixel at 500 dpi
    std::uint32_t angle;  // 0..2^24 - 1; a byte angle a is a * 65536
    std::int32_t sin;     // kv_sin24(angle) >> 18, Q13
    std::int32_t cos;     // kv_cos24(angle) >> 18, Q13 (8191 for the identity)
    void (*destroy_fn)(kv_transform*);
};
KV_ASSERT_COUNTED(kv_transform);

// Construction: a new transform with one reference, or null when out of memory.
// Whole pixels at 500 dpi and a byte angle; (0, 0, 0) is the identity.
kv_transform* kv_transform_create(std::int16_t dx, std::int16_t dy, std::int32_t byte_angle);
// Pixels at the given resolution (dpi); null for a resolution below 1.
kv_transform* kv_transform_create_at(std::int16_t dx, std::int16_t dy, std::int32_t byte_angle,
                                     std::int16_t resolution);
// 32-bit pixels and a 16-bit angle (65536 to a turn); null for a resolution below 1.
kv_transform* kv_transform_create_wide(std::int32_t dx, std::int32_t dy, std::int32_t angle16,
                                       std::int32_t resolution);
// Same values; a null transform gives the identity.
kv_transform* kv_transform_copy(const kv_transform* t);

kv_transform* kv_transform_retain(kv_transform* t);
void kv_transform_release(kv_transform* t);
// Owner of one reference.
using kv_transform_ptr = std::unique_ptr<kv_transform, kv_release_deleter<kv_transform_release>>;
// Frees the object; null is ignored. Stored as the transform's destroy_fn.
void kv_transform_destroy(kv_transform* t);

// Composition: new transforms; null when an argument is null or out of memory.
kv_transform* kv_transform_append(const kv_transform* a, const kv_transform* b);    // a, then b
kv_transform* kv_transform_multiply(const kv_transform* a, const kv_transform* b);  // b, then a
kv_transform* kv_transform_invert(const kv_transform* t);
kv_transform* kv_transform_relative(const kv_transform* a, const kv_transform* b);  // b^-1, then a

// Moves a point in whole 500-dpi pixels; each output is optional and nothing
// is written for a null transform.
void kv_transform_apply(const kv_transform* t, std::int16_t x, std::int16_t y, std::int16_t* x_out,
                        std::int16_t* y_out);
void kv_transform_apply_inverse(const kv_transform* t, std::int16_t x, std::int16_t y,
                                std::int16_t* x_out, std::int16_t* y_out);

// Readers (0 for a null transform).
std::int32_t kv_transform_get_dx(const kv_transform* t);     // rounded whole 500-dpi pixels
std::int32_t kv_transform_get_dy(const kv_transform* t);
std::int32_t kv_transform_get_angle(const kv_transform* t);  // rounded byte angle, 0..256
// Translation in pixels at the resolution (signed) and the low byte of the
// rounded byte angle; each output optional.
void kv_transform_get_at(const kv_transform* t, std::int16_t* x_out, std::int16_t* y_out,
                         std::uint8_t* angle_out, std::int32_t resolution);
// The same with 64-bit products, 32-bit outputs and a rounded 16-bit angle.
void kv_transform_get_at_wide(const kv_transform* t, std::int32_t* x_out, std::int32_t* y_out,
                              std::int32_t* angle_out, std::int32_t resolution);
// Translation rotated back by the angle, whole pixels.
std::int32_t kv_transform_get_origin_x(const kv_transform* t);
std::int32_t kv_transform_get_origin_y(const kv_transform* t);

// Root mean square displacement, in whole pixels, of the corners of a
// width x height rectangle placed by a and by b; -1 for a null transform or a
// size below 1, 0 for the same object.
std::int32_t kv_transform_distance(const kv_transform* a, const kv_transform* b, std::int32_t width,
                                   std::int32_t height);
// 1 when the rounded byte angles differ by at most tolerance (circularly) and
// the rounded translations by at most radius; else 0.
int kv_transform_near(const kv_transform* a, const kv_transform* b, std::uint16_t radius,
                      std::uint8_t tolerance);
// 1 when the rounded byte angle (as a signed byte) is within tolerance and the
// rounded translation within radius; else 0.
int kv_transform_is_small(const kv_transform* t, std::uint16_t radius, std::uint8_t tolerance);
// Bounding box of the moved corners of a width x height rectangle; all four
// are 0 for a null transform.
void kv_transform_bounds(const kv_transform* t, std::int16_t width, std::int16_t height,
                         std::int16_t* min_x, std::int16_t* max_x, std::int16_t* min_y,
                         std::int16_t* max_y);

// Byte-angle arithmetic on the low bytes.
std::int32_t kv_angle_diff(std::int32_t a, std::int32_t b);  // circular distance, 0..128
std::int32_t kv_angle_mean(std::int32_t a, std::int32_t b);  // use the low byte
std::int32_t kv_angle_sub(std::int32_t a, std::int32_t b);   // b - a, take modulo 256

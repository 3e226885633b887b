/*
 * These tests cover a reference-counted rigid transform that rotates a point and then translates
 * it, stored in fixed point. Offsets are kept at 256 units per pixel at 500 dpi (3 pixels give
 * 768). The angle is a 24-bit turn, where a byte angle is multiplied by 65536 (64 gives 4194304).
 * Sine and cosine are cached in the range -8192 to 8191. Each constructor returns a transform with
 * a reference count of 1, and the unique_ptr wrapper drops that reference through
 * kv_transform_release. The tests check construction and readers, point mapping, composition,
 * inversion, and closeness measures, with worked fixed-point values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/kv_transform.h"

namespace {
// This deleter releases a reference rather than destroying outright, so a transform that was also
// retained elsewhere survives the wrapper.
struct Release {
    void operator()(kv_transform* t) const { kv_transform_release(t); }
};
using Transform = std::unique_ptr<kv_transform, Release>;

// Only dx, dy and angle are overwritten. sin and cos stay those of the identity copy, so this
// helper is only fit for readers that look at the raw fields.
Transform with_fields(std::int32_t dx, std::int32_t dy, std::uint32_t angle)
{
    Transform t(kv_transform_copy(nullptr));
    t->dx = dx;
    t->dy = dy;
    t->angle = angle;
    return t;
}

void expect_fields(const kv_transform* t, std::int32_t dx, std::int32_t dy, std::uint32_t angle,
                   std::int32_t sin, std::int32_t cos)
{
    // A failing ASSERT in this void helper returns from the helper only; the calling test
    // continues.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->refcount, 1u);
    EXPECT_EQ(t->dx, dx);
    EXPECT_EQ(t->dy, dy);
    EXPECT_EQ(t->angle, angle);
    EXPECT_EQ(t->sin, sin);
    EXPECT_EQ(t->cos, cos);
    EXPECT_EQ(t->destroy_fn, kv_transform_destroy);
}
}  // namespace

TEST(Transform, Construction)
{
    Transform t(kv_transform_create(3, -2, 64));
    // 3 and -2 pixels times 256 give 768 and -512. Byte angle 64 times 65536 is a quarter turn,
    // with sin 8191 and cos 0.
    expect_fields(t.get(), 768, -512, 4194304, 8191, 0);
    Transform identity(kv_transform_create(0, 0, 0));
    expect_fields(identity.get(), 0, 0, 0, 0, 8191);
    Transform copy_of_null(kv_transform_copy(nullptr));
    expect_fields(copy_of_null.get(), 0, 0, 0, 0, 8191);
    Transform copy(kv_transform_copy(t.get()));
    expect_fields(copy.get(), 768, -512, 4194304, 8191, 0);
    // A negative byte angle is a full-turn angle: -64 is 192, a three-quarter turn.
    Transform minus(kv_transform_create(0, 0, -64));
    expect_fields(minus.get(), 0, 0, 12582912, -8192, 0);

    // 10 pixels at 250 dpi are 20 pixels at 500 dpi.
    Transform at(kv_transform_create_at(10, -10, 0, 250));
    // Pixels are scaled by 128000 / dpi, since 500 dpi × 256 = 128000: 10 × 128000 / 250 = 5120,
    // which is 20 pixels at 500 dpi.
    expect_fields(at.get(), 5120, -5120, 0, 0, 8191);
    // (1 * 128000 + 1) / 3 and (-128000 - 1) / 3, truncated.
    Transform third(kv_transform_create_at(1, -1, 0, 3));
    expect_fields(third.get(), 42667, -42667, 0, 0, 8191);
    // Beyond 16-bit products: 32767 pixels at 500 dpi.
    Transform far(kv_transform_create_at(32767, -32768, 0, 500));
    expect_fields(far.get(), 32767 * 256, -32768 * 256, 0, 0, 8191);
    // A resolution of zero or below yields no transform.
    EXPECT_EQ(kv_transform_create_at(1, 1, 0, 0), nullptr);
    EXPECT_EQ(kv_transform_create_at(1, 1, 0, -250), nullptr);

    // The wide form takes pixels and a 16-bit turn: 100000 × 256 = 25600000, and 16384 × 256 =
    // 4194304, a quarter turn.
    Transform wide(kv_transform_create_wide(100000, -3, 16384, 500));
    expect_fields(wide.get(), 25600000, -768, 4194304, 8191, 0);
    // 65536 + 32768 is one and a half turns. It wraps to a half turn, 8388608, with cos -8192.
    Transform wide_turn(kv_transform_create_wide(0, 0, 65536 + 32768, 1000));
    expect_fields(wide_turn.get(), 0, 0, 8388608, 0, -8192);
    EXPECT_EQ(kv_transform_create_wide(1, 1, 0, 0), nullptr);
}

TEST(Transform, RetainAndRelease)
{
    kv_transform* t = kv_transform_create(1, 2, 3);
    EXPECT_EQ(kv_transform_retain(t), t);
    EXPECT_EQ(t->refcount, 2u);
    kv_transform_release(t);
    EXPECT_EQ(t->refcount, 1u);
    // This drop reaches zero and destroys t, which must not be touched afterwards.
    kv_transform_release(t);  // destroyed; LeakSanitizer checks
    kv_transform_release(nullptr);
    EXPECT_EQ(kv_transform_retain(nullptr), nullptr);
    kv_transform_destroy(nullptr);
}

TEST(Transform, ApplyAndApplyInverse)
{
    Transform t(kv_transform_create(3, -2, 64));
    std::int16_t x = 0, y = 0;
    kv_transform_apply(t.get(), 10, 0, &x, &y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 8);  // (8191 * 2560 - 512 * 8192) / 2^21 = 7.9988, rounded
    // The inverse maps the image (3, 8) back to (10, 0), undoing the rounding seen above.
    kv_transform_apply_inverse(t.get(), 3, 8, &x, &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 0);

    // Each output is optional; nothing is written for a null transform.
    std::int16_t only_y = 99;
    kv_transform_apply(t.get(), 10, 0, nullptr, &only_y);
    EXPECT_EQ(only_y, 8);
    x = 77;
    y = 77;
    kv_transform_apply(nullptr, 1, 1, &x, &y);
    kv_transform_apply_inverse(nullptr, 1, 1, &x, &y);
    EXPECT_EQ(x, 77);
    EXPECT_EQ(y, 77);
}

TEST(Transform, ApplyFollowsTheRigidMotion)
{
    // Reference: rotate by the byte angle, then translate, in long double.
    const long double pi = 3.141592653589793238L;
    // Every 13th byte angle is compared with a long double rotation followed by translation. Both
    // the forward map and the round trip must stay within one pixel.
    for (int angle = 0; angle < 256; angle += 13) {
        Transform t(kv_transform_create(-40 + angle / 4, 25 - angle / 8, angle));
        for (int px = -200; px <= 200; px += 57) {
            for (int py = -200; py <= 200; py += 61) {
                const long double a = angle * 2 * pi / 256;
                const long double ex = std::cos(a) * px - std::sin(a) * py + (-40 + angle / 4);
                const long double ey = std::sin(a) * px + std::cos(a) * py + (25 - angle / 8);
                std::int16_t x, y, bx, by;
                kv_transform_apply(t.get(), static_cast<std::int16_t>(px), static_cast<std::int16_t>(py), &x,
                                   &y);
                ASSERT_NEAR(x, static_cast<double>(ex), 1.0) << angle << " " << px << " " << py;
                ASSERT_NEAR(y, static_cast<double>(ey), 1.0) << angle << " " << px << " " << py;
                kv_transform_apply_inverse(t.get(), x, y, &bx, &by);
                ASSERT_NEAR(bx, px, 1) << angle;
                ASSERT_NEAR(by, py, 1) << angle;
            }
        }
    }
}

TEST(Transform, ComposeAndInvert)
{
    Transform identity(kv_transform_create(0, 0, 0));
    Transform inv_identity(kv_transform_invert(identity.get()));
    expect_fields(inv_identity.get(), 0, 0, 0, 0, 8191);

    // Inverse of rotate 90 degrees then move (3, -2): rotate back, move (2, 3).
    Transform t(kv_transform_create(3, -2, 64));
    Transform inv(kv_transform_invert(t.get()));
    // Inverting gives a rotation of 192 (a three-quarter turn, sin -8192), and the translation
    // becomes 512 and 768, that is, 2 and 3 pixels.
    expect_fields(inv.get(), 512, 768, 12582912, -8192, 0);

    Transform round_trip(kv_transform_append(t.get(), inv.get()));
    expect_fields(round_trip.get(), 0, 0, 0, 0, 8191);

    // multiply(a, b) applies b first: it equals append(b, a).
    Transform a(kv_transform_create(5, 7, 20));
    Transform b(kv_transform_create(-3, 11, 200));
    Transform ab(kv_transform_multiply(a.get(), b.get()));
    Transform ba(kv_transform_append(b.get(), a.get()));
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(ab->dx, ba->dx);
    EXPECT_EQ(ab->dy, ba->dy);
    EXPECT_EQ(ab->angle, ba->angle);
    // 20 + 200 byte angles in 24-bit units, kept to 24 bits by the mask.
    EXPECT_EQ(ab->angle, (220u * 65536) & 0xFFFFFF);

    // Angles add modulo a turn.
    Transform c(kv_transform_create(0, 0, 200));
    Transform cc(kv_transform_append(c.get(), c.get()));
    // 400 byte angles exceed a turn, and the result wraps modulo 2^24.
    EXPECT_EQ(cc->angle, (400u * 65536) & 0xFFFFFF);

    // relative(a, a) is (close to) the identity.
    Transform rel(kv_transform_relative(a.get(), a.get()));
    EXPECT_EQ(rel->angle, 0u);
    // Fixed-point rounding leaves up to 2 units, under one hundredth of a pixel.
    EXPECT_LE(std::abs(rel->dx), 2);
    EXPECT_LE(std::abs(rel->dy), 2);

    EXPECT_EQ(kv_transform_append(nullptr, a.get()), nullptr);
    EXPECT_EQ(kv_transform_multiply(a.get(), nullptr), nullptr);
    EXPECT_EQ(kv_transform_invert(nullptr), nullptr);
    EXPECT_EQ(kv_transform_relative(nullptr, a.get()), nullptr);
    EXPECT_EQ(kv_transform_relative(a.get(), nullptr), nullptr);
}

TEST(Transform, CompositionMovesLikeTheTwoSteps)
{
    Transform a(kv_transform_create(12, -30, 37));
    Transform b(kv_transform_create(-8, 4, 150));
    // append(a, b) applies a first, then b. The composed map may differ from the two steps by two
    // pixels of accumulated rounding.
    Transform ab(kv_transform_append(a.get(), b.get()));
    for (int px = -100; px <= 100; px += 20) {
        for (int py = -100; py <= 100; py += 20) {
            std::int16_t x1, y1, x2, y2, x3, y3;
            kv_transform_apply(a.get(), px, py, &x1, &y1);
            kv_transform_apply(b.get(), x1, y1, &x2, &y2);
            kv_transform_apply(ab.get(), px, py, &x3, &y3);
            ASSERT_NEAR(x2, x3, 2) << px << "," << py;
            ASSERT_NEAR(y2, y3, 2) << px << "," << py;
        }
    }
}

TEST(Transform, Readers)
{
    struct Case {
        std::int32_t v;
        std::int32_t pixels;
    };
    // dx / 256 is rounded half away from zero: 128 gives 1, -128 gives -1, -384 (-1.5) gives -2,
    // 640 (2.5) gives 3.
    const Case rounding[] = {{-128, -1}, {127, 0},   {128, 1}, {-127, 0}, {-129, -1},
                             {-383, -1}, {-384, -2}, {0, 0},   {640, 3}};  // 2.5 rounds away
    for (const Case& c : rounding) {
        Transform t = with_fields(c.v, -c.v, 0);
        EXPECT_EQ(kv_transform_get_dx(t.get()), c.pixels) << c.v;
        EXPECT_EQ(kv_transform_get_dy(t.get()), -c.pixels) << c.v;
    }

    struct AngleCase {
        std::uint32_t angle;
        std::int32_t byte_angle;
    };
    // The byte angle is rounded from angle / 65536, and the largest angle rounds up to 256 without
    // wrapping.
    const AngleCase angles[] = {{0, 0}, {32767, 0}, {32768, 1}, {4194304, 64}, {16777215, 256}};
    for (const AngleCase& c : angles)
        EXPECT_EQ(kv_transform_get_angle(with_fields(0, 0, c.angle).get()), c.byte_angle) << c.angle;

    EXPECT_EQ(kv_transform_get_dx(nullptr), 0);
    EXPECT_EQ(kv_transform_get_angle(nullptr), 0);
}

TEST(Transform, ReadAtResolution)
{
    Transform at(kv_transform_create_at(10, -10, 0, 250));
    std::int16_t x = 0, y = 0;
    std::uint8_t angle = 1;
    // Reading back at the creation resolution gives the original pixels. At 500 dpi the values
    // double.
    kv_transform_get_at(at.get(), &x, &y, &angle, 250);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, -10);  // signed
    EXPECT_EQ(angle, 0);
    kv_transform_get_at(at.get(), &x, &y, nullptr, 500);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, -20);
    // (300 * 5120 + 64000) / 128000 = 12.5 truncated; negative alike.
    kv_transform_get_at(at.get(), &x, &y, nullptr, 300);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, -12);

    // Angle: low byte of the rounded byte angle (256 gives 0).
    Transform full = with_fields(0, 0, 16777215);
    kv_transform_get_at(full.get(), nullptr, nullptr, &angle, 500);
    EXPECT_EQ(angle, 0);
    Transform t(kv_transform_create(0, 0, 200));
    kv_transform_get_at(t.get(), nullptr, nullptr, &angle, 500);
    EXPECT_EQ(angle, 200);

    std::int32_t wx = 0, wy = 0, wa = 0;
    Transform wide(kv_transform_create_wide(100000, -100000, 1000, 500));
    // At 1000 dpi, 100000 pixels given at 500 dpi read back as 200000. The angle comes back in
    // 16-bit units as 1000.
    kv_transform_get_at_wide(wide.get(), &wx, &wy, &wa, 1000);
    EXPECT_EQ(wx, 200000);
    EXPECT_EQ(wy, -200000);
    EXPECT_EQ(wa, 1000);
    x = 5;
    // A null transform leaves every output as it was.
    kv_transform_get_at(nullptr, &x, nullptr, nullptr, 500);
    EXPECT_EQ(x, 5);
}

TEST(Transform, OriginRotatesTheTranslationBack)
{
    // Rotating (3, -2) back by a quarter turn gives (-2, -3).
    Transform t(kv_transform_create(3, -2, 64));
    // Rotating (x, y) back by a quarter turn gives (y, -x).
    EXPECT_EQ(kv_transform_get_origin_x(t.get()), -2);
    EXPECT_EQ(kv_transform_get_origin_y(t.get()), -3);
    Transform plain(kv_transform_create(7, -9, 0));
    EXPECT_EQ(kv_transform_get_origin_x(plain.get()), 7);
    EXPECT_EQ(kv_transform_get_origin_y(plain.get()), -9);
}

TEST(Transform, Distance)
{
    Transform a(kv_transform_create(10, 20, 40));
    Transform b(kv_transform_create(13, 24, 40));  // 5 pixels away, same angle
    for (int size : {1, 7, 100, 400}) {
        // A pure 3-4-5 translation moves every corner by 5 pixels, whatever the size, so the
        // result does not depend on the size.
        EXPECT_EQ(kv_transform_distance(a.get(), b.get(), size, size + 3), 5) << size;
        EXPECT_EQ(kv_transform_distance(a.get(), a.get(), size, size), 0);
    }
    // A quarter turn about the origin moves the corners of a 10 x 10 square by
    // 0, 14.1, 14.1 and 20 pixels: sqrt(800 / 4) = 14.1.
    Transform identity(kv_transform_create(0, 0, 0));
    Transform quarter(kv_transform_create(0, 0, 64));
    // The corner displacements are 0, 14.1, 14.1 and 20. Their squares average to 200, whose root
    // truncates to 14.
    EXPECT_EQ(kv_transform_distance(identity.get(), quarter.get(), 10, 10), 14);

    EXPECT_EQ(kv_transform_distance(nullptr, b.get(), 10, 10), -1);
    EXPECT_EQ(kv_transform_distance(a.get(), nullptr, 10, 10), -1);
    // A null transform or a zero width or height yields -1.
    EXPECT_EQ(kv_transform_distance(a.get(), b.get(), 0, 10), -1);
    EXPECT_EQ(kv_transform_distance(a.get(), b.get(), 10, 0), -1);
}

TEST(Transform, NearAndSmall)
{
    Transform a(kv_transform_create(10, 10, 250));
    Transform b(kv_transform_create(13, 14, 4));  // 5 pixels, 10 steps apart across 0
    // Both limits are inclusive. 250 to 4 is 10 steps when taken across 0, and tightening either
    // limit by one refuses the pair.
    EXPECT_EQ(kv_transform_near(a.get(), b.get(), 5, 10), 1);
    EXPECT_EQ(kv_transform_near(a.get(), b.get(), 4, 10), 0);
    EXPECT_EQ(kv_transform_near(a.get(), b.get(), 5, 9), 0);
    EXPECT_EQ(kv_transform_near(nullptr, b.get(), 100, 100), 0);

    struct Case {
        std::int16_t dx, dy;
        std::int32_t angle;
        std::uint16_t radius;
        std::uint8_t tolerance;
        int small;
    };
    // The offset must lie within the radius, and the byte angle, read as a signed byte, within the
    // tolerance. For example, -6, 8 is 10 pixels. Angle 250 is -6 and angle 128 is -128, so only a
    // tolerance of 128 accepts it.
    const Case cases[] = {
        {3, 4, 0, 5, 0, 1},   {3, 4, 0, 4, 0, 0},     {0, 0, 250, 0, 6, 1},   {0, 0, 250, 0, 5, 0},
        {0, 0, 6, 0, 6, 1},   {0, 0, 128, 0, 127, 0}, {0, 0, 128, 0, 128, 1},  // -128 as a signed byte
        {-6, 8, 1, 10, 1, 1},
    };
    for (const Case& c : cases) {
        Transform t(kv_transform_create(c.dx, c.dy, c.angle));
        EXPECT_EQ(kv_transform_is_small(t.get(), c.radius, c.tolerance), c.small)
            << c.dx << "," << c.dy << " a" << c.angle << " r" << c.radius << " t" << int(c.tolerance);
    }
    EXPECT_EQ(kv_transform_is_small(nullptr, 100, 100), 0);
}

TEST(Transform, Bounds)
{
    Transform t(kv_transform_create(3, -2, 64));
    std::int16_t min_x = 1, max_x = 1, min_y = 1, max_y = 1;
    // The corners (0,0), (10,0), (0,20) and (10,20) are rotated to (-y, x) and then shifted by (3,
    // -2).
    kv_transform_bounds(t.get(), 10, 20, &min_x, &max_x, &min_y, &max_y);
    // Corners move to (3, -2), (-17, -2), (3, 8), (-17, 8).
    EXPECT_EQ(min_x, -17);
    EXPECT_EQ(max_x, 3);
    EXPECT_EQ(min_y, -2);
    EXPECT_EQ(max_y, 8);
    // A null transform sets all four bounds to 0 rather than leaving them unchanged.
    kv_transform_bounds(nullptr, 10, 20, &min_x, &max_x, &min_y, &max_y);
    EXPECT_EQ(min_x, 0);
    EXPECT_EQ(max_x, 0);
    EXPECT_EQ(min_y, 0);
    EXPECT_EQ(max_y, 0);
}

TEST(Transform, ByteAngles)
{
    struct Case {
        std::int32_t a, b, diff;
    };
    // The difference is the shorter way round modulo 256. Inputs such as -6 and 250, or 300 and
    // 44, name the same angle and give 0. A half turn gives 128.
    const Case cases[] = {{250, 5, 11}, {250, 6, 12}, {0, 128, 128}, {10, 20, 10},
                          {20, 10, 10}, {-6, 250, 0}, {300, 44, 0},  {0, 129, 127}};
    for (const Case& c : cases)
        EXPECT_EQ(kv_angle_diff(c.a, c.b), c.diff) << c.a << "," << c.b;
    // The mean is taken along the shorter arc, so 250 and 6 average to 256, which wraps to 0. For
    // 0 and 128, the tie resolves to 192.
    EXPECT_EQ(kv_angle_mean(250, 6), 0);
    EXPECT_EQ(kv_angle_mean(250, 5) & 0xFF, 255);  // 127 - 128
    EXPECT_EQ(kv_angle_mean(0, 128) & 0xFF, 192);
    EXPECT_EQ(kv_angle_mean(10, 20), 15);
    EXPECT_EQ(kv_angle_mean(300, 44), 44);
    // kv_angle_sub(a, b) returns b - a, not a - b.
    EXPECT_EQ(kv_angle_sub(10, 5), -5);
    EXPECT_EQ(kv_angle_sub(5, 10), 5);
}

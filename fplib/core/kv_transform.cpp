/*
 * Implements rigid 2-D transforms as reference-counted heap objects, with integer arithmetic
 * throughout. Every creator, composition and inversion ends in make, which masks the angle to 24
 * bits and derives the Q13 sine and cosine from it, so those fields always agree with the stored
 * angle. Points are moved in a common scale of 2^21 per pixel, by moved_q21 or the inverse
 * formula, and rounded back to whole pixels with round_shift. Readers round the stored 1/256-pixel
 * translation and 2^-24-turn angle to whole pixels and byte angles. The comparison functions work
 * on those rounded values or on moved rectangle corners.
 */
#include "core/kv_kept.h"
#include "core/kv_transform.h"

#include <cstdlib>

#include "core/kv_fixed.h"

// Products are formed in 64 bits: the results equal 32-bit arithmetic for
// points and translations in the usual range and stay right beyond it.

namespace {

// Angles wrap modulo 2^24, one turn. make masks every angle with this, so a sum of two angles, or
// 2^24 minus 0 from invert, comes back into 0..2^24-1.
constexpr std::uint32_t kAngleMask = 0xFFFFFF;

// v / 2^k, rounded half away from zero.
std::int64_t round_shift(std::int64_t v, int k)
{
    // Needs k >= 1. For k = 8, half is 128 and unit is 256, so 384 gives (384 + 128) / 256 = 2 and
    // -384 gives (-384 - 128) / 256 = -2. C++ division truncates toward zero, so subtracting half
    // for negatives is what keeps the rounding symmetric.
    const std::int64_t half = std::int64_t{1} << (k - 1);
    const std::int64_t unit = std::int64_t{1} << k;
    return v >= 0 ? (v + half) / unit : (v - half) / unit;
}

// (v * scale +- divisor / 2) / divisor, truncated; the correction takes the
// sign of the product.
std::int64_t scale_round(std::int64_t v, std::int64_t scale, std::int64_t divisor)
{
    // With scale 128000 and divisor 500 this is v * 256 rounded, converting whole 500-dpi pixels
    // to 1/256 pixel: 3 gives (384000 + 250) / 500 = 768. The product is 64-bit, so 32-bit inputs
    // times 128000 do not overflow.
    const std::int64_t p = v * scale;
    return p >= 0 ? (p + divisor / 2) / divisor : (p - divisor / 2) / divisor;
}

// Every transform in this file is built here, so sin and cos are always derived from the stored,
// masked angle. The translation is narrowed to 32 bits as it is stored.
kv_transform* make(std::int64_t dx, std::int64_t dy, std::uint32_t angle)
{
    auto* t = static_cast<kv_transform*>(kv_malloc(sizeof(kv_transform)));
    if (!t)
        return nullptr;
    t->dx = static_cast<std::int32_t>(dx);
    t->dy = static_cast<std::int32_t>(dy);
    t->angle = angle & kAngleMask;
    const auto a = static_cast<std::int32_t>(t->angle);
    // Sine and cosine come from the masked angle rather than the argument, so an argument of 2^24
    // gives the same values as 0.
    t->sin = kv_sin24(a) >> 18;
    t->cos = kv_cos24(a) >> 18;
    // kv_object_init records kv_transform_destroy as the destroy function; its result is handed on
    // unchanged by every creator.
    return kv_object_init(t, kv_transform_destroy);
}

// first, then second: angle first + second, translation R(second) t(first) + t(second).
kv_transform* compose(const kv_transform* first, const kv_transform* second)
{
    if (!first || !second)
        return nullptr;
    // second's rotation acts on first's translation. c * tx is 1/256 pixel times 2^13, and
    // second's translation is lifted by 8192 = 2^13 to the same scale. round_shift by 13 then
    // brings the sum back to 1/256 pixel. The angles simply add, and make wraps the sum.
    const std::int64_t c = second->cos, s = second->sin;
    const std::int64_t tx = first->dx, ty = first->dy;
    return make(round_shift(c * tx - s * ty + std::int64_t{second->dx} * 8192, 13),
                round_shift(s * tx + c * ty + std::int64_t{second->dy} * 8192, 13),
                first->angle + second->angle);
}

// A point in whole pixels moved by t, in 1/2^21 pixel.
void moved_q21(const kv_transform* t, std::int64_t x, std::int64_t y, std::int64_t* mx, std::int64_t* my)
{
    *mx = t->cos * 256 * x - t->sin * 256 * y + std::int64_t{t->dx} * 8192;
    *my = t->sin * 256 * x + t->cos * 256 * y + std::int64_t{t->dy} * 8192;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and references
// ---------------------------------------------------------------------------

kv_transform* kv_transform_create(std::int16_t dx, std::int16_t dy, std::int32_t byte_angle)
{
    // Multiplying a byte angle by 65536 puts it in 1/2^24 of a turn: 64, a quarter turn, becomes
    // 2^22. Negative byte angles wrap through the unsigned cast and make's mask, so -64 lands on 3
    // * 2^22.
    return make(scale_round(dx, 128000, 500), scale_round(dy, 128000, 500),
                static_cast<std::uint32_t>(byte_angle) * 65536);
}

// Pixels at resolution dpi become 1/256 pixel at 500 dpi by dx * 128000 / resolution, rounded. At
// 250 dpi, 3 pixels give (384000 + 125) / 250 = 1536, which is 6 pixels at 500 dpi.
kv_transform* kv_transform_create_at(std::int16_t dx, std::int16_t dy, std::int32_t byte_angle,
                                     std::int16_t resolution)
{
    // Rejecting resolutions below 1 keeps scale_round from dividing by zero or by a negative
    // number.
    if (resolution < 1)
        return nullptr;
    return make(scale_round(dx, 128000, resolution), scale_round(dy, 128000, resolution),
                static_cast<std::uint32_t>(byte_angle) * 65536);
}

// Multiplying by 256 maps 65536 steps onto 2^24: 16384, a quarter turn, becomes 2^22.
kv_transform* kv_transform_create_wide(std::int32_t dx, std::int32_t dy, std::int32_t angle16,
                                       std::int32_t resolution)
{
    if (resolution < 1)
        return nullptr;
    return make(scale_round(dx, 128000, resolution), scale_round(dy, 128000, resolution),
                static_cast<std::uint32_t>(angle16) * 256);
}

// Copying through make recomputes sin and cos from the angle instead of copying them, and the new
// object has its own reference count.
kv_transform* kv_transform_copy(const kv_transform* t)
{
    if (!t)
        return make(0, 0, 0);
    return make(t->dx, t->dy, t->angle);
}

kv_transform* kv_transform_retain(kv_transform* t)
{
    return kv_object_retain(t);
}

void kv_transform_release(kv_transform* t)
{
    kv_object_release(t);
}

void kv_transform_destroy(kv_transform* t)
{
    kv_free(t);
}

// ---------------------------------------------------------------------------
// Composition
// ---------------------------------------------------------------------------

kv_transform* kv_transform_append(const kv_transform* a, const kv_transform* b)
{
    // Argument order is kept, so a is applied first.
    return compose(a, b);
}

kv_transform* kv_transform_multiply(const kv_transform* a, const kv_transform* b)
{
    // The arguments are swapped, so the right-hand transform acts first, as in a matrix product a
    // * b.
    return compose(b, a);
}

kv_transform* kv_transform_invert(const kv_transform* t)
{
    if (!t)
        return nullptr;
    // For p -> R p + d the inverse is p -> R^-1 p - R^-1 d, with R^-1 = (c, s; -s, c). The two
    // rounded components are -R^-1 d in 1/256 pixel once the Q13 factor is shifted out. The angle
    // 2^24 - angle becomes 0 through make's mask when the angle is 0.
    const std::int64_t c = t->cos, s = t->sin;
    return make(round_shift(-c * t->dx - s * t->dy, 13), round_shift(s * t->dx - c * t->dy, 13),
                (1u << 24) - t->angle);
}

kv_transform* kv_transform_relative(const kv_transform* a, const kv_transform* b)
{
    if (!a || !b)
        return nullptr;
    // The inverse is a temporary with its own reference. It is released after the product, since
    // multiply builds a new object from the values and keeps no hold on its arguments.
    kv_transform* inverse = kv_transform_invert(b);
    if (!inverse)
        return nullptr;
    // multiply(a, inverse) applies the inverse first, so a point is taken back by b and then moved
    // by a.
    kv_transform* result = kv_transform_multiply(a, inverse);
    kv_transform_release(inverse);
    return result;
}

// ---------------------------------------------------------------------------
// Points
// ---------------------------------------------------------------------------

void kv_transform_apply(const kv_transform* t, std::int16_t x, std::int16_t y, std::int16_t* x_out,
                        std::int16_t* y_out)
{
    if (!t)
        return;
    std::int64_t mx, my;
    // moved_q21 puts every term at 2^21 per pixel: cos * 256 * x is Q13 times 2^8 per whole pixel,
    // and dx * 8192 is 1/256 pixel times 2^13. Rounding by 21 bits then gives whole pixels, and
    // either output may be skipped.
    moved_q21(t, x, y, &mx, &my);
    if (x_out)
        *x_out = static_cast<std::int16_t>(round_shift(mx, 21));
    if (y_out)
        *y_out = static_cast<std::int16_t>(round_shift(my, 21));
}

void kv_transform_apply_inverse(const kv_transform* t, std::int16_t x, std::int16_t y,
                                std::int16_t* x_out, std::int16_t* y_out)
{
    if (!t)
        return;
    // Computes R^-1 (p - d) at the same 2^21 per pixel. c * 256 * x is Q13 times 2^8 per pixel,
    // and c * dx is Q13 times 1/256 pixel, so both terms line up without converting the
    // translation first.
    const std::int64_t c = t->cos, s = t->sin;
    const std::int64_t dx = t->dx, dy = t->dy;
    if (x_out)
        *x_out = static_cast<std::int16_t>(round_shift(c * 256 * x + s * 256 * y - (s * dy + c * dx), 21));
    if (y_out)
        *y_out = static_cast<std::int16_t>(round_shift(c * 256 * y - s * 256 * x - (c * dy - s * dx), 21));
}

// ---------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------

std::int32_t kv_transform_get_dx(const kv_transform* t)
{
    // Converts 1/256 pixel to whole pixels, rounding half away from zero: 384 gives 2 and -384
    // gives -2.
    return t ? static_cast<std::int32_t>(round_shift(t->dx, 8)) : 0;
}

std::int32_t kv_transform_get_dy(const kv_transform* t)
{
    return t ? static_cast<std::int32_t>(round_shift(t->dy, 8)) : 0;
}

std::int32_t kv_transform_get_angle(const kv_transform* t)
{
    // Each byte angle spans 65536 steps, and adding 32768 rounds to the nearest. An angle within
    // half a step of a full turn, such as 2^24 - 1, gives 256, not 0.
    return t ? static_cast<std::int32_t>((t->angle + 32768) >> 16) : 0;
}

void kv_transform_get_at(const kv_transform* t, std::int16_t* x_out, std::int16_t* y_out,
                         std::uint8_t* angle_out, std::int32_t resolution)
{
    if (!t)
        return;
    if (x_out)
        *x_out = static_cast<std::int16_t>(scale_round(t->dx, resolution, 128000));
    if (y_out)
        *y_out = static_cast<std::int16_t>(scale_round(t->dy, resolution, 128000));
    if (angle_out)
        *angle_out = static_cast<std::uint8_t>(kv_transform_get_angle(t));
}

void kv_transform_get_at_wide(const kv_transform* t, std::int32_t* x_out, std::int32_t* y_out,
                              std::int32_t* angle_out, std::int32_t resolution)
{
    if (!t)
        return;
    if (x_out)
        *x_out = static_cast<std::int32_t>(scale_round(t->dx, resolution, 128000));
    if (y_out)
        *y_out = static_cast<std::int32_t>(scale_round(t->dy, resolution, 128000));
    if (angle_out)
        *angle_out = static_cast<std::int32_t>((t->angle + 128) >> 8);
}

std::int32_t kv_transform_get_origin_x(const kv_transform* t)
{
    if (!t)
        return 0;
    // Starts from the rounded whole-pixel translation and byte angle, not the stored fine values,
    // and rotates (x, y) by -a as x cos(-a) - sin(-a) y. The product is brought down by 14 bits
    // with a plain right shift, which does not round half away as round_shift does.
    const std::int32_t a = kv_transform_get_angle(t);
    const std::int64_t x = kv_transform_get_dx(t), y = kv_transform_get_dy(t);
    return static_cast<std::int32_t>((x * kv_cos8(-a) - kv_sin8(-a) * y) >> 14);
}

std::int32_t kv_transform_get_origin_y(const kv_transform* t)
{
    if (!t)
        return 0;
    // Second row of the same rotation by -a: sin(-a) x + cos(-a) y.
    const std::int32_t a = kv_transform_get_angle(t);
    const std::int64_t x = kv_transform_get_dx(t), y = kv_transform_get_dy(t);
    return static_cast<std::int32_t>((kv_cos8(-a) * y + kv_sin8(-a) * x) >> 14);
}

// ---------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------

std::int32_t kv_transform_distance(const kv_transform* a, const kv_transform* b, std::int32_t width,
                                   std::int32_t height)
{
    // These checks come before the same-object shortcut, so a == b still gives -1 when the size is
    // below 1.
    if (!a || !b || width < 1 || height < 1)
        return -1;
    if (a == b)
        return 0;
    // The rectangle's four corners, each moved by both transforms at 2^21 per pixel.
    const std::int64_t corners[4][2] = {{0, 0}, {0, height}, {width, 0}, {width, height}};
    std::int64_t sum = 0;
    for (const auto& c : corners) {
        std::int64_t ax, ay, bx, by;
        moved_q21(a, c[0], c[1], &ax, &ay);
        moved_q21(b, c[0], c[1], &bx, &by);
        // Corners in 1/256 pixel.
        const std::int64_t ddx = round_shift(ax, 13) - round_shift(bx, 13);
        const std::int64_t ddy = round_shift(ay, 13) - round_shift(by, 13);
        // Squares are in 1/65536 of a square pixel. Shifting the four-corner sum right by 18
        // divides by 65536 and by 4, giving the mean squared displacement in square pixels before
        // the root. If every corner is 1 pixel apart in x, ddx is 256, the sum is 4 * 65536 =
        // 262144, and 262144 >> 18 = 1.
        sum += ddx * ddx + ddy * ddy;
    }
    return static_cast<std::int32_t>(kv_isqrt_round(static_cast<std::uint32_t>(sum >> 18)));
}

namespace {
bool within_radius(std::int64_t dx, std::int64_t dy, std::uint16_t radius)
{
    // A point exactly on the radius counts as inside. The squares are 64-bit, so a radius up to
    // 65535 cannot overflow.
    return dx * dx + dy * dy <= std::int64_t{radius} * radius;
}
}  // namespace

int kv_transform_near(const kv_transform* a, const kv_transform* b, std::uint16_t radius,
                      std::uint8_t tolerance)
{
    if (!a || !b)
        return 0;
    // Compares the rounded byte angles circularly, so 250 and 4 differ by 10. kv_angle_diff masks
    // both to a byte, so 256 counts as 0.
    if (kv_angle_diff(kv_transform_get_angle(a), kv_transform_get_angle(b)) > tolerance)
        return 0;
    // Translations are compared after each is rounded to whole 500-dpi pixels.
    return within_radius(kv_transform_get_dx(a) - kv_transform_get_dx(b),
                         kv_transform_get_dy(a) - kv_transform_get_dy(b), radius)
               ? 1
               : 0;
}

int kv_transform_is_small(const kv_transform* t, std::uint16_t radius, std::uint8_t tolerance)
{
    if (!t)
        return 0;
    // Reading the low byte as signed turns 250 into -6 and 256 into 0, so small turns in either
    // direction pass.
    const auto angle = static_cast<std::int8_t>(kv_transform_get_angle(t) & 0xFF);
    if ((angle < 0 ? -angle : angle) > tolerance)
        return 0;
    return within_radius(kv_transform_get_dx(t), kv_transform_get_dy(t), radius) ? 1 : 0;
}

void kv_transform_bounds(const kv_transform* t, std::int16_t width, std::int16_t height,
                         std::int16_t* min_x, std::int16_t* max_x, std::int16_t* min_y,
                         std::int16_t* max_y)
{
    // The zero seeds give the all-zero box for a null transform. For a real transform the i == 0
    // tests replace them with the first corner, so 0 need not lie inside the box.
    std::int16_t lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;
    if (t) {
        const std::int16_t corners[4][2] = {{0, 0}, {0, height}, {width, 0}, {width, height}};
        for (int i = 0; i < 4; ++i) {
            std::int16_t x, y;
            // kv_transform_apply moves each corner and rounds it to whole pixels before the min
            // and max are taken, so the box is in whole pixels.
            kv_transform_apply(t, corners[i][0], corners[i][1], &x, &y);
            if (i == 0 || x < lo_x)
                lo_x = x;
            if (i == 0 || x > hi_x)
                hi_x = x;
            if (i == 0 || y < lo_y)
                lo_y = y;
            if (i == 0 || y > hi_y)
                hi_y = y;
        }
    }
    if (min_x)
        *min_x = lo_x;
    if (max_x)
        *max_x = hi_x;
    if (min_y)
        *min_y = lo_y;
    if (max_y)
        *max_y = hi_y;
}

// ---------------------------------------------------------------------------
// Byte angles
// ---------------------------------------------------------------------------

std::int32_t kv_angle_diff(std::int32_t a, std::int32_t b)
{
    // Distance on the 256-step circle: 10 and 250 give d = 240, which becomes 256 - 240 = 16.
    std::int32_t d = (a & 0xFF) - (b & 0xFF);
    if (d < 0)
        d = -d;
    return d >= 128 ? 256 - d : d;
}

std::int32_t kv_angle_mean(std::int32_t a, std::int32_t b)
{
    const std::int32_t la = a & 0xFF, lb = b & 0xFF;
    // Averages the low bytes. When they are 128 or more apart, the short way round crosses 0, so
    // half a turn is taken off: 10 and 250 give 130 - 128 = 2. The result can be negative: 200 and
    // 0 give -28, which is 228 as a byte.
    const std::int32_t mean = (la + lb) / 2;
    const std::int32_t d = la > lb ? la - lb : lb - la;
    return d >= 128 ? mean - 128 : mean;
}

std::int32_t kv_angle_sub(std::int32_t a, std::int32_t b)
{
    // Subtracts as unsigned so that wrap-around is defined, and the low byte is the circular
    // difference. With a = 250 and b = 3 the result is 3 - 250, whose low byte is 9.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b) - static_cast<std::uint32_t>(a));
}

#include "core/kv_fixed.h"

#include <array>

// ---------------------------------------------------------------------------
// Table generation
// ---------------------------------------------------------------------------
//
// The tables are computed by the compiler in 62-bit binary fixed point held
// in 128-bit integers: pi by Machin's formula, sines by their Taylor series
// and arctangents by Euler's series. The accumulated error stays below 2^-50
// of the scaled value, far inside the distance of every true entry from its
// rounding boundary; a value that falls within 2^-30 of a boundary is either
// one of the exactly representable entries (sin 0, sin pi/6, sin pi/2, which
// are snapped to their exact value) or stops the build.

namespace {

using u128 = unsigned __int128;
using i128 = __int128;

constexpr int kFrac = 62;
constexpr u128 kOne = u128{1} << kFrac;
constexpr u128 kHalf = kOne >> 1;
// Allowed closeness of a computed value to a rounding boundary: 2^-30.
constexpr u128 kMargin = u128{1} << (kFrac - 30);

// atan(1/n) scaled by 2^120, alternating series.
constexpr u128 atan_inverse_120(u128 n)
{
    u128 power = (u128{1} << 120) / n;
    i128 sum = static_cast<i128>(power);
    const u128 n2 = n * n;
    bool subtract = true;
    for (u128 k = 1; power != 0; ++k) {
        power /= n2;
        const i128 term = static_cast<i128>(power / (2 * k + 1));
        sum += subtract ? -term : term;
        subtract = !subtract;
    }
    return static_cast<u128>(sum);
}

constexpr u128 pi_q62()
{
    const u128 pi120 = 16 * atan_inverse_120(5) - 4 * atan_inverse_120(239);
    return (pi120 + (u128{1} << 57)) >> 58;
}

constexpr u128 kPi = pi_q62();
static_assert(static_cast<std::uint64_t>(kPi) == 0xC90FDAA22168C235ull, "pi in Q62");

constexpr u128 mul(u128 a, u128 b)
{
    return (a * b) >> kFrac;
}

// sin(x) for 0 <= x <= pi/2, Q62.
constexpr u128 sin_q62(u128 x)
{
    const u128 x2 = mul(x, x);
    u128 term = x;
    i128 sum = static_cast<i128>(x);
    bool subtract = true;
    for (u128 k = 1; term != 0; ++k) {
        term = mul(term, x2) / ((2 * k) * (2 * k + 1));
        sum += subtract ? -static_cast<i128>(term) : static_cast<i128>(term);
        subtract = !subtract;
    }
    return sum < 0 ? 0 : static_cast<u128>(sum);
}

// atan(t) for 0 <= t <= 2, Q62, by Euler's series
// atan t = sum over n of (2^2n (n!)^2 / (2n+1)!) t^(2n+1) / (1 + t^2)^(n+1).
constexpr u128 atan_q62(u128 t)
{
    const u128 t2 = mul(t, t);
    const u128 denominator = kOne + t2;
    const u128 y = (t2 << kFrac) / denominator;
    u128 term = (t << kFrac) / denominator;
    u128 sum = 0;
    for (u128 n = 0; term != 0; ++n) {
        sum += term;
        term = mul(term, y) * (2 * n + 2) / (2 * n + 3);
    }
    return sum;
}

struct Rounded {
    std::int32_t value;
    bool snapped;  // the true value is (to within the margin) an integer
};

// floor of a Q62 value; values within the margin of an integer are snapped.
constexpr Rounded floor_q62(u128 v)
{
    const u128 nearest = (v + kHalf) >> kFrac;
    const u128 at = nearest << kFrac;
    const u128 distance = v > at ? v - at : at - v;
    if (distance < kMargin)
        return {static_cast<std::int32_t>(nearest), true};
    return {static_cast<std::int32_t>(v >> kFrac), false};
}

// round-half-up of a Q62 value that must not lie near a half.
constexpr std::int32_t round_q62(u128 v)
{
    const u128 fraction = v & (kOne - 1);
    const u128 distance = fraction > kHalf ? fraction - kHalf : kHalf - fraction;
    if (distance < kMargin)
        throw "table entry too close to a rounding boundary";
    return static_cast<std::int32_t>((v + kHalf) >> kFrac);
}

// round(num / den) for a ratio that must not lie near a half.
constexpr std::int32_t round_ratio(u128 num, u128 den)
{
    const u128 q = num / den;
    const u128 twice_r = 2 * (num % den);
    const u128 distance = twice_r > den ? twice_r - den : den - twice_r;
    if (distance < (den >> 30))
        throw "table entry too close to a rounding boundary";
    return static_cast<std::int32_t>(q + (twice_r >= den ? 1 : 0));
}

template <std::size_t N>
struct FloorTable {
    std::array<std::int32_t, N> entries{};
    int snapped = 0;
};

// floor(16384 sin(i pi / divisor)) for i = 0..N-1.
template <std::size_t N>
constexpr FloorTable<N> make_floor_sine(u128 divisor)
{
    FloorTable<N> table;
    for (std::size_t i = 0; i < N; ++i) {
        const Rounded r = floor_q62(sin_q62(i * kPi / divisor) * 16384);
        table.entries[i] = r.value;
        table.snapped += r.snapped ? 1 : 0;
    }
    return table;
}

constexpr FloorTable<256> kSine256 = make_floor_sine<256>(510);
static_assert(kSine256.snapped == 3, "only sin 0, sin pi/6 and sin pi/2 are exact");
static_assert(kSine256.entries[0] == 0 && kSine256.entries[85] == 8192 &&
              kSine256.entries[255] == 16384 && kSine256.entries[128] == 11620);

constexpr FloorTable<65> kSine64 = make_floor_sine<65>(128);
static_assert(kSine64.snapped == 2, "only sin 0 and sin pi/2 are exact");
static_assert(kSine64.entries[32] == 11585 && kSine64.entries[64] == 16384);

constexpr std::array<std::int32_t, 258> make_sine_q31()
{
    std::array<std::int32_t, 258> t{};
    for (std::size_t i = 0; i <= 256; ++i)
        t[i] = round_q62(sin_q62(i * kPi / 512) * 2147483647u);
    t[257] = t[255];
    return t;
}
constexpr std::array<std::int32_t, 258> kSineQ31 = make_sine_q31();
static_assert(kSineQ31[0] == 0 && kSineQ31[256] == 2147483647);

constexpr std::array<std::int32_t, 91> make_sine_degrees()
{
    std::array<std::int32_t, 91> t{};
    for (std::size_t i = 0; i <= 90; ++i)
        t[i] = round_q62(sin_q62(i * kPi / 180) * 128);
    return t;
}
constexpr std::array<std::int32_t, 91> kSineDegrees = make_sine_degrees();
static_assert(kSineDegrees[30] == 64 && kSineDegrees[90] == 128);

// round(atan(i / 2^shift) * scale / pi) for i = 0..N-1.
template <std::size_t N>
constexpr std::array<std::int32_t, N> make_atan(int shift, u128 scale)
{
    std::array<std::int32_t, N> t{};
    for (std::size_t i = 0; i < N; ++i)
        t[i] = round_ratio(atan_q62(u128{i} << (kFrac - shift)) * scale, kPi);
    return t;
}
constexpr std::array<std::int32_t, 129> kAtan8 = make_atan<129>(7, 128);
static_assert(kAtan8[0] == 0 && kAtan8[128] == 32);
constexpr std::array<std::int32_t, 258> kAtan24 = make_atan<258>(8, u128{1} << 23);
static_assert(kAtan24[0] == 0 && kAtan24[256] == 2097152);

}  // namespace

constexpr std::array<std::int32_t, 256> kv_sin_table_256 = kSine256.entries;
constexpr std::array<std::int32_t, 65> kv_sin_table_64 = kSine64.entries;
constexpr std::array<std::int32_t, 258> kv_sin_table_q31 = kSineQ31;
constexpr std::array<std::int32_t, 129> kv_atan_table_8 = kAtan8;
constexpr std::array<std::int32_t, 258> kv_atan_table_24 = kAtan24;
constexpr std::array<std::int32_t, 91> kv_sin_table_deg_q7 = kSineDegrees;

// ---------------------------------------------------------------------------
// Trigonometry
// ---------------------------------------------------------------------------

namespace {
constexpr const std::array<std::int32_t, 256>& S256 = kSine256.entries;
constexpr const std::array<std::int32_t, 65>& S64 = kSine64.entries;

constexpr std::int32_t kTurnRad16 = 411774;
constexpr std::int32_t kQuarterRad16 = 102943;

std::int32_t sin_rad16(std::int64_t r)
{
    std::int64_t m = (r < 0 ? -r : r) % kTurnRad16;
    std::int32_t sign = r < 0 ? -1 : 1;
    std::int64_t x;
    if (m < 102944) {
        x = m;
    } else if (m >= 205888) {
        x = m - 205887;
        if (x >= 102944)
            x = kTurnRad16 - m;
        sign = -sign;
    } else {
        x = 205887 - m;
    }
    return sign * S256[static_cast<std::size_t>((x * 255 + 128) / kQuarterRad16)];
}
}  // namespace

std::int32_t kv_sin8(std::int32_t a)
{
    const std::uint32_t b = static_cast<std::uint32_t>(a) & 0xFF;
    if (b <= 64)
        return S64[b];
    if (b <= 128)
        return S64[128 - b];
    const std::uint32_t c = b - 128;
    return c <= 64 ? -S64[c] : -S64[256 - b];
}

std::int32_t kv_cos8(std::int32_t a)
{
    return kv_sin8(static_cast<std::int32_t>(64u - static_cast<std::uint32_t>(a)));
}

std::int32_t kv_sin16(std::int32_t a)
{
    const std::uint32_t b = (static_cast<std::uint32_t>(a) + 32) & 0xFFFF;
    if (b <= 16384)
        return (b >> 6) == 256 ? 16384 : S256[b >> 6];
    if (b <= 32768)
        return S256[(32768 - b) >> 6];
    std::uint32_t c = b - 32768;
    if (c > 16384)
        c = 65536 - b;
    const std::uint32_t i = c >> 6;
    return -S256[i < 255 ? i : 255];
}

std::int32_t kv_cos16(std::int32_t a)
{
    return kv_sin16(static_cast<std::int32_t>(16384u - static_cast<std::uint32_t>(a)));
}

std::int32_t kv_sin_rad16(std::int32_t r)
{
    return sin_rad16(r);
}

std::int32_t kv_cos_rad16(std::int32_t r)
{
    return sin_rad16(std::int64_t{kQuarterRad16} - r);
}

std::int32_t kv_sin24(std::int32_t angle)
{
    std::uint32_t a = static_cast<std::uint32_t>(angle) & 0xFFFFFF;
    std::int64_t sign = 1;
    for (;;) {
        while (a > (1u << 23)) {
            a -= 1u << 23;
            sign = -sign;
        }
        if (a <= (1u << 22))
            break;
        a = (1u << 23) - a;
    }
    const std::uint32_t i = a >> 14;
    const std::int64_t f = a & 16383;
    const std::int64_t lo = kSineQ31[i];
    const std::int64_t hi = kSineQ31[i + 1];
    // The interpolation divides by 16383, not 16384.
    return static_cast<std::int32_t>(sign * (lo + (hi - lo) * f / 16383));
}

std::int32_t kv_cos24(std::int32_t a)
{
    return kv_sin24(static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + (1u << 22)));
}

std::int32_t kv_sin_deg_q7(std::int32_t d)
{
    std::int32_t m = d % 360;
    if (m < 0)
        m += 360;
    const std::int32_t sign = m > 180 ? -1 : 1;
    if (m > 180)
        m -= 180;
    return sign * kSineDegrees[static_cast<std::size_t>(m > 90 ? 180 - m : m)];
}

// ---------------------------------------------------------------------------
// Arctangents
// ---------------------------------------------------------------------------

namespace {
std::uint32_t magnitude(std::int32_t v)
{
    return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
}

// Slope index num/den in 1/128 for num <= den; large values divide the
// denominator instead of multiplying the numerator.
std::uint32_t slope128(std::uint32_t num, std::uint32_t den)
{
    if (num > 16777215u)
        return num / (den >> 7);
    return num * 128 / den;
}
}  // namespace

std::int32_t kv_atan2_8(std::int32_t y, std::int32_t x)
{
    if (x == 0)
        return y > 0 ? 64 : (y < 0 ? -64 : 0);
    const std::uint32_t ax = magnitude(x);
    const std::uint32_t ay = magnitude(y);
    std::int32_t m;
    if (ax < ay)
        m = 64 - kAtan8[slope128(ax, ay)];
    else
        m = kAtan8[slope128(ay, ax)];
    if (x > 0)
        return y > 0 ? m : -m;
    return y < 0 ? m - 128 : -128 - m;
}

std::int32_t kv_atan8(std::int32_t t)
{
    const std::uint32_t at = magnitude(t);
    const std::int32_t m = at <= 128 ? kAtan8[at] : 64 - kAtan8[16384 / at];
    return t < 0 ? -m : m;
}

std::int32_t kv_atan2_24(std::int32_t y_in, std::int32_t x_in)
{
    std::int64_t y = y_in;
    std::int64_t x = x_in;
    std::int64_t base = 0;  // accumulated angle of the reflections
    std::int64_t sign = 1;  // sign of the octant angle
    if (y < 0) {            // half turn
        y = -y;
        x = -x;
        base += 1 << 23;
    }
    if (x < 0) {  // mirror about the y-axis
        x = -x;
        base += sign * (1 << 23);
        sign = -sign;
    }
    if (y > x) {  // mirror about the diagonal
        const std::int64_t t = x;
        x = y;
        y = t;
        base += sign * (1 << 22);
        sign = -sign;
    }
    if (x == 0)
        return static_cast<std::int32_t>(base & 0xFFFFFF);
    while (y > 4194304) {
        y >>= 1;
        x >>= 1;
    }
    const std::int64_t t = (y * 256) / x;
    const std::uint32_t rest = static_cast<std::uint32_t>(y * 256 - t * x);
    const std::uint32_t step = static_cast<std::uint32_t>(kAtan24[t + 1] - kAtan24[t]);
    // The interpolation product and its division are unsigned 32-bit: the
    // product wraps once the remainder passes about 400,000 (coordinates in
    // the hundreds of thousands), as the angle statistics built on it expect.
    // Only the final angle is kept to 24 bits, never the product.
    const std::uint32_t product = rest * step;
    const std::int64_t octant = kAtan24[t] + product / static_cast<std::uint32_t>(x);
    return static_cast<std::int32_t>((base + sign * octant) & 0xFFFFFF);
}

// ---------------------------------------------------------------------------
// Square roots
// ---------------------------------------------------------------------------

namespace {
// floor(sqrt(v)) from the double root: sqrt is correctly rounded and v below
// 2^32 is exact in a double, so the truncated root is at most one off the
// integer root; one exact integer step each way fixes it. Gives the same
// root and remainder as the digit-by-digit form (kv_isqrt_rest_plain).
inline std::uint32_t isqrt_rest(std::uint32_t v, std::uint32_t* rest)
{
    std::uint64_t root = static_cast<std::uint64_t>(__builtin_sqrt(static_cast<double>(v)));
    if (root * root > v)
        --root;
    else if ((root + 1) * (root + 1) <= v)
        ++root;
    *rest = v - static_cast<std::uint32_t>(root * root);
    return static_cast<std::uint32_t>(root);
}
}  // namespace

// floor(sqrt(v)) digit by digit in base 4; the remainder v - root^2 goes to rest.
std::uint32_t kv_isqrt_rest_plain(std::uint32_t v, std::uint32_t* rest)
{
    std::uint32_t root = 0;
    std::uint32_t bit = 1u << 30;
    while (bit > v)
        bit >>= 2;
    while (bit != 0) {
        if (v >= root + bit) {
            v -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    *rest = v;
    return root;
}

std::uint32_t kv_isqrt_round(std::uint32_t v)
{
    // Bits 31 and 30 of the argument are ignored: callers pass sums that are
    // known to stay below 2^30, and larger ones wrap.
    std::uint32_t rest;
    const std::uint32_t root = isqrt_rest(v & 0x3FFFFFFFu, &rest);
    return rest > root ? root + 1 : root;
}

namespace {
// kv_isqrt16 below 16384: (floor(sqrt(4 v)) + 1) / 2, looked up. Built at
// compile time with the same digit-by-digit root, so every entry is what
// the computation gives.
constexpr std::uint32_t isqrt_const(std::uint32_t v)
{
    std::uint32_t root = 0, bit = 1u << 30;
    while (bit > v)
        bit >>= 2;
    for (; bit != 0; bit >>= 2) {
        if (v >= root + bit) {
            v -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
    }
    return root;
}

constexpr std::array<std::uint8_t, 16384> kRoundedRoot = [] {
    std::array<std::uint8_t, 16384> t{};
    for (std::uint32_t v = 0; v < 16384; ++v)
        t[v] = static_cast<std::uint8_t>((isqrt_const(4 * v) + 1) >> 1);
    return t;
}();
}  // namespace

std::uint32_t kv_isqrt16(std::uint32_t v)
{
    v &= 0xFFFF;
    std::uint32_t rest;
    if (v < 16384)
        return kRoundedRoot[v];
    return isqrt_rest(v, &rest);
}

std::uint32_t kv_isqrt_floor_q14(std::uint32_t v)
{
    std::uint32_t rest;
    return isqrt_rest(v >> 14, &rest);
}

std::uint32_t kv_isqrt(std::uint32_t v)
{
    std::uint32_t rest;
    return isqrt_rest(v, &rest);
}

// ---------------------------------------------------------------------------
// Rounding and statistics
// ---------------------------------------------------------------------------

std::int32_t kv_round_q14(std::int32_t v)
{
    const std::int64_t w = v;
    return static_cast<std::int32_t>(v >= 0 ? (w + 8192) >> 14 : (w - 8192) >> 14);
}

std::uint32_t kv_sum_u32(const std::uint32_t* values, std::int32_t n)
{
    std::uint32_t sum = 0;
    for (std::int32_t i = 0; i < n; ++i)
        sum += values[i];
    return sum;
}

namespace {
// 32-bit wrapping arithmetic of the statistics, without signed overflow.
std::int32_t wrap_add(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t wrap_square(std::int32_t a, std::int32_t b)
{
    const std::uint32_t d = static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b);
    return static_cast<std::int32_t>(d * d);
}

template <typename T>
std::int32_t variance(const T* values, std::int32_t n, bool signed_mean)
{
    if (n < 1)
        return 0;
    std::int32_t sum = 0;
    for (std::int32_t i = 0; i < n; ++i)
        sum = wrap_add(sum, values[i]);
    const std::int32_t half = n / 2;
    const std::int32_t mean =
        (signed_mean && sum < 0) ? wrap_add(sum, -half) / n : wrap_add(sum, half) / n;
    std::int32_t squares = 0;
    for (std::int32_t i = 0; i < n; ++i)
        squares = wrap_add(squares, wrap_square(values[i], mean));
    return wrap_add(squares, half) / n;
}
}  // namespace

std::int32_t kv_variance_i32(const std::int32_t* values, std::int32_t n)
{
    return variance(values, n, true);
}

std::int32_t kv_variance_u8(const std::uint8_t* values, std::int32_t n)
{
    return variance(values, n, false);
}

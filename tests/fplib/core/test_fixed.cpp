/*
 * Checks the fixed-point maths: trig tables against their defining formulas, sine, cosine and
 * arctangent in several angle units, integer square roots against the digit-by-digit
 * kv_isqrt_rest_plain, and the Q14 rounding, sum and variance helpers. References are computed in
 * long double and turned into integers by ref_floor and ref_round. These snap near-integers and
 * fail any reference too close to a rounding boundary to judge. Angle results are compared on the
 * circle, so a wrap across the half turn does not count as error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/kv_fixed.h"

// Expected table entries come from long double arithmetic in the test. Every
// true entry lies at least 1e-4 from its rounding boundary, except the values
// that are exact integers (sin 0, sin 30 degrees, sin 90 degrees, atan 0,
// atan 1), which are snapped to the integer.
namespace {
// π to long double precision, so the references carry no double rounding error.
const long double kPi = 3.141592653589793238462643383279502884L;

// Values within 1e-9 of an integer snap to it, so 16384·sin 90° cannot floor to 16383 through tiny
// error. Values between 1e-9 and 1e-6 from an integer fail the test as too close to call.
std::int64_t ref_floor(long double v)
{
    const long double nearest = std::nearbyint(v);
    if (std::fabs(v - nearest) < 1e-9L)
        return static_cast<std::int64_t>(nearest);
    EXPECT_GT(std::fabs(v - nearest), 1e-6L) << "ambiguous reference " << static_cast<double>(v);
    return static_cast<std::int64_t>(std::floor(v));
}

// Rounds half up by flooring v + 0.5 through ref_floor, so the same snapping and ambiguity check
// apply.
std::int64_t ref_round(long double v)
{
    return ref_floor(v + 0.5L);
}
}  // namespace

TEST(FixedTables, MatchTheirDefinitions)
{
    // The step is π/510 over 256 entries, so entry 255 is sin(π/2): a quarter turn in 255 steps.
    // Entry 85 is 16384·sin(π/6) = 8192.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(kv_sin_table_256[i], ref_floor(16384 * std::sin(i * kPi / 510))) << i;
    for (int i = 0; i <= 64; ++i)
        ASSERT_EQ(kv_sin_table_64[i], ref_floor(16384 * std::sin(i * kPi / 128))) << i;
    // The Q31 table has 257 computed entries, 0 to a quarter turn at 256. Entry 257 must equal
    // entry 255, since sin(257π/512) = sin(255π/512).
    for (int i = 0; i <= 256; ++i)
        ASSERT_EQ(kv_sin_table_q31[i], ref_round(2147483647.0L * std::sin(i * kPi / 512))) << i;
    EXPECT_EQ(kv_sin_table_q31[257], kv_sin_table_q31[255]);
    // The byte-angle table is atan(i/128) in units where 128 is a half turn. The 24-bit one is
    // atan(i/256) in units where 2^24 is a full turn, so entry 256 is atan 1 = 2^24/8 = 2097152.
    for (int i = 0; i <= 128; ++i)
        ASSERT_EQ(kv_atan_table_8[i], ref_round(std::atan(i / 128.0L) * 128 / kPi)) << i;
    for (int i = 0; i <= 257; ++i)
        ASSERT_EQ(kv_atan_table_24[i], ref_round(std::atan(i / 256.0L) * 16777216.0L / (2 * kPi))) << i;
    // Degree table: 91 entries, sin of 0 to 90 degrees times 128, rounded.
    for (int i = 0; i <= 90; ++i)
        ASSERT_EQ(kv_sin_table_deg_q7[i], ref_round(128 * std::sin(i * kPi / 180))) << i;

    // The quarter sine spans the quarter turn in 255 steps.
    EXPECT_EQ(kv_sin_table_256[85], 8192);
    EXPECT_EQ(kv_sin_table_256[255], 16384);
    EXPECT_EQ(kv_atan_table_24[256], 2097152);
}

TEST(FixedTrig, DocumentedValues)
{
    struct Case {
        const char* what;
        std::int32_t got, expected;
    };
    // Units per full turn: sin16 takes 65536, sin8 256, sin24 2^24 with Q31 output, and sin_rad16
    // Q16 radians. sin8(32) equals floor(16384·sin(π/4)) = 11585, the value sin16(8192) misses on
    // its 255-step grid.
    const Case cases[] = {
        {"sin16(16384)", kv_sin16(16384), 16384},
        {"sin16(8192)", kv_sin16(8192), 11620},  // not 11585: 255 steps per quarter
        {"sin16(49152)", kv_sin16(49152), -16384},
        {"sin16(32768)", kv_sin16(32768), 0},
        {"sin16(0)", kv_sin16(0), 0},
        {"sin16(-16384)", kv_sin16(-16384), -16384},
        {"sin16(65536+16384)", kv_sin16(65536 + 16384), 16384},
        {"cos16(0)", kv_cos16(0), 16384},
        {"cos16(32768)", kv_cos16(32768), -16384},
        {"sin8(64)", kv_sin8(64), 16384},
        {"sin8(192)", kv_sin8(192), -16384},
        {"sin8(32)", kv_sin8(32), 11585},
        {"sin8(-64)", kv_sin8(-64), -16384},
        {"sin8(128)", kv_sin8(128), 0},
        {"cos8(0)", kv_cos8(0), 16384},
        {"cos8(128)", kv_cos8(128), -16384},
        {"sin24(2^22)", kv_sin24(1 << 22), 2147483647},
        {"sin24(-2^22)", kv_sin24(-(1 << 22)), -2147483647},
        {"sin24(2^23)", kv_sin24(1 << 23), 0},
        {"cos24(0)", kv_cos24(0), 2147483647},
        {"cos24(2^23)", kv_cos24(1 << 23), -2147483647},
        {"sin_rad16(102943)", kv_sin_rad16(102943), 16384},
        {"sin_rad16(-102943)", kv_sin_rad16(-102943), -16384},
        {"sin_rad16(205887)", kv_sin_rad16(205887), 0},
        {"sin_rad16(308831)", kv_sin_rad16(308831), -16384},
        // index (51472 * 255 + 128) / 102943 = 127, floor(16384 sin(127 pi / 510))
        {"sin_rad16(51472)", kv_sin_rad16(51472), 11549},
        {"cos_rad16(0)", kv_cos_rad16(0), 16384},
        {"sin_deg_q7(30)", kv_sin_deg_q7(30), 64},
        {"sin_deg_q7(45)", kv_sin_deg_q7(45), 91},
        {"sin_deg_q7(150)", kv_sin_deg_q7(150), 64},
        {"sin_deg_q7(180)", kv_sin_deg_q7(180), 0},
        {"sin_deg_q7(270)", kv_sin_deg_q7(270), -128},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(FixedTrig, ByteSineOverTheWholeTurn)
{
    // Each byte angle, and the same angle seven turns on, must equal the signed floor of the
    // magnitude. Negative results are therefore the negated positive value, not a floor of a
    // negative number, which would be one lower.
    for (int b = 0; b < 256; ++b) {
        const long double s = std::sin(b * kPi / 128);
        const std::int64_t magnitude = ref_floor(16384 * std::fabs(s));
        const std::int64_t expected = s < 0 ? -magnitude : magnitude;
        ASSERT_EQ(kv_sin8(b), expected) << b;
        ASSERT_EQ(kv_sin8(b + 256 * 7), expected) << b;
    }
}

TEST(FixedTrig, SineCurvesStayCloseToTheSine)
{
    // 16-bit and Q16-radian sines follow the 255-step table (error below 2 %);
    // the interpolated 24-bit sine stays within its chord error.
    for (std::int32_t a = -70000; a < 70000; a += 97) {
        // a steps by 97 over more than a turn each way (±70000 against 65536), covering wrap and
        // negative angles; 330 is about 2 % of 16384.
        const long double s16 = 16384 * std::sin(a * 2 * kPi / 65536);
        ASSERT_NEAR(kv_sin16(a), static_cast<double>(s16), 330) << a;
        // Q16 radians, so a·8 spans about ±8.5 rad.
        const long double sr = 16384 * std::sin(a * 8 / 65536.0L);
        ASSERT_NEAR(kv_sin_rad16(a * 8), static_cast<double>(sr), 330) << a;
        ASSERT_NEAR(kv_cos_rad16(a * 8), static_cast<double>(16384 * std::cos(a * 8 / 65536.0L)), 330) << a;
    }
    // From minus one turn to plus two turns in steps of 4099, within 12000 on the Q31 scale.
    for (std::int64_t a = -(1 << 24); a < (1 << 25); a += 4099) {
        const long double s = 2147483647.0L * std::sin(a * 2 * kPi / 16777216.0L);
        ASSERT_NEAR(kv_sin24(static_cast<std::int32_t>(a)), static_cast<double>(s), 12000) << a;
    }
}

TEST(FixedAtan, DocumentedValues)
{
    // The byte arctangent returns a direction pointing left, (1, -1000) or (0, -7), as -128 rather
    // than 128. (0, 0) gives 0, and INT32_MIN on both axes gives the same -96 as (-1, -1).
    EXPECT_EQ(kv_atan2_8(1, -1000), -128);
    EXPECT_EQ(kv_atan2_8(-1, -1), -96);
    EXPECT_EQ(kv_atan2_8(1000, 1), 64);
    EXPECT_EQ(kv_atan2_8(0, 0), 0);
    EXPECT_EQ(kv_atan2_8(5, 0), 64);
    EXPECT_EQ(kv_atan2_8(-5, 0), -64);
    EXPECT_EQ(kv_atan2_8(0, 7), 0);
    EXPECT_EQ(kv_atan2_8(0, -7), -128);
    EXPECT_EQ(kv_atan2_8(1, 1), 32);
    EXPECT_EQ(kv_atan2_8(-1, 1), -32);
    EXPECT_EQ(kv_atan2_8(INT32_MIN, INT32_MIN), -96);

    // The 24-bit arctangent stays in [0, 2^24): half a turn is 8388608, three quarters 12582912,
    // seven eighths 14680064.
    EXPECT_EQ(kv_atan2_24(1, 1), 2097152);
    EXPECT_EQ(kv_atan2_24(0, -1), 8388608);
    EXPECT_EQ(kv_atan2_24(-1, 0), 12582912);
    EXPECT_EQ(kv_atan2_24(0, 0), 0);
    EXPECT_EQ(kv_atan2_24(0, 5), 0);
    EXPECT_EQ(kv_atan2_24(5, 0), 4194304);
    EXPECT_EQ(kv_atan2_24(-1, -1), 10485760);
    EXPECT_EQ(kv_atan2_24(-1, 1), 14680064);

    // The argument is a tangent scaled by 128: 128 is tan 1, giving 32, an eighth turn. Large
    // arguments approach 64.
    EXPECT_EQ(kv_atan8(0), 0);
    EXPECT_EQ(kv_atan8(128), 32);
    EXPECT_EQ(kv_atan8(-128), -32);
    EXPECT_EQ(kv_atan8(256), 45);  // 64 - round(atan(1/2) * 128 / pi)
    EXPECT_EQ(kv_atan8(-256), -45);
    EXPECT_EQ(kv_atan8(1 << 20), 64);
}

TEST(FixedAtan, ByteAngleOfDirections)
{
    for (int y = -40; y <= 40; ++y) {
        for (int x = -40; x <= 40; ++x) {
            // The origin has no direction.
            if (x == 0 && y == 0)
                continue;
            const std::int32_t a = kv_atan2_8(y, x);
            ASSERT_GE(a, -192);
            ASSERT_LE(a, 64);
            long double exact = std::atan2(static_cast<long double>(y), x) * 128 / kPi;
            // Compare on the circle, in byte units.
            long double d = std::fmod(a - exact + 512.0L, 256.0L);
            if (d > 128)
                d -= 256;
            ASSERT_LE(std::fabs(d), 1.0L) << y << "," << x;
        }
    }
}

TEST(FixedAtan, TwentyFourBitAngleOfDirections)
{
    for (int y = -60; y <= 60; y += 3) {
        for (int x = -60; x <= 60; x += 3) {
            if (x == 0 && y == 0)
                continue;
            const std::int32_t a = kv_atan2_24(y, x);
            ASSERT_GE(a, 0);
            ASSERT_LT(a, 1 << 24);
            long double exact = std::atan2(static_cast<long double>(y), x) * 16777216.0L / (2 * kPi);
            // Same fold in 2^24 units: two turns added, then mapped into (-2^23, 2^23].
            long double d = std::fmod(a - exact + 2 * 16777216.0L, 16777216.0L);
            if (d > 8388608)
                d -= 16777216;
            ASSERT_LE(std::fabs(d), 6.0L) << y << "," << x;
        }
    }
}

TEST(FixedAtan, TwentyFourBitAngleIsExactAndFallsSteadilyAlongX)
{
    // The interpolation product passes 2^24 from x of about 1,600 on: with
    // y = 19 the angle must still follow atan and never jump back as x grows.
    EXPECT_EQ(kv_atan2_24(19, 1621), 31296);
    EXPECT_EQ(kv_atan2_24(19, 1622), 31277);  // exact 31276.8
    // y is fixed at 19 while x runs from 20 to 6000. The angle must never rise and must stay
    // within 6 units of the exact value throughout.
    std::int32_t previous = kv_atan2_24(19, 19);
    for (int x = 20; x <= 6000; ++x) {
        const std::int32_t a = kv_atan2_24(19, x);
        ASSERT_LE(a, previous) << x;
        const long double exact = std::atan2(19.0L, static_cast<long double>(x)) * 16777216.0L / (2 * kPi);
        ASSERT_LE(std::fabs(a - exact), 6.0L) << x;  // linear interpolation between table entries
        previous = a;
    }
}

TEST(FixedAtan, TwentyFourBitProductWrapsIn32Bits)
{
    // y = 3,000,000, x = 6,000,007: t = 127, remainder 5,999,111; the product
    // passes 2^32 and wraps before the division by x.
    auto b = [](int i) { return ref_round(std::atan(i / 256.0L) * 16777216.0L / (2 * kPi)); };
    // y·256/x = 768000000/6000007 gives t = 127 with remainder 768000000 - 127·6000007 = 5999111.
    // The expected value keeps only the low 32 bits of remainder times table step, then divides by
    // x and adds b(127).
    const std::uint64_t product = 5999111u * static_cast<std::uint64_t>(b(128) - b(127));
    ASSERT_GT(product, std::uint64_t{1} << 32);
    const std::int64_t wrapped = b(127) + static_cast<std::int64_t>((product & 0xFFFFFFFFu) / 6000007);
    EXPECT_EQ(kv_atan2_24(3000000, 6000007), wrapped);
    // The full 64-bit product would give a different answer, so the test tells the two behaviours
    // apart.
    EXPECT_NE(kv_atan2_24(3000000, 6000007), b(127) + static_cast<std::int64_t>(product / 6000007));
}

TEST(FixedSqrt, DocumentedValues)
{
    // Only the low 30 bits are used, then rounded: (1<<30)+2 reads as 2 and gives 1, 0xC0000000+9
    // reads as 9 and gives 3, and 2^30-1 gives 32768 because its root is just under 32767.99998 +
    // 0.5.
    EXPECT_EQ(kv_isqrt_round((1u << 30) + 2), 1u);  // bits 31 and 30 are ignored
    EXPECT_EQ(kv_isqrt_round(0xC0000000u + 9), 3u);
    EXPECT_EQ(kv_isqrt_round(2), 1u);
    EXPECT_EQ(kv_isqrt_round(3), 2u);
    EXPECT_EQ(kv_isqrt_round(0), 0u);
    EXPECT_EQ(kv_isqrt_round((1u << 30) - 1), 32768u);
    // Only the low 16 bits are used. Below 16384 the root rounds (16383 gives 127.996, so 128);
    // from 16384 on it floors (16513 gives 128.5, so 128).
    EXPECT_EQ(kv_isqrt16(16383), 128u);
    EXPECT_EQ(kv_isqrt16(16513), 128u);  // floor from 16384 on
    EXPECT_EQ(kv_isqrt16(65535), 255u);
    EXPECT_EQ(kv_isqrt16(0x10000 + 4), 2u);  // low 16 bits only
    EXPECT_EQ(kv_isqrt16(2), 1u);
    EXPECT_EQ(kv_isqrt16(3), 2u);
    // kv_isqrt floors over all 32 bits. kv_isqrt_floor_q14 floors the root of v >> 14: 0xFFFFFFFF
    // >> 14 is 262143, whose root 511.999 floors to 511.
    EXPECT_EQ(kv_isqrt(0xFFFFFFFFu), 65535u);
    EXPECT_EQ(kv_isqrt(0), 0u);
    EXPECT_EQ(kv_isqrt_floor_q14(16384 * 100), 10u);
    EXPECT_EQ(kv_isqrt_floor_q14(16384 * 100 - 1), 9u);
    EXPECT_EQ(kv_isqrt_floor_q14(0xFFFFFFFFu), 511u);
}

TEST(FixedSqrt, CorrectedDoubleRootsMatchTheDigitByDigitRoot)
{
    // Every square and its neighbours (where the double root may round up),
    // every power of two and its neighbours, the top of the range, then
    // seeded random values of every width.
    std::vector<std::uint32_t> values = {0, 1, 2, 3, 0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFE0001u, 0xFFFE0000u, 0x3FFFFFFFu};
    for (std::uint64_t r = 0; r <= 65535; ++r) {
        const std::uint64_t sq = r * r;
        values.push_back(static_cast<std::uint32_t>(sq));
        if (sq > 0)
            values.push_back(static_cast<std::uint32_t>(sq - 1));
        values.push_back(static_cast<std::uint32_t>(sq + 1));
        values.push_back(static_cast<std::uint32_t>(sq + 2 * r));  // just below (r+1)^2
    }
    for (int b = 0; b < 32; ++b) {
        const std::uint32_t p = 1u << b;
        values.insert(values.end(), {p - 1, p, p + 1});
    }
    // A seeded 64-bit linear congruential step. Shifting the high 32 bits right by i % 32 spreads
    // the values over every bit width.
    std::uint64_t state = 0x49C0DEu;
    for (int i = 0; i < 300000; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        values.push_back(static_cast<std::uint32_t>(state >> 32) >> (i % 32));
    }
    for (const std::uint32_t v : values) {
        std::uint32_t rest = 0;
        // The reference returns the floor root and fills rest, which the other checks use
        // alongside it.
        const std::uint32_t root = kv_isqrt_rest_plain(v, &rest);
        ASSERT_EQ(kv_isqrt(v), root) << v;
        std::uint32_t rest30 = 0;
        const std::uint32_t root30 = kv_isqrt_rest_plain(v & 0x3FFFFFFFu, &rest30);
        // The rounded root steps up when rest30 exceeds root30, since (r + 1/2)^2 = r^2 + r + 1/4.
        ASSERT_EQ(kv_isqrt_round(v), rest30 > root30 ? root30 + 1 : root30) << v;
        std::uint32_t rest14 = 0;
        ASSERT_EQ(kv_isqrt_floor_q14(v), kv_isqrt_rest_plain(v >> 14, &rest14)) << v;
        const std::uint32_t low16 = v & 0xFFFF;
        // Below 16384 the 16-bit root rounds rather than floors and is checked by bracketing in
        // the next test.
        if (low16 >= 16384) {
            std::uint32_t rest16 = 0;
            ASSERT_EQ(kv_isqrt16(v), kv_isqrt_rest_plain(low16, &rest16)) << v;
        }
    }
}

TEST(FixedSqrt, RootsBracketTheirArguments)
{
    std::vector<std::uint32_t> values;
    for (std::uint32_t v = 0; v < 70000; ++v)
        values.push_back(v);
    // Past 70000 each step grows by about 0.9 % plus 7, up to 0xFFFFFFFF.
    for (std::uint64_t v = 70000; v <= 0xFFFFFFFFu; v = v * 1009 / 1000 + 7)
        values.push_back(static_cast<std::uint32_t>(v));
    for (const std::uint32_t v : values) {
        const std::uint64_t f = kv_isqrt(v);
        // Computed in 64 bits, because (f + 1)^2 reaches 65536^2 = 2^32.
        ASSERT_TRUE(f * f <= v && (f + 1) * (f + 1) > v) << v;
        // Rounded root of the low 30 bits: (2r - 1)^2 <= 4w < (2r + 1)^2.
        const std::uint64_t w = v & 0x3FFFFFFFu;
        const std::uint64_t r = kv_isqrt_round(v);
        // r - 1/2 <= √w < r + 1/2, squared and times 4 to stay in integers; the lower bound is
        // skipped when r is 0.
        ASSERT_TRUE((r == 0 || (2 * r - 1) * (2 * r - 1) <= 4 * w) && 4 * w < (2 * r + 1) * (2 * r + 1)) << v;
        const std::uint64_t s = v & 0xFFFF;
        const std::uint64_t q = kv_isqrt16(v);
        if (s < 16384)
            ASSERT_TRUE((q == 0 || (2 * q - 1) * (2 * q - 1) <= 4 * s) && 4 * s < (2 * q + 1) * (2 * q + 1))
                << v;
        else
            ASSERT_TRUE(q * q <= s && (q + 1) * (q + 1) > s) << v;
    }
}

TEST(FixedStats, RoundingAndVariance)
{
    // Positive inputs add 8192 and shift by 14, so 8191 gives 0 and 8192 gives 1. INT32_MAX is
    // expected to give 131072, so that sum must not wrap negative.
    EXPECT_EQ(kv_round_q14(-1), -1);
    EXPECT_EQ(kv_round_q14(8191), 0);
    EXPECT_EQ(kv_round_q14(8192), 1);
    EXPECT_EQ(kv_round_q14(-8192), -1);
    EXPECT_EQ(kv_round_q14(-8191), -1);  // (-8191 - 8192) >> 14 with an arithmetic shift
    // The arithmetic shift floors after subtracting the half: negative whole
    // values move one down.
    EXPECT_EQ(kv_round_q14(-16384 * 3), -4);
    EXPECT_EQ(kv_round_q14(INT32_MAX), 131072);

    // The sum wraps modulo 2^32: 0xFFFFFFFF + 2 is 1. Zero and negative counts give 0.
    const std::uint32_t u[] = {0xFFFFFFFFu, 2, 5};
    EXPECT_EQ(kv_sum_u32(u, 2), 1u);
    EXPECT_EQ(kv_sum_u32(u, 3), 6u);
    EXPECT_EQ(kv_sum_u32(u, 0), 0u);
    EXPECT_EQ(kv_sum_u32(u, -4), 0u);

    struct Case {
        std::vector<std::int32_t> v;
        std::int32_t expected;
    };
    const Case cases[] = {
        {{1, 2}, 1},            // mean (3 + 1) / 2 = 2, deviations 1, 0: (1 + 1) / 2
        {{-1, -2}, 1},          // mean (-3 - 1) / 2 = -2
        {{0, 0, 1}, 0},         // mean (1 + 1) / 3 = 0, squares 1: (1 + 1) / 3
        {{10, 10, 10, 10}, 0},  //
        {{0, 10}, 25},          // mean 5
        {{-7}, 0},              //
        {{2, 4, 4, 4, 5, 5, 7, 9}, 4},
    };
    // The last case has sum 40, mean (40 + 4)/8 = 5 and squared deviations 9+1+1+1+0+0+4+16 = 32,
    // so (32 + 4)/8 = 4.
    for (const Case& c : cases)
        EXPECT_EQ(kv_variance_i32(c.v.data(), static_cast<std::int32_t>(c.v.size())), c.expected);
    // An empty input gives 0 rather than dividing by zero.
    EXPECT_EQ(kv_variance_i32(nullptr, 0), 0);

    const std::uint8_t b1[] = {1, 2};
    const std::uint8_t b2[] = {250, 251, 255};  // mean (756 + 1) / 3 = 252, squares 14: 15 / 3
    // {1, 2}: mean (3 + 1)/2 = 2, squares 1 and 0, so (1 + 1)/2 = 1. A count of 0 gives 0.
    EXPECT_EQ(kv_variance_u8(b1, 2), 1);
    EXPECT_EQ(kv_variance_u8(b2, 3), 5);
    EXPECT_EQ(kv_variance_u8(b2, 0), 0);
}

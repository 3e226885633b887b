// Integer trigonometry, square roots and small statistics with fixed tables
// and fixed rounding, so that every result is reproducible bit for bit.
//
// Angle units: byte angle (256 to a turn), 16-bit angle (65536), 24-bit angle
// (2^24), Q16 radians (a turn is 411774) and whole degrees. Sines are Q14
// (16384 = 1) for byte, 16-bit and Q16-radian angles, Q31 (2147483647 = 1)
// for 24-bit angles.
#pragma once

#include <array>
#include <cstdint>

// Tables, generated at compile time with exact integer arithmetic.
// Quarter sine, 256 entries: floor(16384 sin(i pi / 510)); it spans the
// quarter turn in 255 steps (entry 85 is 8192, entry 255 is 16384).
extern const std::array<std::int32_t, 256> kv_sin_table_256;
// Quarter sine, 65 entries: floor(16384 sin(i pi / 128)).
extern const std::array<std::int32_t, 65> kv_sin_table_64;
// Quarter sine, Q31: round((2^31 - 1) sin(i pi / 512)) for i = 0..256; entry
// 257 repeats entry 255.
extern const std::array<std::int32_t, 258> kv_sin_table_q31;
// Byte arctangent: round(atan(i / 128) * 128 / pi), 0..32.
extern const std::array<std::int32_t, 129> kv_atan_table_8;
// 24-bit arctangent: round(atan(i / 256) * 2^24 / (2 pi)), i = 0..257.
extern const std::array<std::int32_t, 258> kv_atan_table_24;
// Sine of whole degrees: round(128 sin(i degrees)), i = 0..90.
extern const std::array<std::int32_t, 91> kv_sin_table_deg_q7;

// Trigonometry. Angles may be any integer; they are reduced to a turn first.
std::int32_t kv_sin8(std::int32_t a);         // byte angle -> Q14
std::int32_t kv_cos8(std::int32_t a);         // kv_sin8(64 - a)
std::int32_t kv_sin16(std::int32_t a);        // 16-bit angle -> Q14
std::int32_t kv_cos16(std::int32_t a);        // kv_sin16(16384 - a)
std::int32_t kv_sin_rad16(std::int32_t r);    // Q16 radians -> Q14
std::int32_t kv_cos_rad16(std::int32_t r);    // kv_sin_rad16(102943 - r)
std::int32_t kv_sin24(std::int32_t a);        // 24-bit angle -> Q31, interpolated
std::int32_t kv_cos24(std::int32_t a);        // kv_sin24(a + 2^22)
// Sine of whole degrees times 128 (d above 90 uses 180 - d). Degrees outside
// 0..180 are reduced to the turn, the lower half turn giving negative values.
std::int32_t kv_sin_deg_q7(std::int32_t d);

// Byte angle of the direction (x, y): 0 along +x, 64 along +y, returned as a
// signed value in -192..64 whose low 8 bits are the byte angle; 0 for (0, 0).
std::int32_t kv_atan2_8(std::int32_t y, std::int32_t x);
// 24-bit angle of the direction, 0..2^24 - 1 (2^22 along +y); 0 for (0, 0).
std::int32_t kv_atan2_24(std::int32_t y, std::int32_t x);
// Signed byte angle of atan(t / 128), -64..64.
std::int32_t kv_atan8(std::int32_t t);

// Square roots, digit by digit in base 4.
std::uint32_t kv_isqrt_round(std::uint32_t v);      // of v's low 30 bits, rounded (halves up)
std::uint32_t kv_isqrt16(std::uint32_t v);          // low 16 bits; rounded below 16384, floor above
std::uint32_t kv_isqrt_floor_q14(std::uint32_t v);  // floor(sqrt(v >> 14)), at most 511
std::uint32_t kv_isqrt(std::uint32_t v);            // floor(sqrt(v)), at most 65535
// The reference root: floor(sqrt(v)) digit by digit, v - root^2 to *rest.
// The roots above give what it gives (they take a corrected double root).
std::uint32_t kv_isqrt_rest_plain(std::uint32_t v, std::uint32_t* rest);

// Rounding and statistics.
// Q14 to integer: (v + 8192) >> 14, and (v - 8192) >> 14 (arithmetic) for v < 0.
std::int32_t kv_round_q14(std::int32_t v);
std::uint32_t kv_sum_u32(const std::uint32_t* values, std::int32_t n);  // modulo 2^32
// Population variance around the rounded mean, rounded; 32-bit sums; 0 for n < 1.
std::int32_t kv_variance_i32(const std::int32_t* values, std::int32_t n);
std::int32_t kv_variance_u8(const std::uint8_t* values, std::int32_t n);

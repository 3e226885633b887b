// Small numeric helpers of the finger-image classifier: array extremes and
// rounded means, whole-degree trigonometry in Q7 (128 = 1.0) and the
// arctangent and square root its block analysis uses. Counts are signed
// 32-bit.
#ifndef KV_CLASSIFIER_MATH_H
#define KV_CLASSIFIER_MATH_H

#include <cstdint>

uint8_t kv_array_max_u8(const uint8_t* values, int32_t n);  // 0 when n < 1
uint8_t kv_array_min_u8(const uint8_t* values, int32_t n);  // 0 when n < 1
int32_t kv_array_min_i32(const int32_t* values, int32_t n); // 0 when n < 1
// Index of the first largest / smallest value; 0 when n < 2.
int32_t kv_array_argmax_i32(const int32_t* values, int32_t n);
int32_t kv_array_argmin_i32(const int32_t* values, int32_t n);
// Mean with halves rounded away from zero; 0 when n < 1.
int32_t kv_array_mean_i32(const int32_t* values, int32_t n);
// (sum + n / 2) / n; 0 when n < 1.
int32_t kv_array_mean_u8(const uint8_t* values, int32_t n);

// a mod b in 0 .. b - 1 (b positive).
int32_t kv_mod_positive(int32_t a, int32_t b);
// Absolute value; INT32_MIN, which has none, stays as it is.
int32_t kv_abs_i32(int32_t v);

// Sine and cosine of whole degrees in Q7, any angle (the cosine is the sine
// of a + 90).
int32_t kv_sin_deg(int32_t degrees);
int32_t kv_cos_deg(int32_t degrees);

// Direction of (x, y) in whole degrees 0 .. 360 (0 along +x, 90 along +y), 0
// for (0, 0): the slope's degrees from a 45-step quotient with a fixed
// correction table, mirrored into the octant and quadrant.
int32_t kv_atan2_deg(int32_t x, int32_t y);

// Square root of a non-negative value, rounded to the nearest integer.
uint32_t kv_classifier_isqrt(uint32_t v);

#endif

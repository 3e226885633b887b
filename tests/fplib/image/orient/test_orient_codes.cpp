/*
 * Checks arithmetic on orientation codes, which wrap at 128 steps per half turn, and integer
 * segment tests on int16 endpoints. Each table case runs the mean, the unsigned difference and the
 * signed difference together, so a change to one wrap rule shows up as a mismatch in the others.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "image/orient/kv_orient_codes.h"
#include "image/orient/kv_segments.h"

TEST(OrientCodes, MeanAndDifferencesOnTheHalfTurn)
{
    struct Case {
        uint8_t a, b, mean, diff;
        int8_t signed_diff;
    };
    // For 120 and 4 the short way runs from 120 to 132, which wraps to 4, giving a difference of
    // 12 and a mean of 126; swapping the pair flips only the sign of the signed difference.
    const Case cases[] = {
        {10, 20, 15, 10, 10},   {20, 10, 15, 10, -10}, {120, 4, 126, 12, 12},  // across the wrap
        {4, 120, 126, 12, -12}, {0, 63, 31, 63, 63},                           // still the plain mean
        {0, 64, 96, 64, -64},                         // the first difference taken across the wrap
        {64, 0, 96, 64, 64},    {127, 0, 127, 1, 1},  // ((127 + 128) >> 1) & 127
        {5, 5, 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.a) << ", " << int(c.b));
        EXPECT_EQ(kv_orient_mean128(c.a, c.b), c.mean);
        EXPECT_EQ(kv_orient_diff128(c.a, c.b), c.diff);
        EXPECT_EQ(kv_orient_signed_diff128(c.a, c.b), c.signed_diff);
    }
}

TEST(Segments, SidesAndCrossings)
{
    const int16_t diag1[4] = {0, 0, 10, 10}, diag2[4] = {0, 10, 10, 0};
    EXPECT_EQ(kv_segments_cross(diag1, diag2), 1);
    EXPECT_EQ(kv_segments_cross(diag2, diag1), 1);
    // Touching at an end, an end on the other's line, parallel, apart.
    const int16_t touching[4] = {10, 10, 20, 0};
    const int16_t t_stem[4] = {5, 5, 5, -5};
    const int16_t parallel[4] = {0, 1, 10, 11};
    const int16_t beyond[4] = {20, 0, 30, -10};
    EXPECT_EQ(kv_segments_cross(diag1, touching), 0);
    // Touching at an endpoint, or ending on the other segment, gives 0, so only crossings strictly
    // inside both segments count.
    EXPECT_EQ(kv_segments_cross(diag1, t_stem), 0);
    EXPECT_EQ(kv_segments_cross(diag1, parallel), 0);
    EXPECT_EQ(kv_segments_cross(diag1, beyond), 0);

    const int16_t above[2] = {0, 10}, above2[2] = {3, 9}, below[2] = {10, 0}, on[2] = {4, 4};
    EXPECT_EQ(kv_points_same_side(diag1, above, above2), 1);
    EXPECT_EQ(kv_points_same_side(diag1, above, below), 0);
    EXPECT_EQ(kv_points_same_side(diag1, below, above), 0);
    EXPECT_EQ(kv_points_same_side(diag1, on, below), 1);  // p on the line
    EXPECT_EQ(kv_points_same_side(diag1, below, on), 1);  // q on the line
    // Extreme coordinates do not overflow the area.
    const int16_t wide[4] = {-32768, -32768, 32767, 32767};
    // Both coordinate differences reach 65535 here, so the cross product for far_above is 65535 *
    // 65535, which is beyond the 32-bit signed range.
    const int16_t far_above[2] = {-32768, 32767}, far_below[2] = {32767, -32768};
    EXPECT_EQ(kv_points_same_side(wide, far_above, far_below), 0);
}

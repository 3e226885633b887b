// Integer helpers and decision of the compact matcher: the arctangent and its
// folded octants, the trigonometry and roots it shares with the kit, the
// level thresholds and the pair marks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/kv_fixed.h"
#include "match/compact/kv_compact.h"

namespace {

TEST(CompactAtan2, AxesAndDiagonals)
{
    const struct {
        int16_t y, x;
        int angle;
    } cases[] = {
        {5, 0, 64},       {0, 0, 0},           {-5, 0, 192},                 // x = 0: above, at, below
        {1, 1, 32},       {1, -1, 96},         {-1, -1, 160}, {-1, 1, 224},  // diagonals
        {300, 300, 32},   {-7, -7, 160},                                     // diagonals of any length
        {0, 9, 0},        {0, -9, 128},                                      // along x
        {-32768, 1, 192}, {32767, -32768, 96},                               // the ends of the 16-bit range
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv_compact_atan2(c.y, c.x), c.angle) << "y=" << c.y << " x=" << c.x;
}

// Away from the axes the result stays within one unit of the true angle in
// every octant, and the octants fold onto one another.
TEST(CompactAtan2, FollowsTheTrueAngleInEveryOctant)
{
    for (int y = -40; y <= 40; y += 3) {
        for (int x = -40; x <= 40; x += 3) {
            if (x == 0)
                continue;
            double truth = std::atan2(y, x) * 128.0 / M_PI;
            if (truth < 0)
                truth += 256;
            const int got = kv_compact_atan2(static_cast<int16_t>(y), static_cast<int16_t>(x));
            double off = std::fabs(got - truth);
            off = std::min(off, 256 - off);
            EXPECT_LE(off, 1.0) << "y=" << y << " x=" << x;
        }
    }
}

// The rounded slope: 1/255 of a slope index rounds up into the next entry,
// where truncation would stay.
TEST(CompactAtan2, SlopeIsRounded)
{
    // (128 * 106 + 127) / 255 = 53 and 53 maps to 16.
    EXPECT_EQ(kv_compact_atan2(106, 255), kv_atan_table_8[53]);
    // 128 * 1 / 3 = 42.67: rounded to 43, where truncation gives 42.
    EXPECT_EQ(kv_compact_atan2(1, 3), kv_atan_table_8[43]);
}

TEST(CompactAtan2, SumsAreScaledBeforeTheTable)
{
    // 16 byte units: cos and sin summed over 40 pairs, far above 255.
    EXPECT_EQ(kv_compact_atan2_sum(40 * kv_sin8(16), 40 * kv_cos8(16)), 16);
    EXPECT_EQ(kv_compact_atan2_sum(0, 0), 0);
    EXPECT_EQ(kv_compact_atan2_sum(-3 * 16384, 0), 192);
    EXPECT_EQ(kv_compact_atan2_sum(100, -100), 96);
}

TEST(CompactIntegers, SineTableAndRoots)
{
    EXPECT_EQ(kv_sin8(64), 16384);
    EXPECT_EQ(kv_sin8(32), 11585);
    EXPECT_EQ(kv_cos8(0), 16384);
    EXPECT_EQ(kv_cos8(128), -16384);
    // Rounded below 16384, floored from there up.
    const struct {
        uint32_t v, root;
    } roots[] = {{0, 0}, {2, 1}, {3, 2}, {16383, 128}, {16384, 128}, {16640, 128}, {65535, 255}};
    for (const auto& r : roots)
        EXPECT_EQ(kv_isqrt16(r.v), r.root) << r.v;
    EXPECT_EQ(kv_isqrt(0xFFFFFFFFu), 65535u);
}

TEST(CompactDecision, LevelThresholds)
{
    const uint16_t thresholds[12] = {3, 31, 96, 124, 189, 217, 282, 310, 375, 403, 468, 496};
    for (uint8_t level = 1; level <= 12; ++level) {
        int32_t decision = -1;
        ASSERT_EQ(kv_compact_far_decision(thresholds[level - 1], level, &decision), 0);
        EXPECT_EQ(decision, 1) << "level " << int{level};
        ASSERT_EQ(kv_compact_far_decision(static_cast<uint16_t>(thresholds[level - 1] - 1), level, &decision),
                  0);
        EXPECT_EQ(decision, 0) << "level " << int{level};
    }
    int32_t decision = 7;
    EXPECT_EQ(kv_compact_far_decision(189, 5, &decision), 0);
    EXPECT_EQ(decision, 1);
    EXPECT_EQ(kv_compact_far_decision(188, 5, &decision), 0);
    EXPECT_EQ(decision, 0);

    decision = 7;
    EXPECT_EQ(kv_compact_far_decision(500, 0, &decision), 14);
    EXPECT_EQ(kv_compact_far_decision(500, 13, &decision), 14);
    EXPECT_EQ(decision, 7);
    EXPECT_EQ(kv_compact_far_decision(500, 5, nullptr), 14);
    EXPECT_EQ(kv_compact_decide(500, 0, &decision), 14);
    EXPECT_EQ(kv_compact_decide(500, 12, &decision), 0);
    EXPECT_EQ(decision, 1);
}

// Pairs that look like one ridge broken (facing each other along their mean
// direction) or doubled (parallel and close) are marked; others are not.
TEST(CompactPairMarks, BrokenAndDoubledRidges)
{
    const struct {
        const char* what;
        std::vector<kv_compact_minutia> minutiae;
        std::vector<uint8_t> marks;
    } cases[] = {
        // Angle 0 points along +x; the partner 10 units ahead faces back.
        {"broken ridge", {{100, 100, 0, 240}, {110, 100, 128, 240}}, {10, 10}},
        {"facing but beside each other", {{100, 100, 0, 240}, {100, 110, 128, 240}}, {255, 255}},
        {"parallel and close", {{100, 100, 40, 240}, {104, 105, 44, 240}}, {26, 26}},
        {"parallel, too far", {{100, 100, 40, 240}, {106, 106, 44, 240}}, {255, 255}},
        {"close, not parallel", {{100, 100, 40, 240}, {104, 105, 80, 240}}, {255, 255}},
        {"beyond 20 units", {{100, 100, 0, 240}, {121, 100, 128, 240}}, {255, 255}},
        // The smaller mark wins for a minutia in two pairs.
        {"two pairs", {{100, 100, 0, 240}, {110, 100, 128, 240}, {112, 103, 132, 240}}, {10, 10, 12}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> marks(c.minutiae.size(), 0);
        kv_compact_pair_marks(c.minutiae.data(), static_cast<int>(c.minutiae.size()), marks.data());
        EXPECT_EQ(marks, c.marks) << c.what;
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <vector>

#include "extract/minutiae/kv_minutiae_filters.h"

namespace {
using Bytes = std::vector<uint8_t>;

kv_minutia mk(int y, int x, int angle, int type, int quality = 50, int period = 3)
{
    return {uint16_t(y), uint16_t(x), uint8_t(angle), uint8_t(type), uint8_t(quality), uint8_t(period)};
}

TEST(MinutiaeMerge, EndingAndBifurcationAtOnePlace)
{
    struct Case {
        int y, x, angle;
        uint32_t scale;
        bool merges;
    };
    const Case cases[] = {
        {20, 27, 20, 1, true},   // 49 < 64, angles 10 apart
        {20, 28, 20, 1, false},  // 64
        {20, 27, 24, 1, false},  // angles 14 apart
        {20, 23, 20, 2, true},   // 3 working pixels at scale 2
        {20, 24, 20, 2, false},  // 4
    };
    for (const Case& k : cases) {
        kv_minutia m[2] = {mk(20, 20, 10, 1, 70, 4), mk(k.y, k.x, k.angle, 2, 30, 9)};
        const uint32_t n = kv_minutiae_merge_pairs(m, 2, k.scale);
        ASSERT_EQ(n, k.merges ? 1u : 2u) << k.x << " " << k.angle;
        if (!k.merges)
            continue;
        EXPECT_EQ(m[0].y, 20);
        EXPECT_EQ(m[0].x, (20 + k.x) / 2);
        EXPECT_EQ(m[0].angle, 15);
        EXPECT_EQ(m[0].type, 2);
        EXPECT_EQ(m[0].quality, 70);  // the ending's quality and period stay
        EXPECT_EQ(m[0].kind, 4);
    }
}

TEST(MinutiaeMerge, OneTypeOrOneMinutiaUnchangedAndLaterEntriesKeepOrder)
{
    kv_minutia b[3] = {mk(1, 1, 0, 2), mk(1, 2, 0, 2), mk(1, 3, 0, 2)};
    EXPECT_EQ(kv_minutiae_merge_pairs(b, 3, 1), 3u);
    EXPECT_EQ(b[1].x, 2);
    EXPECT_EQ(kv_minutiae_merge_pairs(b, 1, 1), 1u);

    // Two endings, then three bifurcations: the middle one merges into the
    // second ending, the others move down in order.
    kv_minutia m[5] = {mk(0, 0, 0, 1), mk(50, 50, 100, 1), mk(90, 90, 0, 2), mk(52, 50, 104, 2),
                       mk(9, 9, 0, 2)};
    ASSERT_EQ(kv_minutiae_merge_pairs(m, 5, 1), 4u);
    EXPECT_EQ(m[1].y, 51);
    EXPECT_EQ(m[1].angle, 102);
    EXPECT_EQ(m[1].type, 2);
    EXPECT_EQ(m[2].x, 90);
    EXPECT_EQ(m[3].x, 9);
}

// Vertical skeleton lines (pixels 0 on 255) in the given columns from row 5
// to row 35 of a 40 x 40 raster, the one in column 20 beginning at row 20;
// their ends labelled as ridge ends.
struct ThreeLines {
    Bytes skeleton = Bytes(40 * 40, 255);
    Bytes labels = Bytes(40 * 40, 0);
    Bytes period = Bytes(40 * 40, 10);

    explicit ThreeLines(std::vector<int> columns)
    {
        for (int c : columns) {
            const int top = c == 20 ? 20 : 5;
            for (int r = top; r <= 35; ++r)
                skeleton[r * 40 + c] = 0;
            labels[top * 40 + c] = KV_LABEL_RIDGE_END;
            labels[35 * 40 + c] = KV_LABEL_RIDGE_END;
        }
    }
    uint32_t check(kv_minutia* m, uint32_t n)
    {
        return kv_minutiae_check_endings(m, n, skeleton.data(), labels.data(), period.data(), 40, 40, 1);
    }
};

TEST(MinutiaeCheckEndings, ProbesAcrossTheRidgeFromItsEnd)
{
    ThreeLines three({10, 20, 30});
    kv_minutia m[2] = {mk(16, 20, 192, 1), mk(16, 20, 192, 2)};
    EXPECT_EQ(three.check(m, 2), 2u);

    // Without the line in column 30 one side never meets the skeleton; the
    // third attempt leaves the raster. The bifurcation is not examined.
    ThreeLines two({10, 20});
    kv_minutia n[2] = {mk(16, 20, 192, 1), mk(16, 20, 192, 2)};
    ASSERT_EQ(two.check(n, 2), 1u);
    EXPECT_EQ(n[0].type, 2);
}

TEST(MinutiaeCheckEndings, WithoutRidgeEndsNearbyTheEndingStays)
{
    // No ridge end at all.
    ThreeLines none({});
    kv_minutia m[1] = {mk(16, 20, 192, 1)};
    EXPECT_EQ(none.check(m, 1), 1u);

    // A ridge end more than 51 pixels from the look-ahead point.
    Bytes skeleton(120 * 120, 255), labels(120 * 120, 0), period(120 * 120, 10);
    labels[110 * 120 + 110] = KV_LABEL_RIDGE_END;
    kv_minutia far[1] = {mk(10, 10, 0, 1)};
    EXPECT_EQ(kv_minutiae_check_endings(far, 1, skeleton.data(), labels.data(), period.data(), 120, 120, 1),
              1u);
    // Within reach it is checked, and with no skeleton around it goes.
    labels[50 * 120 + 50] = KV_LABEL_RIDGE_END;
    EXPECT_EQ(kv_minutiae_check_endings(far, 1, skeleton.data(), labels.data(), period.data(), 120, 120, 1),
              0u);
    // A period of 0 leaves no probe distance: removed.
    ThreeLines zero({10, 20, 30});
    std::fill(zero.period.begin(), zero.period.end(), 0);
    kv_minutia z[1] = {mk(16, 20, 192, 1)};
    EXPECT_EQ(zero.check(z, 1), 0u);
}

TEST(MinutiaeOrientationFilter, ScaleTwoKeepsAnglesAlongTheRidge)
{
    for (uint8_t o : {uint8_t(128), uint8_t(0)}) {
        const Bytes map(30 * 30, o);
        const int angles[] = {52, 64, 76, 51, 77, 0, 128, 180, 192, 204, 179, 205};
        const bool kept[] = {true, true, true, false, false, false, false, true, true, true, false, false};
        for (std::size_t i = 0; i < std::size(angles); ++i) {
            kv_minutia m[1] = {mk(15, 15, angles[i], 1)};
            EXPECT_EQ(kv_minutiae_filter_orientation(m, 1, map.data(), 30, 30, 2), kept[i] ? 1u : 0u)
                << int(o) << " " << angles[i];
        }
    }
}

TEST(MinutiaeDropMasked, KeepsMinutiaeOnValidPixels)
{
    Bytes map(10 * 10, 255);
    map[3 * 10 + 4] = 0;
    kv_minutia m[4] = {mk(3, 4, 0, 1), mk(4, 3, 0, 1), mk(-1, 2, 0, 1), mk(9, 9, 0, 2)};
    ASSERT_EQ(kv_minutiae_drop_masked(m, 4, map.data(), 10, 10), 2u);
    EXPECT_EQ(m[0].x, 3);
    EXPECT_EQ(m[1].x, 9);
}

}  // namespace

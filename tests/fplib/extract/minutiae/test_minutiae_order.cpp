/*
 * Checks how kv_minutiae_sort reorders a record for each order code, given a centre point. Each
 * case builds the same four-minutia record, sorts it, and compares the signed (y, x) positions.
 * Codes 0, 6, 16, 22 and 0x25 must leave the input order as it was.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "extract/minutiae/kv_minutiae_order.h"

namespace {

// The x values are all different while y repeats, and two minutiae share quality 50, so each order
// code gives a distinct result.
kv_minutiae_record four_minutiae()
{
    kv_minutiae_record r{};
    const int yx[4][2] = {{10, 5}, {3, 7}, {10, 2}, {3, 9}};
    const uint8_t angles[4] = {30, 10, 20, 40}, qualities[4] = {50, 80, 50, 60};
    for (int i = 0; i < 4; ++i)
        r.minutiae[i] = {uint16_t(yx[i][0]), uint16_t(yx[i][1]), angles[i], 1, qualities[i], 0};
    r.count = 4;
    return r;
}

// The cast to int16_t reads the stored uint16_t back as signed, so uint16_t(-4) is compared as -4.
std::vector<std::pair<int, int>> positions(const kv_minutiae_record& r)
{
    std::vector<std::pair<int, int>> p;
    for (int i = 0; i < r.count; ++i)
        p.emplace_back(int16_t(r.minutiae[i].y), int16_t(r.minutiae[i].x));
    return p;
}

TEST(MinutiaeSort, OrderCodesAroundTheCentre)
{
    using P = std::vector<std::pair<int, int>>;
    const std::pair<uint8_t, P> cases[] = {
        {1, {{10, 2}, {10, 5}, {3, 7}, {3, 9}}},
        {2, {{3, 7}, {3, 9}, {10, 2}, {10, 5}}},
        {3, {{3, 7}, {10, 2}, {10, 5}, {3, 9}}},
        {4, {{3, 7}, {3, 9}, {10, 5}, {10, 2}}},
        {5, {{10, 5}, {10, 2}, {3, 9}, {3, 7}}},
        {17, {{3, 9}, {3, 7}, {10, 5}, {10, 2}}},
        {18, {{10, 5}, {10, 2}, {3, 9}, {3, 7}}},
        {20, {{10, 2}, {10, 5}, {3, 9}, {3, 7}}},
        {21, {{3, 7}, {3, 9}, {10, 5}, {10, 2}}},
        // No reordering.
        {0, {{10, 5}, {3, 7}, {10, 2}, {3, 9}}},
        {6, {{10, 5}, {3, 7}, {10, 2}, {3, 9}}},
        {16, {{10, 5}, {3, 7}, {10, 2}, {3, 9}}},
        {22, {{10, 5}, {3, 7}, {10, 2}, {3, 9}}},
        {0x25, {{10, 5}, {3, 7}, {10, 2}, {3, 9}}},
    };
    for (const auto& [code, expected] : cases) {
        // A fresh record for each case, since the sort works in place.
        kv_minutiae_record r = four_minutiae();
        kv_minutiae_sort(&r, code, 5, 5);
        EXPECT_EQ(positions(r), expected) << int(code);
    }
}

TEST(MinutiaeSort, StableAndSigned)
{
    kv_minutiae_record r{};
    const uint8_t q[3] = {50, 80, 50};
    for (int i = 0; i < 3; ++i)
        r.minutiae[i] = {uint16_t(i), uint16_t(i), 0, 1, q[i], 0};
    r.count = 3;
    // Code 21 puts higher quality first: 80 leads, then the two minutiae of quality 50 keep their
    // input order, (0, 0) before (2, 2).
    kv_minutiae_sort(&r, 21, 0, 0);
    EXPECT_EQ(positions(r), (std::vector<std::pair<int, int>>{{1, 1}, {0, 0}, {2, 2}}));

    // Coordinates are signed: -4 comes before 3.
    kv_minutiae_record s{};
    s.minutiae[0] = {0, 3, 0, 1, 10, 0};
    s.minutiae[1] = {0, uint16_t(-4), 0, 1, 10, 0};
    s.count = 2;
    // Code 1 orders by ascending x, as in the first case above (2, 5, 7, 9).
    kv_minutiae_sort(&s, 1, 0, 0);
    EXPECT_EQ(int16_t(s.minutiae[0].x), -4);
}

}  // namespace

// The corner detector: its response, its local maxima at the three levels
// and its handling of work-memory failures.
#include <gtest/gtest.h>

#include <vector>

#include "extract/detect/kv_detector.h"
#include "fplib/extract/detect/cardo_test_util.h"

namespace {

using namespace cardo_test;

Raster bright_square()
{
    Raster r(40, 40, 30);
    for (int y = 12; y < 28; ++y)
        for (int x = 12; x < 28; ++x)
            r.at(x, y) = 150;
    return r;
}

TEST(CornerResponse, SquareCornersRespondStraightEdgesDoNot)
{
    const Raster r = bright_square();
    std::vector<int16_t> response(r.px.size());
    ASSERT_EQ(kv_corner_response(r.data(), r.rows, r.cols, response.data(), nullptr), KV_OK);
    const auto at = [&](int x, int y) { return response[size_t(y) * 40 + size_t(x)]; };
    int16_t strongest = 0;
    int sx = 0, sy = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if (at(x, y) > strongest) {
                strongest = at(x, y);
                sx = x;
                sy = y;
            }
    ASSERT_GT(strongest, 0);
    // The strongest response sits at a corner, just inside the square.
    const auto near_edge = [](int v) { return (v >= 11 && v <= 13) || (v >= 26 && v <= 28); };
    EXPECT_TRUE(near_edge(sx) && near_edge(sy)) << sx << ", " << sy;
    // Along the middle of an edge only one gradient direction exists: the
    // smaller eigenvalue is exactly 0 there.
    for (int y = 18; y <= 21; ++y)
        for (int x = 9; x <= 14; ++x)
            EXPECT_EQ(at(x, y), 0) << x << ", " << y;
    // Inside the flat square and outside it nothing responds.
    EXPECT_EQ(at(20, 20), 0);
    EXPECT_EQ(at(3, 3), 0);
    // Two rows and columns of border stay 0.
    EXPECT_EQ(at(1, 20), 0);
}

// A response of zeros with a point P = (7, 7) of 160 and one other point:
// which of the two are strict maxima at each level.
TEST(SelectLocalMaxima, LevelsWidenTheNeighbourhoodThatMustBeBeaten)
{
    struct Case {
        const char* what;
        int dx, dy;
        int16_t value;
        int level;
        std::vector<std::vector<int>> kept;  // {x, y, attr} strongest first
    };
    const std::vector<Case> cases = {
        {"level 2: (3, 2) lies in the disc", 3, 2, 80, 2, {{7, 7, 10}}},
        {"level 1: (3, 2) is no neighbour", 3, 2, 80, 1, {{7, 7, 10}, {10, 9, 5}}},
        {"level 2: an equal point in the disc beats both", 2, 1, 160, 2, {}},
        {"level 1: an equal point two away beats neither", 2, 1, 160, 1, {{7, 7, 10}, {9, 8, 10}}},
        {"level 2: (3, 3) lies outside the disc; attr wraps", 3, 3, 4112, 2, {{10, 10, 1}, {7, 7, 10}}},
        {"level 0: diagonals are not compared", 1, 1, 160, 0, {{7, 7, 10}, {8, 8, 10}}},
        {"level 1: equal diagonals beat each other", 1, 1, 160, 1, {}},
        {"level 0: equal direct neighbours beat each other", 1, 0, 160, 0, {}},
    };
    const Raster pixels(15, 15, 80);
    for (const Case& c : cases) {
        std::vector<int16_t> response(225, 0);
        response[7 * 15 + 7] = 160;
        response[size_t(7 + c.dy) * 15 + size_t(7 + c.dx)] = c.value;
        kv_keypoint_candidate* out = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(kv_select_local_maxima(pixels.data(), response.data(), 15, 15, c.level, &out, &n), KV_OK);
        candidates_ptr own(out);
        ASSERT_EQ(n, c.kept.size()) << c.what;
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].x, c.kept[i][0]) << c.what;
            EXPECT_EQ(out[i].y, c.kept[i][1]) << c.what;
            EXPECT_EQ(out[i].attr, c.kept[i][2]) << c.what;
            EXPECT_EQ(out[i].angle, 0);
            EXPECT_EQ(out[i].cls, 1);  // uniform pixels
        }
    }
}

TEST(SelectLocalMaxima, FailedAllocationIsReported)
{
    const Raster pixels(15, 15, 80);
    std::vector<int16_t> response(225, 0);
    response[7 * 15 + 7] = 50;
    for (int budget : {0, 1}) {
        FailingAlloc::reset(budget);
        kv_keypoint_candidate* out = nullptr;
        uint32_t n = 3;
        EXPECT_EQ(
            kv_select_local_maxima(pixels.data(), response.data(), 15, 15, 2, &out, &n, FailingAlloc::alloc),
            KV_ERR_NO_MEMORY);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(n, 0u);
    }
    FailingAlloc::reset(-1);
}

// Every allocation of the detector, the local maxima's included, failing in
// turn: 9 each time, no candidates, nothing leaked.
TEST(CornerDetector, EveryWorkMemoryFailureGivesNine)
{
    const Raster r = bright_square();
    for (int level : {0, 2}) {
        FailingAlloc::reset(-1);
        kv_keypoint_candidate* out = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(kv_corner_detect(r.data(), r.rows, r.cols, level, &out, &n, FailingAlloc::alloc), KV_OK);
        candidates_ptr own(out);
        ASSERT_GT(n, 0u);
        const int calls = FailingAlloc::calls;
        for (int budget = 0; budget < calls; ++budget) {
            FailingAlloc::reset(budget);
            EXPECT_EQ(kv_corner_detect(r.data(), r.rows, r.cols, level, &out, &n, FailingAlloc::alloc),
                      KV_ERR_NO_MEMORY)
                << "allocation " << budget;
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(n, 0u);
        }
    }
    FailingAlloc::reset(-1);
}

TEST(CornerDetector, FindsTheFourCornersOrientedAlongTheirDiagonal)
{
    const Raster r = bright_square();
    kv_keypoint_candidate* out = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(kv_detector_detect_corner(nullptr, r.data(), r.rows, r.cols, &out, &n), KV_OK);
    candidates_ptr own(out);
    ASSERT_EQ(n, 4u);
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_TRUE(out[i].x < 20 ? out[i].x <= 13 : out[i].x >= 26) << out[i].x;
        EXPECT_TRUE(out[i].y < 20 ? out[i].y <= 13 : out[i].y >= 26) << out[i].y;
        EXPECT_GT(out[i].attr, 0);
        // Each corner's angle lies a quarter turn off an axis: the diagonal.
        EXPECT_NEAR(out[i].angle % 64, 32, 8) << int(out[i].angle);
    }
}

}  // namespace

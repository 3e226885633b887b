#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "fplib/image/filter_test_util.h"
#include "image/raster/trace/kv_skeleton_trace.h"

using namespace filter_test;

namespace {

constexpr uint8_t kBackground = 1;

// A skeleton raster of background with free (0) line pixels drawn in.
struct Skeleton {
    uint32_t rows, cols;
    std::vector<uint8_t> px;
    Skeleton(uint32_t r, uint32_t c) : rows(r), cols(c), px(std::size_t(r) * c, kBackground) {}
    uint8_t& at(uint32_t r, uint32_t c) { return px[std::size_t(r) * cols + c]; }
    void draw(std::initializer_list<std::pair<uint32_t, uint32_t>> points)
    {
        for (auto [r, c] : points)
            at(r, c) = 0;
    }
};

struct Traced {
    kv_status status;
    std::vector<std::pair<uint32_t, uint32_t>> points;
    std::vector<uint32_t> kinds;
};

Traced trace(Skeleton& sk, uint32_t row, uint32_t col)
{
    kv_trace_list list{};
    Traced t;
    t.status = kv_skeleton_trace_line(sk.px.data(), sk.rows, sk.cols, row, col, &list);
    for (uint32_t i = 0; i < list.count; ++i) {
        t.points.emplace_back(list.records[i].row, list.records[i].col);
        t.kinds.push_back(list.records[i].kind);
        EXPECT_EQ(list.records[i].flag, 0);
    }
    kv_trace_list_free(&list);
    return t;
}

}  // namespace

TEST(SkeletonTrace, StraightLine)
{
    Skeleton sk(30, 30);
    std::vector<std::pair<uint32_t, uint32_t>> line;
    for (uint32_t c = 10; c <= 20; ++c) {
        sk.at(10, c) = 0;
        line.emplace_back(10, c);
    }
    const Traced t = trace(sk, 10, 10);
    EXPECT_EQ(t.status, KV_OK);
    EXPECT_EQ(t.points, line);
    EXPECT_EQ(t.kinds, std::vector<uint32_t>(11, KV_TRACE_POINT));
    for (uint32_t c = 10; c <= 20; ++c)
        EXPECT_EQ(sk.at(10, c), 255);
}

TEST(SkeletonTrace, DiagonalStepsFollowTheNeighbourOrder)
{
    Skeleton sk(10, 10);
    sk.draw({{8, 1}, {7, 2}, {6, 2}, {5, 3}});
    const Traced t = trace(sk, 8, 1);
    EXPECT_EQ(t.points, (std::vector<std::pair<uint32_t, uint32_t>>{{8, 1}, {7, 2}, {6, 2}, {5, 3}}));
}

TEST(SkeletonTrace, JunctionFreesItsLastTwoPixels)
{
    // A stem up the middle splitting into two diagonal arms at (10, 15).
    Skeleton sk(30, 30);
    sk.draw({{14, 15}, {13, 15}, {12, 15}, {11, 15}, {10, 15}, {9, 14}, {8, 13}, {9, 16}, {8, 17}});
    const Traced t = trace(sk, 14, 15);
    EXPECT_EQ(t.status, KV_OK);
    EXPECT_EQ(t.points,
              (std::vector<std::pair<uint32_t, uint32_t>>{{14, 15}, {13, 15}, {12, 15}, {11, 15}, {10, 15}}));
    EXPECT_EQ(t.kinds, (std::vector<uint32_t>{5, 5, 5, 5, KV_TRACE_JUNCTION}));
    EXPECT_EQ(sk.at(10, 15), 0);  // the junction stays reachable
    EXPECT_EQ(sk.at(11, 15), 0);
    EXPECT_EQ(sk.at(12, 15), 255);
    EXPECT_EQ(sk.at(9, 14), 0);  // the arms are untouched
    EXPECT_EQ(sk.at(9, 16), 0);
}

TEST(SkeletonTrace, ThickSpotStepsToASeparatedPixel)
{
    // A bar along row 10 with a stem leaving (10, 15) downward: at (10, 14)
    // the free neighbours E and SE touch, so the walk steps on to (10, 15).
    Skeleton sk(30, 30);
    sk.draw({{10, 12}, {10, 13}, {10, 14}, {10, 15}, {10, 16}, {10, 17}, {11, 15}, {12, 15}});
    const Traced t = trace(sk, 10, 12);
    EXPECT_EQ(t.status, KV_OK);
    EXPECT_EQ(t.points, (std::vector<std::pair<uint32_t, uint32_t>>{{10, 12}, {10, 13}, {10, 14}, {10, 15}}));
    EXPECT_EQ(t.kinds, (std::vector<uint32_t>{5, 5, 5, KV_TRACE_JUNCTION}));
    EXPECT_EQ(sk.at(10, 13), 255);
    EXPECT_EQ(sk.at(10, 14), 0);
    EXPECT_EQ(sk.at(10, 15), 0);
}

TEST(SkeletonTrace, LinesAlongTheRasterEdgeStayInside)
{
    // Free pixels on the first and last rows and columns: the neighbours
    // outside the raster count as background.
    Skeleton sk(3, 5);
    sk.draw({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 4}, {2, 4}});
    const Traced t = trace(sk, 0, 0);
    EXPECT_EQ(t.status, KV_OK);
    EXPECT_EQ(t.points.size(), 6u);
    EXPECT_EQ(t.points.back(), (std::pair<uint32_t, uint32_t>{2, 4}));
    EXPECT_EQ(t.kinds.back(), KV_TRACE_POINT);

    Skeleton one(1, 1);
    one.draw({{0, 0}});
    EXPECT_EQ(trace(one, 0, 0).points.size(), 1u);
    EXPECT_EQ(trace(one, 1, 0).status, KV_ERR_RANGE);
    EXPECT_EQ(trace(one, 0, 7).status, KV_ERR_RANGE);
}

TEST(SkeletonTrace, ListGrowsByAHundred)
{
    Skeleton sk(3, 160);
    for (uint32_t c = 0; c < 150; ++c)
        sk.at(1, c) = 0;
    kv_trace_list list{};
    ASSERT_EQ(kv_skeleton_trace_line(sk.px.data(), sk.rows, sk.cols, 1, 0, &list), KV_OK);
    EXPECT_EQ(list.count, 150u);
    EXPECT_EQ(list.capacity, 200u);
    for (uint32_t i = 0; i < 150; ++i)
        EXPECT_EQ(list.records[i].col, i);
    kv_trace_list_free(&list);

    // A failed growth keeps the records appended so far.
    for (uint32_t c = 0; c < 150; ++c)
        sk.at(1, c) = 0;
    fail_allocation(2);
    EXPECT_EQ(kv_skeleton_trace_line(sk.px.data(), sk.rows, sk.cols, 1, 0, &list, failing_alloc),
              KV_ERR_NO_MEMORY);
    EXPECT_EQ(list.count, 100u);
    EXPECT_EQ(list.records[99].col, 99u);
    kv_trace_list_free(&list);
}

// The walk against its plain form from every free pixel of random sparse
// and dense skeletons of many sizes (lines along and across the edges,
// junctions, thick spots): the same records, kinds, status and pixels.
TEST(SkeletonTrace, MatchesThePlainWalkOnRandomSkeletons)
{
    std::mt19937 rng(4911);
    auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    for (int round = 0; round < 200; ++round) {
        Skeleton sk(pick(1, 30), pick(1, 30));
        const uint32_t density = pick(1, 6);
        for (uint8_t& p : sk.px)
            p = pick(0, 9) < density ? 0 : uint8_t(pick(0, 3) ? kBackground : pick(1, 255));
        for (uint32_t r = 0; r < sk.rows; ++r)
            for (uint32_t c = 0; c < sk.cols; ++c) {
                if (sk.at(r, c) != 0)
                    continue;
                std::vector<uint8_t> pixels[2] = {sk.px, sk.px};
                kv_trace_list lists[2] = {};
                const kv_status fast = kv_skeleton_trace_line(pixels[0].data(), sk.rows, sk.cols, r, c, &lists[0]);
                const kv_status plain =
                    kv_skeleton_trace_line_plain(pixels[1].data(), sk.rows, sk.cols, r, c, &lists[1]);
                ASSERT_EQ(fast, plain) << round;
                ASSERT_EQ(pixels[0], pixels[1]) << round << " " << r << " " << c;
                ASSERT_EQ(lists[0].count, lists[1].count) << round;
                for (uint32_t i = 0; i < lists[0].count; ++i) {
                    EXPECT_EQ(lists[0].records[i].row, lists[1].records[i].row);
                    EXPECT_EQ(lists[0].records[i].col, lists[1].records[i].col);
                    EXPECT_EQ(lists[0].records[i].kind, lists[1].records[i].kind);
                }
                kv_trace_list_free(&lists[0]);
                kv_trace_list_free(&lists[1]);
                // Walk on from the traced state, as the ring scan does.
                sk.px = pixels[0];
            }
    }
}

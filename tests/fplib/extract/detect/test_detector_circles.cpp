// Detect operations on small rasters whose ring values are set by hand, so
// each expected response follows from the arithmetic of the score.
#include <gtest/gtest.h>

#include <vector>

#include "extract/detect/kv_detector.h"
#include "fplib/extract/detect/cardo_test_util.h"

namespace {

using namespace cardo_test;

struct Point {
    int dx, dy;
};

// The square ring at distance 2 and the radius-4 ring without axis points.
const std::vector<Point> kRing2 = {{-1, -2}, {0, -2}, {1, -2}, {2, -2}, {2, -1}, {2, 0},  {2, 1},   {2, 2},
                                   {1, 2},   {0, 2},  {-1, 2}, {-2, 2}, {-2, 1}, {-2, 0}, {-2, -1}, {-2, -2}};
const std::vector<Point> kRing3 = {{-1, -4}, {1, -4},  {2, -3},  {3, -2}, {4, -1}, {4, 1},
                                   {3, 2},   {2, 3},   {1, 4},   {-1, 4}, {-2, 3}, {-3, 2},
                                   {-4, 1},  {-4, -1}, {-3, -2}, {-2, -3}};

std::vector<uint8_t> detect(kv_detect_fn fn, const context_ptr& ctx, const Raster& r)
{
    std::vector<uint8_t> response(r.px.size(), 0);
    EXPECT_EQ(fn(ctx.get(), r.data(), r.rows, r.cols, response.data()), KV_OK);
    return response;
}

uint8_t centre_response(kv_detect_fn fn, const context_ptr& ctx, const Raster& r)
{
    return detect(fn, ctx, r)[size_t(r.rows / 2) * r.cols + r.cols / 2];
}

TEST(FastCircle, DarkPixelScoresItsDistanceAndUniformPixelsNothing)
{
    const context_ptr ctx = make_context({{KV_KEY_INTENSITY_THRESHOLD, 2}});
    Raster spot(9, 9, 100);
    spot.at(4, 4) = 0;
    // Every arc is bright: 12 x 100 / 12.
    EXPECT_EQ(centre_response(kv_detector_detect_circles, ctx, spot), 100);

    const Raster flat(15, 15, 100);
    for (uint8_t v : detect(kv_detector_detect_circles, ctx, flat))
        EXPECT_EQ(v, 0);
}

// A 9 x 9 raster with the centre 0 on 100: C1's four diagonal points and
// the square ring at distance 2 are 40, the radius-4 ring 70. Every C1 arc
// holds nine points of 100 and three of 40, so s1 = 1020 / 12 = 85; the
// ring at distance 2 gives s2 = 40, the outer ring s3 = 70.
TEST(FastCircle, CircleScoresCombineTheRingsAlongTheBestArc)
{
    struct Case {
        const char* what;
        int circles;
        std::vector<std::pair<Point, uint8_t>> changes;
        uint8_t expected;
    };
    const std::vector<Case> cases = {
        {"one circle: the FAST score", 1, {}, 85},
        {"two circles: (85 + 40) / 2", 2, {}, 62},
        {"three circles: (85 + 40 + 70) / 3", 3, {}, 65},
        {"more than three count as three", 7, {}, 65},
        {"three circles, outer arc failing: (85 + 40) / 3", 3, {{{-1, -4}, 1}, {{1, 4}, 1}}, 41},
        // (-2, -2) spoils every C1 arc through position 15, leaving the tied
        // starts 0..3; (-2, 1) spoils the distance-2 arc of starts 1..3. The
        // first of the tied starts is reported, so the second ring counts.
        {"tied arcs report their first start", 2, {{{-2, -2}, 1}, {{-2, 1}, 1}}, 62},
        {"tied arcs, one circle", 1, {{{-2, -2}, 1}, {{-2, 1}, 1}}, 85},
    };
    for (const Case& c : cases) {
        Raster r(9, 9, 100);
        for (const Point& p : kRing2)
            r.at(4 + p.dx, 4 + p.dy) = 40;
        for (const Point& p : kRing3)
            r.at(4 + p.dx, 4 + p.dy) = 70;
        r.at(4, 4) = 0;
        for (const auto& [p, v] : c.changes)
            r.at(4 + p.dx, 4 + p.dy) = v;
        const context_ptr ctx = make_context({{KV_KEY_FAST_CIRCLES, c.circles}});
        EXPECT_EQ(centre_response(kv_detector_detect_circles, ctx, r), c.expected) << c.what;
    }
}

// The FAST score of every pixel of random rasters against a plain reading:
// each of the 16 starts whose 12-point arc is all brighter than c + t or
// all darker than c - t, the first largest sum, divided by 12. Widths that
// are not multiples of sixteen, and thresholds below zero and past the
// 8-bit range, take every route of the row pass.
TEST(FastCircle, EveryPixelMatchesThePlainArcSearch)
{
    const Point c1[16] = {{-1, -3}, {0, -3}, {1, -3}, {2, -2}, {3, -1}, {3, 0},  {3, 1},   {2, 2},
                          {1, 3},   {0, 3},  {-1, 3}, {-2, 2}, {-3, 1}, {-3, 0}, {-3, -1}, {-2, -2}};
    uint32_t state = 99;
    auto random = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    for (const int32_t t : {-300, -3, 0, 9, 40, 255, 256, 100000}) {
        for (const uint32_t cols : {9u, 23u, 41u}) {
            Raster r(14, cols);
            for (uint8_t& v : r.px)
                v = uint8_t(random() % 4 == 0 ? random() : 100 + random() % 40);
            const context_ptr ctx = make_context({{KV_KEY_INTENSITY_THRESHOLD, t}, {KV_KEY_FAST_CIRCLES, 1}});
            const std::vector<uint8_t> response = detect(kv_detector_detect_circles, ctx, r);
            for (int32_t y = 4; y < int32_t(r.rows) - 4; ++y)
                for (int32_t x = 4; x < int32_t(cols) - 4; ++x) {
                    const int64_t c = r.at(x, y);
                    int64_t best = -1;
                    for (int a = 0; a < 16; ++a) {
                        int bright = 0, dark = 0;
                        int64_t sum = 0;
                        for (int m = 0; m < 12; ++m) {
                            const Point& q = c1[(a + m) % 16];
                            const int64_t v = r.at(x + q.dx, y + q.dy);
                            bright += v > c + t;
                            dark += v < c - t;
                            sum += v > c ? v - c : c - v;
                        }
                        if ((bright == 12 || dark == 12) && sum > best)
                            best = sum;
                    }
                    ASSERT_EQ(response[size_t(y) * cols + size_t(x)], best < 0 ? 0 : best / 12)
                        << "t " << t << " at " << x << ", " << y;
                }
        }
    }
}

// The row pass of the circle scores (the build the processor runs and the
// baseline build) against the plain pixel-by-pixel score, for both detect
// operations, one to three circles, thresholds inside and beyond the 8-bit
// range and widths around the sixteen-pixel vectors and the 256-pixel row
// pieces. The rasters mix flat patches, spots and noise so that every kind
// of arc (none, bright, dark, tied starts, failing outer rings) occurs.
TEST(FastCircle, RowPassMatchesThePlainScoreOnRandomRasters)
{
    uint32_t state = 2024;
    auto random = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    const kv_circle_road roads[] = {KV_CIRCLE_ROAD_CHOSEN, KV_CIRCLE_ROAD_BASELINE};
    for (const int32_t t : {-300, -1, 0, 2, 7, 30, 256, 5000}) {
        for (const int circles : {0, 1, 2, 3, 5}) {
            for (const uint32_t cols : {9u, 20u, 24u, 25u, 40u, 137u, 270u}) {
                Raster r(9 + random() % 12, cols);
                const int kind = int(random() % 3);
                for (uint8_t& v : r.px) {
                    if (kind == 0)
                        v = uint8_t(random());
                    else if (kind == 1)
                        v = uint8_t(random() % 5 == 0 ? random() : 100 + random() % 6);
                    else
                        v = uint8_t(random() % 9 == 0 ? random() % 2 * 255 : 120);
                }
                const context_ptr ctx = make_context({{KV_KEY_INTENSITY_THRESHOLD, t},
                                                      {KV_KEY_FAST_CIRCLES, circles},
                                                      {KV_KEY_EXTREMUM_THRESHOLD, int32_t(random() % 40)}});
                for (const bool fast : {false, true}) {
                    const auto run = [&](kv_circle_road road) {
                        std::vector<uint8_t> response(r.px.size(), 7);
                        const kv_status status =
                            fast ? kv_detector_detect_fast_road(ctx.get(), r.data(), r.rows, r.cols,
                                                                response.data(), road)
                                 : kv_detector_detect_circles_road(ctx.get(), r.data(), r.rows, r.cols,
                                                                   response.data(), road);
                        EXPECT_EQ(status, KV_OK);
                        return response;
                    };
                    const std::vector<uint8_t> plain = run(KV_CIRCLE_ROAD_PLAIN);
                    for (const kv_circle_road road : roads)
                        ASSERT_EQ(run(road), plain) << "t " << t << " circles " << circles << " cols " << cols
                                                    << " fast " << fast << " road " << int(road);
                }
            }
        }
    }
}

// FAST-response: the extremum score e, and below 32 at least the circle
// score / 8.
TEST(FastResponse, ExtremumScoreRaisedByTheCircleScoreBelow32)
{
    struct Case {
        const char* what;
        uint8_t background;
        bool spoil_inner;  // one inner ring point equal to the centre
        int circles;
        uint8_t expected;
    };
    const Case cases[] = {
        {"strong extremum: e", 100, false, 1, 100},
        {"weak extremum: max(20, 20 / 8)", 20, false, 1, 20},
        {"no extremum: FAST score / 8", 100, true, 1, 100 / 8},
        // The spoiled point (0, -2) breaks the distance-2 arc of start 0.
        {"no extremum, two circles: (100 + 0) / 2 / 8", 100, true, 2, 50 / 8},
    };
    for (const Case& c : cases) {
        Raster r(9, 9, c.background);
        r.at(4, 4) = 0;
        if (c.spoil_inner)
            r.at(4, 2) = 0;
        const context_ptr ctx = make_context({{KV_KEY_FAST_CIRCLES, c.circles}});
        EXPECT_EQ(centre_response(kv_detector_detect_fast, ctx, r), c.expected) << c.what;
    }
}

TEST(Extremum, ScoresTheMeanDistanceOfAllRingPointsBeyondTheThreshold)
{
    const context_ptr plain = make_context();
    Raster spot(7, 7, 100);
    spot.at(3, 3) = 0;
    EXPECT_EQ(centre_response(kv_detector_detect_extremum, plain, spot), 100);
    spot.at(3, 3) = 200;  // darker ring: sum of c - p
    EXPECT_EQ(centre_response(kv_detector_detect_extremum, plain, spot), 100);
    spot.at(3, 3) = 95;  // the ring is only 5 brighter
    EXPECT_EQ(
        centre_response(kv_detector_detect_extremum, make_context({{KV_KEY_EXTREMUM_THRESHOLD, 10}}), spot),
        0);
    EXPECT_EQ(
        centre_response(kv_detector_detect_extremum, make_context({{KV_KEY_EXTREMUM_THRESHOLD, 4}}), spot),
        5);
}

TEST(RingDetectors, RastersTooSmallForTheRingsGiveNoResponse)
{
    const context_ptr ctx = make_context();
    struct Case {
        kv_detect_fn fn;
        uint32_t rows, cols;
    };
    const Case cases[] = {
        {kv_detector_detect_circles, 8, 20},   {kv_detector_detect_circles, 20, 8},
        {kv_detector_detect_fast, 8, 20},      {kv_detector_detect_fast, 20, 8},
        {kv_detector_detect_intensity, 8, 20}, {kv_detector_detect_intensity, 20, 8},
        {kv_detector_detect_extremum, 6, 20},  {kv_detector_detect_extremum, 20, 6},
    };
    for (const Case& c : cases) {
        Raster r(c.rows, c.cols, 100);
        for (uint32_t y = 0; y < c.rows; y += 2)
            for (uint32_t x = 0; x < c.cols; x += 3)
                r.at(int32_t(x), int32_t(y)) = 0;
        for (uint8_t v : detect(c.fn, ctx, r))
            ASSERT_EQ(v, 0) << c.rows << " x " << c.cols;
    }
}

// A flat neighbourhood marks its diamond and direct neighbours with 1 and
// keeps 0 itself; marked pixels are never examined, so along row 4 every
// third pixel is examined (0) and the two after it are marked.
TEST(Intensity, FlatNeighbourhoodsAreMarkedAndSkipped)
{
    const context_ptr ctx = make_context({{KV_KEY_INTENSITY_THRESHOLD, 2}});
    const Raster flat(15, 15, 50);
    const std::vector<uint8_t> response = detect(kv_detector_detect_intensity, ctx, flat);
    const uint8_t expected_row4[] = {1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1};  // columns 2..12
    for (int x = 2; x <= 12; ++x)
        EXPECT_EQ(response[4 * 15 + size_t(x)], expected_row4[x - 2]) << "column " << x;
    // The first pixel's diamond reaches two rows up and down.
    EXPECT_EQ(response[2 * 15 + 4], 1);
    EXPECT_EQ(response[6 * 15 + 4], 1);
    EXPECT_EQ(response[3 * 15 + 3], 1);
}

}  // namespace

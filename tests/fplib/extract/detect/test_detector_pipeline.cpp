// Classification, collection of response maxima and the detector pipelines
// with their settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "extract/detect/kv_detector.h"
#include "fplib/extract/detect/cardo_test_util.h"

namespace {

using namespace cardo_test;

// Of the 3 x 3 window around (5, 5), the first k pixels in raster order are 0
// on a field of 200: n = 9 - k pixels reach the 11 x 11 mean.
TEST(Classify, ClassFollowsHowMuchOfThe3x3WindowReachesTheLocalMean)
{
    const struct {
        int dark;
        uint8_t cls;
    } cases[] = {{0, 1}, {1, 1}, {2, 3}, {7, 3}, {8, 2}, {9, 2}};
    for (const auto& c : cases) {
        Raster r(11, 11, 200);
        for (int k = 0; k < c.dark; ++k)
            r.at(4 + k % 3, 4 + k / 3) = 0;
        EXPECT_EQ(kv_keypoint_classify(r.data(), r.rows, r.cols, 5, 5), c.cls) << c.dark << " dark";
    }
    // Windows are clipped: a corner pixel of a uniform raster has four
    // pixels in its 3 x 3 window, all at the mean.
    const Raster flat(11, 11, 70);
    EXPECT_EQ(kv_keypoint_classify(flat.data(), flat.rows, flat.cols, 0, 0), 3);
    EXPECT_EQ(kv_keypoint_classify(flat.data(), flat.rows, flat.cols, 10, 5), 3);  // six pixels
}

// The window sums taken a row at a time (inside the image) must give the
// class the pixel-by-pixel form gives, at every point of seeded random
// rasters of every small size (clipped windows, narrow rows whose 16-byte
// reads would pass the end) and of bench size; points off the raster too.
TEST(Classify, FastWindowSumsMatchThePlainForm)
{
    std::uint64_t state = 0xC1A55u;
    const auto next = [&] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return uint32_t(state >> 33);
    };
    const uint32_t sizes[][2] = {{1, 1}, {11, 11}, {11, 16}, {12, 15}, {16, 16}, {13, 27}, {27, 13}, {100, 100}, {64, 37}};
    for (const auto& size : sizes)
        for (int round = 0; round < 4; ++round) {
            const uint32_t rows = size[0], cols = size[1];
            std::vector<uint8_t> pixels(size_t(rows) * cols);
            // Noise, a narrow range (many pixels at the mean) or a ramp.
            for (size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = round == 0   ? uint8_t(next())
                            : round == 1 ? uint8_t(100 + next() % 3)
                            : round == 2 ? uint8_t((i % cols) * 7 + (i / cols) * 3 + next() % 9)
                                         : uint8_t(next() % 2 ? 255 : 0);
            for (uint32_t y = 0; y <= rows; ++y)
                for (uint32_t x = 0; x <= cols; ++x)
                    ASSERT_EQ(kv_keypoint_classify(pixels.data(), rows, cols, x, y),
                              kv_keypoint_classify_plain(pixels.data(), rows, cols, x, y))
                        << rows << "x" << cols << " at " << x << "," << y << " round " << round;
        }
}

TEST(Collect, EqualNeighbouringMaximaKeepTheLowerOrRightOne)
{
    const Raster pixels(20, 20, 90);  // uniform: every candidate is of class 1
    std::vector<uint8_t> response(400, 0);
    response[8 * 20 + 8] = response[8 * 20 + 9] = 50;    // side by side
    response[12 * 20 + 8] = response[13 * 20 + 8] = 60;  // one above the other
    response[15 * 20 + 12] = 7;
    response[15 * 20 + 13] = 6;  // smaller than its neighbour: not a maximum
    kv_keypoint_candidate* out = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(kv_keypoints_collect(pixels.data(), response.data(), 20, 20, 4, 0, &out, &n), KV_OK);
    candidates_ptr own(out);
    ASSERT_EQ(n, 3u);
    const kv_keypoint_candidate expected[] = {
        {9, 8, 0, 50, 1, 0}, {8, 13, 0, 60, 1, 0}, {12, 15, 0, 7, 1, 0}};
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_EQ(std::memcmp(&out[i], &expected[i], sizeof expected[i]), 0) << i;

    // With the valley flag the class-1 maxima are left out.
    response.assign(400, 0);
    response[8 * 20 + 8] = 50;
    ASSERT_EQ(kv_keypoints_collect(pixels.data(), response.data(), 20, 20, 4, 1, &out, &n), KV_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0u);
}

// Dark spots on grey are valley points (class 1), bright spots ridge points
// (class 2) for the response-map detectors, which classify on the pixels as
// given.
Raster spots()
{
    Raster r(40, 40, 128);
    r.at(10, 10) = 0;
    r.at(28, 12) = 0;
    r.at(12, 28) = 255;
    r.at(27, 27) = 255;
    return r;
}

std::vector<kv_keypoint_candidate> run(kv_detector_entry entry, const context_ptr& ctx, const Raster& r)
{
    kv_keypoint_candidate* out = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(entry(ctx.get(), r.data(), r.rows, r.cols, &out, &n), KV_OK);
    candidates_ptr own(out);
    return std::vector<kv_keypoint_candidate>(out, out + n);
}

bool same(const std::vector<kv_keypoint_candidate>& a, const std::vector<kv_keypoint_candidate>& b)
{
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(kv_keypoint_candidate)) == 0;
}

TEST(Pipelines, IgnoreValleyDropsClassOneFromResponseMapDetectorsOnly)
{
    const Raster r = spots();
    const context_ptr keep = make_context();
    const context_ptr drop = make_context({{KV_KEY_IGNORE_VALLEY, 1}});
    for (kv_detector_entry entry : {kv_detector_create_circles, kv_detector_create_fast,
                                    kv_detector_create_fast_blurred, kv_detector_create_extremum}) {
        const auto all = run(entry, keep, r);
        const auto no_valley = run(entry, drop, r);
        std::vector<kv_keypoint_candidate> expected;
        for (const auto& c : all)
            if (c.cls != 1)
                expected.push_back(c);
        ASSERT_NE(expected.size(), all.size()) << "the fixture has valley points";
        ASSERT_FALSE(expected.empty()) << "the fixture has ridge points";
        EXPECT_TRUE(same(no_valley, expected));
    }

    // A bright square's corners are valley points of the corner detector,
    // which keeps them whatever the flag says.
    Raster square(40, 40, 30);
    for (int y = 12; y < 28; ++y)
        for (int x = 12; x < 28; ++x)
            square.at(x, y) = 150;
    const auto corners = run(kv_detector_detect_corner, keep, square);
    ASSERT_TRUE(std::any_of(corners.begin(), corners.end(), [](const auto& c) { return c.cls == 1; }));
    EXPECT_TRUE(same(run(kv_detector_detect_corner, drop, square), corners));
}

TEST(Pipelines, SpotsAreFoundWhereTheyAreWithTheirResponse)
{
    const Raster r = spots();
    const auto found = run(kv_detector_create_circles, make_context(), r);
    ASSERT_EQ(found.size(), 4u);
    const int expected[][3] = {{10, 10, 1}, {28, 12, 1}, {27, 27, 2}, {12, 28, 2}};  // raster order
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(found[i].x, expected[i][0]);
        EXPECT_EQ(found[i].y, expected[i][1]);
        EXPECT_EQ(found[i].cls, expected[i][2]);
        EXPECT_GT(found[i].attr, 0);
        EXPECT_EQ(found[i].flag, 0);
    }
}

TEST(Pipelines, BlurSettingsChangeWhatIsDetectedAndHowItIsTurned)
{
    const Raster r = ridge_image(60, 60);
    const auto base = run(kv_detector_create_circles, make_context(), r);
    ASSERT_FALSE(base.empty());
    // More smoothing before detection flattens the ridges' ends.
    EXPECT_FALSE(same(run(kv_detector_create_circles, make_context({{KV_KEY_CORNER_BLURS, 3}}), r), base));
    // Orientation on the unsmoothed pixels keeps the positions and responses.
    const auto raw_turned = run(kv_detector_create_circles, make_context({{KV_KEY_DIRECTION_BLURS, 0}}), r);
    ASSERT_EQ(raw_turned.size(), base.size());
    bool angle_differs = false;
    for (size_t i = 0; i < base.size(); ++i) {
        EXPECT_EQ(raw_turned[i].x, base[i].x);
        EXPECT_EQ(raw_turned[i].attr, base[i].attr);
        angle_differs = angle_differs || raw_turned[i].angle != base[i].angle;
    }
    EXPECT_TRUE(angle_differs);
}

TEST(Pipelines, WorkMemoryFailuresAreReportedAndFreeEverything)
{
    const Raster r = spots();
    const context_ptr ctx = make_context();
    for (const kv_detector_ops* ops : {&kv_detector_ops_circles, &kv_detector_ops_fast}) {
        FailingAlloc::reset(-1);
        kv_keypoint_candidate* out = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(kv_detector_create(ops, ctx.get(), r.data(), r.rows, r.cols, &out, &n, FailingAlloc::alloc),
                  KV_OK);
        candidates_ptr own(out);
        const int calls = FailingAlloc::calls;
        for (int budget = 0; budget < calls; ++budget) {
            FailingAlloc::reset(budget);
            EXPECT_EQ(
                kv_detector_create(ops, ctx.get(), r.data(), r.rows, r.cols, &out, &n, FailingAlloc::alloc),
                KV_ERR_NO_MEMORY)
                << budget;
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(n, 0u);
        }
    }
    FailingAlloc::reset(-1);
}

TEST(Pipelines, EntriesRefuseMissingArgumentsAndPassEmptyImages)
{
    kv_keypoint_candidate* out = nullptr;
    uint32_t n = 7;
    EXPECT_EQ(kv_detector_create_circles(nullptr, nullptr, 10, 10, &out, &n), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(kv_detector_detect_corner(nullptr, nullptr, 10, 10, &out, &n), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_detector_create_fast(nullptr, nullptr, 10, 10, nullptr, &n), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_detector_create_intensity(nullptr, nullptr, 0, 10, &out, &n), KV_OK);
    EXPECT_EQ(out, nullptr);
    const Raster tiny(5, 5, 9);
    EXPECT_EQ(kv_detector_detect_corner_l1(nullptr, tiny.data(), 5, 5, &out, &n), KV_OK);
    EXPECT_EQ(n, 0u);
}

}  // namespace

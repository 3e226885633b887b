// Keypoint orientations on grey ramps, whose gradient is the same
// everywhere, and the direction histogram's peak and refinement.
#include <gtest/gtest.h>

#include <vector>

#include "extract/detect/kv_keypoint_orient.h"
#include "fplib/extract/detect/cardo_test_util.h"
#include "image/raster/neighbourhood/kv_gradients.h"

namespace {

using namespace cardo_test;

// Directions in which a ramp grows brighter; the order is the index into the along array in ramp,
// so reordering the enumerators changes every ramp.
enum Rising { kRight, kDown, kLeft, kUp };

// Builds a square raster whose value is 40 plus 6 per pixel of distance along the rising
// direction, so the gradient is the same at every pixel. With the default side of 21, the values
// run from 40 to 160, well inside a byte.
Raster ramp(Rising dir, uint32_t size = 21)
{
    Raster r(size, size);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            // Distance from the dark edge for each direction: kLeft counts from the right column,
            // so x = 0 gives 20 and the value 40 + 6 × 20 = 160.
            const uint32_t along[] = {x, y, size - 1 - x, size - 1 - y};
            r.at(int32_t(x), int32_t(y)) = uint8_t(40 + 6 * along[dir]);
        }
    return r;
}

// The expected angles step by 64 per quarter turn, so a full turn is 256 units. kDown is 64
// because y grows downwards in the raster.
TEST(OrientTensor, RampsPointUpTheirSlope)
{
    const struct {
        Rising dir;
        uint8_t angle;
    } cases[] = {{kRight, 0}, {kDown, 64}, {kLeft, 128}, {kUp, 192}};
    for (const auto& c : cases) {
        const Raster r = ramp(c.dir);
        // Two candidates at different positions on the same ramp must give the same angle, because
        // the gradient does not vary with position.
        kv_keypoint_candidate k[2] = {{10, 10, 99, 5, 2, 0}, {5, 15, 99, 5, 2, 0}};
        ASSERT_EQ(kv_keypoints_orient_tensor(nullptr, r.data(), r.rows, r.cols, k, 2), KV_OK);
        EXPECT_EQ(k[0].angle, c.angle) << c.dir;
        EXPECT_EQ(k[1].angle, c.angle) << c.dir;
    }
}

// The vector disc sums (the build the processor runs and the baseline build)
// against the plain clipped sums: a candidate at every pixel of random
// rasters (noise, and noise on broad slopes so the tensor has a direction),
// small and odd sizes so that the discs near the edges and the 16-pixel
// reads of the last rows take the plain road.
TEST(OrientTensor, VectorDiscSumsGiveThePlainAngles)
{
    // A fixed-seed linear congruential generator, so every run builds the same rasters; the shift
    // drops the low 16 bits of the state.
    uint32_t state = 4242;
    auto random = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    const struct {
        uint32_t rows, cols;
    } sizes[] = {{1, 1}, {5, 30}, {9, 9}, {9, 16}, {10, 24}, {17, 13}, {33, 40}, {64, 71}};
    for (const auto& size : sizes) {
        // kind 0 is plain noise. kind 1 is a slope of 7 per column and 3 per row plus noise from 0
        // to 8; at x = 2, y = 1 the slope part is 17. kind 2 has pixels that are either 0 or 255.
        for (int kind = 0; kind < 3; ++kind) {
            Raster r(size.rows, size.cols);
            for (uint32_t y = 0; y < size.rows; ++y)
                for (uint32_t x = 0; x < size.cols; ++x)
                    r.at(int32_t(x), int32_t(y)) = uint8_t(kind == 0   ? random()
                                                           : kind == 1 ? (x * 7 + y * 3) % 256 + random() % 9
                                                                       : (random() % 2) * 255);
            // One candidate per pixel, so every disc position is compared, including the clipped
            // ones at the borders.
            std::vector<kv_keypoint_candidate> plain;
            for (uint32_t y = 0; y < size.rows; ++y)
                for (uint32_t x = 0; x < size.cols; ++x)
                    plain.push_back({uint16_t(x), uint16_t(y), 0, 1, 2, 0});
            // The copies are made before any call, since each call writes the angles into the
            // array it is given.
            std::vector<kv_keypoint_candidate> chosen = plain, baseline = plain;
            const auto count = uint32_t(plain.size());
            ASSERT_EQ(kv_keypoints_orient_tensor_road(nullptr, r.data(), r.rows, r.cols, plain.data(), count,
                                                      KV_ORIENT_ROAD_PLAIN),
                      KV_OK);
            ASSERT_EQ(kv_keypoints_orient_tensor_road(nullptr, r.data(), r.rows, r.cols, chosen.data(), count,
                                                      KV_ORIENT_ROAD_CHOSEN),
                      KV_OK);
            ASSERT_EQ(kv_keypoints_orient_tensor_road(nullptr, r.data(), r.rows, r.cols, baseline.data(), count,
                                                      KV_ORIENT_ROAD_BASELINE),
                      KV_OK);
            // ASSERT stops at the first differing candidate and reports the raster size, kind and
            // position.
            for (uint32_t i = 0; i < count; ++i) {
                ASSERT_EQ(chosen[i].angle, plain[i].angle)
                    << size.rows << " x " << size.cols << " kind " << kind << " at " << plain[i].x << ", "
                    << plain[i].y;
                ASSERT_EQ(baseline[i].angle, plain[i].angle)
                    << size.rows << " x " << size.cols << " kind " << kind << " at " << plain[i].x << ", "
                    << plain[i].y;
            }
        }
    }
}

// The plain form gives the same value for opposite ramps: 64 for both kRight and kLeft, and 128
// for both kDown and kUp, so it tells only the axis. The directed form tells the four ramps apart
// and gives the same angles as the tensor.
TEST(OrientAtPoint, RidgeDirectionIsAcrossTheGradient)
{
    const struct {
        Rising dir;
        uint8_t plain, directed;
    } cases[] = {{kRight, 64, 0}, {kDown, 128, 64}, {kLeft, 64, 128}, {kUp, 128, 192}};
    for (const auto& c : cases) {
        const Raster r = ramp(c.dir);
        // Gradients are stored as signed bytes, one per pixel, in arrays the same size as the
        // raster.
        std::vector<int8_t> gx(r.px.size()), gy(r.px.size());
        kv_raster_gradients(r.data(), r.rows, r.cols, gx.data(), gy.data());
        EXPECT_EQ(kv_orient_at_point(gx.data(), gy.data(), r.rows, r.cols, 10, 10, 4), c.plain) << c.dir;
        // Radius 2 and a disc clipped by the image's corner give the same.
        EXPECT_EQ(kv_orient_at_point_directed(gx.data(), gy.data(), r.rows, r.cols, 10, 10, 2), c.directed);
        EXPECT_EQ(kv_orient_at_point_directed(gx.data(), gy.data(), r.rows, r.cols, 2, 2, 4), c.directed);
    }
}

// Each expected angle is the tensor angle plus half a turn (128), modulo 256. For example, kRight
// gives 0 + 128 = 128, and kLeft gives 128 + 128 = 256, which wraps to 0.
TEST(OrientCentroid, PointsFromTheBrightSideBackToTheCentre)
{
    const struct {
        Rising dir;
        uint8_t angle;
    } cases[] = {{kRight, 128}, {kDown, 192}, {kLeft, 0}, {kUp, 64}};
    for (const auto& c : cases) {
        const Raster r = ramp(c.dir);
        EXPECT_EQ(kv_orient_centroid(r.data(), 0, r.cols, 10, 10, 4), c.angle) << c.dir;
    }
}

// With 32 bins over 256 units, each bin spans 8, and an unrefined peak in bin b gives its centre
// 8b + 4. So bin 8 gives 68, bin 20 gives 164, and bin 0 gives 4.
TEST(OrientHistogram, PeakBinRefinedTowardsTheStrongerNeighbour)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int, uint32_t>> bins;  // others 0
        uint8_t angle;
    };
    // The labels give the step as q over 256, rounded: 341 / 256 ≈ 1.3 gives +1, 1003 / 256 ≈ 3.9
    // gives +4, and 113 / 256 ≈ 0.44 gives 0. In the wrapping case, bin 31's centre 252 plus 4 is
    // 256, which comes back as 0. Where two peaks are equal, the lower bin wins, so bin 3 gives
    // 28.
    const std::vector<Case> cases = {
        {"all bins equal: no strict peak, bin 0 unrefined", {}, 4},
        {"one bin", {{8, 500}}, 68},
        {"right neighbour half the peak: q = 341, +1", {{5, 100}, {6, 50}}, 45},
        {"left neighbour half the peak: q = -341, -1", {{5, 100}, {4, 50}}, 43},
        {"equal neighbours", {{5, 100}, {4, 50}, {6, 50}}, 44},
        {"q = 113 rounds to 0", {{5, 100}, {6, 20}}, 44},
        {"largest of two peaks", {{3, 40}, {20, 90}}, 164},
        {"first of two equal peaks", {{20, 90}, {3, 90}}, 28},
        {"refinement wraps past the last bin: q = 1003, +4", {{31, 100}, {0, 99}}, 0},
        {"two equal neighbours are no peak", {{10, 70}, {11, 70}}, 4},
    };
    for (const Case& c : cases) {
        // Bins not listed in a case stay zero.
        uint32_t bins[32] = {};
        for (const auto& [b, v] : c.bins)
            bins[b] = v;
        EXPECT_EQ(kv_orient_histogram_angle(bins), c.angle) << c.what;
    }
    // Every bin equal and non-zero: bin 0 with h0 = 0 and equal neighbours.
    uint32_t flat[32];
    for (uint32_t& b : flat)
        b = 1234;
    EXPECT_EQ(kv_orient_histogram_angle(flat), 4);
}

// Each expected angle is the tensor angle of the same ramp plus 4, a bin's centre offset. For
// example, kDown gives 64 + 4 = 68.
TEST(OrientHistogram, CandidatesTakeTheDirectionOfTheirWindow)
{
    const struct {
        Rising dir;
        uint8_t angle;
    } cases[] = {{kRight, 4}, {kDown, 68}, {kLeft, 132}, {kUp, 196}};
    for (const auto& c : cases) {
        const Raster r = ramp(c.dir);
        kv_keypoint_candidate k[2] = {{10, 10, 0, 5, 2, 0}, {1, 19, 0, 5, 2, 0}};  // one by the edge
        ASSERT_EQ(kv_keypoints_orient_histogram(r.data(), r.cols, r.rows, k, 2), KV_OK);
        EXPECT_EQ(k[0].angle, c.angle) << c.dir;
        EXPECT_EQ(k[1].angle, c.angle) << c.dir;
    }
    // A flat raster has no gradient and gives the same 4 as the histogram with no strict peak.
    const Raster flat(21, 21, 77);
    kv_keypoint_candidate k = {10, 10, 0, 5, 2, 0};
    ASSERT_EQ(kv_keypoints_orient_histogram(flat.data(), 21, 21, &k, 1), KV_OK);
    EXPECT_EQ(k.angle, 4);
}

}  // namespace

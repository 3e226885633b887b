// Ridge-wave peak of a centred power plane: sub-bin refinement, the period
// and direction of the accepted candidate, and the two orders of checks the
// cell grid and the ridge-period estimators use; the 32 x 32 windowed power
// plane at the raster's borders.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "image/spectral/kv_spectral_peak.h"

namespace {

struct Bin {
    int a;
    int b;
    int64_t power;
};

kv_centred_power plane(std::initializer_list<Bin> bins)
{
    kv_centred_power p{};
    for (const Bin& bin : bins)
        p.p[bin.a + 8][bin.b + 8] = bin.power;
    return p;
}

constexpr kv_spectral_peak_rules kFirstFar{false, 0, UINT32_MAX};  // ridge-period estimators
constexpr kv_spectral_peak_rules kEnergyFirst{true, 0, UINT32_MAX};

// A strong isolated spike at (-1, 0), one bin from the centre, holding an
// eighth of nothing: the band's energy lies mostly in a wide peak at (0, -4)
// and a corner bin outside the searched area.
const kv_centred_power kWeakNearCentre = plane(
    {{-1, 0, 1000}, {0, -4, 1000}, {-1, -4, 500}, {1, -4, 500}, {0, -3, 500}, {0, -5, 500}, {8, -8, 12000}});

// Two isolated spikes: (0, -6) (period 8192 / 6 = 1365) ahead of (-3, 0)
// (period 2730, ridges along the other axis).
const kv_centred_power kTwoSpikes = plane({{0, -6, 2000}, {-3, 0, 1000}});

TEST(SpectralPeak, PeriodAndDirectionOfTheAcceptedCandidate)
{
    struct Case {
        const char* name;
        kv_centred_power power;
        kv_spectral_peak_rules rules;
        bool found;
        uint32_t period;
        uint8_t direction;
        int64_t response;
        int64_t next_response;
    };
    const Case cases[] = {
        // 4096 bins' worth of -1000 / 4000 moves the wave vector a quarter bin
        // out: |k| = 4.25 bins, period 8192 / 4.25.
        {"refined towards the heavier neighbour", plane({{0, -4, 3000}, {0, -5, 1000}}), kFirstFar, true,
         1927, 0, 46000, 0},
        // |k| = 3 sqrt(2) bins at 45 degrees: the doubled direction is a
        // quarter turn.
        {"diagonal wave", plane({{-3, -3, 1000}}), kFirstFar, true, 1930, 64, 16000, 0},
        {"the first candidate whatever its period", kTwoSpikes, kFirstFar, true, 1365, 0, 32000, 16000},
        {"a period outside the limits passes to the next",
         kTwoSpikes,
         {false, 1500, 4000},
         true,
         2730,
         128,
         16000,
         0},
        {"no candidate within the limits", kTwoSpikes, {true, 3000, 4000}, false, 0, 0, 0, 0},
        {"a candidate near the centre is passed over", kWeakNearCentre, kFirstFar, true, 2048, 0, 12000, 0},
        {"a weak candidate ends the search before the centre check", kWeakNearCentre, kEnergyFirst, false, 0,
         0, 0, 0},
        {"an empty plane has no peak", plane({}), kFirstFar, false, 0, 0, 0, 0},
        // A flat plane has no isolated maximum.
        {"a flat band has no peak",
         [] {
             kv_centred_power p;
             for (auto& row : p.p)
                 for (int64_t& v : row)
                     v = 5000;
             return p;
         }(),
         kFirstFar, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kv_spectral_peak peak = kv_spectral_peak_find(c.power, c.rules);
        EXPECT_EQ(peak.found, c.found);
        if (!c.found)
            continue;
        EXPECT_EQ(peak.period, c.period);
        EXPECT_EQ(peak.direction, c.direction);
        EXPECT_EQ(peak.response, c.response);
        EXPECT_EQ(peak.next_response, c.next_response);
    }
}

// Pixels outside the raster count as the mean: a window hanging over the
// border gives the plane of the same window on the raster set in a frame of
// mean-valued pixels, whatever the work memory held before.
TEST(SpectralPeak, WindowOverTheBorderCountsOutsidePixelsAsTheMean)
{
    constexpr uint32_t kRows = 40, kColumns = 36, kFrame = 32;
    constexpr int32_t kMean = 117;
    std::vector<uint8_t> raster(kRows * kColumns);
    uint32_t seed = 7;
    for (uint8_t& px : raster) {
        seed = seed * 1103515245u + 12345u;
        px = uint8_t(seed >> 24);
    }
    constexpr uint32_t kBigRows = kRows + 2 * kFrame, kBigColumns = kColumns + 2 * kFrame;
    std::vector<uint8_t> framed(kBigRows * kBigColumns, uint8_t(kMean));
    for (uint32_t r = 0; r < kRows; ++r)
        std::memcpy(&framed[(r + kFrame) * kBigColumns + kFrame], &raster[r * kColumns], kColumns);

    auto work = std::make_unique<kv_window32_work>();
    const struct {
        int64_t top;
        int64_t left;
    } windows[] = {{-5, -7}, {20, 15}, {-31, 30}, {0, 4}, {-32, 0}};
    for (const auto& w : windows) {
        SCOPED_TRACE(testing::Message() << "window at " << w.top << ", " << w.left);
        kv_centred_power expected, got;
        kv_window32_power(framed.data(), kBigRows, kBigColumns, w.top + kFrame, w.left + kFrame, kMean,
                          work.get(), &expected);
        std::memset(work->block, 0x5A, sizeof work->block);
        kv_window32_power(raster.data(), kRows, kColumns, w.top, w.left, kMean, work.get(), &got);
        for (int a = 0; a < 18; ++a)
            for (int b = 0; b < 11; ++b)
                ASSERT_EQ(got.p[a][b], expected.p[a][b]) << "bin " << a - 8 << ", " << b - 8;
    }
}

}  // namespace

// Ridge-wave peak of a centred power plane: sub-bin refinement, the period
// and direction of the accepted candidate, and the two orders of checks the
// cell grid and the ridge-period estimators use; the 32 x 32 windowed power
// plane at the raster's borders.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/kv_fixed.h"
#include "core/kv_kit.h"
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

// Eight windows at once give every lane the single-window plane and peak:
// random rasters and flat or full-swing ones (the largest samples the
// windowing makes), windows inside, across the borders and wholly outside,
// means at the ends of the grey range, batches of every size; then random
// planes with many equal values, where the order of equal candidates counts.
TEST(SpectralPeak, EightWindowsAtOnceEqualTheSingleWindowForms)
{
    constexpr uint32_t kRows = 45, kColumns = 97;
    const kv_spectral_peak_rules rule_sets[] = {{true, 1208, 4608}, {false, 0, UINT32_MAX}, {true, 0, 2000}};
    auto single = std::make_unique<kv_window32_work>();
    auto batch = std::make_unique<kv_window32_work_x8>();
    auto planes = std::make_unique<kv_centred_power_x8>();
    uint32_t seed = 99;
    const auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    int found = 0;
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::vector<uint8_t> raster(kRows * kColumns);
        for (uint32_t i = 0; i < raster.size(); ++i) {
            const uint32_t r = i / kColumns, c = i % kColumns;
            switch (round % 4) {
            case 0: raster[i] = uint8_t(next(256)); break;
            case 1: raster[i] = ((r / 3 + c / 3) & 1) ? 255 : 0; break;  // full swing
            case 2: raster[i] = uint8_t(128 + 100 * std::cos(0.7 * c + 0.3 * r) + next(20)); break;
            default: raster[i] = uint8_t(200 + next(3)); break;
            }
        }
        // Every third batch eight windows four pixels apart in a row, as
        // consecutive cells give them, some too near the right end for the
        // direct fill.
        const bool run = round % 3 == 1;
        const uint32_t count = run ? 8 : 1 + uint32_t(round % 8);
        int32_t top[8], left[8], mean[8];
        const int32_t run_top = int32_t(next(kRows - 31)), run_left = int32_t(next(41));
        for (uint32_t w = 0; w < count; ++w) {
            top[w] = run ? run_top : int32_t(next(kRows + 40)) - 36;
            left[w] = run ? run_left + 4 * int32_t(w) : int32_t(next(kColumns + 40)) - 36;
            const uint32_t m = next(4);
            mean[w] = m == 0 ? 0 : m == 1 ? 255 : int32_t(next(256));
        }
        std::memset(batch.get(), 0x5A, sizeof *batch);
        kv_window32_power_x8(raster.data(), kRows, kColumns, top, left, mean, count, batch.get(), planes.get());
        kv_spectral_peak peaks[8];
        const kv_spectral_peak_rules& rules = rule_sets[round % 3];
        kv_spectral_peak_find_x8(*planes, rules, count, peaks);
        for (uint32_t w = 0; w < 8; ++w) {
            kv_centred_power expected{};
            if (w < count)
                kv_window32_power(raster.data(), kRows, kColumns, top[w], left[w], mean[w], single.get(), &expected);
            for (int a = 0; a < 18; ++a) {
                for (int b = 0; b < 11; ++b)
                    ASSERT_EQ(planes->p[a][b][w], expected.p[a][b]) << "lane " << w << " bin " << a - 8 << ", " << b - 8;
                ASSERT_EQ(planes->p[a][11][w], 0);
            }
            if (w >= count)
                continue;
            const kv_spectral_peak want = kv_spectral_peak_find(expected, rules);
            ASSERT_EQ(peaks[w].found, want.found) << "lane " << w;
            found += want.found;
            if (!want.found)
                continue;
            EXPECT_EQ(peaks[w].direction, want.direction);
            EXPECT_EQ(peaks[w].period, want.period);
            EXPECT_EQ(peaks[w].response, want.response);
            EXPECT_EQ(peaks[w].next_response, want.next_response);
        }
    }
    EXPECT_GT(found, 100);  // the windows exercise the accepted peaks

    // Random planes of a few distinct values: many equal responses.
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(testing::Message() << "plane round " << round);
        std::memset(planes.get(), 0, sizeof *planes);
        kv_centred_power single_planes[8];
        for (int w = 0; w < 8; ++w) {
            kv_centred_power& p = single_planes[w];
            const uint32_t density = 2 + next(8), scale = round % 3 ? 1000 : (1u << 30);
            for (int a = 0; a < 18; ++a)
                for (int b = 0; b < 11; ++b) {
                    p.p[a][b] = next(density) == 0 ? int64_t(1 + next(4)) * scale : 0;
                    planes->p[a][b][w] = p.p[a][b];
                }
        }
        kv_spectral_peak peaks[8];
        const kv_spectral_peak_rules& rules = rule_sets[round % 3];
        kv_spectral_peak_find_x8(*planes, rules, 8, peaks);
        for (int w = 0; w < 8; ++w) {
            const kv_spectral_peak want = kv_spectral_peak_find(single_planes[w], rules);
            ASSERT_EQ(peaks[w].found, want.found) << "lane " << w;
            EXPECT_EQ(peaks[w].direction, want.direction);
            EXPECT_EQ(peaks[w].period, want.period);
            EXPECT_EQ(peaks[w].response, want.response);
            EXPECT_EQ(peaks[w].next_response, want.next_response);
        }
    }
}

// Runs of eight windows four pixels apart (the cell grid's consecutive
// cells, filled straight into the lanes) at every place against the raster:
// inside, across each border, too near the right end for whole loads, wholly
// outside; rasters narrower and lower than a run; scattered windows too. The
// planes of the chosen build and of the baseline build equal the single
// window's plane lane by lane.
TEST(SpectralPeak, RunsOfWindowsAcrossTheBordersEqualTheSingleWindowInBothBuilds)
{
    struct Size {
        uint32_t rows;
        uint32_t columns;
    };
    const Size sizes[] = {{45, 97}, {33, 64}, {20, 30}, {31, 62}, {1, 1}};
    auto single = std::make_unique<kv_window32_work>();
    auto batch = std::make_unique<kv_window32_work_x8>();
    auto planes = std::make_unique<kv_centred_power_x8>();
    auto baseline = std::make_unique<kv_centred_power_x8>();
    uint32_t seed = 4242;
    const auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    for (const Size& size : sizes) {
        std::vector<uint8_t> raster(std::size_t(size.rows) * size.columns);
        for (uint8_t& px : raster)
            px = uint8_t(next(256));
        for (int round = 0; round < 150; ++round) {
            SCOPED_TRACE(testing::Message() << size.rows << " x " << size.columns << " round " << round);
            const bool run = round % 5 != 4;
            const uint32_t count = run ? 8 : 1 + next(8);
            const int32_t run_top = int32_t(next(size.rows + 70)) - 40;
            const int32_t run_left = int32_t(next(size.columns + 100)) - 70;
            int32_t top[8], left[8], mean[8];
            for (uint32_t w = 0; w < count; ++w) {
                top[w] = run ? run_top : int32_t(next(size.rows + 40)) - 36;
                left[w] = run ? run_left + 4 * int32_t(w) : int32_t(next(size.columns + 40)) - 36;
                const uint32_t m = next(4);
                mean[w] = m == 0 ? 0 : m == 1 ? 255 : int32_t(next(256));
            }
            std::memset(batch.get(), 0x5A, sizeof *batch);
            kv_window32_power_x8(raster.data(), size.rows, size.columns, top, left, mean, count, batch.get(),
                                 planes.get());
            std::memset(batch.get(), 0xA5, sizeof *batch);
            kv_window32_power_x8_baseline(raster.data(), size.rows, size.columns, top, left, mean, count,
                                          batch.get(), baseline.get());
            for (uint32_t w = 0; w < 8; ++w) {
                kv_centred_power expected{};
                if (w < count)
                    kv_window32_power(raster.data(), size.rows, size.columns, top[w], left[w], mean[w],
                                      single.get(), &expected);
                for (int a = 0; a < 18; ++a)
                    for (int b = 0; b < 12; ++b) {
                        const int64_t want = b < 11 ? expected.p[a][b] : 0;
                        ASSERT_EQ(planes->p[a][b][w], want) << "lane " << w << " bin " << a - 8 << ", " << b - 8;
                        ASSERT_EQ(baseline->p[a][b][w], want)
                            << "baseline lane " << w << " bin " << a - 8 << ", " << b - 8;
                    }
            }
        }
    }
}

// Dense planes of powers of every scale up to 2^31 (past what a window's
// transform gives) and planes with a few values, lanes of both kinds mixed:
// the eight-lane search gives the plain form's peak for every lane (its
// response plane is regrouped; dense planes of large values would show any
// term lost or counted twice).
TEST(SpectralPeak, EightDensePlanesOfLargePowersEqualThePlainForm)
{
    const kv_spectral_peak_rules rule_sets[] = {{true, 1208, 4608}, {false, 0, UINT32_MAX}, {true, 0, 2000}};
    auto planes = std::make_unique<kv_centred_power_x8>();
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    const auto next = [&seed]() {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    int found = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        kv_centred_power single[8];
        for (int w = 0; w < 8; ++w) {
            const int shift = int(next() % 32);
            const bool sparse = (round + w) % 3 == 0;
            for (int a = 0; a < 18; ++a)
                for (int b = 0; b < 11; ++b) {
                    const uint64_t x = next();
                    const int64_t value = sparse && x % 5 ? 0 : int64_t((x >> 13) & ((uint64_t{1} << shift) - 1));
                    single[w].p[a][b] = value;
                    planes->p[a][b][w] = value;
                }
            for (int a = 0; a < 18; ++a)
                planes->p[a][11][w] = 0;
        }
        const kv_spectral_peak_rules& rules = rule_sets[round % 3];
        kv_spectral_peak peaks[8];
        kv_spectral_peak_find_x8(*planes, rules, 8, peaks);
        for (int w = 0; w < 8; ++w) {
            const kv_spectral_peak want = kv_spectral_peak_find(single[w], rules);
            ASSERT_EQ(peaks[w].found, want.found) << "lane " << w;
            found += want.found;
            EXPECT_EQ(peaks[w].direction, want.direction) << "lane " << w;
            EXPECT_EQ(peaks[w].period, want.period) << "lane " << w;
            EXPECT_EQ(peaks[w].response, want.response) << "lane " << w;
            EXPECT_EQ(peaks[w].next_response, want.next_response) << "lane " << w;
        }
    }
    EXPECT_GT(found, 100);
}

// The eight-lane checks take the square root in double precision and the
// processor's bit count in the place of kv_isqrt and kv_highest_bit64: equal
// at every square, one short of it and at the top of the range, and at every
// power of two and its neighbours.
TEST(SpectralPeak, FastRootAndHighestBitEqualTheLibrarys)
{
    for (uint64_t k = 1; k <= 65536; ++k)
        for (const uint64_t v : {k * k - 1, k * k, k * k + 1, k * k + k}) {
            if (v > UINT32_MAX)
                continue;
            ASSERT_EQ(uint32_t(std::sqrt(double(v))), kv_isqrt(uint32_t(v))) << v;
        }
    ASSERT_EQ(uint32_t(std::sqrt(double(UINT32_MAX))), kv_isqrt(UINT32_MAX));
    ASSERT_EQ(0, kv_highest_bit64(0));
    for (int bit = 0; bit < 64; ++bit) {
        const uint64_t p = uint64_t{1} << bit;
        for (const uint64_t v : {p - 1, p, p + 1, p | (p - 1)})
            ASSERT_EQ(v ? int(std::bit_width(v)) - 1 : 0, kv_highest_bit64(v)) << v;
    }
}

}  // namespace

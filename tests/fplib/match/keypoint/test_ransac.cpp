// The alignment engines and their stages: thresholds and bounds of the
// consensus, samples and hypotheses, support, inlier collection, refit,
// overlap, density and scores, and whole engine runs on written bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "fplib/image/filter_test_util.h"
#include "fplib/match/keypoint/ransac_test_util.h"
#include "core/kv_fixed.h"
#include "match/keypoint/kv_ransac.h"

namespace {

using namespace ransac_test;

// Settings of the main link and of the light link (their defaults).
constexpr kv_ransac_settings kMainLink = {0, 1, 0, 200, 2, 0, 0, 0, 0, 0, 256};
constexpr kv_ransac_settings kLight = {0, 0, 0, 25, 2, 64, 0, 0, 0, 0, 256};

// ---------------------------------------------------------------------------
// Thresholds and bounds
// ---------------------------------------------------------------------------

TEST(RansacThreshold, BySmallerKeypointCount)
{
    const struct {
        int32_t m;
        int32_t thr2;
    } cases[] = {{0, 1},   {142, 1},  {143, 2},  {164, 2},  {165, 5},  {185, 5},  {186, 9},
                 {207, 9}, {208, 12}, {229, 12}, {230, 15}, {251, 15}, {252, 16}, {5000, 16}};
    for (const auto& c : cases) {
        EXPECT_EQ(kv_ransac_inlier_threshold(c.m, 60000), c.thr2) << c.m;
        EXPECT_EQ(kv_ransac_inlier_threshold(60000, c.m), c.thr2) << c.m;
    }
    EXPECT_EQ(kv_ransac_inlier_threshold(142, 500), 1);
    EXPECT_EQ(kv_ransac_inlier_threshold(252, 300), 16);

    kv_ransac_settings s = kLight;
    s.forced_distance = 3;
    EXPECT_EQ(kv_ransac_threshold(&s, 500, 500), 9);
    s.forced_distance = 0;
    EXPECT_EQ(kv_ransac_threshold(&s, 500, 500), 16);
}

TEST(RansacThreshold, TriesAndDrawsLimits)
{
    const struct {
        uint32_t n;
        int32_t iterations;
        uint32_t tries, draws;
    } cases[] = {
        {100, 200, 15, 285},                              // n^2 / 1050 = 9 below the minimum of 15
        {5, 200, 15, 0},                                  // no draw at all
        {6, 200, 15, 1},        {1000, 200, 200, 28571},  // the setting bounds the tries
        {1000, 25, 25, 28571},  {100, 0, 0, 285},         // no bound on the tries
        {500, 2000, 238, 7142},
    };
    for (const auto& c : cases) {
        uint32_t tries = 0;
        uint32_t draws = 0;
        kv_ransac_bounds(c.n, c.iterations, &tries, &draws);
        EXPECT_EQ(tries, c.tries) << c.n << " " << c.iterations;
        EXPECT_EQ(draws, c.draws) << c.n << " " << c.iterations;
    }
}

TEST(RansacThreshold, PairsAtOrBelowTheTruncatedMean)
{
    const kv_keypoint_pair in[] = {{10, 0, 0}, {3, 1, 1}, {7, 2, 2}, {6, 3, 3}};  // mean 26 / 4 = 6
    kv_keypoint_pair out[4];
    ASSERT_EQ(kv_pairs_below_mean(in, 4, out), 2u);
    EXPECT_EQ(out[0].first, 1);
    EXPECT_EQ(out[1].first, 3);
    const kv_keypoint_pair same[] = {{5, 0, 0}, {5, 1, 1}};
    EXPECT_EQ(kv_pairs_below_mean(same, 2, out), 2u);
}

// ---------------------------------------------------------------------------
// Samples, hypotheses and support
// ---------------------------------------------------------------------------

TEST(RansacSample, LengthAndSpreadTests)
{
    // Squared spans are sums of two squares: 115 and 15 are not, so the
    // edges are shown with their nearest neighbours (16 with 116 is a
    // difference of 100, 17 with 116 one of 99; 13 is at most 15).
    struct Case {
        int ax2, ay2, bx2, by2;
        uint8_t aa1, aa2, ba1, ba2;
        int32_t limit;
        int usable;
    };
    const Case cases[] = {
        {4, 0, 10, 4, 0, 0, 0, 0, 256, 0},    // 16 vs 116
        {4, 1, 10, 4, 0, 0, 0, 0, 256, 1},    // 17 vs 116
        {4, 1, 9, 6, 0, 0, 0, 0, 256, 0},     // 17 vs 117
        {4, 0, 4, 0, 0, 0, 0, 0, 256, 1},     // 16 vs 16
        {3, 2, 3, 2, 0, 0, 0, 0, 256, 0},     // 13: too short on both sides
        {4, 0, 3, 2, 0, 0, 0, 0, 256, 0},     // 16 vs 13
        {4, 0, 4, 0, 10, 20, 10, 40, 20, 0},  // spreads 10 and 30
        {4, 0, 4, 0, 10, 20, 10, 40, 21, 1},
        // Angles as signed bytes: 120 and 136 (-120) are 240 apart, read 16.
        {4, 0, 4, 0, 120, 136, 0, 16, 1, 1},
        {4, 0, 4, 0, 120, 136, 0, 17, 1, 0},
    };
    for (const Case& c : cases) {
        const kv_ransac_sample s = {0,          0,          c.ax2, c.ay2, 50,    50,
                                    50 + c.bx2, 50 + c.by2, c.aa1, c.aa2, c.ba1, c.ba2};
        EXPECT_EQ(kv_ransac_sample_usable(&s, c.limit), c.usable)
            << c.ax2 << "," << c.ay2 << " " << c.bx2 << "," << c.by2 << " limit " << c.limit;
    }
}

TEST(RansacSample, HypothesisTurnsAndShifts)
{
    // The span (10, 0) seen as (0, 10): a quarter turn, then (5, 5).
    const kv_ransac_sample quarter = {0, 0, 10, 0, 5, 5, 5, 15, 0, 0, 0, 0};
    const kv_rigid_q14 h = kv_ransac_hypothesis(&quarter);
    EXPECT_EQ(h.dx, 5);
    EXPECT_EQ(h.dy, 5);
    EXPECT_EQ(h.cos, 0);
    EXPECT_EQ(h.sin, 16384);
    EXPECT_EQ(h.angle, 64u);
    // Odd translation sums round away from zero: 7 / 2 -> 4, -7 / 2 -> -4
    // (spans of 20 and 21 or 19 pixels along x keep the angle at 0).
    const kv_ransac_sample up = {0, 0, 20, 0, 3, -3, 24, -3, 0, 0, 0, 0};
    const kv_rigid_q14 u = kv_ransac_hypothesis(&up);
    EXPECT_EQ(u.angle, 0u);
    EXPECT_EQ(u.dx, 4);
    EXPECT_EQ(u.dy, -3);
    const kv_ransac_sample down = {0, 0, 20, 0, -3, 0, 16, 0, 0, 0, 0, 0};
    EXPECT_EQ(kv_ransac_hypothesis(&down).dx, -4);
}

TEST(RansacSupport, CountsWeighsAndSkipsFlaggedNearTheIdentity)
{
    const kv_ransac_point pts[] = {
        {10, 10, 10, 10, 1},  // exact
        {20, 20, 21, 20, 1},  // 1 away
        {30, 30, 30, 30, 0},  // exact, flagged
        {40, 40, 42, 41, 1},  // 5 away
    };
    const kv_rigid_q14 id = KV_RIGID_Q14_IDENTITY;
    EXPECT_EQ(kv_ransac_count_inliers(pts, 4, &id, 1, 0), 2);
    EXPECT_EQ(kv_ransac_count_inliers(pts, 4, &id, 5, 0), 3);
    EXPECT_EQ(kv_ransac_count_inliers(pts, 4, &id, 5, 1), 6 + 5 + 1);
    // Away from the identity the flagged pair counts.
    const kv_ransac_point moved[] = {{10, 10, 15, 10, 0}, {20, 20, 25, 20, 1}};
    const kv_rigid_q14 shift = {5, 0, 16384, 0, 0};
    EXPECT_EQ(kv_ransac_count_inliers(moved, 2, &shift, 1, 0), 2);
    const kv_rigid_q14 shift4 = {4, 0, 16384, 0, 0};
    const kv_ransac_point moved4[] = {{10, 10, 14, 10, 0}, {20, 20, 24, 20, 1}};
    EXPECT_EQ(kv_ransac_count_inliers(moved4, 2, &shift4, 1, 0), 1);
    // Mapped coordinates are kept as signed 16-bit values.
    const kv_ransac_point wrap[] = {{0, 0, 0, 0, 1}};
    const kv_rigid_q14 far = {65536, 0, 16384, 0, 0};
    EXPECT_EQ(kv_ransac_count_inliers(wrap, 1, &far, 1, 0), 1);
}

// Points spread over a frame, away from one another.
std::vector<point> spread_points(size_t n, uint32_t seed, int lo, int hi)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> pos(lo, hi);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<point> pts;
    for (size_t k = 0; k < n; ++k)
        pts.push_back({pos(gen), pos(gen), uint8_t(1 + k % 3), 0, uint8_t(byte(gen)), uint8_t(byte(gen))});
    // Class order, as parsed sets are.
    std::stable_sort(pts.begin(), pts.end(), [](const point& a, const point& b) { return a.cls < b.cls; });
    return pts;
}

// The points moved by a turn of `angle` byte units and a shift, rounded.
std::vector<point> moved_points(const std::vector<point>& pts, int angle, int dx, int dy)
{
    const double a = angle * 2 * M_PI / 256;
    std::vector<point> out = pts;
    for (point& p : out) {
        const double x = std::cos(a) * p.x - std::sin(a) * p.y + dx;
        const double y = std::sin(a) * p.x + std::cos(a) * p.y + dy;
        p.x = int(std::lround(x));
        p.y = int(std::lround(y));
        p.angle = uint8_t(p.angle + angle);
    }
    return out;
}

// The consensus's column count against the plain count on random points and
// hypotheses (shifts and turns far outside any frame, so the 16-bit
// truncation wraps; thresholds from none to the largest; every weighting):
// counted whole it is the same; bounded it is the same whenever the plain
// support passes the bound, and never above the bound otherwise; in the
// processor's form and in the baseline's.
TEST(RansacSupport, ColumnCountMatchesThePlainCount)
{
    std::mt19937 gen(4901);
    // Around 32767^2 the count changes from 32-bit to 64-bit squares.
    const int32_t thresholds[] = {-1, 0, 1, 2, 16, 24, 5000, 32767 * 32767 - 1, 32767 * 32767, 46340 * 46340};
    for (int round = 0; round < 500; ++round) {
        const uint32_t n = gen() % 110;
        const bool small = gen() % 2 == 0;  // coordinates of a frame, or anywhere
        std::vector<kv_ransac_point> plain(n);
        std::vector<int32_t> cols(size_t(n) * 5 + 1);
        for (uint32_t e = 0; e < n; ++e) {
            kv_ransac_point& p = plain[e];
            p.x1 = small ? int32_t(gen() % 120) : int32_t(gen());
            p.y1 = small ? int32_t(gen() % 120) : int32_t(gen());
            p.x2 = int32_t(gen() % (small ? 120 : 65536));
            p.y2 = int32_t(gen() % (small ? 120 : 65536));
            p.usable = int32_t(gen() % 3 != 0);
            cols[e] = p.x1;
            cols[n + e] = p.y1;
            cols[2 * n + e] = p.x2;
            cols[3 * n + e] = p.y2;
            cols[4 * n + e] = p.usable;
        }
        const kv_ransac_columns columns = {cols.data(), cols.data() + n, cols.data() + 2 * n, cols.data() + 3 * n,
                                           cols.data() + 4 * n};
        const uint32_t a = gen() % 256;
        kv_rigid_q14 h = {int32_t(gen() % 9) - 4, int32_t(gen() % 9) - 4, kv_cos8(int32_t(a)),
                          kv_sin8(int32_t(a)), gen() % 3 == 0 ? 0 : a};
        if (!small && gen() % 2)
            h = {int32_t(gen()), int32_t(gen()), int32_t(gen() % 40000) - 20000, int32_t(gen() % 40000) - 20000, a};
        const int32_t thr2 = thresholds[gen() % 10];
        const int weighted = int(gen() % 3);
        const int64_t whole = kv_ransac_count_inliers(plain.data(), n, &h, thr2, weighted);
        const int64_t best = gen() % 4 == 0 ? whole : int64_t(gen() % 40) - 1;
        for (auto count : {kv_ransac_count_inliers_columns, kv_ransac_count_inliers_columns_baseline}) {
            ASSERT_EQ(count(&columns, n, &h, thr2, weighted, INT64_MIN), whole) << round;
            const int64_t bounded = count(&columns, n, &h, thr2, weighted, best);
            if (whole > best)
                ASSERT_EQ(bounded, whole) << round;
            else
                ASSERT_LE(bounded, best) << round;
        }
    }
}

TEST(RansacIterate, FiveOrFewerPairsKeepTheFirstHypothesis)
{
    const auto pts = spread_points(40, 3, 20, 150);
    const set_ptr ref = make_set(2, pts, seeds(40));
    const set_ptr probe = make_set(2, moved_points(pts, 0, 10, 0), seeds(40));
    std::vector<kv_keypoint_pair> pairs;
    for (uint16_t k = 0; k < 40; ++k)
        pairs.push_back({0, k, k});
    kv_rigid_q14 t = KV_RIGID_Q14_IDENTITY;
    ASSERT_EQ(kv_ransac_iterate(ref.get(), probe.get(), pairs.data(), 5, 200, 1, 0, 256, &t), KV_OK);
    EXPECT_EQ(t.dx, 0);
    EXPECT_EQ(t.angle, 0u);
    // With all forty the shift is found, the same way every time.
    ASSERT_EQ(kv_ransac_iterate(ref.get(), probe.get(), pairs.data(), 40, 200, 1, 0, 256, &t), KV_OK);
    EXPECT_EQ(t.dx, 10);
    EXPECT_EQ(t.dy, 0);
    EXPECT_EQ(t.angle, 0u);
    kv_rigid_q14 again = KV_RIGID_Q14_IDENTITY;
    ASSERT_EQ(kv_ransac_iterate(ref.get(), probe.get(), pairs.data(), 40, 200, 1, 0, 256, &again), KV_OK);
    EXPECT_EQ(std::memcmp(&t, &again, sizeof t), 0);
}

// The batched length tests of the draws agree with kv_ransac_sample_usable
// (its spread test left open) in both forms: rows in a small box (squared
// lengths at 15/16 and differences at 99/100) or anywhere in 0..65535
// (squares past 32 bits), every batch size.
TEST(RansacSample, BatchedLengthTestsEqualTheSampleTest)
{
    std::mt19937 gen(4904);
    int passed = 0, edge = 0;
    for (int round = 0; round < 20000; ++round) {
        const uint32_t rows_count = 2 + gen() % 20;
        const int span = round % 3 == 0 ? 65536 : round % 3 == 1 ? 13 : 300;
        std::vector<int32_t> rows(rows_count * 6);
        for (uint32_t r = 0; r < rows_count; ++r)
            for (int w = 0; w < 6; ++w)
                rows[r * 6 + w] = w < 4 ? int32_t(gen() % uint32_t(span)) : int32_t(gen() % 256);
        const uint32_t m = 1 + gen() % 8;
        uint32_t i1[8] = {}, i2[8] = {};
        uint32_t want = 0;
        for (uint32_t k = 0; k < m; ++k) {
            i1[k] = gen() % rows_count;
            i2[k] = gen() % rows_count;
            const int32_t* p = &rows[i1[k] * 6];
            const int32_t* q = &rows[i2[k] * 6];
            const kv_ransac_sample t = {p[0], p[1], q[0], q[1], p[2], p[3], q[2], q[3], 0, 0, 0, 0};
            want |= uint32_t(kv_ransac_sample_usable(&t, 1000)) << k;
            const int64_t la = int64_t(p[0] - q[0]) * (p[0] - q[0]) + int64_t(p[1] - q[1]) * (p[1] - q[1]);
            const int64_t lb = int64_t(p[2] - q[2]) * (p[2] - q[2]) + int64_t(p[3] - q[3]) * (p[3] - q[3]);
            edge += la == 16 || lb == 16 || la - lb == 99 || lb - la == 99 || la - lb == 100;
        }
        for (int vector : {0, 1})
            ASSERT_EQ(kv_ransac_draw_lengths(rows.data(), i1, i2, m, vector), want) << round << " " << vector;
        passed += __builtin_popcount(want);
    }
    EXPECT_GT(passed, 10000);
    EXPECT_GT(edge, 1000);
}

// The consensus with its draws taken from rows in batches (length tests eight
// at a time where the processor has AVX2, and in the baseline's loop) and the
// generator in a register chooses the plain consensus's hypothesis: random
// sets (a turned and shifted copy with noise, anywhere in the 16-bit range,
// in a small box, or all at one point so that the seed is 0), random pairs of every
// count up to 320 with repeats, every bound on the tries, thresholds up to
// the forced ones, weighting, spread limits and starting alignments.
TEST(RansacIterate, RowDrawsEqualThePlainConsensus)
{
    std::mt19937 gen(4903);
    const int32_t iterations[] = {-1, 0, 1, 25, 200, 100000};
    const int32_t thresholds[] = {1, 2, 5, 16, 400, 46340 * 46340};
    const int32_t spreads[] = {0, 1, 20, 64, 256};
    int moved = 0;
    for (int round = 0; round < 400; ++round) {
        const int count = 1 + int(gen() % 160);
        // 0 anywhere, 1 one point, 2 a small box (squared lengths at the
        // tests' edges), else a moved copy.
        const int kind = int(gen() % 6);
        std::vector<point> a(count), b(count);
        const uint8_t turn = uint8_t(gen());
        const int dx = int(gen() % 61) - 30, dy = int(gen() % 61) - 30;
        for (int k = 0; k < count; ++k) {
            point& p = a[k];
            point& q = b[k];
            if (kind == 1) {
                p = {0, 0, 3, 0, 0, 0};
                q = p;
                continue;
            }
            const int span = kind == 0 ? 65536 : kind == 2 ? 14 : 200;
            p = {int(gen() % span),       int(gen() % span), 3,
                 uint8_t(gen() % 4 == 0), uint8_t(gen()),    uint8_t(gen())};
            q = {int(gen() % span),       int(gen() % span), 3,
                 uint8_t(gen() % 4 == 0), uint8_t(gen()),    uint8_t(gen())};
            if (kind >= 3 && gen() % 4 != 0) {
                const int32_t c = kv_cos8(turn), sn = kv_sin8(turn);
                q.x = std::clamp(int((c * p.x - sn * p.y) >> 14) + dx + int(gen() % 3) - 1, 0, 65535);
                q.y = std::clamp(int((sn * p.x + c * p.y) >> 14) + dy + int(gen() % 3) - 1, 0, 65535);
                q.angle = uint8_t(p.angle + turn + int(gen() % 5) - 2);
                ++moved;
            }
        }
        const set_ptr ref = make_set(2, a, seeds(size_t(count)), 1000, 1000);
        const set_ptr probe = make_set(2, b, seeds(size_t(count)), 1000, 1000);
        const uint32_t n = gen() % 321;
        std::vector<kv_keypoint_pair> pairs(n);
        for (uint32_t e = 0; e < n; ++e) {
            const uint16_t i = uint16_t(gen() % uint32_t(count));
            pairs[e] = {uint16_t(gen() % 200), i, gen() % 3 == 0 ? uint16_t(gen() % uint32_t(count)) : i};
        }
        const int32_t iters = iterations[gen() % 6];
        const int32_t thr2 = thresholds[gen() % 6];
        const int32_t weighted = int32_t(gen() % 3);
        const int32_t spread = spreads[gen() % 5];
        const uint8_t a0 = uint8_t(gen());
        const kv_rigid_q14 start = gen() % 2
                                       ? KV_RIGID_Q14_IDENTITY
                                       : kv_rigid_q14{int32_t(gen() % 41) - 20, int32_t(gen() % 41) - 20,
                                                      kv_cos8(a0), kv_sin8(a0), a0};
        kv_rigid_q14 want = start;
        ASSERT_EQ(kv_ransac_iterate_plain(ref.get(), probe.get(), pairs.data(), n, iters, thr2, weighted,
                                          spread, &want),
                  KV_OK);
        for (auto run : {kv_ransac_iterate, kv_ransac_iterate_baseline}) {
            kv_rigid_q14 got = start;
            ASSERT_EQ(
                run(ref.get(), probe.get(), pairs.data(), n, iters, thr2, weighted, spread, &got, nullptr),
                KV_OK);
            ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << "round " << round;
        }
    }
    EXPECT_GT(moved, 5000);
}

TEST(RansacInliers, CollectionSkipsFlaggedNearTheIdentity)
{
    const auto d = seeds(3);
    const set_ptr ref = make_set(2, {{10, 10, 3, 1}, {20, 20, 3}, {30, 30, 3}}, d);
    const set_ptr probe = make_set(2, {{10, 10, 3}, {21, 21, 3}, {30, 33, 3}}, d);
    const kv_keypoint_pair pairs[] = {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {KV_PAIR_NONE, 2, 2}};
    kv_keypoint_pair out[4];
    int32_t w = -1;
    kv_alignment_stats stats{};
    const kv_rigid_q14 id = KV_RIGID_Q14_IDENTITY;
    EXPECT_EQ(kv_ransac_collect_inliers(ref.get(), probe.get(), pairs, 4, &id, 2, 1, out, &w, &stats), 1u);
    EXPECT_EQ(out[0].first, 1);
    EXPECT_EQ(w, 2 + 1 - 2);
    EXPECT_EQ(stats.inliers, 1);
    EXPECT_EQ(stats.outliers, 3);
    EXPECT_EQ(stats.mean_residual, 2);
    // Not weighted: W stays 0; a wider threshold takes the third pair.
    EXPECT_EQ(kv_ransac_collect_inliers(ref.get(), probe.get(), pairs, 4, &id, 9, 0, out, &w, &stats), 2u);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(stats.mean_residual, (2 + 9) / 2);
}

TEST(RansacRefit, RecoversATurnAndShift)
{
    const auto pts = spread_points(30, 11, 60, 140);
    const set_ptr ref = make_set(2, pts, seeds(30));
    const set_ptr probe = make_set(2, moved_points(pts, 10, 12, -7), seeds(30));
    std::vector<kv_keypoint_pair> inliers;
    for (uint16_t k = 0; k < 30; ++k)
        inliers.push_back({0, k, k});
    kv_rigid_q14 t = KV_RIGID_Q14_IDENTITY;
    kv_ransac_refit(ref.get(), probe.get(), inliers.data(), 5, &t);  // too few: unchanged
    EXPECT_EQ(t.cos, 16384);
    kv_ransac_refit(ref.get(), probe.get(), inliers.data(), 30, &t);
    EXPECT_NEAR(t.dx, 12, 1);
    EXPECT_NEAR(t.dy, -7, 1);
    EXPECT_NEAR(double(t.angle), 10, 1);
    // The kit's 24-bit arctangent wraps its interpolation for arguments as
    // large as these moments, which costs a few thousandths of a radian.
    EXPECT_NEAR(t.cos, 16384 * std::cos(10 * 2 * M_PI / 256), 120);
    EXPECT_NEAR(t.sin, 16384 * std::sin(10 * 2 * M_PI / 256), 120);
}

// ---------------------------------------------------------------------------
// Overlap, density, scores
// ---------------------------------------------------------------------------

TEST(RansacOverlap, MarginFromTheThreshold)
{
    // Keypoints along the first row of a 20-pixel frame; the margin
    // isqrt(thr2) - 4 shrinks the frame: -3 (thr2 1), -1 (9), 0 (16).
    std::vector<point> pts;
    for (int x = 0; x <= 20; ++x)
        pts.push_back({x, 10, 3});
    const set_ptr ref = make_set(2, pts, seeds(pts.size()), 20, 20);
    const set_ptr probe = make_set(2, pts, seeds(pts.size()), 20, 20);
    const struct {
        int32_t thr2;
        uint16_t inside;  // x with -g < x < 20 + g
    } cases[] = {{1, 13}, {9, 17}, {16, 19}, {25, 21}};
    for (const auto& c : cases) {
        kv_alignment_stats stats{};
        const kv_rigid_q14 id = KV_RIGID_Q14_IDENTITY;
        ASSERT_EQ(kv_alignment_overlap(ref.get(), probe.get(), &id, c.thr2, &stats), KV_OK);
        EXPECT_EQ(stats.ref_overlap, c.inside) << c.thr2;
        EXPECT_EQ(stats.probe_overlap, c.inside) << c.thr2;
        EXPECT_EQ(stats.overlap_percent, 100);
    }
}

TEST(RansacOverlap, ShareOfTheReferenceFrame)
{
    const set_ptr ref = make_set(2, {{10, 10, 3}}, seeds(1), 100, 100);
    const set_ptr probe = make_set(2, {{40, 10, 3}, {90, 90, 3}}, seeds(2), 100, 100);
    kv_alignment_stats stats{};
    const kv_rigid_q14 half = {50, 0, 16384, 0, 0};
    ASSERT_EQ(kv_alignment_overlap(ref.get(), probe.get(), &half, 16, &stats), KV_OK);
    EXPECT_EQ(stats.overlap_percent, 50);
    EXPECT_EQ(stats.ref_overlap, 1);    // (10,10) -> (60,10)
    EXPECT_EQ(stats.probe_overlap, 1);  // (90,90) -> (40,90); (40,10) -> (-10,10) is outside
    const kv_rigid_q14 away = {200, 0, 16384, 0, 0};
    ASSERT_EQ(kv_alignment_overlap(ref.get(), probe.get(), &away, 16, &stats), KV_OK);
    EXPECT_EQ(stats.overlap_percent, 0);
    const set_ptr flat = make_set(2, {}, {}, 0, 100);  // no area: no division
    ASSERT_EQ(kv_alignment_overlap(flat.get(), probe.get(), &half, 16, &stats), KV_OK);
    EXPECT_EQ(stats.overlap_percent, 0);
}

TEST(RansacScore, DensityOfEightPixelCells)
{
    struct Case {
        uint16_t rows, columns;
        std::vector<point> pts;
        int32_t density;
    };
    const Case cases[] = {
        {16, 16, {{0, 0}}, 25},
        {16, 16, {{0, 0}, {7, 7}, {8, 0}}, 50},
        {16, 23, {{16, 0}}, 0},  // beyond the last whole cell
        {16, 16, {{0, 0}, {8, 8}, {15, 0}, {0, 15}}, 100},
        {7, 100, {{0, 0}}, 0},  // narrower than a cell: no division
        {100, 7, {{0, 0}}, 0},
    };
    for (const Case& c : cases) {
        const set_ptr s = make_set(2, c.pts, seeds(c.pts.size()), c.rows, c.columns);
        EXPECT_EQ(kv_keypoint_density_percent(s.get()), c.density) << c.rows << "x" << c.columns;
    }
    const set_ptr s = make_set(2, {{0, 0}}, seeds(1), 16, 16);
    filter_test::fail_allocation(1);
    EXPECT_EQ(kv_keypoint_density_percent(s.get(), filter_test::failing_alloc), 100);
}

// Blocks above 1 MB refused: counters sized by a declared frame of tens of
// thousands of pixels cannot be had.
void* small_blocks_only(size_t bytes)
{
    return bytes > (size_t{1} << 20) ? nullptr : std::malloc(bytes);
}

// Frames of more than 65536 cells, counted through the keypoints' cells:
// 2100 x 2100 pixels is 262 x 262 = 68644 cells, so 687 filled cells are 1
// percent and 686 are not; 256 keypoints in one cell wrap its byte counter.
// The huge frame's counters would take 67 MB.
TEST(RansacScore, DensityOfALargeFrameCountsTheKeypointsCells)
{
    auto distinct = [](int n) {
        std::vector<point> pts;
        for (int k = 0; k < n; ++k)
            pts.push_back({8 * (k % 262), 8 * (k / 262)});
        return pts;
    };
    auto with_pile = [](std::vector<point> pts, int n) {
        pts.insert(pts.end(), size_t(n), point{2000, 2000});
        return pts;
    };
    struct Case {
        uint16_t rows, columns;
        std::vector<point> pts;
        int32_t density;
    };
    const Case cases[] = {
        {2100, 2100, distinct(687), 1},
        {2100, 2100, distinct(686), 0},
        {2100, 2100, with_pile(distinct(686), 256), 0},
        {2100, 2100, with_pile(distinct(686), 257), 1},
        {2100, 2100, with_pile(distinct(686), 1), 1},
        {2100, 2100, {{2096, 0}}, 0},  // beyond the last whole cell
        {2100, 2100, {}, 0},
        {65290, 65535, distinct(5), 0},
    };
    for (const Case& c : cases) {
        const set_ptr s = make_set(2, c.pts, seeds(c.pts.size()), c.rows, c.columns);
        EXPECT_EQ(kv_keypoint_density_percent(s.get(), small_blocks_only), c.density)
            << c.rows << "x" << c.columns << " " << c.pts.size();
        if (c.rows < 10000) {
            EXPECT_EQ(kv_keypoint_density_percent_plain(s.get()), c.density);
        }
    }
    const set_ptr s = make_set(2, {{0, 0}}, seeds(1), 2100, 2100);
    filter_test::fail_allocation(1);
    EXPECT_EQ(kv_keypoint_density_percent(s.get(), filter_test::failing_alloc), 100);
}

// Random sets on frames either side of 65536 cells, keypoints spread or
// gathered, some piled 255 to 257 deep on one place, some beyond the frame:
// the same percentage as the plain form's counters.
TEST(RansacScore, DensityAgreesWithThePlainForm)
{
    std::mt19937 gen(6121);
    for (int round = 0; round < 200; ++round) {
        const int width = 1800 + int(gen() % 800);
        const int height = 1800 + int(gen() % 800);
        const int spread = round % 3 == 0 ? 300 : width + 20;
        const size_t count = gen() % 1025;
        std::vector<point> pts;
        while (pts.size() < count) {
            const point p = {int(gen() % uint32_t(spread)), int(gen() % uint32_t(height + 20))};
            const size_t pile = gen() % 50 == 0 ? 255 + gen() % 3 : 1;
            pts.insert(pts.end(), std::min(pile, count - pts.size()), p);
        }
        const set_ptr s = make_set(2, pts, seeds(pts.size()), uint16_t(height), uint16_t(width));
        ASSERT_EQ(kv_keypoint_density_percent(s.get()), kv_keypoint_density_percent_plain(s.get()))
            << round << " " << width << "x" << height << " " << count;
    }
}

TEST(RansacScore, NominalKeypointsOfAnArea)
{
    const struct {
        int64_t area;
        int32_t n;
    } cases[] = {{0, 0},      {24, 0},     {25, 1},     {8749, 349},
                 {8750, 350}, {8774, 350}, {8775, 350}, {1 << 20, 350}};
    for (const auto& c : cases)
        EXPECT_EQ(kv_cardo_area_keypoints(c.area), c.n) << c.area;
}

// A frame of 96 x 96 with one keypoint in the middle of each of the first
// `cells` 8 x 8 cells (144 in all).
set_ptr cells_set(int cells)
{
    std::vector<point> pts;
    for (int c = 0; c < cells; ++c)
        pts.push_back({(c % 12) * 8 + 4, (c / 12) * 8 + 4, 3});
    return make_set(2, pts, seeds(pts.size()), 96, 96);
}

TEST(RansacScore, NormByDensity)
{
    // 96 x 96: a = 9216 / 25 capped at 350; 2a/5 = 140.
    struct Case {
        int cells;  // density 100, 50 or 0 percent in both sets
        uint16_t s3, s4, s5;
        uint32_t k;
        int32_t w;
        uint16_t score;
    };
    const Case cases[] = {
        // Dense: norm = max(140, s3 + s4) = 200, root = isqrt(25600) = 160.
        {144, 100, 100, 90, 10, 0, 40960 / 160},
        {144, 100, 100, 90, 10, 50, 6400 / 160},
        {144, 10, 10, 90, 10, 0, 40960 / 134},  // 140: root of 17920 is 133.9 -> 134
        // Sparse: norm = a * 2 * max(s5, 20) / 100 = 700 at 100 %, 140 at 10 %.
        {0, 100, 100, 100, 10, 0, 40960 / 299},  // root of 89600 is 299.3
        {0, 100, 100, 10, 10, 0, 40960 / 134},   // 140 -> 134
        // Half: (200 * 25 + 700 * 25) / 50 = 450, root of 57600 is 240.
        {72, 100, 100, 100, 10, 0, 40960 / 240},
        {72, 100, 100, 100, 0, 0, 0},  // no inliers
    };
    for (const Case& c : cases) {
        const set_ptr s = cells_set(c.cells);
        const kv_alignment_stats stats = {0, 0, 0, c.s3, c.s4, c.s5};
        EXPECT_EQ(kv_ransac_score(c.k, s.get(), s.get(), &stats, c.w), c.score) << c.cells << " " << c.s3;
    }
    // A frame too small for any nominal keypoint and an empty overlap: the
    // norm is 0 and so is the score.
    const set_ptr tiny = make_set(2, {{1, 1, 3}}, seeds(1), 4, 4);
    const kv_alignment_stats none = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(kv_ransac_score(3, tiny.get(), tiny.get(), &none, 0), 0);
    EXPECT_EQ(kv_ransac_score_reduced(nullptr, 0, tiny.get(), tiny.get(), &none, &KV_RIGID_Q14_IDENTITY), 0);
}

TEST(RansacScore, ReducedCountsMutualPairsOfAgreeingOrientation)
{
    const set_ptr ref = make_set(2, {{10, 10, 3, 0, 10}, {20, 20, 3, 0, 250}, {30, 30, 3, 0, 0}}, seeds(3),
                                 96, 96);
    const set_ptr probe = make_set(2, {{10, 10, 3, 0, 22}, {20, 20, 3, 0, 2}, {30, 30, 3, 0, 100}}, seeds(3),
                                   96, 96);
    const kv_alignment_stats stats = {0, 0, 0, 100, 100, 100};  // norm 200, root 160
    const kv_rigid_q14 t = {0, 0, 16384, 0, 8};
    // Without a mutual pair: 0.
    const kv_keypoint_pair distinct[] = {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}};
    EXPECT_EQ(kv_ransac_score_reduced(distinct, 3, ref.get(), probe.get(), &stats, &t), 0);
    // Pair (0,0): 22 - 10 - 8 = 4; pair (1,1): 2 - 250 - 8 = 0 (mod 256),
    // both within 4 of the transform's angle;
    // pair (2,2): 92, disagrees.
    const kv_keypoint_pair mutual[] = {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 0, 0}, {0, 1, 1}, {0, 2, 2}};
    EXPECT_EQ(kv_ransac_score_reduced(mutual, 6, ref.get(), probe.get(), &stats, &t), 4 * 4096 / 160);
    const kv_rigid_q14 off = {0, 0, 16384, 0, 13};  // 22 - 10 - 13 + 4 = 3 <= 8; 2 - 250 - 13 + 4 = 255
    EXPECT_EQ(kv_ransac_score_reduced(mutual, 6, ref.get(), probe.get(), &stats, &off), 2 * 4096 / 160);
}

// ---------------------------------------------------------------------------
// Engines
// ---------------------------------------------------------------------------

struct engine_result {
    kv_status status;
    uint16_t score;
    uint8_t count;
    kv_rigid_q14 t;
};

engine_result run(const bytes& r, const bytes& p, const kv_ransac_settings& s, bool alt = false,
                  kv_rigid_q14 first = KV_RIGID_Q14_IDENTITY, kv_alloc_fn alloc = nullptr)
{
    engine_result out{};
    out.t = first;
    uint16_t scores[1] = {0xABCD};
    out.count = 0xEE;
    out.status = (alt ? kv_cardo_ransac_alt : kv_cardo_ransac)(
        r.data(), uint32_t(r.size()), p.data(), uint32_t(p.size()), &s, scores, &out.count, &out.t, alloc);
    out.score = scores[0];
    return out;
}

// Reference and probe bodies of the same keypoints, the probe's moved.
struct body_pair {
    bytes ref;
    bytes probe;
};

body_pair synthetic(uint32_t mask, size_t n, int angle, int dx, int dy, uint32_t seed = 5)
{
    const auto pts = spread_points(n, seed, 60, 140);
    const auto d = seeds(n, seed * 1000);
    set_ptr r = make_set(mask, pts, d);
    set_ptr p = make_set(mask, moved_points(pts, angle, dx, dy), d);
    return {body_of(r.get()), body_of(p.get())};
}

TEST(CardoRansac, RecoversAKnownTurnAndShiftTwiceAlike)
{
    const body_pair b = synthetic(2, 60, 10, 12, -7);
    for (const kv_ransac_settings& s : {kMainLink, kLight}) {
        const engine_result first = run(b.ref, b.probe, s);
        ASSERT_EQ(first.status, KV_OK);
        EXPECT_EQ(first.count, 1);
        EXPECT_GT(first.score, 0);
        EXPECT_NEAR(first.t.dx, 12, 1);
        EXPECT_NEAR(first.t.dy, -7, 1);
        EXPECT_NEAR(double(first.t.angle), 10, 1);
        const engine_result second = run(b.ref, b.probe, s);
        EXPECT_EQ(second.score, first.score);
        EXPECT_EQ(std::memcmp(&second.t, &first.t, sizeof first.t), 0);
    }
    // The weighted and reduced variants find the same alignment.
    kv_ransac_settings weighted = kLight;
    weighted.weighted = 1;
    weighted.alignment_inliers = 0;
    EXPECT_NEAR(run(b.ref, b.probe, weighted).t.dx, 12, 1);
    kv_ransac_settings reduced = kMainLink;
    reduced.reduced_score = 1;
    const engine_result r = run(b.ref, b.probe, reduced);
    EXPECT_EQ(r.status, KV_OK);
    EXPECT_GT(r.score, 0);
}

TEST(CardoRansac, SecondEngineRecoversAKnownTurnAndShift)
{
    const body_pair b = synthetic(16, 60, -6, -9, 5);
    for (int geometric : {0, 1}) {
        kv_ransac_settings s = kMainLink;
        s.descriptor_mask = 16;
        s.alignment_inliers = geometric;
        const engine_result r = run(b.ref, b.probe, s, true);
        ASSERT_EQ(r.status, KV_OK);
        EXPECT_EQ(r.count, 1);
        EXPECT_GT(r.score, 0);
        EXPECT_NEAR(r.t.dx, -9, 1);
        EXPECT_NEAR(r.t.dy, 5, 1);
        EXPECT_NEAR(double(int8_t(r.t.angle)), -6, 1);
    }
}

TEST(CardoRansac, IdenticalBodiesKeepTheIdentityAndSkipFlaggedKeypoints)
{
    auto pts = spread_points(40, 8, 10, 190);
    const auto d = seeds(40);
    set_ptr plain = make_set(2, pts, d);
    for (size_t k = 0; k < pts.size(); k += 3)
        pts[k].flag = 1;
    set_ptr flagged = make_set(2, pts, d);
    const bytes plain_body = body_of(plain.get());
    const bytes flagged_body = body_of(flagged.get());
    for (const kv_ransac_settings& s : {kMainLink, kLight}) {
        const engine_result a = run(plain_body, plain_body, s);
        const engine_result b = run(flagged_body, flagged_body, s);
        ASSERT_EQ(a.status, KV_OK);
        ASSERT_EQ(b.status, KV_OK);
        for (const engine_result& r : {a, b}) {
            EXPECT_EQ(r.t.dx, 0);
            EXPECT_EQ(r.t.dy, 0);
            EXPECT_EQ(r.t.angle, 0u);
            // The refit's Q31 to Q14 shifts round toward minus infinity.
            EXPECT_NEAR(r.t.sin, 0, 1);
            EXPECT_NEAR(r.t.cos, 16384, 2);
        }
        EXPECT_LT(b.score, a.score);
        EXPECT_GT(b.score, 0);
    }
}

TEST(CardoRansac, Statuses)
{
    const body_pair b2 = synthetic(2, 20, 0, 3, 3);
    const body_pair b16 = synthetic(16 | 2, 20, 0, 3, 3);
    const bytes short_body = {0x00, 0x06, 0x12};
    // Reference valley points only, probe ridge points only: no candidate.
    std::vector<point> valley;
    std::vector<point> ridge;
    for (int k = 0; k < 10; ++k) {
        valley.push_back({20 + 10 * k, 50, 1});
        ridge.push_back({20 + 10 * k, 50, 2});
    }
    set_ptr vs = make_set(2, valley, seeds(10));
    set_ptr rs = make_set(2, ridge, seeds(10));
    const bytes valley_body = body_of(vs.get());
    const bytes ridge_body = body_of(rs.get());

    auto with = [](kv_ransac_settings s, auto change) {
        change(s);
        return s;
    };
    struct Case {
        const char* what;
        const bytes* ref;
        const bytes* probe;
        kv_ransac_settings settings;
        bool alt;
        kv_status status;
    };
    const Case cases[] = {
        {"mask type missing", &b2.ref, &b2.probe, with(kLight, [](auto& s) { s.descriptor_mask = 4; }), false,
         13},
        {"mask type missing in one", &b2.ref, &b16.probe,
         with(kLight, [](auto& s) { s.descriptor_mask = 16; }), false, 13},
        {"empty mask", &b2.ref, &b2.probe, with(kLight, [](auto& s) { s.descriptor_mask = 0; }), false, 13},
        {"no candidate", &valley_body, &ridge_body, kLight, false, 13},
        {"bits", &b2.ref, &b2.probe, with(kLight, [](auto& s) { s.descriptor_bits = 100; }), false, 13},
        {"inverted type 2", &b2.ref, &b2.probe, with(kLight, [](auto& s) { s.invert_invariant = 1; }), false,
         13},
        {"second engine mask", &b16.ref, &b16.probe, kLight, true, 13},
        {"second engine two types", &b16.ref, &b16.probe,
         with(kLight, [](auto& s) { s.descriptor_mask = 18; }), true, 13},
        {"short reference", &short_body, &b2.probe, kLight, false, 3},
        {"short probe", &b2.ref, &short_body, kLight, true, 3},
        {"plain", &b16.ref, &b16.probe, kLight, false, 0},
        {"second engine", &b16.ref, &b16.probe, with(kLight, [](auto& s) { s.descriptor_mask = 16; }), true,
         0},
    };
    for (const Case& c : cases) {
        const kv_rigid_q14 first = {1, 2, 16384, 0, 0};
        const engine_result r = run(*c.ref, *c.probe, c.settings, c.alt, first);
        EXPECT_EQ(r.status, c.status) << c.what;
        if (c.status != KV_OK) {
            EXPECT_EQ(r.count, 0) << c.what;
            EXPECT_EQ(std::memcmp(&r.t, &first, sizeof first), 0) << c.what;
        }
    }
    uint16_t score = 0;
    uint8_t count = 0;
    kv_rigid_q14 t = KV_RIGID_Q14_IDENTITY;
    EXPECT_EQ(
        kv_cardo_ransac(nullptr, 0, b2.probe.data(), uint32_t(b2.probe.size()), &kLight, &score, &count, &t),
        14);
    EXPECT_EQ(kv_cardo_ransac(b2.ref.data(), uint32_t(b2.ref.size()), b2.probe.data(),
                              uint32_t(b2.probe.size()), nullptr, &score, &count, &t),
              KV_ERR_BAD_ARGUMENT);
}

TEST(CardoRansac, EveryFailingAllocationGivesOutOfMemory)
{
    const body_pair b2 = synthetic(2, 30, 4, 5, 6);
    const body_pair b16 = synthetic(16, 30, 4, 5, 6);
    kv_ransac_settings inverted = kMainLink;
    inverted.descriptor_mask = 32;
    const body_pair b32 = synthetic(32, 30, 4, 5, 6);
    struct Case {
        const body_pair* bodies;
        kv_ransac_settings settings;
        bool alt;
    };
    kv_ransac_settings alt_geo = kMainLink;
    alt_geo.descriptor_mask = 16;
    kv_ransac_settings inv = inverted;
    inv.invert_invariant = 1;
    for (const Case& c : {Case{&b2, kMainLink, false}, Case{&b2, kLight, false}, Case{&b16, alt_geo, true},
                          Case{&b32, inv, false}}) {
        // Count the allocations of a successful run, then fail each in turn.
        filter_test::fail_allocation(0);
        const engine_result ok = run(c.bodies->ref, c.bodies->probe, c.settings, c.alt, KV_RIGID_Q14_IDENTITY,
                                     filter_test::failing_alloc);
        ASSERT_EQ(ok.status, KV_OK);
        const int calls = filter_test::g_alloc_calls;
        ASSERT_GT(calls, 3);
        for (int which = 1; which <= calls; ++which) {
            filter_test::fail_allocation(which);
            const engine_result r = run(c.bodies->ref, c.bodies->probe, c.settings, c.alt,
                                        KV_RIGID_Q14_IDENTITY, filter_test::failing_alloc);
            EXPECT_EQ(r.status, KV_ERR_NO_MEMORY) << which;
            EXPECT_EQ(r.count, 0) << which;
            EXPECT_EQ(std::memcmp(&r.t, &KV_RIGID_Q14_IDENTITY, sizeof r.t), 0) << which;
        }
    }
}

}  // namespace

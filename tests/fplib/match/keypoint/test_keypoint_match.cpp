// Keypoint-to-keypoint machinery: the working transform's mappings, the
// class rule, the candidate searches, geometric inliers and pre-alignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "fplib/match/keypoint/ransac_test_util.h"

namespace {

using namespace ransac_test;

// ---------------------------------------------------------------------------
// Transform
// ---------------------------------------------------------------------------

TEST(RigidQ14, MappingsRoundHalvesAwayFromZero)
{
    struct Case {
        kv_rigid_q14 t;
        int x, y;
        int fx, fy;  // forward
        int ix, iy;  // inverse
    };
    const Case cases[] = {
        {KV_RIGID_Q14_IDENTITY, 7, -3, 7, -3, 7, -3},
        // Half scale: 1.5 -> 2, -1.5 -> -2, 0.5 -> 1.
        {{0, 0, 8192, 0, 0}, 3, -3, 2, -2, 2, -2},
        {{0, 0, 8192, 0, 0}, 1, -1, 1, -1, 1, -1},
        // A quarter turn: (x, y) -> (-y, x) + (3, -2); back: (y + 2, 3 - x).
        {{3, -2, 0, 16384, 64}, 10, 4, -1, 8, 6, -7},
        // Translation only.
        {{-5, 6, 16384, 0, 0}, 10, 10, 5, 16, 15, 4},
    };
    for (const Case& c : cases) {
        int32_t x, y;
        kv_point_transform_q14(&c.t, c.x, c.y, &x, &y);
        EXPECT_EQ(x, c.fx) << c.x << "," << c.y;
        EXPECT_EQ(y, c.fy) << c.x << "," << c.y;
        kv_point_transform_inverse_q14(&c.t, c.x, c.y, &x, &y);
        EXPECT_EQ(x, c.ix) << c.x << "," << c.y;
        EXPECT_EQ(y, c.iy) << c.x << "," << c.y;
    }
}

TEST(RigidQ14, NearIdentityNeedsSmallShiftAndAngle)
{
    struct Case {
        int dx, dy;
        uint32_t angle;
        int small, near;
    };
    const Case cases[] = {
        {0, 0, 0, 1, 1},   {3, 0, 0, 1, 1},   {4, 0, 0, 1, 1},     {0, -4, 0, 1, 1},
        {5, 0, 0, 1, 0},   {3, 3, 0, 1, 0},   {0, 0, 8, 1, 1},     {0, 0, 9, 0, 0},
        {0, 0, 248, 1, 1}, {0, 0, 247, 0, 0}, {0, 0, 0x108, 1, 1},  // only the low byte is the angle
    };
    for (const Case& c : cases) {
        const kv_rigid_q14 t = {c.dx, c.dy, 16384, 0, c.angle};
        EXPECT_EQ(kv_transform_angle_small(&t), c.small) << c.dx << "," << c.dy << "," << c.angle;
        EXPECT_EQ(kv_transform_near_identity(&t), c.near) << c.dx << "," << c.dy << "," << c.angle;
    }
}

// ---------------------------------------------------------------------------
// Classes
// ---------------------------------------------------------------------------

TEST(KeypointClasses, WhichClassesMeet)
{
    // Bit k of the row: the reference class meets probe class k.
    const struct {
        uint32_t c;
        uint32_t meets;
    } rows[] = {
        {0, 0},
        {1, (1 << 1) | (1 << 3)},
        {2, (1 << 2) | (1 << 3)},
        {3, (1 << 1) | (1 << 2) | (1 << 3)},
        {4, 0},
        {5, (1 << 5) | (1 << 7)},
        {6, (1 << 6) | (1 << 7)},
        {7, (1 << 5) | (1 << 6) | (1 << 7)},
        {8, 0},
        {11, 0},
        {255, 0},
    };
    for (const auto& r : rows)
        for (uint32_t k = 0; k <= 8; ++k)
            EXPECT_EQ(kv_keypoint_classes_meet(r.c, k), ((r.meets >> k) & 1) != 0) << r.c << " with " << k;
}

// ---------------------------------------------------------------------------
// Candidate searches
// ---------------------------------------------------------------------------

kv_descriptor_list types_of(uint32_t mask)
{
    return kv_descriptor_types_select(mask);
}

TEST(KeypointCandidates, ClassFourFindsNothingAndIsCompactedAway)
{
    const auto d = seeds(3);
    const set_ptr ref = make_set(2, {{10, 10, 3}, {20, 20, 4}, {30, 30, 4}}, d);
    const set_ptr probe = make_set(2, {{10, 10, 3}, {20, 20, 4}}, {d[0], d[1]});
    auto t = table(ref.get(), probe.get());
    const kv_descriptor_list types = types_of(2);
    ASSERT_EQ(kv_keypoint_candidates(ref.get(), probe.get(), &types, 0, t.data()), KV_OK);
    EXPECT_EQ(t[1].distance, KV_PAIR_NONE);
    EXPECT_EQ(t[2].distance, KV_PAIR_NONE);
    EXPECT_EQ(t[4].distance, KV_PAIR_NONE);  // probe class 4
    const auto c = compacted(t);
    ASSERT_EQ(c.size(), 2u);
    // The mutual best pair occurs once in each part.
    EXPECT_TRUE(c[0] == (kv_keypoint_pair{0, 0, 0}));
    EXPECT_TRUE(c[1] == (kv_keypoint_pair{0, 0, 0}));
}

TEST(KeypointCandidates, TiesKeepTheLowerIndexAndPartsStayInOrder)
{
    const auto d = seeds(4);
    // Probe keypoints 2 and 3 carry the same descriptor, reference keypoints
    // 0 and 1 as well.
    const set_ptr ref = make_set(2, {{1, 1, 1}, {2, 2, 1}, {3, 3, 2}}, {d[0], d[0], d[3]});
    const set_ptr probe = make_set(2, {{1, 1, 1}, {7, 7, 2}, {5, 5, 3}, {6, 6, 3}}, {d[1], d[3], d[0], d[0]});
    auto t = table(ref.get(), probe.get());
    const kv_descriptor_list types = types_of(2);
    ASSERT_EQ(kv_keypoint_candidates(ref.get(), probe.get(), &types, 0, t.data()), KV_OK);
    EXPECT_TRUE(t[0] == (kv_keypoint_pair{0, 0, 2}));  // probe 2 before its twin 3
    EXPECT_TRUE(t[1] == (kv_keypoint_pair{0, 1, 2}));
    EXPECT_TRUE(t[2] == (kv_keypoint_pair{0, 2, 1}));
    // Probe 0 (class 1) meets the two class-1 references at the same
    // distance: the first wins.
    EXPECT_EQ(t[3 + 0].first, 0);
    EXPECT_EQ(t[3 + 0].second, 0);
    EXPECT_TRUE(t[3 + 1] == (kv_keypoint_pair{0, 2, 1}));
    EXPECT_TRUE(t[3 + 2] == (kv_keypoint_pair{0, 0, 2}));  // reference 0 before its twin 1
    EXPECT_TRUE(t[3 + 3] == (kv_keypoint_pair{0, 0, 3}));
    const auto c = compacted(t);
    ASSERT_EQ(c.size(), 7u);
    for (size_t e = 0; e < 7; ++e)
        EXPECT_TRUE(c[e] == t[e]) << e;
}

TEST(KeypointCandidates, MaskedTypeUsesEachSidesMask)
{
    // Type 64: the reference entry takes the count inside the reference's
    // mask, the probe entry the count inside the probe's.
    const std::vector<uint8_t> zero(16, 0);
    std::vector<uint8_t> ones = zero;
    ones[0] = 0x0F;  // 4 differing bits, all in byte 0
    set_ptr ref = make_set(64, {{1, 1, 3}}, {zero});
    set_ptr probe = make_set(64, {{1, 1, 3}}, {ones});
    std::memset(ref->records[0].mask_64, 0xFF, 16);
    std::memset(probe->records[0].mask_64, 0x00, 16);
    probe->records[0].mask_64[0] = 0x03;  // the probe sees 2 of the 4
    auto t = table(ref.get(), probe.get());
    const kv_descriptor_list types = types_of(64);
    ASSERT_EQ(kv_keypoint_candidates(ref.get(), probe.get(), &types, 0, t.data()), KV_OK);
    EXPECT_EQ(t[0].distance, 4u);
    EXPECT_EQ(t[1].distance, 2u);
}

TEST(KeypointCandidates, RefusesBitsTheTypesRefuse)
{
    const auto d = seeds(1);
    const set_ptr ref = make_set(2, {{1, 1, 3}}, d);
    const set_ptr probe = make_set(2, {{1, 1, 3}}, d);
    auto t = table(ref.get(), probe.get());
    const kv_descriptor_list types = types_of(2);
    EXPECT_EQ(kv_keypoint_candidates(ref.get(), probe.get(), &types, 100, t.data()), KV_ERR_UNSUPPORTED);
    EXPECT_EQ(kv_keypoint_candidates(ref.get(), probe.get(), &types, 64, t.data()), KV_OK);
}

// A random set in class order: classes 0..7 (mostly 1..3), descriptors from
// a small pool with a few bits changed, so distances tie often.
set_ptr random_set(std::mt19937& gen, uint32_t mask, size_t n, const std::vector<std::vector<uint8_t>>& pool)
{
    std::vector<point> pts(n);
    std::vector<std::vector<uint8_t>> descs(n);
    for (size_t k = 0; k < n; ++k) {
        const uint32_t r = gen() % 16;
        pts[k] = {int(gen() % 200), int(gen() % 200), uint8_t(r < 13 ? 1 + r % 3 : r - 9)};
        descs[k] = pool[gen() % pool.size()];
        for (uint32_t flips = gen() % 4; flips > 0; --flips)
            descs[k][gen() % 16] ^= uint8_t(1u << (gen() % 8));
    }
    std::vector<size_t> order(n);
    for (size_t k = 0; k < n; ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return pts[a].cls < pts[b].cls; });
    std::vector<point> sp;
    std::vector<std::vector<uint8_t>> sd;
    for (size_t k : order) {
        sp.push_back(pts[k]);
        sd.push_back(descs[k]);
    }
    return make_set(mask, sp, sd);
}

// The fused row against the per-type rows it replaces: same status, same
// table, same polarity, over sizes around the eight-wide step, every bits
// argument (one refused) and both searches.
TEST(KeypointCandidates, FusedRowGivesThePlainTables)
{
    std::mt19937 gen(49);
    const size_t sizes[] = {0, 1, 7, 8, 9, 16, 17, 31, 100, 260};
    const uint32_t bits_list[] = {0, 64, 128, 100};
    for (int round = 0; round < 60; ++round) {
        const auto pool = seeds(1 + gen() % 12, uint32_t(round) * 50);
        const uint32_t mask = round % 2 ? 32 : 2;
        const set_ptr ref = random_set(gen, mask, sizes[gen() % 10], pool);
        const set_ptr probe = random_set(gen, mask, sizes[gen() % 10], pool);
        const kv_descriptor_list types = types_of(mask);
        for (uint32_t bits : bits_list) {
            auto fast = table(ref.get(), probe.get());
            auto plain = table(ref.get(), probe.get());
            ASSERT_EQ(kv_keypoint_candidates(ref.get(), probe.get(), &types, bits, fast.data()),
                      kv_keypoint_candidates_plain(ref.get(), probe.get(), &types, bits, plain.data()));
            for (size_t e = 0; e < fast.size(); ++e)
                ASSERT_TRUE(fast[e] == plain[e]) << round << " " << bits << " " << e;
            if (mask != 32)
                continue;
            int inv_fast = -1, inv_plain = -1;
            ASSERT_EQ(
                kv_keypoint_correspondences_table(ref.get(), probe.get(), &types, bits, fast.data(), &inv_fast),
                kv_keypoint_correspondences_table_plain(ref.get(), probe.get(), &types, bits, plain.data(),
                                                        &inv_plain));
            EXPECT_EQ(inv_fast, inv_plain);
            for (size_t e = 0; e < fast.size(); ++e)
                ASSERT_TRUE(fast[e] == plain[e]) << round << " " << bits << " inverted " << e;
        }
    }
}

// One to four rows at once against the baseline row of each in turn (the
// plain form): the processor's form on the prepared probe, the same form
// without one and the baseline. Sets of edge sizes around the eight-wide
// step held in buffers of exactly their size (the state arrays of their
// size rounded up to eight: a read or write past them is caught under the
// sanitizers), every range inside them, both widths, repeated descriptors
// and queries so distances tie inside a row and between rows, random
// running minima.
TEST(KeypointCandidates, RowGroupFormsAgree)
{
    std::mt19937 gen(4951);
    const int32_t counts[] = {0, 1, 5, 7, 8, 9, 12, 15, 16, 17, 23, 24, 25, 40, 64};
    for (int round = 0; round < 3000; ++round) {
        const int32_t count = counts[gen() % (sizeof(counts) / sizeof(counts[0]))];
        const size_t padded = (size_t(count) + 7) / 8 * 8;
        std::vector<uint8_t> probe(size_t(count) * 16);
        for (uint8_t& b : probe)
            b = uint8_t(gen() % 4 == 0 ? 0xFF : gen() % 3 == 0 ? 0 : gen());
        for (int32_t j = 1; j < count; ++j)
            if (gen() % 3 == 0)
                std::memcpy(&probe[size_t(j) * 16], &probe[size_t(gen() % uint32_t(j)) * 16], 16);
        std::vector<uint8_t> prepared(kv_keypoint_rows_prepared_size(count));
        const bool has_prepared = kv_keypoint_rows_prepare(probe.data(), count, prepared.data()) != 0;
        const int rows = 1 + int(gen() % 4);
        std::vector<uint8_t> query(size_t(rows) * 16);
        for (uint8_t& b : query)
            b = uint8_t(gen() % 3 == 0 ? 0 : gen());
        for (int r = 1; r < rows; ++r)
            if (gen() % 3 == 0)
                std::memcpy(&query[size_t(r) * 16], &query[size_t(gen() % uint32_t(r)) * 16], 16);
        if (count > 0 && gen() % 4 == 0)
            std::memcpy(query.data(), &probe[size_t(gen() % uint32_t(count)) * 16], 16);
        const int32_t s = count == 0 ? 0 : int32_t(gen() % uint32_t(count + 1));
        const int32_t e = s + int32_t(gen() % uint32_t(count - s + 1));
        const int half = int(gen() % 2);
        const int32_t i = int32_t(gen() % 200);
        std::vector<int32_t> dist[4], who[4];
        dist[0].resize(padded);
        who[0].resize(padded);
        for (size_t j = 0; j < padded; ++j) {
            dist[0][j] = gen() % 3 == 0 ? 0xFFFF : int32_t(gen() % 100);
            who[0][j] = gen() % 2 ? -1 : int32_t(gen() % 50);
        }
        for (int f = 1; f < 4; ++f) {
            dist[f] = dist[0];
            who[f] = who[0];
        }
        uint32_t best[4][4], best_j[4][4];
        for (int r = 0; r < 4; ++r) {
            best[0][r] = gen() % 3 == 0 ? 0xFFFF : gen() % 90;
            best_j[0][r] = gen() % 50;
        }
        for (int f = 1; f < 4; ++f)
            for (int r = 0; r < 4; ++r) {
                best[f][r] = best[0][r];
                best_j[f][r] = best_j[0][r];
            }
        for (int r = 0; r < rows; ++r)
            kv_keypoint_row_search_baseline(&query[size_t(r) * 16], probe.data(), s, e, half, i + r, dist[0].data(),
                                            who[0].data(), &best[0][r], &best_j[0][r]);
        kv_keypoint_rows_search(query.data(), rows, probe.data(), has_prepared ? prepared.data() : nullptr, count,
                                s, e, half, i, dist[1].data(), who[1].data(), best[1], best_j[1]);
        kv_keypoint_rows_search(query.data(), rows, probe.data(), nullptr, count, s, e, half, i, dist[2].data(),
                                who[2].data(), best[2], best_j[2]);
        kv_keypoint_rows_search_baseline(query.data(), rows, probe.data(), nullptr, count, s, e, half, i,
                                         dist[3].data(), who[3].data(), best[3], best_j[3]);
        for (int f = 1; f < 4; ++f) {
            for (int r = 0; r < 4; ++r) {
                ASSERT_EQ(best[f][r], best[0][r]) << round << " " << f << " " << r;
                ASSERT_EQ(best_j[f][r], best_j[0][r]) << round << " " << f << " " << r;
            }
            ASSERT_EQ(dist[f], dist[0]) << round << " " << f;
            ASSERT_EQ(who[f], who[0]) << round << " " << f;
        }
    }
}

TEST(KeypointCorrespondences, OnlyTheInvertibleTypeTakesPart)
{
    const auto d = seeds(2);
    const set_ptr ref = make_set(2, {{1, 1, 2}, {2, 2, 2}}, d);
    const set_ptr probe = make_set(2, {{1, 1, 2}, {2, 2, 2}}, d);
    std::vector<kv_keypoint_pair> pairs(4);
    uint32_t count = 7;
    int inverted = 7;
    const kv_descriptor_type* type2[] = {&kv_descriptor_type_2};
    EXPECT_EQ(
        kv_keypoint_correspondences(ref.get(), probe.get(), type2, 1, 0, pairs.data(), &count, &inverted),
        KV_ERR_UNSUPPORTED);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(inverted, 0);
}

TEST(KeypointCorrespondences, SwappedRidgeAndValleyIsFoundInverted)
{
    const auto d = seeds(3);
    // Reference: ridge points (the dominant class). Probe: the same points
    // seen with inverted polarity, as valley points.
    const set_ptr ref = make_set(32, {{10, 10, 2}, {20, 20, 2}, {30, 30, 2}}, d);
    const set_ptr probe = make_set(32, {{10, 10, 1}, {20, 20, 1}, {30, 30, 1}},
                                   {inverted(d[0]), inverted(d[1]), inverted(d[2])});
    std::vector<kv_keypoint_pair> pairs(6);
    uint32_t count = 0;
    int inv = 0;
    const kv_descriptor_type* type32[] = {&kv_descriptor_type_32};
    ASSERT_EQ(kv_keypoint_correspondences(ref.get(), probe.get(), type32, 1, 0, pairs.data(), &count, &inv),
              KV_OK);
    EXPECT_EQ(inv, 1);
    ASSERT_EQ(count, 6u);
    for (uint32_t e = 0; e < 6; ++e) {
        EXPECT_EQ(pairs[e].distance, 0u) << e;
        EXPECT_EQ(pairs[e].first, pairs[e].second) << e;
    }

    // The same polarity on both sides stays plain.
    const set_ptr same = make_set(32, {{10, 10, 2}, {20, 20, 2}, {30, 30, 2}}, d);
    ASSERT_EQ(kv_keypoint_correspondences(ref.get(), same.get(), type32, 1, 0, pairs.data(), &count, &inv),
              KV_OK);
    EXPECT_EQ(inv, 0);
    EXPECT_EQ(count, 6u);
}

TEST(KeypointCorrespondences, InvertedPolarityPairsTheOtherLowClassOpposite)
{
    const auto d = seeds(4);
    // Two ridge points decide the polarity; the valley point of the
    // reference then meets the probe's ridge point, not its valley point.
    const set_ptr ref = make_set(32, {{5, 5, 1}, {10, 10, 2}, {20, 20, 2}}, {d[3], d[0], d[1]});
    const set_ptr probe = make_set(32, {{10, 10, 1}, {20, 20, 1}, {40, 40, 1}, {5, 5, 2}},
                                   {inverted(d[0]), inverted(d[1]), inverted(d[3]), inverted(d[3])});
    auto t = table(ref.get(), probe.get());
    int inv = 0;
    const kv_descriptor_list types = types_of(32);
    ASSERT_EQ(kv_keypoint_correspondences_table(ref.get(), probe.get(), &types, 0, t.data(), &inv), KV_OK);
    EXPECT_EQ(inv, 1);
    EXPECT_TRUE(t[0] == (kv_keypoint_pair{0, 0, 3}));
}

TEST(KeypointNearestNeighbours, SixtyFourBitTypeOnly)
{
    const auto d = seeds(2);
    const set_ptr ref = make_set(16, {{1, 1, 1}, {2, 2, 3}}, d);
    const set_ptr probe = make_set(16, {{1, 1, 3}, {2, 2, 3}}, {d[1], d[0]});
    auto t = table(ref.get(), probe.get());
    EXPECT_EQ(kv_keypoint_nn_candidates(ref.get(), probe.get(), 2, t.data()), KV_ERR_UNSUPPORTED);
    EXPECT_EQ(kv_keypoint_nn_candidates(ref.get(), probe.get(), 16 | 2, t.data()), KV_ERR_UNSUPPORTED);
    ASSERT_EQ(kv_keypoint_nn_candidates(ref.get(), probe.get(), 16, t.data()), KV_OK);
    EXPECT_TRUE(t[0] == (kv_keypoint_pair{0, 0, 1}));
    EXPECT_TRUE(t[1] == (kv_keypoint_pair{0, 1, 0}));
    EXPECT_TRUE(t[2] == (kv_keypoint_pair{0, 1, 0}));
    EXPECT_TRUE(t[3] == (kv_keypoint_pair{0, 0, 1}));
}

// ---------------------------------------------------------------------------
// Geometric inliers
// ---------------------------------------------------------------------------

struct inlier_result {
    kv_status status;
    kv_alignment_stats stats;
    std::vector<kv_keypoint_pair> pairs;
    int32_t weighted;
};

inlier_result inliers_of(const kv_keypoint_set* r, const kv_keypoint_set* p, const kv_rigid_q14& t,
                         const kv_keypoint_pair* candidates = nullptr, uint32_t mask = 2, int inv = 0)
{
    inlier_result out{};
    out.pairs.resize(size_t(r->count) + size_t(p->count) + 1);
    uint16_t k = 0;
    const kv_descriptor_list types = kv_descriptor_types_select(mask);
    out.status = kv_alignment_inliers(r, p, candidates, &t, &types, 0, inv, &out.stats, out.pairs.data(), &k,
                                      &out.weighted);
    out.pairs.resize(k);
    return out;
}

// The geometric pairs from the packed cell lists against the form that
// reads the records: random sets, some keypoints stacked on one place (ties)
// or outside the frame, random rotations and shifts that move part of the
// reference off the frame.
TEST(AlignmentInliers, GeometricPairsAgreeWithThePlainForm)
{
    std::mt19937 gen(4951);
    const auto pool = seeds(4);
    const size_t sizes[] = {0, 1, 2, 9, 40, 150};
    for (int round = 0; round < 300; ++round) {
        auto make = [&](size_t n) {
            std::vector<point> pts(n);
            std::vector<std::vector<uint8_t>> descs(n);
            for (size_t k = 0; k < n; ++k) {
                if (k > 0 && gen() % 5 == 0)
                    pts[k] = pts[k - 1];
                else
                    pts[k] = {int(gen() % 230), int(gen() % 230), uint8_t(1 + gen() % 3)};
                descs[k] = pool[gen() % pool.size()];
            }
            std::stable_sort(pts.begin(), pts.end(), [](const point& a, const point& b) { return a.cls < b.cls; });
            return make_set(2, pts, descs, uint16_t(120 + gen() % 100), uint16_t(120 + gen() % 100));
        };
        const set_ptr ref = make(sizes[gen() % 6]);
        const set_ptr probe = make(sizes[gen() % 6]);
        const double a = double(int(gen() % 2001) - 1000) / 1000.0 * 0.6;
        kv_rigid_q14 t = {int32_t(gen() % 41) - 20, int32_t(gen() % 41) - 20, int32_t(std::lround(std::cos(a) * 16384)),
                          int32_t(std::lround(std::sin(a) * 16384)), 0};
        if (round % 7 == 0)
            t = KV_RIGID_Q14_IDENTITY;
        const size_t n = size_t(ref->count) + size_t(probe->count);
        std::vector<kv_keypoint_pair> fast(n + 1, {7, 7, 7});
        std::vector<kv_keypoint_pair> plain(n + 1, {7, 7, 7});
        ASSERT_EQ(kv_alignment_geometric_pairs(ref.get(), probe.get(), &t, fast.data(), 0), KV_OK);
        ASSERT_EQ(kv_alignment_geometric_pairs(ref.get(), probe.get(), &t, plain.data(), 1), KV_OK);
        for (size_t e = 0; e <= n; ++e)
            ASSERT_TRUE(fast[e] == plain[e]) << round << " " << e;
        // The probe's cell lists built once and kept give the same pairs; a
        // grid built from another set is never taken for this one.
        using grid_ptr = std::unique_ptr<kv_keypoint_grid, decltype(&kv_keypoint_grid_free)>;
        const grid_ptr grid(kv_keypoint_grid_create(probe.get()), kv_keypoint_grid_free);
        const grid_ptr other(kv_keypoint_grid_create(ref.get()), kv_keypoint_grid_free);
        ASSERT_TRUE(grid && other);
        for (const kv_keypoint_grid* g : {grid.get(), other.get()}) {
            std::vector<kv_keypoint_pair> kept(n + 1, {7, 7, 7});
            ASSERT_EQ(kv_alignment_geometric_pairs(ref.get(), probe.get(), &t, kept.data(), 0, nullptr, g), KV_OK);
            for (size_t e = 0; e <= n; ++e)
                ASSERT_TRUE(kept[e] == plain[e]) << round << " " << e;
        }
    }
}

// Blocks above 1 MB refused: a grid or counter block sized by a declared
// frame of tens of thousands of pixels cannot be had.
void* small_blocks_only(size_t bytes)
{
    return bytes > (size_t{1} << 20) ? nullptr : std::malloc(bytes);
}

using grid_ptr = std::unique_ptr<kv_keypoint_grid, decltype(&kv_keypoint_grid_free)>;

// The geometric pairs of the library's grid (built per call and kept) and
// of the first form's grid over the whole frame, which must be equal.
void expect_pairs_agree(const kv_keypoint_set* ref, const kv_keypoint_set* probe, const kv_rigid_q14& t,
                        int round)
{
    const size_t n = size_t(ref->count) + size_t(probe->count);
    std::vector<kv_keypoint_pair> plain(n + 1, {7, 7, 7});
    ASSERT_EQ(kv_alignment_geometric_pairs(ref, probe, &t, plain.data(), 1), KV_OK);
    const grid_ptr grid(kv_keypoint_grid_create(probe), kv_keypoint_grid_free);
    ASSERT_TRUE(grid);
    // Built per call (null), then kept.
    const kv_keypoint_grid* const grids[2] = {nullptr, grid.get()};
    for (const kv_keypoint_grid* g : grids) {
        std::vector<kv_keypoint_pair> fast(n + 1, {7, 7, 7});
        ASSERT_EQ(kv_alignment_geometric_pairs(ref, probe, &t, fast.data(), 0, nullptr, g), KV_OK);
        for (size_t e = 0; e <= n; ++e)
            ASSERT_TRUE(fast[e] == plain[e]) << "round " << round << " entry " << e << (g ? " kept" : "");
    }
}

// Large frames, where the grid keeps only the occupied cells: keypoints
// spread over the frame (the occupied cells stored as sorted keys) or
// gathered in one place anywhere in it (a dense box away from the origin),
// some stacked on one place or beyond the frame; the reference a jittered
// copy of part of the probe, so that many keypoints pair, under small shifts
// and turns.
TEST(AlignmentInliers, GeometricPairsAgreeWithThePlainFormOnLargeFrames)
{
    std::mt19937 gen(8803);
    const size_t sizes[] = {1, 2, 9, 40, 150, 600};
    for (int round = 0; round < 120; ++round) {
        const int width = 1500 + int(gen() % 2500);
        const int height = 1500 + int(gen() % 2500);
        const bool gathered = round % 2 == 1;
        const int spread_x = gathered ? 60 + int(gen() % 200) : width + 40;
        const int spread_y = gathered ? 60 + int(gen() % 200) : height + 40;
        const int x0 = gathered ? int(gen() % uint32_t(width)) : 0;
        const int y0 = gathered ? int(gen() % uint32_t(height)) : 0;
        const size_t count = sizes[gen() % 6];
        std::vector<point> pts(count);
        for (size_t k = 0; k < count; ++k) {
            if (k > 0 && gen() % 6 == 0)
                pts[k] = pts[k - 1];
            else
                pts[k] = {std::min(x0 + int(gen() % uint32_t(spread_x)), 65535),
                          std::min(y0 + int(gen() % uint32_t(spread_y)), 65535)};
        }
        std::vector<point> moved;
        for (const point& p : pts)
            if (gen() % 4 != 0)
                moved.push_back({std::max(p.x + int(gen() % 9) - 4, 0), std::max(p.y + int(gen() % 9) - 4, 0)});
        const set_ptr probe = make_set(2, pts, seeds(pts.size()), uint16_t(height), uint16_t(width));
        const set_ptr ref = make_set(2, moved, seeds(moved.size()), uint16_t(height), uint16_t(width));
        const double a = double(int(gen() % 2001) - 1000) / 1000.0 * 0.002;
        const kv_rigid_q14 t = {int32_t(gen() % 9) - 4, int32_t(gen() % 9) - 4,
                                int32_t(std::lround(std::cos(a) * 16384)), int32_t(std::lround(std::sin(a) * 16384)),
                                0};
        expect_pairs_agree(ref.get(), probe.get(), t, round);
    }
}

// A stored set may declare a frame of 65535 x 65290 pixels: a grid over the
// whole frame would take 171 million cells. The grid of its few keypoints
// fits in small blocks and finds the pairs that a set declaring a frame
// just around them finds, and keypoints far apart still pair.
TEST(AlignmentInliers, AHugeDeclaredFrameCostsWhatItsKeypointsCost)
{
    const std::vector<point> gathered = {{100, 100}, {104, 101}, {180, 150}, {230, 240}, {230, 240}};
    const std::vector<point> near = {{102, 99}, {181, 153}, {229, 243}, {400, 400}};
    const kv_rigid_q14 shift = {1, -1, 16384, 0, 0};
    const set_ptr small_probe = make_set(2, gathered, seeds(5), 300, 300);
    const set_ptr huge_probe = make_set(2, gathered, seeds(5), 65290, 65535);
    const set_ptr small_ref = make_set(2, near, seeds(4), 300, 300);
    const set_ptr huge_ref = make_set(2, near, seeds(4), 65290, 65535);
    std::vector<kv_keypoint_pair> expected(10, {7, 7, 7});
    ASSERT_EQ(kv_alignment_geometric_pairs(small_ref.get(), small_probe.get(), &shift, expected.data(), 1), KV_OK);
    // The small frame: (400, 400) moves to (401, 399), beyond it.
    EXPECT_TRUE(expected[3] == (kv_keypoint_pair{KV_PAIR_NONE, 3, 1000}));

    const grid_ptr kept(kv_keypoint_grid_create(huge_probe.get(), small_blocks_only), kv_keypoint_grid_free);
    ASSERT_TRUE(kept);
    const kv_keypoint_grid* const gathered_grids[2] = {nullptr, kept.get()};
    for (const kv_keypoint_grid* g : gathered_grids) {
        std::vector<kv_keypoint_pair> got(10, {7, 7, 7});
        ASSERT_EQ(kv_alignment_geometric_pairs(huge_ref.get(), huge_probe.get(), &shift, got.data(), 0,
                                               small_blocks_only, g),
                  KV_OK);
        for (size_t e = 0; e < 9; ++e)
            EXPECT_TRUE(got[e] == expected[e]) << e << (g ? " kept" : "");
        EXPECT_TRUE(got[9] == (kv_keypoint_pair{7, 7, 7}));
    }

    // Keypoints at the corners of the huge frame, each reference keypoint
    // moved to one pixel right and two down of a probe keypoint; the last
    // reference keypoint has none near.
    const std::vector<point> corners = {{3, 2}, {30000, 100}, {65530, 7}, {12, 65280}, {65534, 65289}};
    std::vector<point> beside;
    for (const point& p : corners)
        beside.push_back({p.x - 1, p.y - 2});
    beside.push_back({40000, 40000});
    const set_ptr probe = make_set(2, corners, seeds(5), 65290, 65535);
    const set_ptr ref = make_set(2, beside, seeds(6), 65290, 65535);
    const kv_rigid_q14 identity = KV_RIGID_Q14_IDENTITY;
    const grid_ptr grid(kv_keypoint_grid_create(probe.get(), small_blocks_only), kv_keypoint_grid_free);
    ASSERT_TRUE(grid);
    const kv_keypoint_grid* const corner_grids[2] = {nullptr, grid.get()};
    for (const kv_keypoint_grid* g : corner_grids) {
        std::vector<kv_keypoint_pair> got(11, {7, 7, 7});
        ASSERT_EQ(kv_alignment_geometric_pairs(ref.get(), probe.get(), &identity, got.data(), 0,
                                               small_blocks_only, g),
                  KV_OK);
        for (uint16_t k = 0; k < 5; ++k) {
            EXPECT_TRUE(got[k] == (kv_keypoint_pair{5, k, k})) << k;
            EXPECT_TRUE(got[6 + k] == (kv_keypoint_pair{5, k, k})) << k;
        }
        EXPECT_TRUE(got[5] == (kv_keypoint_pair{KV_PAIR_NONE, 5, 1000}));
    }
}

TEST(AlignmentInliers, FlaggedKeypointsDoNotCountNearTheIdentity)
{
    const auto d = seeds(1);
    const set_ptr ref = make_set(2, {{50, 50, 3, 1}}, d);
    struct Case {
        int shift;
        size_t inliers;
    };
    // 3 pixels is still near the identity, 5 pixels (25) is not.
    for (const Case c : {Case{3, 0}, Case{4, 0}, Case{5, 2}}) {
        const set_ptr probe = make_set(2, {{50 + c.shift, 50, 3}}, d);
        const auto r = inliers_of(ref.get(), probe.get(), {c.shift, 0, 16384, 0, 0});
        ASSERT_EQ(r.status, KV_OK);
        EXPECT_EQ(r.pairs.size(), c.inliers) << c.shift;
    }
}

TEST(AlignmentInliers, WithinFourPixelsAndTwentyFourSquared)
{
    const auto d = seeds(1);
    const set_ptr ref = make_set(2, {{50, 50, 3}}, d);
    struct Case {
        int dx, dy;
        size_t inliers;
    };
    for (const Case c : {Case{4, 4, 0}, Case{4, 0, 2}, Case{4, 2, 2}, Case{-4, -2, 2}, Case{5, 0, 0},
                         Case{0, -4, 2}, Case{3, 4, 0}}) {
        const set_ptr probe = make_set(2, {{50 + c.dx, 50 + c.dy, 3}}, d);
        const auto r = inliers_of(ref.get(), probe.get(), KV_RIGID_Q14_IDENTITY);
        ASSERT_EQ(r.status, KV_OK);
        EXPECT_EQ(r.pairs.size(), c.inliers) << c.dx << "," << c.dy;
        if (c.inliers) {
            EXPECT_EQ(r.stats.mean_residual, c.dx * c.dx + c.dy * c.dy);
            EXPECT_TRUE(r.pairs[0] == (kv_keypoint_pair{0, 0, 0}));
        }
    }
}

TEST(AlignmentInliers, NearestPairsAtTheFrameEdgesAndBeyond)
{
    const auto d = seeds(4);
    // Reference keypoints mapped just outside the probe frame still find
    // probe keypoints at its edge; the probe's keypoint beyond its frame is
    // listed too.
    const set_ptr ref = make_set(2, {{2, 2, 3}, {35, 35, 3}, {60, 10, 3}, {8, 8, 3}}, d, 40, 40);
    const set_ptr probe = make_set(2, {{0, 0, 3}, {39, 39, 3}, {62, 12, 3}, {9, 8, 3}}, d, 40, 40);
    const auto r = inliers_of(ref.get(), probe.get(), {-3, -3, 16384, 0, 0});  // (2,2) -> (-1,-1)
    ASSERT_EQ(r.status, KV_OK);
    // (2,2)->(-1,-1) meets (0,0): 2; (35,35)->(32,32) is 7 away from (39,39);
    // (60,10)->(57,7) lies outside the frame's reach; (8,8)->(5,5) is 4,3
    // from (9,8) (25): none.
    ASSERT_EQ(r.pairs.size(), 2u);
    EXPECT_EQ(r.pairs[0].first, 0);
    EXPECT_EQ(r.pairs[0].second, 0);
}

TEST(AlignmentInliers, ClassesMustBeEqualWithoutCandidates)
{
    const auto d = seeds(1);
    const set_ptr ref = make_set(2, {{50, 50, 1}}, d);
    const set_ptr probe = make_set(2, {{50, 50, 3}}, d);
    EXPECT_TRUE(inliers_of(ref.get(), probe.get(), KV_RIGID_Q14_IDENTITY).pairs.empty());
}

TEST(AlignmentInliers, CandidatePriorBoundsTheDescriptorDistance)
{
    std::vector<uint8_t> base(16, 0);
    auto with_bits = [&](int n) {
        std::vector<uint8_t> v = base;
        for (int b = 0; b < n; ++b)
            v[b / 8] |= uint8_t(1 << (b % 8));
        return v;
    };
    struct Case {
        uint32_t prior;
        int hd;
        bool accepted;
        int32_t weight;  // (5 (3 - (hd - prior))) / 1 + 25 - d2, d2 = 1
    };
    const Case cases[] = {
        {10, 13, true, 5 * (3 - 3) + 24}, {10, 14, false, 0},
        {59, 50, true, 5 * (3 + 9) + 24}, {60, 50, false, 0},
        {0, 0, true, 5 * 3 + 24},         {KV_PAIR_NONE, 0, false, 0},  // no candidate for the keypoint
    };
    for (const Case& c : cases) {
        // One reference and one probe keypoint, a pixel apart, hd bits apart.
        const set_ptr ref = make_set(2, {{50, 50, 1}}, {base});
        const set_ptr probe = make_set(2, {{51, 50, 3}}, {with_bits(c.hd)});
        // The candidate table: reference entry with the prior, probe entry
        // without a partner.
        const kv_keypoint_pair cand[2] = {{c.prior, 0, 0}, {KV_PAIR_NONE, 0xFFFF, 0}};
        const auto r = inliers_of(ref.get(), probe.get(), KV_RIGID_Q14_IDENTITY, cand);
        ASSERT_EQ(r.status, KV_OK);
        ASSERT_EQ(r.pairs.size(), c.accepted ? 1u : 0u) << c.prior << " " << c.hd;
        EXPECT_EQ(r.weighted, c.weight) << c.prior << " " << c.hd;
        if (c.accepted) {
            EXPECT_TRUE(r.pairs[0] == (kv_keypoint_pair{uint32_t(c.hd), 0, 0}));
        }
    }
}

TEST(AlignmentInliers, StatisticsOfEmptySetsAndMutualPairs)
{
    const auto d = seeds(3);
    const set_ptr ref = make_set(2, {{10, 10, 3}, {40, 40, 3}, {70, 70, 3}}, d);
    const set_ptr empty = make_set(2, {}, {});
    auto r = inliers_of(ref.get(), empty.get(), KV_RIGID_Q14_IDENTITY);
    ASSERT_EQ(r.status, KV_OK);
    EXPECT_EQ(r.stats.inliers, 0);
    EXPECT_EQ(r.stats.outliers, 3);
    EXPECT_EQ(r.stats.mean_residual, 65535);
    EXPECT_EQ(r.weighted, 0);
    r = inliers_of(empty.get(), empty.get(), KV_RIGID_Q14_IDENTITY);
    EXPECT_EQ(r.status, KV_OK);
    EXPECT_EQ(r.stats.outliers, 0);

    // Every pair mutual: 6 inliers against 3 reference keypoints; the
    // outliers stay at 0 instead of wrapping.
    const set_ptr same = make_set(2, {{11, 10, 3}, {40, 41, 3}, {70, 70, 3}}, d);
    r = inliers_of(ref.get(), same.get(), KV_RIGID_Q14_IDENTITY);
    ASSERT_EQ(r.status, KV_OK);
    EXPECT_EQ(r.stats.inliers, 6);
    EXPECT_EQ(r.stats.outliers, 0);
    EXPECT_EQ(r.stats.mean_residual, 4 / 6);
    ASSERT_EQ(r.pairs.size(), 6u);
    EXPECT_EQ(r.pairs[3].first, 0);  // the probe part follows the reference part
}

TEST(AlignmentInliers, RefusesAnEmptyTypeListAndBadBits)
{
    const auto d = seeds(1);
    const set_ptr ref = make_set(2, {{50, 50, 3}}, d);
    EXPECT_EQ(inliers_of(ref.get(), ref.get(), KV_RIGID_Q14_IDENTITY, nullptr, 0).status, KV_ERR_UNSUPPORTED);
    std::vector<kv_keypoint_pair> pairs(2);
    uint16_t k = 0;
    int32_t w = 0;
    kv_alignment_stats stats{};
    const kv_descriptor_list types = kv_descriptor_types_select(2);
    EXPECT_EQ(kv_alignment_inliers(ref.get(), ref.get(), nullptr, &KV_RIGID_Q14_IDENTITY, &types, 100, 0,
                                   &stats, pairs.data(), &k, &w),
              KV_ERR_UNSUPPORTED);
    // Inverted probe descriptors exist for type 32 only.
    EXPECT_EQ(kv_alignment_inliers(ref.get(), ref.get(), nullptr, &KV_RIGID_Q14_IDENTITY, &types, 0, 1,
                                   &stats, pairs.data(), &k, &w),
              KV_ERR_NO_MEMORY);
}

TEST(AlignmentInliers, SixtyFourBitVariantWeighsByDescriptorDistance)
{
    const std::vector<uint8_t> zero(16, 0);
    auto apart = [&](uint8_t first) {  // 56 bits apart plus those of the first byte
        std::vector<uint8_t> v(16, 0);
        for (int b = 1; b < 8; ++b)
            v[b] = 0xFF;
        v[0] = first;
        return v;
    };
    struct Case {
        std::vector<uint8_t> desc;
        bool accepted;
        int32_t weight;  // 5 (d + 3) + 25 - d2 with d2 = 1
    };
    const Case cases[] = {
        {zero, true, 5 * 3 + 24},
        {apart(0xE0), true, 5 * 62 + 24},  // d = 59: d + 3 = 62 passes
        {apart(0xF0), false, 0},           // d = 60
    };
    for (const Case& c : cases) {
        const set_ptr ref = make_set(16, {{50, 50, 1}}, {zero});
        const set_ptr probe = make_set(16, {{51, 50, 2}}, {c.desc});  // classes are not compared
        std::vector<kv_keypoint_pair> pairs(2);
        uint16_t k = 0;
        int32_t w = 0;
        kv_alignment_stats stats{};
        ASSERT_EQ(kv_alignment_inliers_64(ref.get(), probe.get(), &KV_RIGID_Q14_IDENTITY, &stats,
                                          pairs.data(), &k, &w),
                  KV_OK);
        EXPECT_EQ(k, c.accepted ? 2 : 0);
        EXPECT_EQ(w, c.accepted ? 2 * c.weight : 0);
    }
}

// ---------------------------------------------------------------------------
// Pre-alignment
// ---------------------------------------------------------------------------

TEST(KeypointPrealign, ASetWithItself)
{
    std::vector<point> pts;
    for (int k = 0; k < 40; ++k)
        pts.push_back({k, k, 3, 0, uint8_t(k * 37), uint8_t(k * 53)});
    set_ptr s = make_set(2, pts, seeds(40));
    const uint8_t proj[12] = {1, 0, 7, 3, 0, 0, 12, 0, 0, 255, 4, 1};
    std::memcpy(s->projection_counts, proj, 12);
    uint16_t scores[2] = {};
    uint8_t count = 0;
    ASSERT_EQ(kv_keypoint_prealign(s.get(), s.get(), scores, &count), KV_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(scores[0], 40);
    EXPECT_EQ(scores[1], 1 + 7 + 3 + 12 + 255 + 4 + 1);
}

TEST(KeypointPrealign, BestTurnAndFoldedBins)
{
    // Angles turned by four sixteenths are matched at the fourth turn; angle
    // 250 falls in bin 0 with angle 5, attribute 254 in bin 0 with 2.
    set_ptr ref = make_set(2, {{1, 1, 3, 0, 250, 254}, {2, 2, 3, 0, 16, 100}, {3, 3, 3, 0, 32, 100}},
                           seeds(3));
    set_ptr probe = make_set(2, {{1, 1, 3, 0, 69, 2}, {2, 2, 3, 0, 80, 100}, {3, 3, 3, 0, 96, 101}},
                             seeds(3));
    ref->projection_counts[0] = 5;
    probe->projection_counts[0] = 2;
    uint16_t scores[2] = {};
    uint8_t count = 0;
    ASSERT_EQ(kv_keypoint_prealign(ref.get(), probe.get(), scores, &count), KV_OK);
    EXPECT_EQ(scores[0], 3);
    EXPECT_EQ(scores[1], 2);
}

// The reference in its brief form scores as the whole set.
TEST(KeypointPrealign, TheBriefFormScoresAsTheSet)
{
    std::mt19937 gen(77);
    for (int round = 0; round < 50; ++round) {
        std::vector<point> a, b;
        for (int k = 0; k < int(gen() % 90); ++k)
            a.push_back({k, k, uint8_t(1 + gen() % 3), 0, uint8_t(gen()), uint8_t(gen())});
        for (int k = 0; k < int(gen() % 90); ++k)
            b.push_back({k, k, uint8_t(1 + gen() % 3), 0, uint8_t(gen()), uint8_t(gen())});
        set_ptr ref = make_set(2, a, seeds(int(a.size())));
        set_ptr probe = make_set(2, b, seeds(int(b.size())));
        for (int i = 0; i < 12; ++i) {
            ref->projection_counts[i] = uint8_t(gen());
            probe->projection_counts[i] = uint8_t(gen());
        }
        std::vector<uint8_t> pairs(2 * size_t(ref->count) + 1);
        for (int32_t k = 0; k < ref->count; ++k) {
            pairs[2 * size_t(k)] = ref->records[k].angle;
            pairs[2 * size_t(k) + 1] = ref->records[k].attr;
        }
        kv_keypoint_brief brief{};
        brief.count = ref->count;
        brief.pairs = reinterpret_cast<uint8_t(*)[2]>(pairs.data());
        std::memcpy(brief.projection_counts, ref->projection_counts, 12);
        uint16_t whole[2] = {}, brief_scores[2] = {};
        uint8_t n1 = 0, n2 = 0;
        ASSERT_EQ(kv_keypoint_prealign(ref.get(), probe.get(), whole, &n1), KV_OK);
        ASSERT_EQ(kv_keypoint_prealign_brief(&brief, probe.get(), brief_scores, &n2), KV_OK);
        EXPECT_EQ(n2, n1);
        EXPECT_EQ(brief_scores[0], whole[0]) << round;
        EXPECT_EQ(brief_scores[1], whole[1]) << round;
    }
    uint16_t scores[2] = {};
    uint8_t count = 7;
    EXPECT_EQ(kv_keypoint_prealign_brief(nullptr, nullptr, scores, &count), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(count, 0);
}

}  // namespace

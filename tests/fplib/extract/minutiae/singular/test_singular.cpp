#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "extract/minutiae/singular/kv_singular.h"

namespace {
using Bytes = std::vector<uint8_t>;

TEST(SingularKernels, FirstRowsAndSymmetry)
{
    const int16_t delta_x[9] = {181, 154, 114, 62, 0, -62, -114, -154, -181};
    const int16_t core_y[9] = {-181, -205, -229, -248, -256, -248, -229, -205, -181};
    for (int j = 0; j < 9; ++j) {
        EXPECT_EQ(kv_singular_tables.delta_x[0][j], delta_x[j]) << j;
        EXPECT_EQ(kv_singular_tables.core_x[0][j], delta_x[j]) << j;
        EXPECT_EQ(kv_singular_tables.core_y[0][j], core_y[j]) << j;
        EXPECT_EQ(kv_singular_tables.delta_y[0][j], -core_y[j]) << j;
    }
    EXPECT_EQ(kv_singular_tables.core_y[4][4], 0);
    EXPECT_EQ(kv_singular_tables.delta_x[4][8], -256);
    EXPECT_EQ(kv_singular_tables.delta_x[3][5], -181);  // (-1, 1): 256 / sqrt 2
}

// The orientation that turns with the position angle around (20.5, 20.5):
// o = floor(b / 2) mod 128 with b the rounded byte angle of the position
// (or its negative, floor division, for the mirrored field).
Bytes turning_field(bool mirrored)
{
    Bytes o(40 * 40);
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 40; ++c) {
            const double a = std::atan2(r - 20.5, c - 20.5);
            const int b = ((int(std::lround(256 * a / (2 * M_PI))) % 256) + 256) % 256;
            const int v = mirrored ? -b : b;
            const int half = v >= 0 ? v / 2 : -((-v + 1) / 2);
            o[r * 40 + c] = uint8_t(((half % 128) + 128) % 128);
        }
    return o;
}

TEST(SingularDetect, TurningFieldsGiveOneCoreOrOneDelta)
{
    struct Case {
        bool mirrored;
        int8_t kind;
        uint8_t direction;
    };
    for (const Case& k : {Case{false, KV_SINGULAR_CORE, 128}, Case{true, KV_SINGULAR_DELTA, 127}}) {
        const Bytes o = turning_field(k.mirrored);
        const Bytes q(o.size(), 50);
        kv_singular_candidate found[16];
        uint32_t n = 99;
        ASSERT_EQ(kv_singular_detect(o.data(), q.data(), 40, 40, found, &n, 16), KV_OK);
        ASSERT_EQ(n, 1u) << k.mirrored;
        EXPECT_EQ(found[0].index, 20u * 40 + 20);
        EXPECT_EQ(found[0].kind, k.kind);
        EXPECT_EQ(found[0].direction, k.direction);
    }
}

TEST(SingularDetect, ConstantMapLowQualityAndTinyMapsGiveNothing)
{
    const Bytes flat(30 * 30, 77);
    EXPECT_EQ(kv_orient_poincare_sum(flat.data(), 30, 15 * 30 + 15), 1);
    const Bytes q(flat.size(), 100);
    kv_singular_candidate found[16];
    uint32_t n = 99;
    ASSERT_EQ(kv_singular_detect(flat.data(), q.data(), 30, 30, found, &n, 16), KV_OK);
    EXPECT_EQ(n, 0u);

    const Bytes turning = turning_field(false);
    const Bytes dull(turning.size(), 40);  // quality must exceed 40
    ASSERT_EQ(kv_singular_detect(turning.data(), dull.data(), 40, 40, found, &n, 16), KV_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(kv_singular_detect(turning.data(), dull.data(), 2, 40, found, &n, 16), KV_OK);
    EXPECT_EQ(n, 0u);
}

TEST(SingularDetect, PoincareCodesOfHandMadeRings)
{
    // Neighbours NW, N, NE, E, SE, S, SW, W of the centre of a 3 x 3 map.
    struct Case {
        uint8_t ring[8];
        int code;
    };
    const Case cases[] = {
        {{0, 16, 32, 48, 64, 80, 96, 112}, KV_SINGULAR_CORE},  // +16 seven times, 112 -> 0 wraps to +16
        {{0, 112, 96, 80, 64, 48, 32, 16}, KV_SINGULAR_DELTA},
        {{0, 32, 64, 96, 0, 32, 64, 96}, KV_SINGULAR_DOUBLE_CORE},
        {{10, 11, 10, 11, 10, 11, 10, 11}, 1},
        {{0, 40, 0, 0, 0, 0, 0, 0}, 1},
        {{0, 30, 60, 60, 60, 60, 60, 60}, 1},
        {{0, 64, 64, 64, 64, 64, 64, 64}, 1},  // +64 then -64: the step of 64 is not wrapped
        {{0, 65, 65, 65, 65, 65, 65, 65}, 1},
    };
    for (const Case& k : cases) {
        const uint8_t m[9] = {k.ring[0], k.ring[1], k.ring[2], k.ring[7], 0,
                              k.ring[3], k.ring[6], k.ring[5], k.ring[4]};
        EXPECT_EQ(kv_orient_poincare_sum(m, 3, 4), k.code) << int(k.ring[1]);
    }
}

// A map holding copies of a 3 x 3 core ring around chosen centres, every
// other pixel at 0.
Bytes with_cores(uint32_t rows, uint32_t cols, const std::vector<std::pair<uint32_t, uint32_t>>& centres)
{
    Bytes o(std::size_t(rows) * cols, 0);
    const uint8_t ring[3][3] = {{0, 16, 32}, {112, 0, 48}, {96, 80, 64}};
    for (const auto& [r, c] : centres)
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc)
                o[(r + dr) * cols + c + dc] = ring[dr + 1][dc + 1];
    return o;
}

// Random orientation bytes (every step size, both wraps) on a map whose
// interior rows are not a multiple of sixteen wide: the codes of every
// pixel and the candidates of the scan against a plain reading, step by
// step round the eight neighbours.
TEST(SingularDetect, RandomMapsMatchThePlainSum)
{
    constexpr uint32_t rows = 23, cols = 53;
    uint32_t state = 7;
    auto random = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    Bytes o(rows * cols), q(rows * cols);
    for (std::size_t i = 0; i < o.size(); ++i) {
        o[i] = uint8_t(random() % 3 ? random() % 128 : random());
        q[i] = uint8_t(random() % 2 ? 90 : 20);
    }
    auto plain_code = [&](uint32_t r, uint32_t c) {
        const int dr[9] = {-1, -1, -1, 0, 1, 1, 1, 0, -1}, dc[9] = {-1, 0, 1, 1, 1, 0, -1, -1, -1};
        int s = 0;
        for (int k = 0; k < 8; ++k) {
            int d = o[(r + dr[k + 1]) * cols + c + dc[k + 1]] - o[(r + dr[k]) * cols + c + dc[k]];
            d = d < -64 ? d + 128 : d >= 65 ? d - 128 : d;
            s += d;
        }
        return s >= 255 && s <= 257     ? KV_SINGULAR_DOUBLE_CORE
               : s >= 127 && s <= 129   ? KV_SINGULAR_CORE
               : s >= -129 && s <= -127 ? KV_SINGULAR_DELTA
               : s >= -1 && s <= 1      ? 1
                                        : 0;
    };
    std::vector<std::pair<uint32_t, int>> expected;  // index and kind, in scan order
    Bytes marked(rows * cols, 0);
    for (uint32_t r = 1; r + 1 < rows; ++r)
        for (uint32_t c = 1; c + 1 < cols; ++c) {
            const int code = plain_code(r, c);
            ASSERT_EQ(kv_orient_poincare_sum(o.data(), cols, r * cols + c), code) << r << ", " << c;
            if (q[r * cols + c] <= 40 || marked[(r - 1) * cols + c] || code >= 0)
                continue;
            expected.push_back({r * cols + c, code});
            marked[r * cols + c - 1] = marked[r * cols + c] = marked[r * cols + c + 1] = 1;
            ++c;
        }
    ASSERT_FALSE(expected.empty());
    std::vector<kv_singular_candidate> found(rows * cols);
    uint32_t n = 0;
    ASSERT_EQ(kv_singular_detect(o.data(), q.data(), rows, cols, found.data(), &n, uint32_t(found.size())),
              KV_OK);
    ASSERT_EQ(n, expected.size());
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(found[i].index, expected[i].first) << i;
        EXPECT_EQ(found[i].kind, expected[i].second) << i;
    }
}

// The scan against its plain form on random maps of many sizes (interior
// rows shorter and longer than sixteen), smooth and noisy fields, patchy
// qualities and small capacities: the same candidates in the same order.
TEST(SingularDetect, ScanMatchesThePlainScanOnRandomMaps)
{
    std::mt19937 rng(4917);
    auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    for (int round = 0; round < 400; ++round) {
        const uint32_t rows = pick(0, 40), cols = pick(0, 70);
        Bytes o(std::size_t(rows) * cols), q(o.size());
        const uint32_t smooth = pick(0, 2), quality_split = pick(0, 4);
        for (std::size_t i = 0; i < o.size(); ++i) {
            const uint32_t r = uint32_t(i / cols), c = uint32_t(i % cols);
            o[i] = smooth ? uint8_t((r * smooth * 7 + c * 5 + pick(0, 3) + (pick(0, 9) ? 0 : pick(0, 255))) % 128)
                          : uint8_t(pick(0, 2) ? pick(0, 127) : pick(0, 255));
            q[i] = uint8_t(pick(0, 4) < quality_split ? pick(0, 40) : pick(39, 255));
        }
        const uint32_t capacity = pick(0, 3) ? pick(0, 6) : uint32_t(o.size());
        std::vector<kv_singular_candidate> fast(capacity + 1), plain(capacity + 1);
        uint32_t nf = 99, np = 77;
        ASSERT_EQ(kv_singular_detect(o.data(), q.data(), rows, cols, fast.data(), &nf, capacity), KV_OK);
        ASSERT_EQ(kv_singular_detect_plain(o.data(), q.data(), rows, cols, plain.data(), &np, capacity), KV_OK);
        ASSERT_EQ(nf, np) << round;
        for (uint32_t i = 0; i < nf; ++i) {
            EXPECT_EQ(fast[i].index, plain[i].index) << round << " " << i;
            EXPECT_EQ(fast[i].kind, plain[i].kind) << round << " " << i;
            EXPECT_EQ(fast[i].direction, plain[i].direction) << round << " " << i;
        }
    }
}

TEST(SingularDetect, NeighbouringCodesGiveOneCandidate)
{
    // Around (20.5, 20.5) four pixels carry the core code; the one right of
    // the candidate is passed over and the two below it are not taken.
    const Bytes o = turning_field(false);
    for (uint32_t index : {20u * 40 + 20, 20u * 40 + 21, 21u * 40 + 20, 21u * 40 + 21})
        EXPECT_EQ(kv_orient_poincare_sum(o.data(), 40, index), KV_SINGULAR_CORE) << index;
    // Quality only on the two pixels below: the lower one is then the candidate.
    Bytes q(o.size(), 0);
    q[21 * 40 + 20] = q[21 * 40 + 21] = 90;
    kv_singular_candidate found[4];
    uint32_t n = 0;
    ASSERT_EQ(kv_singular_detect(o.data(), q.data(), 40, 40, found, &n, 4), KV_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(found[0].index, 21u * 40 + 20);
}

TEST(SingularDetect, OrdersByQualityAndStopsAtCapacity)
{
    const Bytes o = with_cores(12, 40, {{3, 5}, {3, 15}, {8, 25}, {8, 35}});
    // Quality only at the four centres, so the ring pixels do not count.
    Bytes q(o.size(), 0);
    q[3 * 40 + 5] = q[8 * 40 + 35] = 60;
    q[8 * 40 + 25] = 90;
    q[3 * 40 + 15] = 70;
    kv_singular_candidate found[4];
    uint32_t n = 0;
    ASSERT_EQ(kv_singular_detect(o.data(), q.data(), 12, 40, found, &n, 4), KV_OK);
    ASSERT_EQ(n, 4u);
    const uint32_t order[4] = {8 * 40 + 25, 3 * 40 + 15, 3 * 40 + 5, 8 * 40 + 35};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(found[i].index, order[i]) << i;
    ASSERT_EQ(kv_singular_detect(o.data(), q.data(), 12, 40, found, &n, 2), KV_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(found[0].index, 3u * 40 + 15);  // the first two found, then ordered
    EXPECT_EQ(found[1].index, 3u * 40 + 5);
}

TEST(SingularDetect, RefusesWithoutFlagRows)
{
    const Bytes o(9, 0), q(9, 90);
    kv_singular_candidate found[1];
    uint32_t n = 5;
    const kv_alloc_fn fail = [](std::size_t) -> void* { return nullptr; };
    EXPECT_EQ(kv_singular_detect(o.data(), q.data(), 3, 3, found, &n, 1, fail), KV_ERR_NO_MEMORY);
    EXPECT_EQ(n, 0u);
}

TEST(SingularLists, DistributesInOrderUpToFourEach)
{
    // Five deltas ordered by quality and two cores: the fifth delta is dropped.
    const kv_singular_candidate c[7] = {
        {1 * 100 + 2, KV_SINGULAR_DELTA, 200}, {3 * 100 + 4, KV_SINGULAR_CORE, 10},
        {5 * 100 + 6, KV_SINGULAR_DELTA, 0},   {7 * 100 + 8, KV_SINGULAR_DOUBLE_CORE, 20},
        {9 * 100 + 1, KV_SINGULAR_DELTA, 1},   {2 * 100 + 3, KV_SINGULAR_DELTA, 2},
        {4 * 100 + 5, KV_SINGULAR_DELTA, 3}};
    kv_singular_list cores{}, deltas{};
    cores.count = deltas.count = 9;
    kv_minutiae_singular_lists(c, 7, 100, &cores, &deltas);
    ASSERT_EQ(deltas.count, 4);
    ASSERT_EQ(cores.count, 2);
    EXPECT_EQ(deltas.entries[0].y, 1);
    EXPECT_EQ(deltas.entries[0].x, 2);
    EXPECT_EQ(deltas.entries[0].angles[0], 200);
    EXPECT_EQ(deltas.entries[0].angles[1], 29);
    EXPECT_EQ(deltas.entries[0].angles[2], 114);
    EXPECT_EQ(deltas.entries[0].has_angle, 1u);
    EXPECT_EQ(deltas.entries[3].y, 2);  // the fourth delta; the one at (4, 5) is dropped
    EXPECT_EQ(cores.entries[1].y, 7);
    EXPECT_EQ(cores.entries[1].x, 8);
    EXPECT_EQ(cores.entries[1].angles[0], 20);

    // A list not given takes nothing; the other still fills.
    kv_minutiae_singular_lists(c, 7, 100, nullptr, &deltas);
    EXPECT_EQ(deltas.count, 4);
    kv_minutiae_singular_lists(c, 7, 100, &cores, nullptr);
    EXPECT_EQ(cores.count, 2);
}

TEST(SingularCandidates, PeaksOfTheResponseWithSingularCodes)
{
    const Bytes o = with_cores(12, 20, {{5, 5}, {5, 14}});
    Bytes response(o.size(), 100);
    response[5 * 20 + 5] = 200;
    response[5 * 20 + 14] = 128;  // below 129
    kv_singular_candidate found[4];
    uint32_t n = 0;
    ASSERT_EQ(kv_singular_candidates(response.data(), o.data(), 12, 20, found, &n, 4), KV_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(found[0].index, 5u * 20 + 5);
    EXPECT_EQ(found[0].kind, KV_SINGULAR_CORE);
}

}  // namespace

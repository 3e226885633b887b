#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "extract/thin/kv_minutiae_detect.h"
#include "extract/thin/kv_skeleton.h"
#include "extract/thin/kv_thinning.h"

namespace {

// A skeleton of rows x columns (1 everywhere) with lines drawn into it.
struct Skeleton {
    uint32_t rows, columns;
    std::vector<uint8_t> map, labels, orientation, quality, period;
    Skeleton(uint32_t r, uint32_t c, uint8_t o = 0, uint8_t q = 50)
        : rows(r), columns(c), map(r * c, 1), labels(r * c, 9), orientation(r * c, o), quality(r * c, q),
          period(r * c, 9)
    {}
    uint8_t& at(int r, int c) { return map[r * columns + c]; }
    // n pixels from (r, c) stepping by (dr, dc), the start excluded.
    void line(int r, int c, int dr, int dc, int n)
    {
        for (int k = 1; k <= n; ++k)
            at(r + k * dr, c + k * dc) = 0;
    }
    // The Y: branch point (10, 10), a stem of `stem` pixels down, arms of
    // `left` and `right` pixels diagonally up-left and up-right.
    void y(int stem, int left, int right)
    {
        at(10, 10) = 0;
        line(10, 10, 1, 0, stem);
        line(10, 10, -1, -1, left);
        line(10, 10, -1, 1, right);
    }
    std::vector<kv_minutia> detect(bool valley = false, uint32_t scale = 1)
    {
        std::vector<kv_minutia> out(KV_MAX_MINUTIAE);
        uint32_t count = 0;
        kv_minutiae_detect(map.data(), period.data(), orientation.data(), rows, columns, valley,
                           quality.data(), out.data(), &count, labels.data(), scale);
        out.resize(count);
        return out;
    }
};

TEST(SkeletonPrimitives, NeighboursStepAndRemoval)
{
    Skeleton s(7, 7);
    s.at(3, 3) = 0;
    s.at(2, 2) = 0;
    s.at(2, 4) = 0;
    s.at(4, 3) = 0;
    uint32_t index[8];
    uint8_t dirs[8];
    ASSERT_EQ(kv_skeleton_neighbours(s.map.data(), 7, 7, 3 * 7 + 3, index, dirs), 3u);
    EXPECT_EQ(index[0], 2u * 7 + 2);
    EXPECT_EQ(dirs[0], KV_DIR_NORTH_WEST);
    EXPECT_EQ(index[1], 2u * 7 + 4);
    EXPECT_EQ(dirs[1], KV_DIR_NORTH_EAST);
    EXPECT_EQ(index[2], 4u * 7 + 3);
    EXPECT_EQ(dirs[2], KV_DIR_SOUTH);

    // Moving north-west from (4, 4): north first, then west, north-west...
    struct Case {
        std::vector<std::pair<int, int>> pixels;
        uint8_t direction;
        int row, column;
        uint8_t new_direction;
    };
    const Case cases[] = {
        {{{3, 4}, {4, 3}, {3, 3}}, KV_DIR_NORTH_WEST, 3, 4, KV_DIR_NORTH},
        {{{4, 3}, {3, 3}}, KV_DIR_NORTH_WEST, 4, 3, KV_DIR_WEST},
        {{{5, 3}, {3, 5}}, KV_DIR_NORTH_WEST, 3, 5, KV_DIR_NORTH_EAST},
        {{{5, 3}}, KV_DIR_NORTH_WEST, 5, 3, KV_DIR_SOUTH_WEST},
        {{{5, 5}}, KV_DIR_SOUTH_EAST, 5, 5, KV_DIR_SOUTH_EAST},
        {{{3, 5}, {5, 5}}, KV_DIR_EAST, 3, 5, KV_DIR_NORTH_EAST},
        {{{5, 4}}, KV_DIR_NORTH, 4, 4, KV_DIR_NORTH},  // no continuation: stays
    };
    for (const Case& k : cases) {
        Skeleton m(9, 9);
        for (auto [r, c] : k.pixels)
            m.at(r, c) = 0;
        uint32_t position = 4 * 9 + 4;
        uint8_t direction = k.direction;
        kv_skeleton_step(m.map.data(), 9, 9, &position, &direction);
        EXPECT_EQ(position, uint32_t(k.row * 9 + k.column)) << int(k.direction);
        EXPECT_EQ(direction, k.new_direction) << int(k.direction);
    }

    // Removal: a line neighbour is recounted, a branch neighbour lowered.
    Skeleton r(7, 7);
    r.line(3, 0, 0, 1, 5);  // (3,1)..(3,5)
    r.at(2, 3) = 0;
    std::fill(r.labels.begin(), r.labels.end(), 0);
    r.labels[3 * 7 + 2] = 2;
    r.labels[3 * 7 + 3] = 3;
    r.labels[3 * 7 + 4] = 2;
    r.labels[2 * 7 + 3] = 3;  // stale on purpose: lowered by one
    kv_skeleton_remove_pixel(r.map.data(), r.labels.data(), 7, 7, 3, 3);
    EXPECT_EQ(r.at(3, 3), 1);
    EXPECT_EQ(r.labels[3 * 7 + 3], 0);
    EXPECT_EQ(r.labels[3 * 7 + 2], 2);  // (3,1) and (2,3)
    EXPECT_EQ(r.labels[3 * 7 + 4], 2);  // (3,5) and (2,3)
    EXPECT_EQ(r.labels[2 * 7 + 3], 2);
}

TEST(MinutiaeDetect, StraightLineHasNoCandidate)
{
    Skeleton s(12, 12);
    s.line(1, 5, 1, 0, 8);  // rows 2..9
    EXPECT_TRUE(s.detect().empty());
    EXPECT_EQ(s.labels[2 * 12 + 5], 1);
    EXPECT_EQ(s.labels[5 * 12 + 5], 2);
    EXPECT_EQ(s.labels[9 * 12 + 5], 1);
    EXPECT_EQ(s.labels[0], 0);
}

TEST(MinutiaeDetect, YShapedRidgeSkeleton)
{
    struct Case {
        uint8_t quality;
        bool found;
        uint8_t expected_quality;
    };
    // Shortest squared arm 72: below 81 at quality 50, (100 / (3 + 7 - 8))
    // 50 / 100; not below 64 at 70; below the minimum 100 at 10 and 81 at 30.
    const Case cases[] = {{50, true, 25}, {70, true, 70}, {10, false, 0}, {30, false, 0}};
    for (const Case& k : cases) {
        Skeleton s(24, 24, 0, k.quality);
        s.y(10, 6, 6);
        const auto found = s.detect();
        ASSERT_EQ(found.size(), k.found ? 1u : 0u) << int(k.quality);
        if (!k.found)
            continue;
        EXPECT_EQ(found[0].y, 10);
        EXPECT_EQ(found[0].x, 10);
        EXPECT_EQ(found[0].angle, 64);
        EXPECT_EQ(found[0].type, 2);
        EXPECT_EQ(found[0].quality, k.expected_quality);
    }
    // On the valley skeleton the same Y is a ridge ending.
    Skeleton v(24, 24, 0, 70);
    v.y(10, 6, 6);
    const auto ending = v.detect(true);
    ASSERT_EQ(ending.size(), 1u);
    EXPECT_EQ(ending[0].type, 1);
}

TEST(MinutiaeDetect, ShortArmIsASpur)
{
    Skeleton s(24, 24, 0, 70);
    s.y(10, 2, 6);
    EXPECT_TRUE(s.detect().empty());
    EXPECT_EQ(s.at(9, 9), 1);
    EXPECT_EQ(s.at(8, 8), 1);
    EXPECT_EQ(s.at(10, 10), 0);
    // At scale 2 only the neighbour itself is looked at: a 2-pixel arm stays.
    Skeleton t(24, 24, 0, 70);
    t.y(10, 2, 6);
    t.detect(false, 2);
    EXPECT_EQ(t.at(8, 8), 0);
}

TEST(MinutiaeDetect, BranchAcrossTheRidgeFlow)
{
    // The up-left arm comes in from 32 (its end to the branch point); the
    // ridge direction at the branch point is o + 64: 41 away at o = 9, 40 at
    // o = 8.
    struct Case {
        uint8_t orientation;
        bool removed;
    };
    for (const Case& k : {Case{9, true}, Case{8, false}}) {
        Skeleton s(24, 24, k.orientation, 70);
        s.y(10, 6, 6);
        const auto found = s.detect();
        EXPECT_EQ(s.at(7, 7), k.removed ? 1 : 0) << int(k.orientation);
        EXPECT_EQ(s.at(4, 4), k.removed ? 1 : 0) << int(k.orientation);
        EXPECT_EQ(found.size(), k.removed ? 0u : 1u) << int(k.orientation);
        // At scale 2 the test is not made.
        Skeleton t(24, 24, k.orientation, 70);
        t.y(10, 6, 6);
        t.detect(false, 2);
        EXPECT_EQ(t.at(4, 4), 0);
    }
}

TEST(MinutiaeDetect, ListStopsAt255)
{
    // 300 Ys side by side on a wide raster: the list holds 255. Arms of 4
    // (squared 32): quality (100 / (2 + 7 - 6)) 70 / 100 = 23.
    Skeleton s(30, 10 * 300 + 10, 0, 70);
    for (int k = 0; k < 300; ++k) {
        const int c = 5 + 10 * k;
        s.at(10, c) = 0;
        s.line(10, c, 1, 0, 10);
        s.line(10, c, -1, -1, 4);
        s.line(10, c, -1, 1, 4);
    }
    std::vector<kv_minutia> out(KV_MAX_MINUTIAE);
    uint32_t count = 250;
    kv_minutiae_detect(s.map.data(), s.period.data(), s.orientation.data(), s.rows, s.columns, false,
                       s.quality.data(), out.data(), &count, s.labels.data(), 1);
    EXPECT_EQ(count, 255u);
    EXPECT_EQ(out[250].x, 5);
    EXPECT_EQ(out[250].quality, 23);
    EXPECT_EQ(out[254].x, 45);
}

TEST(MinutiaeDetect, FullCandidateListDropsNothing)
{
    // 255 Ys fill the candidate list in row 10. Below them a triangle of
    // three branch pixels N, W, X (N above X, W left of X) whose arms run
    // up, left and down-right: X finds N and W labelled 3, sets them to 2
    // and drops the candidate taken last. With the list full that one was
    // never stored, so the 255th Y must stay.
    const int ys = 255;
    Skeleton s(40, 10 * ys + 30, 0, 70);
    for (int k = 0; k < ys; ++k) {
        const int c = 5 + 10 * k;
        s.at(10, c) = 0;
        s.line(10, c, 1, 0, 10);
        s.line(10, c, -1, -1, 4);
        s.line(10, c, -1, 1, 4);
    }
    const int r = 30, c = 20;
    s.at(r - 1, c) = 0;  // N
    s.at(r, c - 1) = 0;  // W
    s.at(r, c) = 0;      // X
    s.line(r - 1, c, -1, 0, 6);
    s.line(r, c - 1, 0, -1, 6);
    s.line(r, c, 1, 1, 6);
    const auto found = s.detect();
    ASSERT_EQ(found.size(), 255u);
    EXPECT_EQ(found[254].y, 10);
    EXPECT_EQ(found[254].x, 5 + 10 * (ys - 1));
}

TEST(MinutiaeDetect, MatchesThePlainScanOnRandomSkeletons)
{
    // Thinned random blobs (ends, branch points, spurs, little triangles)
    // with a few stray pixels, random orientations and qualities, both
    // scales and kinds: the same minutiae, labels and trimmed skeleton.
    std::mt19937 rng(4903);
    auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    for (int round = 0; round < 300; ++round) {
        const uint32_t rows = pick(1, 70), columns = pick(1, 90);
        std::vector<uint8_t> map(std::size_t(rows) * columns, 1);
        for (uint32_t b = pick(0, 14); b > 0; --b) {
            const int cr = int(pick(0, rows - 1)), cc = int(pick(0, columns - 1)), radius = int(pick(1, 8));
            for (int r = cr - radius; r <= cr + radius; ++r)
                for (int c = cc - radius; c <= cc + radius; ++c)
                    if (r >= 0 && c >= 0 && r < int(rows) && c < int(columns) &&
                        (r - cr) * (r - cr) + (c - cc) * (c - cc) <= radius * radius && pick(0, 11))
                        map[std::size_t(r) * columns + std::size_t(c)] = 0;
        }
        std::vector<uint8_t*> table(rows);
        for (uint32_t r = 0; r < rows; ++r)
            table[r] = map.data() + std::size_t(r) * columns;
        ASSERT_EQ(kv_skeleton_thin(table.data(), rows, columns, nullptr), KV_OK);
        for (uint32_t k = pick(0, 10); k > 0; --k)
            map[pick(0, rows * columns - 1)] = uint8_t(pick(0, 1) ? 0 : pick(1, 255));
        std::vector<uint8_t> orientation(map.size()), quality(map.size()), period(map.size(), 9);
        for (std::size_t i = 0; i < map.size(); ++i) {
            orientation[i] = uint8_t(pick(0, 255));
            quality[i] = uint8_t(pick(1, 100));
        }
        const bool valley = pick(0, 1);
        const uint32_t scale = pick(1, 2), start = pick(0, 3) ? 0 : pick(200, 255);
        std::vector<uint8_t> maps[2] = {map, map}, labels[2] = {std::vector<uint8_t>(map.size(), 7),
                                                                 std::vector<uint8_t>(map.size(), 7)};
        std::vector<kv_minutia> found[2] = {std::vector<kv_minutia>(KV_MAX_MINUTIAE),
                                            std::vector<kv_minutia>(KV_MAX_MINUTIAE)};
        uint32_t counts[2] = {start, start};
        kv_minutiae_detect_plain(maps[0].data(), period.data(), orientation.data(), rows, columns, valley,
                                 quality.data(), found[0].data(), &counts[0], labels[0].data(), scale);
        kv_minutiae_detect(maps[1].data(), period.data(), orientation.data(), rows, columns, valley,
                           quality.data(), found[1].data(), &counts[1], labels[1].data(), scale);
        ASSERT_EQ(counts[0], counts[1]) << round;
        EXPECT_EQ(maps[0], maps[1]) << round;
        EXPECT_EQ(labels[0], labels[1]) << round;
        for (uint32_t i = start; i < counts[0]; ++i) {
            const kv_minutia &a = found[0][i], &b = found[1][i];
            EXPECT_TRUE(a.x == b.x && a.y == b.y && a.angle == b.angle && a.type == b.type &&
                        a.quality == b.quality && a.kind == b.kind)
                << round << " " << i;
        }
    }
}

}  // namespace

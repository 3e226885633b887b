// The record matcher: working grids, boxes, placement scores, entropy, the
// search and its outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fplib/match/ehm/ehm_records.h"
#include "match/ehm/kv_ehm_match.h"
#include "match/ehm/kv_ehm_record.h"

namespace {

using namespace ehm_test;

constexpr uint32_t kStats = KV_EHM_OPT_STATISTICS;
constexpr uint32_t kRaw = KV_EHM_OPT_RAW_SCORE;

struct Result {
    kv_status status = -1;
    uint16_t block[KV_EHM_STATS_WORDS] = {};
    int32_t decision = -1;
    kv_ehm_alignment alignment{-99, -99, -99};
};

// Runs the matcher with a work area of the size the pair check asks for.
Result match(const Bytes& reference, const Bytes& probe, uint32_t options, uint32_t level = 0,
             const kv_ehm_alignment* start = nullptr, bool with_block = true)
{
    Exact a(reference), b(probe);
    const uint16_t size = kv_ehm_record_check_pair(a.get(), a.size, b.get(), b.size, options);
    EXPECT_GT(size, 0);
    std::vector<uint8_t> work(size);
    Result r;
    r.block[1] = KV_EHM_STATS_CAPACITY;
    if (start)
        r.alignment = *start;
    r.status = kv_ehm_record_match(work.data(), size, a.get(), a.size, b.get(), b.size, level,
                                   with_block ? r.block : nullptr, &r.decision, &r.alignment, options);
    return r;
}

Grid with_holes(Grid g)
{
    g.set(0, 0, 0, 0);
    g.set(3, 5, 17, 0);
    g.set(g.w - 1, g.h - 1, 90, 0);
    return g;
}

TEST(EhmEntropy, EqualBinsAndMixtures)
{
    struct Case {
        std::vector<uint32_t> bins;
        uint32_t entropy;
    };
    const Case cases[] = {
        {{}, 0}, {{7}, 0}, {{5, 5}, 100}, {{3, 3, 3, 3}, 200}, {{1, 3}, 81},
    };
    for (const Case& c : cases) {
        uint32_t counts[22] = {};
        for (size_t i = 0; i < c.bins.size(); ++i)
            counts[2 * i + 1] = c.bins[i];
        EXPECT_EQ(kv_histogram_entropy22(counts), c.entropy) << c.bins.size() << " bins";
    }
}

TEST(EhmGrid, BoundingBox)
{
    struct Case {
        const char* what;
        uint32_t rows;
        std::vector<std::pair<uint32_t, uint32_t>> valid;  // (x, y)
        uint32_t area;
    };
    const Case cases[] = {
        {"no valid cell", 10, {}, 0},
        {"one valid cell", 10, {{3, 4}}, 0},
        {"two cells", 10, {{3, 4}, {5, 2}}, 9},
        {"last row 79", 90, {{0, 10}, {1, 79}}, 140},
        {"last row 80", 90, {{0, 10}, {1, 80}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Grid g(6, c.rows);
        for (auto [x, y] : c.valid)
            g.set(x, y, 1, 60);
        kv_grid_box box{};
        EXPECT_EQ(kv_grid_bounding_box(g.cells.data(), g.w, g.h, &box, 2), c.area);
        EXPECT_EQ(box.area, c.area);
        EXPECT_EQ(box.mode, 2);
    }
}

TEST(EhmGrid, RotateTurnsAndScales)
{
    const Grid a = random_grid(5, 4, 11);
    Grid out(5, 4);
    kv_ehm_grid_rotate(a.cells.data(), 5, 4, out.cells.data(), 5, 4, 0, 0, 0, 32, 32);
    EXPECT_EQ(out.cells, a.cells);

    // Half a turn: positions mirrored through the centre, orientations +256.
    kv_ehm_grid_rotate(a.cells.data(), 5, 4, out.cells.data(), 5, 4, 256, 0, 0, 32, 32);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            EXPECT_EQ(out.at(x, y)[0], a.at(4 - x, 3 - y)[0]);
            EXPECT_EQ(out.at(x, y)[1], a.at(4 - x, 3 - y)[1]);
        }

    // Scale 64: every source cell covers two by two destination cells.
    Grid big(10, 8);
    kv_ehm_grid_rotate(a.cells.data(), 5, 4, big.cells.data(), 10, 8, 0, 0, 0, 64, 64);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 10; ++x)
            EXPECT_EQ(big.at(x, y)[1], a.at(x / 2, y / 2)[1]);

    // A destination larger than the source gets (0, 0) outside it.
    Grid wide(9, 4);
    kv_ehm_grid_rotate(a.cells.data(), 5, 4, wide.cells.data(), 9, 4, 21, 0, 0, 32, 32);
    EXPECT_EQ(wide.at(0, 0)[1], 0);
    EXPECT_EQ(wide.at(8, 3)[1], 0);
}

TEST(EhmGrid, PlacementScoreAndSubsampling)
{
    // Reference and probe agree on even columns; odd columns differ in
    // frequency by 40, so those pairs add nothing. Subsampled passes visit
    // column offsets 0 and 2 only, never an odd column.
    Grid probe = random_grid(8, 8, 5);
    Grid reference = probe;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 1; x < 8; x += 2)
            reference.at(x, y)[1] = static_cast<uint8_t>(probe.at(x, y)[1] + 40);
    kv_grid_box pbox{}, rbox{}, other{};
    kv_grid_bounding_box(probe.cells.data(), 8, 8, &pbox, 0);
    kv_grid_bounding_box(reference.cells.data(), 8, 8, &rbox, 0);
    kv_grid_bounding_box(reference.cells.data(), 8, 8, &other, 2);

    struct Case {
        const char* what;
        const kv_grid_box* reference_box;
        uint32_t min_overlap;
        int subsample;
        uint32_t score, count;
    };
    const Case cases[] = {
        {"every cell", &rbox, 1, 0, 9024, 64},
        {"subsampled, stops after three passes", &rbox, 1, 1, 17664, 59},
        {"subsampled, all four passes", &rbox, 64, 1, 17408, 56},
        {"overlap below the minimum", &rbox, 65, 0, 0, 0},
        {"boxes of different modes", &other, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t score = 1, count = 1;
        EXPECT_EQ(kv_ehm_record_match_stage(probe.cells.data(), 8, 8, &pbox, reference.cells.data(), 8, 8,
                                            c.reference_box, 0, 0, &score, &count, c.min_overlap, c.subsample,
                                            39),
                  c.count);
        EXPECT_EQ(score, c.score);
        EXPECT_EQ(count, c.count);
    }
}

TEST(EhmMatch, AspectTerm)
{
    struct Case {
        uint32_t w, h;
        int32_t q;
    };
    const Case cases[] = {{1, 20, 12}, {20, 1, 12},  {5, 20, 12}, {8, 20, 18},
                          {20, 7, 15}, {20, 20, 21}, {12, 10, 21}};
    for (const Case& c : cases)
        EXPECT_EQ(kv_ehm_aspect_term(c.w, c.h), c.q) << c.w << " x " << c.h;
}

TEST(EhmMatch, WorkAreaSize)
{
    const Grid g65 = random_grid(6, 5, 1);
    const Grid g43 = random_grid(4, 3, 1);
    const Grid fine65 = spread_fine(g65);
    const Grid wide = random_grid(100, 10, 1);
    const Grid wide_fine_coarse = random_grid(50, 10, 1);
    const Grid wide_fine = spread_fine(wide_fine_coarse);
    const Bytes probe = record(random_grid(10, 10, 2));
    const Bytes probe15 = record(random_grid(10, 10, 2), {15, 500});
    Bytes broken = probe;
    broken.pop_back();
    struct Case {
        const char* what;
        Bytes reference, probe;
        uint32_t options;
        uint16_t size;
    };
    const Case cases[] = {
        {"6 x 5", record(g65), probe, 0, 60},
        {"4 x 3: at least 48", record(g43), probe, 0, 48},
        {"square working grid", record(g65), probe, KV_EHM_OPT_SQUARE, 72},
        {"reference cell twice the probe's", record(g65, {16, 500}), probe, 0, 240},
        {"reference with a fine grid", record(g65, {8, 500, &fine65}), probe, 0, 540},
        {"working grid of no columns", record(g65, {1, 500}), probe15, 0, 1},
        {"invalid reference", broken, probe, 0, 0},
        {"invalid probe", probe, broken, 0, 0},
        {"working grid of 200 columns", record(wide, {16, 500}), probe, 0, 0},
        {"fine working grid of 150 columns", record(wide_fine_coarse, {8, 500, &wide_fine}), probe, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exact a(c.reference), b(c.probe);
        EXPECT_EQ(kv_ehm_record_check_pair(a.get(), a.size, b.get(), b.size, c.options), c.size);
    }

    // The matcher refuses a smaller work area, and pairs too large to place.
    Exact a(record(g65, {8, 500, &fine65})), b(probe);
    std::vector<uint8_t> work(540);
    EXPECT_EQ(kv_ehm_record_match(work.data(), 539, a.get(), a.size, b.get(), b.size, 0, nullptr, nullptr,
                                  nullptr, 0),
              1);
    EXPECT_EQ(kv_ehm_record_match(work.data(), 540, a.get(), a.size, b.get(), b.size, 0, nullptr, nullptr,
                                  nullptr, 0),
              0);
    Exact big(record(wide, {16, 500}));
    std::vector<uint8_t> huge(65536);
    EXPECT_EQ(kv_ehm_record_match(huge.data(), 65536, big.get(), big.size, b.get(), b.size, 0, nullptr,
                                  nullptr, nullptr, 0),
              1);
}

TEST(EhmMatch, RefusalsAndEarlyReturns)
{
    const Bytes good = record(random_grid(6, 6, 4));
    uint16_t block[KV_EHM_STATS_WORDS] = {55, 18, 0};
    int32_t decision = 5;
    std::vector<uint8_t> work(512);
    // Level 13 before anything is read.
    EXPECT_EQ(kv_ehm_record_match(nullptr, 0, nullptr, 0, nullptr, 0, 13, block, &decision, nullptr, 0), 1);
    EXPECT_EQ(decision, 0);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[2], 0);

    Exact g(good);
    Bytes bad = good;
    bad[2] = 1;
    Exact b(bad);
    EXPECT_EQ(kv_ehm_record_match(work.data(), 512, b.get(), b.size, g.get(), g.size, 3, block, &decision,
                                  nullptr, kStats),
              1);
    EXPECT_EQ(kv_ehm_record_match(work.data(), 512, g.get(), g.size, b.get(), b.size, 3, block, &decision,
                                  nullptr, kStats),
              1);
    EXPECT_EQ(block[2], 0);

    // A reference without cells: 0 and nothing taken. A probe without cells,
    // or without a valid cell: 0 with the block taken but not filled.
    Exact empty(record(Grid(0, 4)));
    Exact no_valid(record(Grid(5, 5)));
    kv_ehm_alignment al{1, 2, 3};
    EXPECT_EQ(kv_ehm_record_match(work.data(), 512, empty.get(), empty.size, g.get(), g.size, 3, block,
                                  &decision, &al, kStats),
              0);
    EXPECT_EQ(block[2], 0);
    EXPECT_EQ(al.dx, 2);
    for (const Exact* probe : {&empty, &no_valid}) {
        block[2] = 0;
        block[3] = 99;
        EXPECT_EQ(kv_ehm_record_match(work.data(), 512, g.get(), g.size, probe->get(), probe->size, 3, block,
                                      &decision, &al, kStats),
                  0);
        EXPECT_EQ(block[2], KV_EHM_STATS_TAKEN);
        EXPECT_EQ(block[3], 99);
        EXPECT_EQ(decision, 0);
        EXPECT_EQ(al.angle, 1);
    }
}

TEST(EhmMatch, IdenticalRecords)
{
    const Grid g = with_holes(smooth_grid(12, 12));
    const Grid fine = spread_fine(g);
    struct Case {
        const char* what;
        Bytes rec;
        uint32_t options;
        uint16_t pairs;
    };
    const Case cases[] = {
        {"three rotations", record(g), kStats, static_cast<uint16_t>(g.valid())},
        {"all rotations", record(g), kStats | KV_EHM_OPT_ALL_ROTATIONS, static_cast<uint16_t>(g.valid())},
        {"square grid", record(g), kStats | KV_EHM_OPT_SQUARE, static_cast<uint16_t>(g.valid())},
        {"fine grids", record(g, {9, 500, &fine}), kStats | KV_EHM_OPT_WIDE_FINE,
         static_cast<uint16_t>(fine.valid())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = match(c.rec, c.rec, c.options);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.alignment.angle, 0);
        EXPECT_EQ(r.alignment.dx, 0);
        EXPECT_EQ(r.alignment.dy, 0);
        EXPECT_EQ(r.block[2], KV_EHM_STATS_FILLED);
        EXPECT_EQ(r.block[3], c.pairs);
        EXPECT_EQ(r.block[4], 441);
        EXPECT_EQ(r.block[5], 42);
        EXPECT_EQ(r.block[6], 0);
        EXPECT_EQ(r.block[7], 0);
        EXPECT_EQ(r.block[8], 0);
        EXPECT_EQ(r.block[9], 0);  // the same orientations on both sides
        EXPECT_EQ(r.block[11], 0);
        EXPECT_EQ(r.block[13], 0);  // one bin each
        EXPECT_EQ(r.block[14], 0);
        EXPECT_EQ(r.block[15], 0);
        EXPECT_EQ(r.block[16], 21);
        EXPECT_EQ(r.block[17], 21);
        EXPECT_EQ(r.block[18], 21);
        EXPECT_EQ(r.decision, 0);
        EXPECT_GT(r.block[0], 0);
        // A level stops the search at the first placement above its
        // threshold, wherever that is, and accepts.
        EXPECT_EQ(match(c.rec, c.rec, c.options, 12).decision, 1);
    }
}

TEST(EhmMatch, ThresholdTablesAndScoreScaling)
{
    // Frequencies 14 apart everywhere, evaluated at (0, 0): w1 = 7 on every
    // pair, score 7380 with 144 pairs. Level 2 accepts it with the ordinary
    // table (7050) and rejects it with the all-rotations table (7536).
    const Grid a = random_grid(12, 12, 8);
    Grid b = a;
    for (uint32_t i = 0; i < 144; ++i)
        b.cells[2 * i + 1] = static_cast<uint8_t>(b.cells[2 * i + 1] + 14);
    const Bytes ra = record(a), rb = record(b);
    const uint32_t at = KV_EHM_OPT_USE_ALIGNMENT;
    const kv_ehm_alignment origin{0, 0, 0};
    const auto match = [&](const Bytes& x, const Bytes& y, uint32_t options, uint32_t level = 0) {
        return ::match(x, y, options | at, level, &origin);
    };
    for (uint32_t options : {kStats | kRaw, kStats | kRaw | KV_EHM_OPT_ALL_ROTATIONS}) {
        SCOPED_TRACE(options);
        const int table = (options & KV_EHM_OPT_ALL_ROTATIONS) ? 1 : 0;
        const Result r0 = match(ra, rb, options, 0);
        ASSERT_EQ(r0.status, 0);
        EXPECT_EQ(r0.decision, 0);
        EXPECT_EQ(r0.block[0], 7380);
        EXPECT_EQ(r0.block[3], 144);
        EXPECT_EQ(r0.block[8], 59);  // isqrt(14 * 256)
        EXPECT_EQ(r0.block[16], 7);
        EXPECT_EQ(r0.block[17], 21);
        EXPECT_EQ(r0.block[18], 7);
        for (uint32_t level = 1; level <= 12; ++level) {
            const Result r = match(ra, rb, options, level);
            EXPECT_EQ(r.decision, 7380 > kv_ehm_thresholds[table][level] ? 1 : 2) << "level " << level;
        }
        EXPECT_EQ(match(ra, rb, options, 2).decision, table == 0 ? 1 : 2);
    }

    // Without the raw option the score is scaled by the flag bytes:
    // (237 * s) / isqrt(max(40, m - 35) * 1024), 202 below a flag of 76.
    const uint8_t f50 = 50, f135 = 135;
    const Bytes fa = record(a, {8, 500, nullptr, nullptr, &f50});
    const Bytes fb = record(b, {8, 500, nullptr, nullptr, &f135});
    EXPECT_EQ(match(ra, rb, kStats).block[0], (237 * 7380) / 202);
    EXPECT_EQ(match(fa, rb, kStats).block[0], (237 * 7380) / 202);
    EXPECT_EQ(match(fa, fb, kStats).block[0], (237 * 7380) / 320);
}

TEST(EhmMatch, SubsampledSearchThenFullFineStage)
{
    // 14 x 14 grids: large enough for subsampled placements. Odd columns of
    // the probe disagree, which the subsampled passes never see; the fine
    // stage starts from a best of 0 and scores every cell, so the score
    // reported is the full one: 98 agreeing pairs of 196.
    const Grid a = smooth_grid(14, 14);
    Grid b = a;
    for (uint32_t y = 0; y < 14; ++y)
        for (uint32_t x = 1; x < 14; x += 2)
            b.at(x, y)[1] = static_cast<uint8_t>(a.at(x, y)[1] + 60);
    const Result r = match(record(a), record(b), kRaw, 0, nullptr, true);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.block[2], 0);  // not taken without the statistics option
    EXPECT_EQ(r.block[0], 11904);
    EXPECT_EQ(r.alignment.dx, 0);
    EXPECT_EQ(r.alignment.dy, 0);
}

TEST(EhmMatch, NoSearchWhenTheOverlapCannotReachTheMinimum)
{
    // 10 x 10 reference against a 2 x 2 probe: m0 = 18 > 4 possible cells.
    // The statistics come from rotation 0 at (0, 0).
    const Grid a = random_grid(10, 10, 3);
    Grid b(2, 2);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 2; ++x)
            b.set(x, y, a.at(x, y)[0], a.at(x, y)[1]);
    const Result r = match(record(a), record(b), kStats | kRaw, 1);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.block[2], KV_EHM_STATS_FILLED);
    EXPECT_EQ(r.block[3], 4);
    EXPECT_EQ(r.block[17], 21);
    EXPECT_EQ(r.alignment.angle, 0);
    EXPECT_EQ(r.alignment.dx, 0);
    EXPECT_EQ(r.alignment.dy, 0);
    EXPECT_EQ(r.decision, 2);
}

TEST(EhmMatch, ShiftedGridAndGivenAlignments)
{
    // The reference sits 6 columns right and 5 rows down in the probe.
    const Grid a = smooth_grid(10, 10);
    const Grid b = smooth_grid(18, 16, -6, -5);
    const Bytes ra = record(a), rb = record(b);

    const Result searched = match(ra, rb, kStats | kRaw);
    ASSERT_EQ(searched.status, 0);
    EXPECT_EQ(searched.alignment.angle, 0);
    EXPECT_EQ(searched.alignment.dx, 48);
    EXPECT_EQ(searched.alignment.dy, 40);
    EXPECT_EQ(searched.block[3], 100);

    // Option 0x1 without an alignment record searches as usual.
    Exact ea(ra), eb(rb);
    std::vector<uint8_t> work(kv_ehm_record_check_pair(ea.get(), ea.size, eb.get(), eb.size, 0));
    uint16_t block[KV_EHM_STATS_WORDS] = {0, 18, 0};
    ASSERT_EQ(kv_ehm_record_match(work.data(), uint32_t(work.size()), ea.get(), ea.size, eb.get(), eb.size, 0,
                                  block, nullptr, nullptr, kStats | kRaw | KV_EHM_OPT_USE_ALIGNMENT),
              0);
    EXPECT_EQ(block[0], searched.block[0]);

    // A given alignment is evaluated where it says, with or without a block.
    const kv_ehm_alignment right{0, 48, 40};
    const kv_ehm_alignment near{0, 51, 37};  // rounds to the same cells, 3/8 of a cell off
    const kv_ehm_alignment wrong{0, 0, 0};
    const Result at_right = match(ra, rb, kStats | kRaw | KV_EHM_OPT_USE_ALIGNMENT, 3, &right);
    EXPECT_EQ(at_right.block[3], 100);
    EXPECT_EQ(at_right.block[0], searched.block[0]);
    EXPECT_EQ(at_right.alignment.dx, 48);
    EXPECT_EQ(at_right.alignment.dy, 40);
    const Result at_near = match(ra, rb, kStats | kRaw | KV_EHM_OPT_USE_ALIGNMENT, 3, &near);
    EXPECT_EQ(at_near.alignment.dx, 51);
    EXPECT_EQ(at_near.alignment.dy, 37);
    const Result at_wrong = match(ra, rb, kStats | kRaw | KV_EHM_OPT_USE_ALIGNMENT, 3, &wrong);
    EXPECT_LT(at_wrong.block[0], searched.block[0] / 2);
    EXPECT_EQ(at_wrong.decision, 2);
    EXPECT_EQ(at_wrong.alignment.dx, 0);
    EXPECT_EQ(match(ra, rb, KV_EHM_OPT_USE_ALIGNMENT, 3, &right, false).decision, 1);
    EXPECT_EQ(match(ra, rb, KV_EHM_OPT_USE_ALIGNMENT, 3, &wrong, false).decision, 2);
}

TEST(EhmMatch, LowLatencyTightensTheSummaryGate)
{
    // Summaries 24 apart in their second value (tolerances 10 + 10): 120 at
    // rotation 0, 170 at +-21. Kept below 180, all skipped below 90; the true
    // shift (6, 5) lies beyond the refinement's reach from (0, 0).
    const Grid a = smooth_grid(10, 10);
    const Grid b = smooth_grid(18, 16, -6, -5);
    const uint8_t sa[4] = {0, 10, 50, 10};
    const uint8_t sb[4] = {0, 10, 74, 10};
    const Bytes ra = record(a, {8, 500, nullptr, sa});
    const Bytes rb = record(b, {8, 500, nullptr, sb});
    const Result kept = match(ra, rb, kStats | kRaw);
    const Result skipped = match(ra, rb, kStats | kRaw | KV_EHM_OPT_LOW_LATENCY);
    EXPECT_EQ(kept.alignment.dx, 48);
    EXPECT_EQ(kept.alignment.dy, 40);
    EXPECT_EQ(kept.block[3], 100);
    EXPECT_NE(skipped.alignment.dx, 48);
    EXPECT_LT(skipped.block[0], kept.block[0] / 2);
}

TEST(EhmMatch, LowLatencyTightensTheHistogramGate)
{
    // All reference orientations fall into bin 0. The probe holds the
    // reference's last seven columns (70 cells, at column offset -3) and 130
    // cells of orientation 25 (bin 1) with unrelated frequencies. Overlaps:
    // O[0] = 70, O[1] = Omax = 100. Rotation 0 passes the half of Omax and
    // fails five sixths of it.
    Grid a(10, 10);
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 10; ++x)
            a.set(x, y, static_cast<uint8_t>((x + y) % 9), static_cast<uint8_t>(100 + 2 * x + 3 * y));
    const Grid noise = random_grid(20, 10, 77);
    Grid b(20, 10);
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 20; ++x) {
            if (x < 7)
                b.set(x, y, a.at(x + 3, y)[0], a.at(x + 3, y)[1]);
            else
                b.set(x, y, 25, noise.at(x, y)[1]);
        }
    const Result kept = match(record(a), record(b), kStats | kRaw);
    const Result skipped = match(record(a), record(b), kStats | kRaw | KV_EHM_OPT_LOW_LATENCY);
    EXPECT_EQ(kept.alignment.angle, 0);
    EXPECT_EQ(kept.alignment.dx, -24);
    EXPECT_EQ(kept.alignment.dy, 0);
    EXPECT_EQ(kept.block[3], 70);
    EXPECT_TRUE(skipped.alignment.angle != 0 || skipped.alignment.dx != -24);
    EXPECT_LT(skipped.block[0], kept.block[0]);
}

TEST(EhmMatch, ResampledReference)
{
    // A reference of 16-pixel cells against its own upsampling in 8-pixel
    // cells: s = 64 doubles the working grid, and every probe cell pairs.
    const Grid a = smooth_grid(6, 5);
    Grid b(12, 10);
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 12; ++x)
            b.set(x, y, a.at(x / 2, y / 2)[0], a.at(x / 2, y / 2)[1]);
    const Result r = match(record(a, {16, 500}), record(b), kStats | kRaw, 0);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.block[3], 120);
    EXPECT_EQ(r.block[4], 441);
    EXPECT_EQ(r.alignment.angle, 0);
}

TEST(EhmMatch, FindsARotatedShiftedGrid)
{
    // The probe is the reference's field turned by a quarter turn (rotation
    // 128: cell (x, y) moves to (9 - y, x), orientations + 128) and moved so
    // that the reference lies at (5, 4).
    const Grid a = smooth_grid(10, 10);
    Grid b(18, 16);
    for (uint32_t py = 0; py < 16; ++py)
        for (uint32_t px = 0; px < 18; ++px) {
            field(static_cast<int32_t>(py) - 4, 14 - static_cast<int32_t>(px), b.at(px, py));
            b.at(px, py)[0] = static_cast<uint8_t>(b.at(px, py)[0] + 128);
        }
    const Result r = match(record(a), record(b), kStats | kRaw | KV_EHM_OPT_ALL_ROTATIONS);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.alignment.angle, 64);
    EXPECT_EQ(r.block[3], 100);
    EXPECT_EQ(r.block[16], 21);
    EXPECT_EQ(r.block[17], 21);
    // The reference grid's centre, turned by the angle and moved by the shift,
    // lands on the centre of the patch.
    const double turn = r.alignment.angle * 2 * M_PI / 256;
    const double cx = 39.5, cy = 39.5;
    const double x = std::cos(turn) * cx - std::sin(turn) * cy + r.alignment.dx;
    const double y = std::sin(turn) * cx + std::cos(turn) * cy + r.alignment.dy;
    EXPECT_NEAR(x, 5 * 8 + 39.5, 1.0);
    EXPECT_NEAR(y, 4 * 8 + 39.5, 1.0);

    // Three rotation candidates do not reach a quarter turn.
    const Result few = match(record(a), record(b), kStats | kRaw);
    EXPECT_NE(few.alignment.angle, 64);
    EXPECT_LT(few.block[0], r.block[0] / 2);
}

}  // namespace

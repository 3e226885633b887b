// Matching two card minutiae records: scores, decisions, alignment,
// statistics and the second pass with directions from the surroundings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/kv_fixed.h"
#include "fplib/match/compact/compact_records.h"
#include "match/compact/kv_compact.h"

namespace {

using namespace compact_test;

struct Outcome {
    kv_status status;
    uint16_t score;
    int32_t decision;
    kv_compact_alignment alignment;
    uint16_t stats[KV_COMPACT_STATS_SIZE];
};

// Runs the match with every output asked for; stats_marker 10 asks for the
// statistics block when the option says so.
Outcome match(const Bytes& a, const Bytes& b, uint8_t option = 0, uint8_t level = 5,
              bool want_decision = true)
{
    const Exact ea(a), eb(b);
    Outcome o{};
    o.decision = -1;
    o.alignment = {99, 99, 99};
    o.stats[0] = 0xFFFF;
    o.stats[1] = KV_COMPACT_STATS_MARKER;
    o.status = kv_compact_match(ea.data(), ea.size(), eb.data(), eb.size(), o.stats, level,
                                want_decision ? &o.decision : nullptr, &o.alignment, option);
    o.score = o.stats[0];
    return o;
}

// A finger-like set: 40 minutiae over a 100 x 100 area whose rotated copy
// stays inside the byte range.
const std::vector<CardMinutia> kFinger = scatter(1, 40, 100, 20, 100, 100);
const std::vector<CardMinutia> kThreeMinutiae = {{10, 20, 1}, {30, 40, 2}, {50, 60, 3}};

TEST(CompactMatch, SameRecordMatchesWithoutMovement)
{
    const Bytes a = write_card({kFinger, std::nullopt, false, 0x81});
    const Outcome o = match(a, a);
    ASSERT_EQ(o.status, 0);
    EXPECT_GE(o.score, 496) << "above the strictest level";
    EXPECT_EQ(o.decision, 1);
    EXPECT_EQ(o.alignment.rotation, 0);
    EXPECT_EQ(o.alignment.dx, 0);
    EXPECT_EQ(o.alignment.dy, 0);
}

TEST(CompactMatch, RotatedAndShiftedCopyGivesItsMovementBack)
{
    const Bytes a = write_card({kFinger, std::nullopt, false, 0x81});
    const Bytes b = write_card({rotate_shift(kFinger, 16, 5, -3), std::nullopt, false, 0x81});
    const Outcome o = match(a, b);
    ASSERT_EQ(o.status, 0);
    EXPECT_GE(o.score, 403);
    EXPECT_EQ(o.alignment.rotation, 16);
    EXPECT_EQ(o.alignment.dx, 5);
    EXPECT_EQ(o.alignment.dy, -3);
    // Turned the other way with the wide tolerance.
    const Bytes c = write_card({rotate_shift(kFinger, -24, -4, 120), std::nullopt, false, 0x81});
    const Outcome back = match(a, c, KV_COMPACT_WIDE_TOLERANCE);
    EXPECT_GE(back.score, 403);
    EXPECT_EQ(back.alignment.rotation, 256 - 24);
}

TEST(CompactMatch, UnrelatedRecordScoresFarLower)
{
    const Bytes a = write_card({kFinger, std::nullopt, false, 0x81});
    const Bytes other = write_card({scatter(99, 40, 100, 20, 100, 100), std::nullopt, false, 0x81});
    const Outcome same = match(a, a);
    const Outcome o = match(a, other);
    ASSERT_EQ(o.status, 0);
    EXPECT_LT(o.score * 8, same.score);
    EXPECT_LT(o.score, 189);
}

TEST(CompactMatch, EmptyRecordsScoreZero)
{
    const Bytes empty = write_card({{}, std::nullopt, false, 0x81});
    const Bytes a = write_card({kFinger, std::nullopt, false, 0x81});
    for (const auto& [first, second] : {std::pair{empty, empty}, std::pair{a, empty}, std::pair{empty, a}}) {
        const Outcome o = match(first, second, KV_COMPACT_WANT_STATS);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.score, 0);
        EXPECT_EQ(o.decision, 0);
        EXPECT_EQ(o.alignment.rotation, 0);
        EXPECT_EQ(o.alignment.dx, 0);
        EXPECT_EQ(o.alignment.dy, 0);
        EXPECT_EQ(o.stats[2], KV_COMPACT_STATS_SEEN);
    }
}

// Failures leave every output as it was.
TEST(CompactMatch, RefusalsLeaveOutputsAlone)
{
    const Bytes good = write_card({kThreeMinutiae, std::nullopt, false, 0x81});
    const Bytes no_minutiae = write_card({kThreeMinutiae, std::nullopt, false, 0x83});
    const Bytes short_quality = write_card({kThreeMinutiae, Bytes{1, 2}, false, 0x81});
    const struct {
        const char* what;
        Bytes a, b;
        uint8_t level;
        bool decision;
        kv_status status;
    } cases[] = {
        {"decision at level 0", good, good, 0, true, 14},
        {"decision at level 13", good, good, 13, true, 14},
        {"no minutiae element in A", no_minutiae, good, 5, true, 4},
        {"no minutiae element in B", good, no_minutiae, 5, true, 4},
        {"quality one byte short in B", good, short_quality, 5, false, 4},
    };
    for (const auto& c : cases) {
        const Outcome o = match(c.a, c.b, KV_COMPACT_WANT_STATS, c.level, c.decision);
        EXPECT_EQ(o.status, c.status) << c.what;
        EXPECT_EQ(o.score, 0xFFFF) << c.what;
        EXPECT_EQ(o.stats[2], 0) << c.what;
        EXPECT_EQ(o.decision, -1) << c.what;
        EXPECT_EQ(o.alignment.rotation, 99) << c.what;
    }
    // Level 0 is fine without a decision.
    const Outcome o = match(good, good, 0, 0, false);
    EXPECT_EQ(o.status, 0);
}

TEST(CompactMatch, StatisticsBlock)
{
    const Bytes a = write_card({kFinger, std::nullopt, false, 0x81});
    const Outcome o = match(a, a, KV_COMPACT_WANT_STATS);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.stats[2], KV_COMPACT_STATS_WRITTEN);
    // The candidate list holds 614 pairs: 25 minutiae with 24 agreeing
    // neighbours each fill it, and the voting stops at the 26th.
    EXPECT_EQ(o.stats[4], 25);
    EXPECT_GT(o.stats[3], 0);
    // Same counts on both sides: the differences are all zero.
    for (int k = 5; k <= 10; ++k)
        EXPECT_EQ(o.stats[k], 0) << k;

    // Without the option, or without the marker, the block is left alone
    // beyond the score.
    const Outcome plain = match(a, a, 0);
    EXPECT_EQ(plain.stats[2], 0);
    EXPECT_EQ(plain.stats[4], 0);

    // A smaller B: the count difference shows.
    const std::vector<CardMinutia> part(kFinger.begin(), kFinger.begin() + 30);
    const Outcome fewer = match(a, write_card({part, std::nullopt, false, 0x81}), KV_COMPACT_WANT_STATS);
    EXPECT_EQ(fewer.stats[2], KV_COMPACT_STATS_WRITTEN);
    EXPECT_EQ(fewer.stats[8], kv_isqrt(10u * 65536 / 71));
}

// Records that disagree in their quality flags and score low get a second
// chance with B's directions taken from the orientation of its surroundings;
// the better score wins and the alignment stays that of the first pass.
TEST(CompactMatch, SecondPassWhenQualityFlagsDiffer)
{
    // A smooth direction field, as ridges give: directions follow the
    // position, and B's are spoilt by noise beyond the matcher's tolerance.
    std::vector<CardMinutia> field = kFinger;
    for (CardMinutia& m : field)
        m.direction = static_cast<uint8_t>((8 + (m.x - 100) / 12 + (m.y - 20) / 16) & 63);
    std::vector<CardMinutia> noisy = field;
    for (size_t k = 0; k < noisy.size(); ++k)
        noisy[k].direction = static_cast<uint8_t>((noisy[k].direction + (k % 2 ? 3 : 61)) & 63);

    const Bytes a_plain = write_card({field, std::nullopt, false, 0x81});
    const Bytes a_quality = write_card({field, plain_quality(field.size()), false, 0x81});
    const Bytes b = write_card({noisy, std::nullopt, false, 0x81});

    const Outcome first = match(a_plain, b);
    const Outcome both = match(a_quality, b);
    ASSERT_EQ(both.status, 0);
    ASSERT_LT(first.score, 403);
    EXPECT_GT(both.score, first.score);
    EXPECT_EQ(both.alignment.rotation, first.alignment.rotation);
    EXPECT_EQ(both.alignment.dx, first.alignment.dx);
    EXPECT_EQ(both.alignment.dy, first.alignment.dy);

    // A score of 403 or more is kept as it is.
    const Bytes same = write_card({field, std::nullopt, false, 0x81});
    EXPECT_EQ(match(a_quality, same).score, match(a_plain, same).score);
}

TEST(CompactMatch, SimpleFormGivesTheScore)
{
    const Bytes a = write_card({kFinger, std::nullopt, false, 0x81});
    const Bytes b = write_card({rotate_shift(kFinger, 16, 5, -3), std::nullopt, false, 0x81});
    const Exact ea(a), eb(b);
    uint16_t score = 0;
    ASSERT_EQ(kv_compact_match_simple(ea.data(), ea.size(), eb.data(), eb.size(), &score), 0);
    EXPECT_EQ(score, match(a, b).score);
}

// The core refuses small states and spoilt references before it reads B.
TEST(CompactMatchCore, StateAndReference)
{
    const Exact a(write_card({kFinger, std::nullopt, false, 0x81}));
    std::vector<uint8_t> prepared(KV_COMPACT_PREPARED_SIZE);
    void* memory = std::malloc(KV_COMPACT_STATE_ALLOC);
    uint32_t length = 0;
    ASSERT_EQ(kv_compact_prepare(static_cast<uint8_t*>(memory), KV_COMPACT_STATE_ALLOC, a.data(), a.size(),
                                 prepared.data(), KV_COMPACT_PREPARED_SIZE, &length, kv_compact_ref_write),
              0);
    auto* state = static_cast<kv_compact_state*>(memory);
    uint16_t score = 0xFFFF;
    EXPECT_EQ(kv_compact_match_core(state, 2047, prepared.data(), length, a.data(), a.size(), &score, 0,
                                    nullptr, nullptr, 0),
              25);
    EXPECT_EQ(kv_compact_match_core(state, 2048, prepared.data(), length - 1, a.data(), a.size(), &score, 0,
                                    nullptr, nullptr, 0),
              28);
    EXPECT_EQ(score, 0xFFFF);
    EXPECT_EQ(kv_compact_match_core(state, 2048, prepared.data(), length, a.data(), a.size(), &score, 0,
                                    nullptr, nullptr, 0),
              0);
    EXPECT_GE(score, 496);
    std::free(memory);
}

// ---------------------------------------------------------------------------
// The prepared path (B parsed and its tables built once) against the plain one
// ---------------------------------------------------------------------------

// A trial with B's band masks prepared gives the same result and leaves the
// same state as the plain trial, over random tables of every size (A tables
// partly copied from B's entries with small changes so that bands meet, and
// with any distance byte), random earlier votes, rotation, tolerance, quality
// kinds and a candidate list near its end.
TEST(CompactPrepared, TrialEqualsPlainTrial)
{
    std::mt19937 rng(4901);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int kept = 0, full = 0, strong = 0;
    for (int round = 0; round < 400; ++round) {
        // B: a random set of minutiae; its neighbourhoods built the plain way.
        const int count_b = pick(1, KV_COMPACT_MAX_MINUTIAE);
        const int spread = pick(20, 255);
        kv_compact_minutia b[KV_COMPACT_MAX_MINUTIAE] = {};
        for (int p = 0; p < count_b; ++p)
            b[p] = {static_cast<uint8_t>(pick(0, spread)), static_cast<uint8_t>(pick(0, spread)),
                    static_cast<uint8_t>(pick(0, 255)), static_cast<uint8_t>(pick(0, 255))};

        kv_compact_reference_view a{};
        a.count = static_cast<uint8_t>(pick(1, KV_COMPACT_MAX_MINUTIAE));
        a.flag = static_cast<uint8_t>(pick(0, 1));
        for (int r = 0; r < a.count; ++r)
            a.minutiae[r] = {static_cast<uint8_t>(pick(0, 255)), static_cast<uint8_t>(pick(0, 255)),
                             static_cast<uint8_t>(pick(0, 255)), static_cast<uint8_t>(pick(0, 255))};

        kv_compact_state base;
        std::memset(&base, 0, sizeof(base));
        base.count_b = static_cast<uint8_t>(count_b);
        base.flag_b = static_cast<uint8_t>(pick(0, 1));
        std::memcpy(base.b, b, sizeof(b));
        for (int p = 0; p < count_b; ++p) {
            base.votes[p] = static_cast<uint8_t>(pick(0, 3) == 0 ? pick(1, 12) : 0);
            base.first[p] = static_cast<uint16_t>(pick(0, 600));
            base.forced[p] = 255;
        }
        base.rotation = static_cast<uint8_t>(pick(0, 255));
        base.tolerance = static_cast<uint8_t>(pick(0, 3) == 0 ? pick(4, 32) : 128);
        base.fill = static_cast<uint16_t>(pick(0, 3) == 0 ? pick(590, 614) : pick(0, 300));

        for (int p = 0; p < count_b; ++p) {
            kv_compact_neighbourhood table;
            kv_compact_neighbourhood_build(b, count_b, p, &table);
            kv_compact_band band;
            kv_compact_band_build(&table, &band);
            // A rows: entries near B's (so that trials find votes), or random.
            for (int r = 0; r < a.count; ++r) {
                const int n = pick(0, 4) == 0 ? pick(0, KV_COMPACT_MAX_NEIGHBOURS) : table.count;
                a.neighbours[r] = static_cast<uint8_t>(n);
                for (int i = 0; i < n; ++i) {
                    kv_compact_neighbour e{static_cast<uint8_t>(pick(0, 255)), static_cast<uint8_t>(pick(0, 255)),
                                           static_cast<uint8_t>(pick(0, 255)), static_cast<uint8_t>(pick(0, 63))};
                    if (table.count > 0 && pick(0, 2) != 0) {
                        const kv_compact_neighbour& f = table.entries[pick(0, table.count - 1)];
                        e.relative = static_cast<uint8_t>(f.relative + pick(-17, 17));
                        e.orient = static_cast<uint8_t>(f.orient + pick(-10, 10));
                        e.distance = static_cast<uint8_t>(std::clamp(f.distance + pick(-3, 3), 0, 255));
                    }
                    a.table[r][i] = e;
                }
            }
            for (int r = 0; r < a.count; ++r) {
                kv_compact_state plain, prepared;
                std::memcpy(&plain, &base, sizeof(base));
                std::memcpy(&prepared, &base, sizeof(base));
                const int want = kv_compact_pair_check(&plain, &a, &table, static_cast<uint8_t>(p),
                                                       static_cast<uint8_t>(r));
                const int got = kv_compact_pair_check_prepared(&prepared, &a, &table, &band,
                                                               static_cast<uint8_t>(p), static_cast<uint8_t>(r));
                ASSERT_EQ(got, want) << "round " << round << " p " << p << " r " << r;
                ASSERT_EQ(std::memcmp(&plain, &prepared, sizeof(plain)), 0) << "round " << round;
                kept += want == 2 || want == 4;
                full += want == 3;
                strong += want == 4;
                if (want != 1)
                    std::memcpy(&base, &plain, sizeof(base));  // later trials start from a state with votes
            }
        }
    }
    // The rounds reach every outcome.
    EXPECT_GT(kept, 100);
    EXPECT_GT(full, 0);
    EXPECT_GT(strong, 0);
}

// The band test of a row of A neighbours, eight at a time where the processor
// has AVX2, gives the plain loop's bits and count: random neighbour tables of
// every size (entries of any byte values, so the bands wrap at 0 and 255),
// rows of 0..24 neighbours near the table's entries or anywhere, and rows at
// the end of their storage.
TEST(CompactPrepared, OpenNeighboursEqualPlainLoop)
{
    std::mt19937 rng(4902);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto byte = [&pick] { return static_cast<uint8_t>(pick(0, 255)); };
    int some = 0;
    for (int round = 0; round < 3000; ++round) {
        kv_compact_neighbourhood table{};
        table.count = static_cast<uint8_t>(pick(0, KV_COMPACT_MAX_NEIGHBOURS));
        for (int k = 0; k < table.count; ++k)
            table.entries[k] = {byte(), byte(), byte(), static_cast<uint8_t>(pick(0, 63))};
        kv_compact_band band;
        kv_compact_band_build(&table, &band);

        const int n = pick(0, 3) == 0 ? KV_COMPACT_MAX_NEIGHBOURS : pick(0, KV_COMPACT_MAX_NEIGHBOURS);
        // The row ends where its storage ends, as the last row of a view does.
        std::vector<kv_compact_neighbour> storage(KV_COMPACT_MAX_NEIGHBOURS);
        kv_compact_neighbour* row = storage.data() + (KV_COMPACT_MAX_NEIGHBOURS - n);
        for (int i = 0; i < n; ++i) {
            kv_compact_neighbour e{byte(), byte(), byte(), static_cast<uint8_t>(pick(0, 63))};
            if (table.count > 0 && pick(0, 2) != 0) {
                const kv_compact_neighbour& f = table.entries[pick(0, table.count - 1)];
                e.relative = static_cast<uint8_t>(f.relative + pick(-9, 9));
                e.orient = static_cast<uint8_t>(f.orient + pick(-9, 9));
                e.distance = static_cast<uint8_t>(f.distance + pick(-3, 3));
            }
            row[i] = e;
        }
        int want_count = -1, got_count = -1;
        const uint32_t want = kv_compact_open_neighbours_plain(row, n, &band, &want_count);
        const uint32_t got = kv_compact_open_neighbours(row, n, &band, &got_count);
        ASSERT_EQ(got, want) << "round " << round << " n " << n;
        ASSERT_EQ(got_count, want_count) << "round " << round;
        ASSERT_EQ(want_count, __builtin_popcount(want));
        some += want != 0 && want != (n == 0 ? 0u : (n == 32 ? ~0u : (1u << n) - 1));
    }
    EXPECT_GT(some, 500);  // rows with some neighbours in and some out
}

// A's view built straight from its parsed minutiae equals the view read back
// from the reference kv_compact_prepare writes, over random records of every
// size (more than 64 minutiae reduced by the parse), crowded ones (more than
// 24 neighbours in range, equal distances) and positions at the byte range's
// edges, with and without quality.
TEST(CompactPrepared, ReferenceViewEqualsPreparedAndRead)
{
    std::mt19937 rng(4903);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<uint8_t> work(KV_COMPACT_STATE_ALLOC);
    std::vector<uint8_t> prepared(KV_COMPACT_PREPARED_SIZE);
    for (int round = 0; round < 2000; ++round) {
        const int count = round < 80 ? round + 1 : pick(1, 90);
        const int side = pick(0, 3) == 0 ? 255 : pick(10, 120);
        const int grid = pick(0, 2) == 0 ? pick(2, 9) : 1;  // coarse positions give equal distances
        CardRecord record{{}, std::nullopt, false, 0x81};
        for (int k = 0; k < count; ++k)
            record.minutiae.push_back({static_cast<uint8_t>(pick(0, side) / grid * grid),
                                       static_cast<uint8_t>(pick(0, side) / grid * grid),
                                       static_cast<uint8_t>(pick(0, 63))});
        if (pick(0, 1))
            record.quality = plain_quality(record.minutiae.size());
        const Exact bytes(write_card(record));

        uint32_t length = 0;
        ASSERT_EQ(kv_compact_prepare(work.data(), KV_COMPACT_STATE_ALLOC, bytes.data(), bytes.size(), prepared.data(),
                                     KV_COMPACT_PREPARED_SIZE, &length, kv_compact_ref_write),
                  0);
        ASSERT_EQ(kv_compact_check_prepared(prepared.data(), length), 0);
        kv_compact_reference_view want, got;
        kv_compact_reference_read(prepared.data(), &want);
        kv_compact_minutia minutiae[KV_COMPACT_MAX_MINUTIAE];
        uint8_t parsed = 0, flag = 0;
        ASSERT_EQ(kv_compact_parse(bytes.data(), bytes.size(), KV_COMPACT_MAX_MINUTIAE, minutiae, &parsed, &flag), 0);
        // The processor's form and the baseline's.
        for (int vector : {1, 0}) {
            if (vector)
                kv_compact_reference_build(minutiae, parsed, flag, &got);
            else
                kv_compact_reference_build_with(minutiae, parsed, flag, &got, 0);

            ASSERT_EQ(got.count, want.count);
            ASSERT_EQ(got.flag, want.flag);
            ASSERT_EQ(std::memcmp(got.minutiae, want.minutiae, sizeof(want.minutiae)), 0)
                << "round " << round;
            ASSERT_EQ(std::memcmp(got.neighbours, want.neighbours, sizeof(want.neighbours)), 0)
                << "round " << round;
            for (int i = 0; i < want.count; ++i) {
                ASSERT_EQ(std::memcmp(got.table[i], want.table[i],
                                      sizeof(kv_compact_neighbour) * want.neighbours[i]),
                          0)
                    << "round " << round << " minutia " << i << " vector " << vector;
            }
        }
    }
}

// Random records, mutated copies (turned, shifted, minutiae lost, added and
// moved, quality elements on either side so that the second pass runs) and
// spoilt bytes: the prepared match gives the plain match's status, score,
// statistics, decision and alignment, and one prepared B serves many A.
TEST(CompactPrepared, MatchEqualsPlainMatch)
{
    std::mt19937 rng(4902);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto outcome_of = [](bool prepared_path, kv_compact_probe* probe, const Exact& a, const Exact& b,
                         uint8_t option, uint8_t level, bool want_decision) {
        Outcome o{};
        o.decision = -1;
        o.alignment = {99, 99, 99};
        o.stats[0] = 0xFFFF;
        o.stats[1] = KV_COMPACT_STATS_MARKER;
        int32_t* decision = want_decision ? &o.decision : nullptr;
        o.status = prepared_path
                       ? kv_compact_match_probe(a.data(), a.size(), probe, o.stats, level, decision, &o.alignment,
                                                option)
                       : kv_compact_match_plain(a.data(), a.size(), b.data(), b.size(), o.stats, level, decision,
                                                &o.alignment, option);
        return o;
    };
    int matched = 0, refused = 0;
    for (int round = 0; round < 60; ++round) {
        // Every third round more minutiae than the matcher keeps, unturned.
        const bool many = round % 3 == 0;
        const std::vector<CardMinutia> base =
            many ? scatter(static_cast<uint32_t>(round + 100), pick(60, 90), 30, 30, 200, 200)
                 : scatter(static_cast<uint32_t>(round + 100), pick(1, 45), 100, 100, 80, 80);
        std::vector<CardMinutia> probe_set =
            rotate_shift(base, many ? 0 : 4 * pick(-2, 2), pick(-15, 15), pick(-15, 15));
        for (CardMinutia& m : probe_set) {
            if (pick(0, 5) == 0) {
                m.x = static_cast<uint8_t>(m.x + pick(-3, 3));
                m.direction = static_cast<uint8_t>(m.direction + pick(-2, 2));
            }
        }
        if (!probe_set.empty() && pick(0, 1))
            probe_set.erase(probe_set.begin() + pick(0, static_cast<int>(probe_set.size()) - 1));
        const std::vector<CardMinutia> extra = scatter(static_cast<uint32_t>(round + 900), pick(0, 10), 40, 40, 170, 170);
        probe_set.insert(probe_set.end(), extra.begin(), extra.end());
        CardRecord b_record{probe_set, std::nullopt, pick(0, 3) == 0, 0x81};
        if (pick(0, 1))
            b_record.quality = plain_quality(probe_set.size());
        Bytes b_bytes = write_card(b_record);
        if (pick(0, 5) == 0)  // spoilt bytes: the parse may refuse B
            b_bytes[static_cast<size_t>(pick(0, static_cast<int>(b_bytes.size()) - 1))] ^=
                static_cast<uint8_t>(pick(1, 255));
        const Exact b(b_bytes);
        kv_compact_probe* probe = kv_compact_probe_create(b.data(), b.size());
        ASSERT_NE(probe, nullptr);

        // Several references against the one prepared B.
        for (int k = 0; k < 6; ++k) {
            std::vector<CardMinutia> a_set = k == 0 ? base : scatter(static_cast<uint32_t>(round * 7 + k), pick(0, 70), 50, 50, 150, 150);
            if (k == 1)
                a_set = probe_set;
            if (a_set.empty())
                a_set.push_back({100, 100, 5});
            CardRecord a_record{a_set, std::nullopt, false, 0x81};
            if (pick(0, 1))
                a_record.quality = plain_quality(a_set.size());
            Bytes a_bytes = write_card(a_record);
            if (pick(0, 7) == 0)
                a_bytes[static_cast<size_t>(pick(0, static_cast<int>(a_bytes.size()) - 1))] ^=
                    static_cast<uint8_t>(pick(1, 255));
            const Exact a(a_bytes);
            const uint8_t option = static_cast<uint8_t>(pick(0, 3));
            const uint8_t level = static_cast<uint8_t>(pick(0, 13));
            const bool want_decision = pick(0, 1) != 0;
            const Outcome want = outcome_of(false, nullptr, a, b, option, level, want_decision);
            const Outcome got = outcome_of(true, probe, a, b, option, level, want_decision);
            ASSERT_EQ(got.status, want.status) << "round " << round << " reference " << k;
            EXPECT_EQ(std::memcmp(got.stats, want.stats, sizeof(want.stats)), 0) << "round " << round;
            EXPECT_EQ(got.decision, want.decision);
            EXPECT_EQ(got.alignment.rotation, want.alignment.rotation);
            EXPECT_EQ(got.alignment.dx, want.alignment.dx);
            EXPECT_EQ(got.alignment.dy, want.alignment.dy);
            // The whole entry on the two records gives the same.
            const Outcome whole = [&] {
                Outcome o{};
                o.decision = -1;
                o.alignment = {99, 99, 99};
                o.stats[0] = 0xFFFF;
                o.stats[1] = KV_COMPACT_STATS_MARKER;
                o.status = kv_compact_match(a.data(), a.size(), b.data(), b.size(), o.stats, level,
                                            want_decision ? &o.decision : nullptr, &o.alignment, option);
                return o;
            }();
            EXPECT_EQ(whole.status, want.status);
            EXPECT_EQ(std::memcmp(whole.stats, want.stats, sizeof(want.stats)), 0);
            matched += want.status == 0 && want.stats[0] > 0;
            refused += want.status != 0;
        }
        kv_compact_probe_free(probe);
    }
    EXPECT_GT(matched, 50);
    EXPECT_GT(refused, 0);
}

}  // namespace

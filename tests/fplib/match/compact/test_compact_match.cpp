// Matching two card minutiae records: scores, decisions, alignment,
// statistics and the second pass with directions from the surroundings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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

}  // namespace

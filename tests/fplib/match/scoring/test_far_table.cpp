/*
 * Tests the far-threshold scoring: the level score scale, the calibrated primary far tables,
 * kv_decide_threshold, which compares a score with a threshold mixed across table rows by
 * sub-template count, and kv_score_calibrate, which maps a raw score onto the level scale. A table
 * is a flat array of KV_FAR_ROWS rows, each holding KV_FAR_LEVELS thresholds. Judging by the
 * expected values, row r stands for a count of 2^r, so row 1 serves count 2 and row 6 serves count
 * 64. Counts that fall between two rows take a linear mix of both rows.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "match/scoring/kv_far_table.h"
#include "match/scoring/kv_primary_tables.h"

namespace {

// Reads the threshold at (row, level) from the row-major flat array.
uint16_t at(const kv_far_threshold_table& t, int row, int level)
{
    return t.values[row * KV_FAR_LEVELS + level];
}

struct Decision {
    kv_status status;
    uint32_t decision;
    uint16_t threshold;
};

Decision decide(const kv_far_threshold_table* table, uint16_t score, uint8_t count, uint32_t level)
{
    // The sentinel values show whether the call writes decision and threshold. The refusal cases
    // expect 0 and KV_FAR_NO_THRESHOLD, so a refusal overwrites both.
    Decision d{-1, 77, 77};
    d.status = kv_decide_threshold(nullptr, score, count, level, table, &d.decision, &d.threshold);
    return d;
}

// A table whose level 5 is 60000 for 32 and 61000 for 64 sub-templates:
// extended far beyond 64 its threshold passes 16 bits.
kv_far_threshold_table steep_table()
{
    // Level 0 stays 0, and every other value is 100 x level + row, so the table rises along both
    // levels and rows. Rows 5 and 6 at level 5 then differ by 1000, which gives a slope of 1000
    // per 32 counts when the table is extended past 64.
    kv_far_threshold_table t{};
    for (int r = 0; r < KV_FAR_ROWS; ++r)
        for (int l = 1; l < KV_FAR_LEVELS; ++l)
            t.values[r * KV_FAR_LEVELS + l] = static_cast<uint16_t>(100 * l + r);
    t.values[5 * KV_FAR_LEVELS + 5] = 60000;
    t.values[6 * KV_FAR_LEVELS + 5] = 61000;
    return t;
}

}  // namespace

// The array and kv_level_threshold must agree for levels 0 to 28, with level 1 at 2048.
TEST(LevelScale, ScoresOfTheLevels)
{
    const struct {
        uint32_t level;
        uint16_t score;
    } cases[] = {
        {0, 0},     {1, 2048},  {2, 4755},   {3, 6803},   {4, 8851},   {5, 11558},
        {6, 13606}, {9, 20409}, {14, 31968}, {17, 38771}, {27, 61229}, {28, 63277},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kv_level_scores[c.level], c.score) << "level " << c.level;
        EXPECT_EQ(kv_level_threshold(c.level), c.score) << "level " << c.level;
    }
    // Each factor of ten is log2(10) x 2048 = 6803.4 further on.
    for (uint32_t l = 1; l + 3 <= 27; ++l) {
        const int step = kv_level_scores[l + 3] - kv_level_scores[l];
        EXPECT_TRUE(step == 6803 || step == 6804) << "level " << l;
    }
    // Levels past 28 read as level 28's score instead of indexing beyond the scale.
    EXPECT_EQ(kv_level_threshold(29), 63277);
    EXPECT_EQ(kv_level_threshold(1000), 63277);
}

TEST(FarTables, PrimaryTablesAsCalibrated)
{
    // These checks assert the table invariants: level 0 is 0 in every row, values never fall along
    // a row or down a column, and no entry is the no-threshold marker.
    for (const kv_far_threshold_table* t : {&kv_primary_light_far_table, &kv_primary_link_far_table}) {
        for (int r = 0; r < KV_FAR_ROWS; ++r) {
            EXPECT_EQ(at(*t, r, 0), 0);
            for (int l = 1; l < KV_FAR_LEVELS; ++l) {
                EXPECT_LE(at(*t, r, l - 1), at(*t, r, l)) << "row " << r << " level " << l;
                EXPECT_NE(at(*t, r, l), KV_FAR_NO_THRESHOLD);
                if (r > 0) {
                    EXPECT_LE(at(*t, r - 1, l), at(*t, r, l)) << "row " << r << " level " << l;
                }
            }
        }
    }
    const kv_far_threshold_table& link = kv_primary_link_far_table;
    const struct {
        int row, level;
        uint16_t value;
    } link_values[] = {
        {0, 1, 1695},  {0, 2, 3582},   {0, 3, 4322},   {0, 12, 7837}, {0, 14, 8380},
        {0, 17, 9074}, {0, 27, 10378}, {1, 14, 8380},  {2, 14, 8489}, {5, 14, 9151},
        {6, 1, 4207},  {6, 14, 9371},  {6, 27, 14358},
    };
    for (const auto& v : link_values)
        EXPECT_EQ(at(link, v.row, v.level), v.value) << "row " << v.row << " level " << v.level;
    const kv_far_threshold_table& light = kv_primary_light_far_table;
    EXPECT_EQ(at(light, 0, 1), 217);
    EXPECT_EQ(at(light, 0, 2), 262);
    EXPECT_EQ(at(light, 6, 27), 1104);
}

// A decision of 1 requires the score to be strictly above the threshold. Count 3 lies halfway
// between row 1 (count 2, 8380) and row 2 (count 4, 8489), which gives 8380 + 109 / 2 = 8434 after
// truncation. Counts above 64 extrapolate along the slope from row 5 to row 6.
TEST(DecideThreshold, DecisionsOnThePrimaryTable)
{
    const kv_far_threshold_table* t = &kv_primary_link_far_table;
    const struct {
        uint16_t score;
        uint8_t count;
        uint32_t level;
        uint32_t decision;
        uint16_t threshold;
    } cases[] = {
        {0, 1, 0, 0, 0},                                   // 0 < 0 is false
        {1, 1, 0, 1, 0},          {8380, 1, 14, 0, 8380},  // strictly above
        {8381, 1, 14, 1, 8380},   {9000, 0, 14, 1, 8380},  // no count reads as one
        {9000, 2, 14, 1, 8380},                            // a row's own count gives its value
        {9000, 3, 14, 1, 8434},                            // between 2 and 4: 8380 + 109 x 1 / 2
        {9000, 4, 14, 1, 8489},   {9371, 64, 14, 0, 9371},
        {9000, 48, 14, 0, 9261},                               // 9151 + 220 x 16 / 32
        {9900, 128, 14, 1, 9811},                              // beyond 64: 9151 + 220 x 96 / 32
        {9811, 128, 14, 0, 9811}, {20000, 255, 27, 1, 19019},  // 13577 + 781 x 223 / 32
    };
    for (const auto& c : cases) {
        const Decision d = decide(t, c.score, c.count, c.level);
        EXPECT_EQ(d.status, KV_OK) << "count " << int(c.count) << " level " << c.level;
        EXPECT_EQ(d.decision, c.decision) << "count " << int(c.count) << " level " << c.level;
        EXPECT_EQ(d.threshold, c.threshold) << "count " << int(c.count) << " level " << c.level;
    }
    // The threshold is optional.
    uint32_t decision = 9;
    // A null threshold pointer is accepted, and the decision is still written.
    EXPECT_EQ(kv_decide_threshold(nullptr, 9000, 3, 14, t, &decision, nullptr), KV_OK);
    EXPECT_EQ(decision, 1u);
}

TEST(DecideThreshold, RefusalsLeaveNoDecision)
{
    // Zeroing the final entry (row 6, level 27) makes the call return status 17, so the call
    // inspects that entry before it decides.
    kv_far_threshold_table unusable = kv_primary_link_far_table;
    unusable.values[KV_FAR_ROWS * KV_FAR_LEVELS - 1] = 0;
    kv_far_threshold_table holes = kv_primary_link_far_table;
    // Count 1 reads row 0 alone and so hits its hole. Counts 3 and 5 each mix row 2 with a
    // neighbour, so both hit the hole at level 10.
    holes.values[0 * KV_FAR_LEVELS + 14] = KV_FAR_NO_THRESHOLD;
    holes.values[2 * KV_FAR_LEVELS + 10] = KV_FAR_NO_THRESHOLD;

    const struct {
        const char* what;
        const kv_far_threshold_table* table;
        uint8_t count;
        uint32_t level;
        kv_status status;
    } cases[] = {
        {"no table", nullptr, 1, 14, 1},
        {"last value 0", &unusable, 1, 14, 17},
        {"level 28", &kv_primary_link_far_table, 1, 28, 2},
        {"no threshold for one", &holes, 1, 14, 1},
        {"no threshold in the upper row", &holes, 3, 10, 1},
        {"no threshold in the lower row", &holes, 5, 10, 1},
    };
    for (const auto& c : cases) {
        // A score of 65535 would pass any real threshold, so an expected decision of 0 proves that
        // a refusal clears the decision.
        const Decision d = decide(c.table, 65535, c.count, c.level);
        EXPECT_EQ(d.status, c.status) << c.what;
        EXPECT_EQ(d.decision, 0u) << c.what;
        EXPECT_EQ(d.threshold, KV_FAR_NO_THRESHOLD) << c.what;
    }
    uint16_t threshold = 0;
    // With no decision pointer the status is 2, yet the threshold is still set to the no-threshold
    // marker.
    EXPECT_EQ(kv_decide_threshold(nullptr, 1, 1, 14, &kv_primary_link_far_table, nullptr, &threshold), 2);
    EXPECT_EQ(threshold, KV_FAR_NO_THRESHOLD);
}

TEST(DecideThreshold, ExtensionBeyondSixteenBitsSaturates)
{
    const kv_far_threshold_table t = steep_table();
    // 60000 + 1000 x (255 - 32) / 32 = 66968: kept to 16 bits it would be
    // 1432 and accept almost any score.
    const Decision far = decide(&t, 65535, 255, 5);
    EXPECT_EQ(far.status, KV_OK);
    // The extended threshold of 66968 saturates at 65535, so even the top score is not strictly
    // above it.
    EXPECT_EQ(far.threshold, 65535);
    EXPECT_EQ(far.decision, 0u);
    // Within 16 bits the extension is unchanged: 60000 + 1000 x 96 / 32.
    const Decision near = decide(&t, 65535, 128, 5);
    EXPECT_EQ(near.threshold, 63000);
    EXPECT_EQ(near.decision, 1u);
}

TEST(ScoreCalibrate, OntoTheLevelScale)
{
    // A raw score equal to level l's threshold maps to that level's score. Between two thresholds
    // the result is linear: 8381 lies 1 of 223 above level 14, so the result is 31968 + 2048 / 223
    // = 31977. Counts are clamped to 1..64, and a null table returns the raw score unchanged.
    const kv_far_threshold_table* link = &kv_primary_link_far_table;
    const kv_far_threshold_table* light = &kv_primary_light_far_table;
    const struct {
        const kv_far_threshold_table* table;
        uint16_t raw;
        int count;
        uint16_t calibrated;
    } cases[] = {
        {link, 0, 1, 0},           {link, 1695, 1, 2048},   // at a threshold: that level's score
        {link, 8380, 1, 31968},    {link, 8381, 1, 31977},  // 31968 + 1 x 2048 / 223
        {link, 10377, 1, 61192},                            // 59181 + 55 x 2048 / 56
        {link, 10378, 1, 63276},                            // at or above the last threshold
        {link, 65535, 1, 63276},   {link, 8380, 0, 31968},  // counts below 1 read as 1
        {link, 8380, 2, 31968},                             // row 1 alone
        {link, 8434, 3, 31968},                             // rows 1 and 2 half and half: (8380 + 8489) / 2
        {link, 8433, 3, 31959},                             // 29261 + 324 x 2707 / 325 (t13 = 8109)
        {link, 9371, 64, 31968},                            // row 6 alone
        {link, 9371, 1000, 31968},                          // counts above 64 read as 64
        {light, 574, 1, 38032},                             // 36064 + 16 x 2707 / 22
        {light, 575, 1, 38155},    {nullptr, 12345, 3, 12345},  // no table: unchanged
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv_score_calibrate(c.raw, c.count, c.table), c.calibrated)
            << "raw " << c.raw << " count " << c.count;
}

TEST(ScoreCalibrate, MixesTheRowsAroundTheCount)
{
    // Row r holds (r + 1) x 1000 x level: the mix for a count between 2^r and
    // 2^(r+1) is linear in the count.
    kv_far_threshold_table t{};
    // Count 6 lies between row 2 (count 4, 240) and row 3 (count 8, 320), so level 1 mixes to 240
    // + 80 x 2 / 4 = 280.
    for (int r = 0; r < KV_FAR_ROWS; ++r)
        for (int l = 0; l < KV_FAR_LEVELS; ++l)
            t.values[r * KV_FAR_LEVELS + l] = static_cast<uint16_t>((r + 1) * 80 * l);
    const struct {
        int count;
        uint16_t level1;  // the mixed threshold of level 1
    } cases[] = {
        {1, 80}, {2, 160}, {3, 200}, {4, 240}, {6, 280}, {12, 360}, {24, 440}, {48, 520}, {64, 560},
    };
    for (const auto& c : cases) {
        // The mixed threshold must land exactly on level 1's score of 2048, and one below it must
        // fall short.
        EXPECT_EQ(kv_score_calibrate(c.level1, c.count, &t), 2048) << "count " << c.count;
        EXPECT_LT(kv_score_calibrate(c.level1 - 1, c.count, &t), 2048) << "count " << c.count;
    }
}

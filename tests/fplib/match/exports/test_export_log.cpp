// The export layer's debug lines and false-accept level names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "match/exports/export_log.h"
#include "match/zelfp_mirrel.h"

namespace {

// Every line the debug sink receives during one test, in order; the fixture clears it before each
// test.
std::vector<std::string> g_lines;

// The sink the fixture installs; it copies each line's text into its own string in g_lines.
void Capture(const char* line)
{
    g_lines.emplace_back(line);
}

// Sends debug lines into g_lines for each test, then puts the earlier sink back so that later
// tests see the sink they had.
class DebugLines : public testing::Test {
protected:
    void SetUp() override
    {
        g_lines.clear();
        // SetDebugSink returns the sink it replaces; keeping it lets TearDown restore it.
        previous_ = SetDebugSink(Capture);
    }
    void TearDown() override { SetDebugSink(previous_); }

private:
    DebugSink previous_ = nullptr;
};

TEST_F(DebugLines, InitRefusalLogsStartReasonAndResult)
{
    // A maximum enrolment count of 0 is refused with 1010. The start line, the reason and the
    // return line are still written, each ending in a space and a newline.
    EXPECT_EQ(KVAlgorithmInit(0), 1010);
    const std::vector<std::string> expected = {
        "[VORN][ZELFP] KVAlgorithmInit start MaxEnrollCnt=0 \n",
        "[VORN][ZELFP] KVAlgorithmInit nMaxEnrollCnt need > 0 \n",
        "[VORN][ZELFP] KVAlgorithmInit return=1010 \n",
    };
    EXPECT_EQ(g_lines, expected);
}

TEST_F(DebugLines, InitLogsTheAlgorithmAndItsLevel)
{
    EXPECT_EQ(KVAlgorithmInitNext(12), 0);
    const std::vector<std::string> expected = {
        "[VORN][ZELFP] KVAlgorithmInitNext start MaxEnrollCnt=12 \n",
        "[VORN][ZELFP] KVAlgorithmInitNext algo: hybrid_square-l\t sensor size: 9  enr_samples: 24  ver_far: "
        "17 \n",
        "[VORN][ZELFP] KVAlgorithmInitNext Version  : zelfp_TFT_V1.0.3 100x100 Tessaline_R9U01\n",
        "[VORN][ZELFP] KVAlgorithmInitNext Verify   : Requested FAR 1:500K, normal match\n",
        "[VORN][ZELFP] KVAlgorithmInitNext return=0 \n",
    };
    EXPECT_EQ(g_lines, expected);
}

TEST_F(DebugLines, ConversionAndVersionWriteNothing)
{
    unsigned short frame[4] = {1, 2, 3, 4};
    unsigned char out[4];
    // Conversion and the version lookup write no debug lines, so g_lines stays empty.
    EXPECT_EQ(convertto8bit(frame, 2, 2, out), 0);
    EXPECT_NE(getKVVersion(), nullptr);
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(DebugLines, LongLinesAreCut)
{
    const std::string body(5000, 'x');
    // A 5000-character body overflows the line limit. The output is cut to exactly kDebugLineMax
    // characters and keeps the formatted prefix.
    DebugLog("%s %s %s", "[VORN][ZELFP]", "read_image", body.c_str());
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].size(), kDebugLineMax);
    EXPECT_EQ(g_lines[0].substr(0, 25), "[VORN][ZELFP] read_image ");
}

TEST(FarLevels, Names)
{
    struct Case {
        uint32_t level;
        const char* name;
    };
    // Levels that have a name map to a ratio string; any other value, including 1, 13, 16, 29 and
    // the largest uint32_t, gets "1:?".
    const Case cases[] = {
        {0, "1:1"},     {2, "1:5"},      {9, "1:1K"},          {12, "1:10K"}, {14, "1:50K"},
        {17, "1:500K"}, {27, "1:1000M"}, {28, "1:Inf"},        {1, "1:?"},    {13, "1:?"},
        {16, "1:?"},    {29, "1:?"},     {0xFFFFFFFFu, "1:?"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(FarLevelName(c.level), c.name) << c.level;
}

}  // namespace

#include <gtest/gtest.h>

#include <vector>

#include "fplib/image/filter_test_util.h"
#include "image/filters/kv_field_fill.h"

using namespace filter_test;

namespace {
using Field = std::vector<uint16_t>;
using Bytes = std::vector<uint8_t>;
}  // namespace

TEST(FieldFilter, CrossFilterCases)
{
    struct Case {
        const char* what;
        uint32_t rows, cols;
        Field in, out;
    };
    const Case cases[] = {
        {"isolated cell is dropped", 3, 3, {0, 0, 0, 0, 2560, 0, 0, 0, 0}, Field(9, 0)},
        {"two cells take their mean", 1, 3, {2560, 2000, 0}, {2280, 2280, 0}},
        // (2500 + 1000 + 2000 + 3000 + 4000 - 4000 - 1000) / 3 = 2500; each arm
        // has the centre as its one neighbour.
        {"trimmed mean",
         3,
         3,
         {0, 1000, 0, 2000, 2500, 3000, 0, 4000, 0},
         {0, 1750, 0, 2250, 2500, 2750, 0, 3250, 0}},
        {"trimmed mean floors", 1, 3, {1, 2, 4}, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        Field f = c.in;
        EXPECT_EQ(kv_filter_u16(f.data(), c.rows, c.cols), KV_OK) << c.what;
        EXPECT_EQ(f, c.out) << c.what;
    }
}

TEST(FieldFilter, GapFilling)
{
    // A single estimate: dropped, then the all-zero field starts from 2560
    // and the fill spreads it everywhere.
    Field f = {0, 0, 0, 0, 0, 0, 0, 3000, 0, 0, 0, 0};
    Bytes out(12, 99);
    EXPECT_EQ(kv_field_fill_gaps_u16(f.data(), 3, 4, out.data()), KV_OK);
    EXPECT_EQ(f, Field(12, 2560));
    EXPECT_EQ(out, Bytes(12, 10));

    // One row: the third cell is filled from its valid neighbour.
    f = {2560, 2560, 0};
    out.assign(3, 99);
    EXPECT_EQ(kv_field_fill_gaps_u16(f.data(), 1, 3, out.data()), KV_OK);
    EXPECT_EQ(f, Field(3, 2560));
    EXPECT_EQ(out, Bytes(3, 10));

    // Without an output the gaps stay after one filter pass.
    f = {2560, 2560, 0, 0, 0, 0};
    EXPECT_EQ(kv_field_fill_gaps_u16(f.data(), 2, 3, nullptr), KV_OK);
    EXPECT_EQ(f, (Field{2560, 2560, 0, 0, 0, 0}));

    // A gap filled from several neighbours takes their floor mean, then the
    // binomial smoothing; whole units round to the nearest.
    f = {2600, 2600, 2600, 2600, 0, 2900, 2900, 2900, 2900};
    out.assign(9, 99);
    EXPECT_EQ(kv_field_fill_gaps_u16(f.data(), 3, 3, out.data()), KV_OK);
    for (auto v : out)
        EXPECT_TRUE(v == 10 || v == 11) << int(v);
}

TEST(FieldFilter, WholeUnitsSaturate)
{
    Field f(4, 65535);
    Bytes out(4, 0);
    EXPECT_EQ(kv_field_fill_gaps_u16(f.data(), 2, 2, out.data()), KV_OK);
    EXPECT_EQ(out, Bytes(4, 255));
}

TEST(FieldFilter, FailedWorkCopy)
{
    const Field start = {2560, 2560, 0, 0};
    for (int which : {1, 2, 3, 4}) {
        Field f = start;
        Bytes out(4, 99);
        fail_allocation(which);
        EXPECT_EQ(kv_field_fill_gaps_u16(f.data(), 2, 2, out.data(), failing_alloc), KV_ERR_NO_MEMORY)
            << which;
        EXPECT_EQ(out, Bytes(4, 99)) << which;
    }
    Field f = start;
    fail_allocation(1);
    EXPECT_EQ(kv_filter_u16(f.data(), 2, 2, failing_alloc), KV_ERR_NO_MEMORY);
    EXPECT_EQ(f, start);
}

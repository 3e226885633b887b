/*
 * Runs small block masks, drawn as row pictures, through kv_block_mask_cleanup and compares the
 * cleaned map with the expected picture. A parameterised suite covers single shapes: two blobs, a
 * ring, a notch, a band, a thinned corner and an empty map. A second test checks the size limit of
 * 255 cells a side and the out-of-memory result.
 */
#include <gtest/gtest.h>

#include "fplib/image/contrast/contrast_test_util.h"
#include "image/segment/kv_mask_cleanup.h"

using contrast_test::from_picture;
using contrast_test::to_picture;

namespace {

// One cleanup scenario: name labels the generated test through the suite's name lambda, and before
// and after are pictures with the same row count and row length.
struct CleanupCase {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
};

// Google Test picks up this overload when it prints a parameter, so failure messages show the case
// name rather than both pictures.
void PrintTo(const CleanupCase& c, std::ostream* os)
{
    *os << c.name;
}

class MaskCleanup : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(MaskCleanup, GivesOneSolidRegion)
{
    const CleanupCase& c = GetParam();
    const uint32_t rows = uint32_t(c.before.size());
    // The width is taken from the first row, so before must not be empty and every row must have
    // that length.
    const uint32_t cols = uint32_t(c.before[0].size());
    std::vector<uint8_t> map = from_picture(c.before);
    // The cleanup works in place on map; ASSERT stops the test so a failed call's map is not
    // compared.
    ASSERT_EQ(kv_block_mask_cleanup(map.data(), rows, cols), KV_OK);
    EXPECT_EQ(to_picture(map, cols), c.after);
}

// Square outlines lose their corners to the final 3x3 majority.
INSTANTIATE_TEST_SUITE_P(
    Shapes, MaskCleanup,
    ::testing::Values(
        CleanupCase{"larger_blob_kept",
                    {"..........", ".###......", ".###......", ".###......", "..........", ".....####.",
                     ".....####.", ".....####.", ".....####.", ".........."},
                    {"..........", "..........", "..........", "..........", "..........", "......##..",
                     ".....####.", ".....####.", "......##..", ".........."}},
        CleanupCase{"first_of_equal_blobs_kept",
                    {"..........", ".####.....", ".####.....", ".####.....", ".####.....", "..........",
                     ".....####.", ".....####.", ".....####.", ".....####."},
                    {"..........", "..##......", ".####.....", ".####.....", "..##......", "..........",
                     "..........", "..........", "..........", ".........."}},
        CleanupCase{"ring_filled",
                    {"..........", ".########.", ".########.", ".##....##.", ".##....##.", ".##....##.",
                     ".##....##.", ".########.", ".########.", ".........."},
                    {"..........", "..######..", ".########.", ".########.", ".########.", ".########.",
                     ".########.", ".########.", "..######..", ".........."}},
        CleanupCase{
            "notch_from_one_side_filled",
            {"########", "########", "########", "....####", "....####", "########", "########", "########"},
            {"########", "########", "########", "########", "########", "########", "########", "########"}},
        CleanupCase{
            "band_across_stays",
            {"########", "########", "########", "########", "........", "........", "########", "########"},
            {"########", "########", "########", ".######.", "........", "........", "........", "........"}},
        // The corner loses its cell, and the first row and column then their
        // thinned cells; without that the hole beside them would be enclosed
        // and filled.
        CleanupCase{
            "corner_with_two_neighbours_cleared",
            {"########", "#..#####", "########", "########", "########", "########", "########", "########"},
            {"....####", "..######", ".#######", "########", "########", "########", "########", "########"}},
        CleanupCase{"empty_stays_empty", {"......", "......", "......"}, {"......", "......", "......"}}),
    [](const ::testing::TestParamInfo<CleanupCase>& info) { return info.param.name; });

TEST(MaskCleanupLimits, RefusesSidesAbove255AndReportsMemory)
{
    std::vector<uint8_t> wide(256 * 2, 1);
    // A side of 256 is refused whichever dimension it is in.
    EXPECT_EQ(kv_block_mask_cleanup(wide.data(), 2, 256), KV_ERR_RANGE);
    EXPECT_EQ(kv_block_mask_cleanup(wide.data(), 256, 2), KV_ERR_RANGE);
    // The refused calls leave every cell as it was, so the range check comes before any write.
    EXPECT_EQ(wide, std::vector<uint8_t>(256 * 2, 1));

    // The widest map taken: a full map stays full.
    std::vector<uint8_t> full(255 * 3, 1);
    // 255 is the largest side accepted: a 3 x 255 map of all 1 returns KV_OK and keeps every cell
    // at 1.
    EXPECT_EQ(kv_block_mask_cleanup(full.data(), 3, 255), KV_OK);
    EXPECT_EQ(full, std::vector<uint8_t>(255 * 3, 1));

    // Each round passes a different number, 1 to 4, to fail_allocation before the call, and every
    // round must end in KV_ERR_NO_MEMORY; the map is not checked after a failure.
    for (int which = 1; which <= 4; ++which) {
        std::vector<uint8_t> map(8 * 8, 1);
        contrast_test::fail_allocation(which);
        EXPECT_EQ(kv_block_mask_cleanup(map.data(), 8, 8, contrast_test::failing_alloc), KV_ERR_NO_MEMORY)
            << "allocation " << which;
    }
}

}  // namespace

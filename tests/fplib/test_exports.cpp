// The library's exports, called through the public header from a program
// linked against the shared library.
#include <gtest/gtest.h>

#include <cstring>

#include "zelfp_mirrel.h"

TEST(Exports, VersionNamesThePrimaryAlgorithm)
{
    ASSERT_NE(getKVVersion(), nullptr);
    EXPECT_STREQ(getKVVersion(), "zel_100x100_254dpi_cardo_algorithm");
}

TEST(Exports, InitRefusesNonPositiveCounts)
{
    EXPECT_EQ(KVAlgorithmInit(0), 1010);
    EXPECT_EQ(KVAlgorithmInit(-3), 1010);
    EXPECT_EQ(KVAlgorithmInitNext(0), 1010);
}

TEST(Exports, ConvertRefusesMissingBuffers)
{
    unsigned short src[4] = {};
    unsigned char dst[4] = {};
    EXPECT_EQ(convertto8bit(nullptr, 2, 2, dst), -1);
    EXPECT_EQ(convertto8bit(src, 2, 2, nullptr), -1);
}

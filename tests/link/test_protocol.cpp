/*
 * Checks the protocol helpers with fixed inputs: the CRC-16 table and its running update over
 * bytes, the FF-filled command page, big- and little-endian field packing, and recognition of
 * status replies. No device or shared state is involved.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "protocol.h"

using namespace zel;

TEST(Crc16, TableAndCheckValues)
{
    EXPECT_EQ(Crc16Table[0], 0x0000);
    // Entry 1 equals the polynomial 0x1021; a length of 0 returns the starting value unchanged,
    // even with a null pointer.
    EXPECT_EQ(Crc16Table[1], 0x1021);
    EXPECT_EQ(Crc16Table[255], 0x1EF0);
    const char* digits = "123456789";
    EXPECT_EQ(Crc16Update(0, 9, reinterpret_cast<const std::uint8_t*>(digits)), 0x31C3);
    EXPECT_EQ(Crc16Update(0x007B, 0, nullptr), 0x007B);
    // Continuing over two pieces equals one run over the whole.
    const auto* d = reinterpret_cast<const std::uint8_t*>(digits);
    // Crc16Update takes the running value as input, so 4 then 5 bytes give the same result as all
    // 9 at once.
    EXPECT_EQ(Crc16Update(Crc16Update(0x007B, 4, d), 5, d + 4), Crc16Update(0x007B, 9, d));
}

TEST(Pages, CommandPageIsFilledWithFF)
{
    Page p = MakeCommandPage(kFamilyGeneral, 0x03);
    EXPECT_EQ(p[0], 0x55);
    EXPECT_EQ(p[1], 0x03);
    for (std::size_t i = 2; i < kPageSize; ++i)
        ASSERT_EQ(p[i], 0xFF) << i;
}

TEST(Pages, FieldByteOrder)
{
    std::uint8_t b[4];
    PutBe16(b, 0x1234);
    EXPECT_EQ(b[0], 0x12);
    EXPECT_EQ(b[1], 0x34);
    EXPECT_EQ(GetBe16(b), 0x1234);
    // PutLe32 writes the lowest byte first, so 0x00036EE8 becomes E8 6E 03 00.
    PutLe32(b, 0x00036EE8);
    EXPECT_EQ(b[0], 0xE8);
    EXPECT_EQ(b[1], 0x6E);
    EXPECT_EQ(b[2], 0x03);
    EXPECT_EQ(b[3], 0x00);
    EXPECT_EQ(GetLe32(b), 0x00036EE8u);
    PutBe32(b, 0x000003E7);
    EXPECT_EQ(GetBe32(b), 0x3E7u);
    PutLe16(b, 0xBEEF);
    EXPECT_EQ(GetLe16(b), 0xBEEF);
}

TEST(Pages, StatusReplies)
{
    Page r{};
    // A page starting with F0 counts as a status reply, and one starting with 55 does not.
    r[0] = 0xF0;
    r[1] = 0x00;
    EXPECT_TRUE(IsStatusPage(r));
    EXPECT_EQ(ReplyStatus(r), 0);
    r[0] = 0x55;
    EXPECT_FALSE(IsStatusPage(r));
}

/*
 * Checks the calibration-table transfer between host and module: the 16-bit CRC, the store, data
 * and read pages, little-endian table bytes, the checks on a read answer, and pairing the gain
 * read with the offset read. PatternTable fills a table with bytes that change from byte to byte,
 * so misplaced data shows. StatusFor builds the status page a module sends before a table's data,
 * with its CRC computed from a given start value. ParseTableRead checks that page and the received
 * bytes before it writes the destination, and ModuleTableRead commits the two tables only as a
 * pair.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "caltable.h"

using namespace zel;

namespace {

// One TQA table: 450 x 250 entries of 2 bytes each.
constexpr std::size_t kTqaTableBytes = 450 * 250 * 2;  // 225,000

std::vector<std::uint8_t> PatternTable(std::size_t bytes)
{
    std::vector<std::uint8_t> t(bytes);
    // The value i x 7 + 3 is truncated to a byte, so neighbouring bytes differ and a shifted byte
    // changes both the CRC and the comparisons.
    for (std::size_t i = 0; i < bytes; ++i)
        t[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return t;
}

// The status page a module sends before a table's data.
Page StatusFor(std::span<const std::uint8_t> table, std::uint16_t start = kTableCrcStart)
{
    // Bytes 2..3 hold the CRC start value, bytes 4..7 the CRC as a 32-bit field and bytes 8..11
    // the table length, all little-endian, with 0xFF padding after them. A different byte 0 or a
    // non-zero byte 1 is refused below.
    Page p;
    p.fill(0xFF);
    p[0] = 0xF0;
    p[1] = 0x00;
    PutLe16(&p[2], start);
    PutLe32(&p[4], Crc16Update(start, table.size(), table.data()));
    PutLe32(&p[8], static_cast<std::uint32_t>(table.size()));
    return p;
}

}  // namespace

TEST(CalTable, CrcOfFourZeroBytes)
{
    const std::uint8_t zeros[4] = {};
    // Four zero bytes from the default start value give a fixed reference result for TableCrc.
    EXPECT_EQ(TableCrc(zeros), 0x28F9);
}

// The page starts with 0xEB 0x01, then the table kind (0 for offset) and three bytes this test
// fixes. Bytes 6..7 hold the CRC low byte first and bytes 8..9 are zero. Bytes 10..13 hold the
// length 225000 = 0x036EE8, little-endian, and every later byte is 0xFF.
TEST(CalTable, StorePageOfTheTqaTable)
{
    const std::vector<std::uint8_t> table = PatternTable(kTqaTableBytes);
    const std::uint16_t crc = TableCrc(table);
    const Page page = MakeTableStorePage(kTableKindOffset, table);
    const std::uint8_t head[14] = {0xEB, 0x01, 0x00, 0x02, 0x7B, 0x00, static_cast<std::uint8_t>(crc),
                                   static_cast<std::uint8_t>(crc >> 8), 0x00, 0x00, 0xE8, 0x6E, 0x03, 0x00};
    for (std::size_t i = 0; i < 14; ++i)
        EXPECT_EQ(page[i], head[i]) << "byte " << i;
    for (std::size_t i = 14; i < kPageSize; ++i)
        ASSERT_EQ(page[i], 0xFF) << "byte " << i;
}

// Data go in 4096-byte blocks of 8 pages of 512 bytes each. 225000 bytes need 55 blocks, which is
// 440 pages, and the last block is padded with 55 x 4096 - 225000 = 280 bytes of 0xFF.
TEST(CalTable, DataPagesInBlocksOf4096)
{
    const std::vector<std::uint8_t> table = PatternTable(kTqaTableBytes);
    EXPECT_EQ(TableBlockCount(kTqaTableBytes), 55u);
    EXPECT_EQ(TableDataPageCount(kTqaTableBytes), 440u);  // 441 transactions with the store page
    EXPECT_EQ(TableBlockCount(4096), 1u);
    EXPECT_EQ(TableBlockCount(4097), 2u);
    EXPECT_EQ(TableDataPageCount(0), 0u);

    // Concatenated, the pages are the table followed by 280 bytes of 0xFF.
    std::vector<std::uint8_t> sent;
    for (std::size_t i = 0; i < TableDataPageCount(table.size()); ++i) {
        const Page p = MakeTableDataPage(table, i);
        sent.insert(sent.end(), p.begin(), p.end());
    }
    ASSERT_EQ(sent.size(), 55u * 4096u);
    EXPECT_TRUE(std::equal(table.begin(), table.end(), sent.begin()));
    EXPECT_EQ(sent.size() - table.size(), 280u);
    for (std::size_t i = table.size(); i < sent.size(); ++i)
        ASSERT_EQ(sent[i], 0xFF) << i;
}

TEST(CalTable, ReadPage)
{
    // A read request is 0xEB 0x11, then the table kind (1 for gain), then the second argument, 5,
    // and 0xFF padding.
    const Page page = MakeTableReadPage(kTableKindGain, 5);
    EXPECT_EQ(page[0], 0xEB);
    EXPECT_EQ(page[1], 0x11);
    EXPECT_EQ(page[2], 1);
    EXPECT_EQ(page[3], 5);
    for (std::size_t i = 4; i < kPageSize; ++i)
        ASSERT_EQ(page[i], 0xFF);
}

TEST(CalTable, TableBytesAreLittleEndian)
{
    const std::uint16_t values[] = {0x1234, 0xFFFE};
    // Each entry is written low byte first, so 0x1234 becomes 0x34 0x12.
    EXPECT_EQ(TableBytes(values), (std::vector<std::uint8_t>{0x34, 0x12, 0xFE, 0xFF}));
}

// Every case must leave dest untouched. Missing or short data, a refused answer and a page that is
// not a status page are transfer failures. A length field that differs from the expected size is a
// length error. A CRC field wrong in any of its 32 bits, or data that no longer match it, is a CRC
// error.
TEST(CalTable, ReadIsCheckedBeforeTheTableChanges)
{
    const std::vector<std::uint8_t> table = PatternTable(kTqaTableBytes);
    const Page good = StatusFor(table);

    struct Case {
        const char* name;
        Page status;
        std::size_t received;  // bytes handed over
        std::uint8_t flip;     // xor into the first received byte
        TableReadStatus expected;
    };
    Page wrongLength = good;
    PutLe32(&wrongLength[8], 224998);
    Page wrongCrc = good;
    wrongCrc[4] ^= 0x01;
    Page highCrcBits = good;
    highCrcBits[6] = 0x01;  // the CRC field is 32 bits; only 16 can match
    Page refused = good;
    refused[1] = 0x01;
    Page notStatus = good;
    notStatus[0] = 0x55;
    const std::vector<Case> cases = {
        {"short data", good, kTqaTableBytes - 1, 0, TableReadStatus::TransferFailed},
        {"no data", good, 0, 0, TableReadStatus::TransferFailed},
        {"refused", refused, kTqaTableBytes, 0, TableReadStatus::TransferFailed},
        {"not a status page", notStatus, kTqaTableBytes, 0, TableReadStatus::TransferFailed},
        {"length 224,998", wrongLength, kTqaTableBytes, 0, TableReadStatus::LengthError},
        {"CRC field wrong", wrongCrc, kTqaTableBytes, 0, TableReadStatus::CrcError},
        {"CRC high bits set", highCrcBits, kTqaTableBytes, 0, TableReadStatus::CrcError},
        {"data damaged", good, kTqaTableBytes, 0x40, TableReadStatus::CrcError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> received(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(c.received));
        // The flip applies only when there is a byte, since the no-data case has none.
        if (!received.empty())
            received[0] ^= c.flip;
        // The 0xABCD fill marks entries that must not change.
        std::vector<std::uint16_t> dest(kTqaTableBytes / 2, 0xABCD);
        EXPECT_EQ(ParseTableRead(c.status, received, kTqaTableBytes, dest), c.expected);
        EXPECT_EQ(dest, std::vector<std::uint16_t>(kTqaTableBytes / 2, 0xABCD));
        EXPECT_FALSE(TableReadMessage(c.expected).empty());
    }
    EXPECT_EQ(TableReadMessage(TableReadStatus::LengthError), "Gain read length error!");
    EXPECT_EQ(TableReadMessage(TableReadStatus::CrcError), "Gain read CRC error!");
    EXPECT_EQ(TableReadMessage(TableReadStatus::TransferFailed), "Gain read transmission error!");

    // Accepted: decoded little-endian; a longer answer uses its first bytes.
    std::vector<std::uint8_t> longer = table;
    longer.push_back(0x99);
    std::vector<std::uint16_t> dest(kTqaTableBytes / 2, 0);
    EXPECT_EQ(ParseTableRead(good, longer, kTqaTableBytes, dest), TableReadStatus::Ok);
    EXPECT_EQ(dest[0], table[0] | table[1] << 8);
    EXPECT_EQ(dest.back(), table[kTqaTableBytes - 2] | table[kTqaTableBytes - 1] << 8);
}

// The start value travels in the status page, so a CRC computed from 0x1D0F instead of
// kTableCrcStart is accepted when it matches. The four bytes decode to 0x0201 and 0x0403.
TEST(CalTable, OtherStartValueAcceptedWhenItsCrcMatches)
{
    const std::vector<std::uint8_t> table = {1, 2, 3, 4};
    std::vector<std::uint16_t> dest(2, 0);
    EXPECT_EQ(ParseTableRead(StatusFor(table, 0x1D0F), table, 4, dest), TableReadStatus::Ok);
    EXPECT_EQ(dest, (std::vector<std::uint16_t>{0x0201, 0x0403}));
}

// An accepted gain read is held until the offset read also passes. After any failure Complete is
// false and Commit writes neither table. Commit also refuses a destination of the wrong length
// without losing the reads, and the expected byte count is 6 entries x 2 = 12.
TEST(CalTable, BothTablesOrNeither)
{
    const std::size_t entries = 6;
    const std::vector<std::uint8_t> gainBytes = TableBytes(std::vector<std::uint16_t>(entries, 8192));
    const std::vector<std::uint8_t> offsetBytes = TableBytes(std::vector<std::uint16_t>(entries, 300));
    std::vector<std::uint16_t> gain(entries, 1), offset(entries, 2);

    ModuleTableRead failed(entries);
    EXPECT_EQ(failed.Accept(kTableKindGain, StatusFor(gainBytes), gainBytes), TableReadStatus::Ok);
    Page bad = StatusFor(offsetBytes);
    // This flips the top bit of the CRC field's second byte, so the offset read fails its CRC
    // check.
    bad[5] ^= 0x80;
    EXPECT_EQ(failed.Accept(kTableKindOffset, bad, offsetBytes), TableReadStatus::CrcError);
    EXPECT_FALSE(failed.Complete());
    EXPECT_FALSE(failed.Commit(gain, offset));
    EXPECT_EQ(gain, std::vector<std::uint16_t>(entries, 1));  // the gain read is not used alone
    EXPECT_EQ(offset, std::vector<std::uint16_t>(entries, 2));

    ModuleTableRead ok(entries);
    EXPECT_EQ(ok.TableBytesExpected(), 12u);
    EXPECT_EQ(ok.Accept(kTableKindGain, StatusFor(gainBytes), gainBytes), TableReadStatus::Ok);
    EXPECT_EQ(ok.Accept(kTableKindOffset, StatusFor(offsetBytes), offsetBytes), TableReadStatus::Ok);
    std::vector<std::uint16_t> wrongSize(entries + 1, 0);
    // The gain destination has 7 entries instead of 6, so the commit is refused, yet the next
    // Commit still succeeds.
    EXPECT_FALSE(ok.Commit(wrongSize, offset));
    ASSERT_TRUE(ok.Commit(gain, offset));
    EXPECT_EQ(gain, std::vector<std::uint16_t>(entries, 8192));
    EXPECT_EQ(offset, std::vector<std::uint16_t>(entries, 300));
}

// Calibration tables stored in the emulated module and read back: the exact
// pages of a store, tables kept per kind and model, and every failure of a
// store or a read with its log text, the tables in use unchanged after it.
#include <algorithm>
#include <functional>
#include <vector>

#include "caltable_io.h"
#include "link/link_test_support.h"

namespace {

using namespace zel;
using namespace zeltest;
using zelemu::ModuleState;

constexpr int kTqaEntries = 450 * 250;

// Each entry is i * 37 + seed * 1009 + i / 450, cut to 16 bits, so seeds give different tables and
// each run of 450 entries steps by one more; for example i = 451, seed 1 gives 16687 + 1009 + 1 =
// 17697.
std::vector<std::uint16_t> PatternTable(std::size_t entries, unsigned seed)
{
    std::vector<std::uint16_t> t(entries);
    for (std::size_t i = 0; i < entries; ++i)
        t[i] = static_cast<std::uint16_t>(i * 37 + seed * 1009 + i / 450);
    return t;
}

class CalTableIo : public ModelFixture {
protected:
    // Stores a table through the module link and reports what went out.
    bool Store(const std::vector<std::uint16_t>& table, std::uint8_t kind)
    {
        return WriteTableToModule(link, TableBytes(table), kind);
    }
};

TEST_F(CalTableIo, TqaTableStoredPageByPageAndReadBack)
{
    const std::vector<std::uint16_t> table = PatternTable(kTqaEntries, 1);
    const std::vector<std::uint8_t> bytes = TableBytes(table);
    ASSERT_TRUE(Store(table, kTableKindGain));
    EXPECT_EQ(log.Text(), "");

    const std::vector<Page> pages = SentPages();
    ASSERT_EQ(pages.size(), 441u);  // the store page and 55 blocks of 8 pages
    // The CRC is seeded with 0x007B over the table's bytes; the same 0x7B, 0x00 pair appears in
    // the store page below.
    const std::uint16_t crc = Crc16Update(0x007B, bytes.size(), bytes.data());
    // The CRC goes low byte first, and the last four bytes are the byte count 0x00036EE8 = 225,000
    // (112,500 entries of two bytes) in little-endian order.
    const Page store = PageOf({0xEB, 0x01, 0x00, 0x01, 0x7B, 0x00, static_cast<std::uint8_t>(crc),
                               static_cast<std::uint8_t>(crc >> 8), 0x00, 0x00, 0xE8, 0x6E, 0x03, 0x00});
    EXPECT_EQ(pages[0], store);
    std::vector<std::uint8_t> sent;
    for (std::size_t i = 1; i < pages.size(); ++i)
        sent.insert(sent.end(), pages[i].begin(), pages[i].end());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), sent.begin()));
    // The 440 data pages carry 512 bytes each: 440 * 512 = 225,280, so 280 bytes past the table
    // are padding, all 0xFF.
    EXPECT_EQ(sent.size() - bytes.size(), 280u);
    EXPECT_TRUE(std::all_of(sent.begin() + static_cast<std::ptrdiff_t>(bytes.size()), sent.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
    // The stored table is keyed by the pair that the read request below carries in its third and
    // fourth bytes, here kind 1 and model 0.
    EXPECT_EQ(model.State().tables.at({1, 0}), bytes);

    Fresh();
    std::vector<std::uint16_t> back(kTqaEntries, 0);
    EXPECT_EQ(ReadTableFromModule(link, kTableKindGain, 0, back), TableReadStatus::Ok);
    EXPECT_EQ(back, table);
    ASSERT_FALSE(SentPages().empty());
    // After Fresh the first page sent is the read request, with the gain kind in the third byte
    // and model 0 in the fourth.
    EXPECT_EQ(SentPages()[0], PageOf({0xEB, 0x11, 0x01, 0x00}));
    EXPECT_EQ(log.Text(), "");
}

TEST_F(CalTableIo, TablesKeptPerKindAndModel)
{
    const std::vector<std::uint16_t> gain = PatternTable(350 * 95, 2), offset = PatternTable(350 * 95, 3);
    model.Edit([](ModuleState& s) { s.tableModel = 1; });  // a TQB module
    ASSERT_TRUE(Store(gain, kTableKindGain));
    ASSERT_TRUE(Store(offset, kTableKindOffset));
    // The two stores of one model are counted separately, so gain and offset do not overwrite each
    // other.
    EXPECT_EQ(model.State().tableStores, 2);

    Fresh();
    std::vector<std::uint16_t> gainIn(gain.size(), 7), offsetIn(offset.size(), 7);
    ASSERT_TRUE(ReadCalibrationFromModule(link, 1, gainIn, offsetIn));
    EXPECT_EQ(gainIn, gain);
    EXPECT_EQ(offsetIn, offset);
    // Only the gain table writes an OK line; a good offset read adds nothing to the log.
    EXPECT_EQ(log.Text(), "Gain read OK!\r\n");
    const std::vector<Page> asked = SentPages();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], PageOf({0xEB, 0x11, 0x01, 0x01}));
    // The two requests differ only in the kind byte, 1 for gain and 2 for offset, and both carry
    // model 1.
    EXPECT_EQ(asked[1], PageOf({0xEB, 0x11, 0x02, 0x01}));

    // Another model has nothing stored: the module refuses.
    Fresh();
    // Model 0 has nothing stored, so the gain request already fails and the expected log holds
    // only the gain line.
    EXPECT_FALSE(ReadCalibrationFromModule(link, 0, gainIn, offsetIn));
    EXPECT_EQ(log.Text(), "Gain read transmission error!\r\n");
}

TEST_F(CalTableIo, ModuleReportingAnotherCrcStartIsAccepted)
{
    const std::vector<std::uint16_t> table = PatternTable(128 * 128, 4);
    ASSERT_TRUE(Store(table, kTableKindOffset));
    // The module now reports 0x1234 instead of the seed used at store time, and the read must
    // still succeed with the same data.
    model.Edit([](ModuleState& s) { s.tableCrcStart = 0x1234; });
    std::vector<std::uint16_t> back(table.size());
    EXPECT_EQ(ReadTableFromModule(link, kTableKindOffset, 0, back), TableReadStatus::Ok);
    EXPECT_EQ(back, table);
}

TEST_F(CalTableIo, RefusedStoreEndsAtTheRefusedPage)
{
    const std::vector<std::uint16_t> table = PatternTable(kTqaEntries, 5);
    struct Case {
        const char* what;
        std::function<void()> fault;
        std::size_t pagesSent;
    };
    // Counts include the store page: a refused data page 17 leaves 1 + 18 = 19 pages, so data
    // pages count from 0, and a failing 19th write (index 18) leaves 9 whole pages at two writes
    // per page.
    const Case cases[] = {
        {"store page refused", [&] { model.Refuse(0xEB, 0x01); }, 1},
        {"data page 17 refused", [&] { model.Edit([](ModuleState& s) { s.refuseTableDataPage = 17; }); }, 19},
        {"transfer fails at the 10th page", [] { zelemu::FailWriteAt(2 * 9); }, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        c.fault();
        EXPECT_FALSE(Store(table, kTableKindGain));
        EXPECT_EQ(log.Text(), "Transmission interruption!\r\n");
        EXPECT_EQ(SentPages().size(), c.pagesSent);
        // A failed store keeps no partial table in the module.
        EXPECT_TRUE(model.State().tables.empty());
        ASSERT_TRUE(link.Open());  // a failed transfer may leave the handle unusable
    }
}

// Every failed read leaves both tables in use as they were, also when the
// gain table had already arrived and the offset table failed.
TEST_F(CalTableIo, FailedReadsLeaveTheTablesInUse)
{
    const std::vector<std::uint16_t> gain = PatternTable(kTqaEntries, 6), offset = PatternTable(kTqaEntries, 7);
    ASSERT_TRUE(Store(gain, kTableKindGain));
    ASSERT_TRUE(Store(offset, kTableKindOffset));

    struct Case {
        const char* what;
        std::function<void()> fault;
        const char* log;
    };
    // 225,000 bytes need 9 blocks of 25,600 bytes (8 give only 204,800), and each block is read as
    // a status page and 50 data pages of 512 bytes, so 460 reads per table.
    const std::size_t readsPerTable = 1 + 9 * 51;  // status and data pages of 225,000 bytes
    const Case cases[] = {
        {"read refused", [&] { model.Refuse(0xEB, 0x11); }, "Gain read transmission error!\r\n"},
        {"bad CRC", [&] { model.Edit([](ModuleState& s) { s.corruptTableReads = true; }); },
         "Gain read CRC error!\r\n"},
        {"length two bytes short",
         [&] { model.Edit([](ModuleState& s) { s.tableLengthSkew = -2; }); }, "Gain read length error!\r\n"},
        {"short page in the offset table",
         [&] { zelemu::ShortReadAt(static_cast<int>(readsPerTable + 20), 100); }, "Gain read transmission error!\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        // Both faults are reset each round so that one case's fault does not carry into the next.
        model.Edit([](ModuleState& s) {
            s.corruptTableReads = false;
            s.tableLengthSkew = 0;
        });
        c.fault();
        // Sentinel values 4000 and 300 show whether either destination was written.
        std::vector<std::uint16_t> gainInUse(kTqaEntries, 4000), offsetInUse(kTqaEntries, 300);
        EXPECT_FALSE(ReadCalibrationFromModule(link, 0, gainInUse, offsetInUse));
        EXPECT_EQ(log.Text(), c.log);
        EXPECT_TRUE(std::all_of(gainInUse.begin(), gainInUse.end(), [](std::uint16_t v) { return v == 4000; }));
        EXPECT_TRUE(std::all_of(offsetInUse.begin(), offsetInUse.end(), [](std::uint16_t v) { return v == 300; }));

        ASSERT_TRUE(link.Open());
    }
}

// A single table read checks length and CRC before it writes anything.
TEST_F(CalTableIo, FailedSingleReadLeavesItsDestination)
{
    ASSERT_TRUE(Store(PatternTable(kTqaEntries, 8), kTableKindOffset));
    const std::pair<std::function<void(ModuleState&)>, TableReadStatus> cases[] = {
        {[](ModuleState& s) { s.corruptTableReads = true; }, TableReadStatus::CrcError},
        {[](ModuleState& s) { s.tableLengthSkew = 2; }, TableReadStatus::LengthError},
    };
    for (const auto& [fault, expected] : cases) {
        model.Edit([](ModuleState& s) {
            s.corruptTableReads = false;
            s.tableLengthSkew = 0;
        });
        model.Edit(fault);
        // Sentinel value 55 shows whether any part of the destination was written before the check
        // failed.
        std::vector<std::uint16_t> dest(kTqaEntries, 55);
        EXPECT_EQ(ReadTableFromModule(link, kTableKindOffset, 0, dest), expected);
        EXPECT_TRUE(std::all_of(dest.begin(), dest.end(), [](std::uint16_t v) { return v == 55; }));
    }
}

}  // namespace

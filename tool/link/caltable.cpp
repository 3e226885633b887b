/*
 * Builds and checks the pages that store a table in the module and read it back. A store is one
 * store page carrying the table's CRC and length, followed by TableDataPageCount data pages cut
 * from the table bytes. A read is checked by ParseTableRead against the status page that opens the
 * answer. ModuleTableRead keeps one gain buffer and one offset buffer, each with an accepted flag,
 * and copies both out only once both flags are set.
 */
#include "caltable.h"

#include <algorithm>

namespace zel {

std::uint16_t TableCrc(std::span<const std::uint8_t> table)
{
    return Crc16Update(kTableCrcStart, table.size(), table.data());
}

Page MakeTableStorePage(std::uint8_t kind, std::span<const std::uint8_t> table)
{
    Page page = MakeCommandPage(kTableFamily, kTableStoreCommand);
    page[2] = 0x00;
    page[3] = kind;
    PutLe16(&page[4], kTableCrcStart);
    // The 16-bit CRC fills bytes 6..7 of this 32-bit field, and bytes 8..9 stay zero.
    PutLe32(&page[6], TableCrc(table));
    PutLe32(&page[10], static_cast<std::uint32_t>(table.size()));
    return page;
}

std::size_t TableBlockCount(std::size_t length)
{
    // Rounds up, so a 10,000-byte table needs (10,000 + 4,095) / 4,096 = 3 blocks and an empty
    // table needs none.
    return (length + kTableBlockBytes - 1) / kTableBlockBytes;
}

std::size_t TableDataPageCount(std::size_t length)
{
    // Whole blocks are always sent, so the 10,000-byte table takes 3 x 8 = 24 pages even though
    // its bytes end inside page 19 (counting from 0).
    return TableBlockCount(length) * kTablePagesPerBlock;
}

Page MakeTableDataPage(std::span<const std::uint8_t> table, std::size_t index)
{
    Page page;
    page.fill(0xFF);
    const std::size_t start = index * kPageSize;
    // For the 10,000-byte table, page 19 starts at byte 9,728 and copies 272 bytes, and pages
    // 20..23 start past the end and stay all 0xFF.
    if (start < table.size()) {
        const std::size_t n = std::min(kPageSize, table.size() - start);
        std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(start), n, page.begin());
    }
    return page;
}

Page MakeTableReadPage(std::uint8_t kind, std::uint8_t modelIndex)
{
    Page page = MakeCommandPage(kTableFamily, kTableReadCommand);
    page[2] = kind;
    page[3] = modelIndex;
    return page;
}

std::vector<std::uint8_t> TableBytes(std::span<const std::uint16_t> table)
{
    std::vector<std::uint8_t> bytes(table.size() * 2);
    for (std::size_t i = 0; i < table.size(); ++i)
        PutLe16(&bytes[2 * i], table[i]);
    return bytes;
}

TableReadHeader ParseTableReadHeader(const Page& status)
{
    return {GetLe16(&status[2]), GetLe32(&status[4]), GetLe32(&status[8])};
}

std::string_view TableReadMessage(TableReadStatus status)
{
    switch (status) {
    case TableReadStatus::Ok:
        return {};
    case TableReadStatus::TransferFailed:
        return kLogTableReadTransferFailed;
    case TableReadStatus::LengthError:
        return kLogTableReadLengthError;
    case TableReadStatus::CrcError:
        return kLogTableReadCrcError;
    }
    // Reached only for a value outside the four enumerators.
    return kLogTableReadTransferFailed;
}

TableReadStatus ParseTableRead(const Page& status, std::span<const std::uint8_t> received,
                               std::size_t expectedBytes, std::span<std::uint16_t> table)
{
    // Testing table's size keeps the decoding loop within data. Received bytes past expectedBytes
    // are ignored.
    if (!IsStatusPage(status) || ReplyStatus(status) != 0 || received.size() < expectedBytes ||
        table.size() * 2 != expectedBytes)
        return TableReadStatus::TransferFailed;
    const TableReadHeader header = ParseTableReadHeader(status);
    if (header.length != expectedBytes)
        return TableReadStatus::LengthError;
    const std::span<const std::uint8_t> data = received.first(expectedBytes);
    // A module may start its CRC elsewhere; what counts is that the CRC
    // matches from the start value it reports.
    if (Crc16Update(header.crcStart, data.size(), data.data()) != header.crc)
        return TableReadStatus::CrcError;
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = GetLe16(&data[2 * i]);
    return TableReadStatus::Ok;
}

// Both buffers start with tableEntries zero entries, so TableBytesExpected is 2 x tableEntries for
// either kind.
ModuleTableRead::ModuleTableRead(std::size_t tableEntries) : gain_(tableEntries, 0), offset_(tableEntries, 0) {}

TableReadStatus ModuleTableRead::Accept(std::uint8_t kind, const Page& status,
                                        std::span<const std::uint8_t> received)
{
    // Any kind other than gain or offset fails without touching a buffer or a flag.
    if (kind != kTableKindGain && kind != kTableKindOffset)
        return TableReadStatus::TransferFailed;
    std::vector<std::uint16_t>& pending = kind == kTableKindGain ? gain_ : offset_;
    bool& have = kind == kTableKindGain ? haveGain_ : haveOffset_;
    const TableReadStatus result = ParseTableRead(status, received, TableBytesExpected(), pending);
    // A failed check leaves both the buffer and the flag as they were, so a table of the same kind
    // accepted earlier still counts toward Complete.
    if (result == TableReadStatus::Ok)
        have = true;
    return result;
}

bool ModuleTableRead::Commit(std::span<std::uint16_t> gain, std::span<std::uint16_t> offset) const
{
    // The size tests keep std::copy inside the destinations. Because Commit is const, it can be
    // repeated.
    if (!Complete() || gain.size() != gain_.size() || offset.size() != offset_.size())
        return false;
    std::copy(gain_.begin(), gain_.end(), gain.begin());
    std::copy(offset_.begin(), offset_.end(), offset.begin());
    return true;
}

}  // namespace zel

// Offset and gain tables kept in the module: the pages that store a table
// and ask for one, and the checks of a table read back. A table is the
// model's effective window as unsigned 16-bit little-endian values, rows
// top-down, protected by a CRC-16 that starts from 0x007B. Pure functions:
// the view's transactions send and receive these pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "protocol.h"

namespace zel {

// Table kinds (byte 3 of the store page, byte 2 of the read page).
inline constexpr std::uint8_t kTableKindGain = 1;
inline constexpr std::uint8_t kTableKindOffset = 2;

// Store (0xEB 0x01) and read (0xEB 0x11) commands.
inline constexpr std::uint8_t kTableFamily = kFamilyCapture;
inline constexpr std::uint8_t kTableStoreCommand = 0x01;
inline constexpr std::uint8_t kTableReadCommand = 0x11;

inline constexpr std::uint16_t kTableCrcStart = 0x007B;

// The table follows the store page in blocks of 4,096 bytes (the last padded
// with 0xFF), each sent as 8 pages.
inline constexpr std::size_t kTableBlockBytes = 4096;
inline constexpr std::size_t kTablePagesPerBlock = kTableBlockBytes / kPageSize;

// Log texts (every one begins with "Gain", whatever the kind).
inline constexpr std::string_view kLogTableStoreFailed = "Transmission interruption!";
inline constexpr std::string_view kLogTableReadTransferFailed = "Gain read transmission error!";
inline constexpr std::string_view kLogTableReadLengthError = "Gain read length error!";
inline constexpr std::string_view kLogTableReadCrcError = "Gain read CRC error!";
inline constexpr std::string_view kLogTableReadOk = "Gain read OK!";

// CRC-16 of a table from the start value 0x007B.
std::uint16_t TableCrc(std::span<const std::uint8_t> table);

// The store page: 0xEB 0x01 0x00 kind, the CRC start value (LE 16), the
// table's CRC as a little-endian 32-bit number, the length (LE 32), 0xFF.
Page MakeTableStorePage(std::uint8_t kind, std::span<const std::uint8_t> table);

// Number of 4,096-byte blocks and of data pages that follow the store page.
std::size_t TableBlockCount(std::size_t length);
std::size_t TableDataPageCount(std::size_t length);

// Data page `index` (0 .. TableDataPageCount - 1): the next 512 bytes of the
// table, 0xFF past its end.
Page MakeTableDataPage(std::span<const std::uint8_t> table, std::size_t index);

// The read page: 0xEB 0x11 kind modelIndex, the rest 0xFF.
Page MakeTableReadPage(std::uint8_t kind, std::uint8_t modelIndex);

// Table bytes of 16-bit values (little-endian).
std::vector<std::uint8_t> TableBytes(std::span<const std::uint16_t> table);

// The fields of the status page that opens a table's data answer.
struct TableReadHeader {
    std::uint16_t crcStart = 0;  // bytes 2..3
    std::uint32_t crc = 0;       // bytes 4..7
    std::uint32_t length = 0;    // bytes 8..11
};
TableReadHeader ParseTableReadHeader(const Page& status);

enum class TableReadStatus { Ok, TransferFailed, LengthError, CrcError };

// The log text of a failed read (empty for Ok).
std::string_view TableReadMessage(TableReadStatus status);

// Checks a table read from the module and decodes it into `table`, which
// must have expectedBytes / 2 entries: the status page must be a status page
// reporting success, the received bytes must hold expectedBytes, the length
// in the status page must equal expectedBytes, and the CRC of the received
// table from the status page's start value must equal its CRC. The table is
// written only when every check passes; otherwise it keeps what it held.
TableReadStatus ParseTableRead(const Page& status, std::span<const std::uint8_t> received,
                               std::size_t expectedBytes, std::span<std::uint16_t> table);

// Reading the gain table and then the offset table: each table read is
// checked into its own buffer, and only when both passed do they replace the
// tables in use, so a failed read leaves both tables as they were.
class ModuleTableRead {
public:
    // tableEntries: the model window's width x height.
    explicit ModuleTableRead(std::size_t tableEntries);

    std::size_t TableBytesExpected() const { return gain_.size() * 2; }

    // Checks one received table (kind 1 or 2) into the pending buffers.
    TableReadStatus Accept(std::uint8_t kind, const Page& status, std::span<const std::uint8_t> received);

    bool Complete() const { return haveGain_ && haveOffset_; }

    // Copies both tables into the tables in use; false (and nothing copied)
    // unless both were accepted and both destinations have the table's size.
    bool Commit(std::span<std::uint16_t> gain, std::span<std::uint16_t> offset) const;

private:
    std::vector<std::uint16_t> gain_;
    std::vector<std::uint16_t> offset_;
    bool haveGain_ = false;
    bool haveOffset_ = false;
};

}  // namespace zel

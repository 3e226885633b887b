/*
 * Moves tables between the program and the module over the link. A store sends the store page and
 * then each data page through TransactCommand, stopping at the first page the module does not
 * take. A read sends one read page through TransactData, rebuilds a status page from the answer's
 * head, and hands it with the received bytes to a check. This lets ReadCalibrationFromModule route
 * both kinds through one ModuleTableRead.
 */
#include "caltable_io.h"

#include <algorithm>
#include <vector>

namespace zel {

namespace {

// Sends one page of a store and tells whether the module took it.
bool SendTablePage(ModuleLink& link, const Page& page)
{
    Page reply;
    // Only the result code counts; the reply's content is not looked at.
    return link.TransactCommand(page, reply) == kCommandOk;
}

// Asks for a table and checks what arrives into pending (for a single
// table) or into the caller's table.
template <class Check>
TableReadStatus ReceiveTable(ModuleLink& link, std::uint8_t kind, int modelIndex, std::size_t bytes, Check check)
{
    std::vector<std::uint8_t> received(bytes);
    Page head;
    // Any result other than 1 counts as a failed transfer, and check is never called.
    if (link.TransactData(MakeTableReadPage(kind, static_cast<std::uint8_t>(modelIndex)), head, received) != 1)
        return TableReadStatus::TransferFailed;
    // TransactData hands over the opening status page's bytes 2.. at 0..;
    // it has already checked that the page was F0 00.
    Page status;
    // Bytes 0..1 are restored so that ParseTableRead's IsStatusPage and ReplyStatus tests see a
    // success page.
    status.fill(0xFF);
    status[0] = kStatusMark;
    status[1] = 0x00;
    std::copy_n(head.begin(), kPageSize - 2, status.begin() + 2);
    return check(status, std::span<const std::uint8_t>(received));
}

TableReadStatus Logged(ModuleLink& link, TableReadStatus status)
{
    // Only failures are logged here; the callers decide on success texts.
    if (status != TableReadStatus::Ok)
        link.AppendLog(TableReadMessage(status));
    return status;
}

}  // namespace

bool WriteTableToModule(ModuleLink& link, std::span<const std::uint8_t> table, std::uint8_t kind)
{
    bool ok = SendTablePage(link, MakeTableStorePage(kind, table));
    const std::size_t pages = TableDataPageCount(table.size());
    // ok gates the loop, so no data page follows a refused store page. An empty table sends the
    // store page alone.
    for (std::size_t i = 0; ok && i < pages; ++i)
        ok = SendTablePage(link, MakeTableDataPage(table, i));
    if (!ok)
        link.AppendLog(kLogTableStoreFailed);
    return ok;
}

TableReadStatus ReadTableFromModule(ModuleLink& link, std::uint8_t kind, int modelIndex,
                                    std::span<std::uint16_t> table)
{
    // Taking bytes from table's own size means ParseTableRead's size test always passes, so only
    // the transfer, the length or the CRC can fail.
    const std::size_t bytes = table.size() * 2;
    return Logged(link, ReceiveTable(link, kind, modelIndex, bytes,
                                     [&](const Page& status, std::span<const std::uint8_t> received) {
                                         return ParseTableRead(status, received, bytes, table);
                                     }));
}

bool ReadCalibrationFromModule(ModuleLink& link, int modelIndex, std::span<std::uint16_t> gain,
                               std::span<std::uint16_t> offset)
{
    ModuleTableRead pending(gain.size());
    for (std::uint8_t kind : {kTableKindGain, kTableKindOffset}) {
        const TableReadStatus status =
            Logged(link, ReceiveTable(link, kind, modelIndex, pending.TableBytesExpected(),
                                      [&](const Page& page, std::span<const std::uint8_t> received) {
                                          return pending.Accept(kind, page, received);
                                      }));
        if (status != TableReadStatus::Ok)
            return false;
    }
    // With both reads Ok, Commit can fail only when offset's size differs from gain's, because
    // pending was sized from gain.
    if (!pending.Commit(gain, offset)) {
        link.AppendLog(kLogTableReadTransferFailed);
        return false;
    }
    link.AppendLog(kLogTableReadOk);
    return true;
}

}  // namespace zel

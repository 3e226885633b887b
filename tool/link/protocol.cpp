/*
 * Builds command pages, turns a reply page into a command result, and runs the table-driven CRC-16
 * declared with these helpers.
 */
#include "protocol.h"

namespace zel {

Page MakeCommandPage(std::uint8_t family, std::uint8_t code)
{
    Page page;
    page.fill(0xFF);
    page[0] = family;
    page[1] = code;
    return page;
}

int CommandResult(const Page& reply)
{
    // A reply beginning 0x55 gives 0x155 and F0 05 gives 5, so results above 255 always mean a
    // page that is not a status page.
    if (!IsStatusPage(reply))
        return kNotStatusPage + reply[0];
    switch (ReplyStatus(reply)) {
    case 0: return kCommandOk;
    case 1: return kCommandRefused;
    case 2: return kCommandFailed;
    default: return ReplyStatus(reply);
    }
}

std::uint16_t Crc16Update(std::uint16_t start, std::size_t length, const std::uint8_t* data)
{
    unsigned crc = start;
    for (std::size_t i = 0; i < length; ++i)
        crc = ((crc << 8) ^ Crc16Table[((crc >> 8) ^ data[i]) & 0xFF]) & 0xFFFF;
    return static_cast<std::uint16_t>(crc);
}

}  // namespace zel

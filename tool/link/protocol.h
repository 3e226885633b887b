// The module's wire format: 512-byte command and reply pages, the byte-order
// helpers of their fields and the CRC-16 of firmware files and calibration
// tables. Pure functions, no I/O: the transport only moves these pages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zel {

constexpr std::size_t kPageSize = 512;
constexpr std::uint16_t kModuleVendor = 0x0483;
constexpr std::uint16_t kModuleProduct = 0x5710;
constexpr int kModuleInterface = 0;
constexpr int kEndpointOut = 0x01;
constexpr int kEndpointIn = 0x81;
constexpr int kTransferTimeoutMs = 12000;

// Command families (byte 0 of a command page).
constexpr std::uint8_t kFamilyGeneral = 0x55;
constexpr std::uint8_t kFamilyFlash = 0x54;
constexpr std::uint8_t kFamilyFirmware = 0xAA;
constexpr std::uint8_t kFamilyCalibration = 0xEA;
constexpr std::uint8_t kFamilyCapture = 0xEB;
constexpr std::uint8_t kFamilyMeasure = 0xEC;
constexpr std::uint8_t kFamilyPower = 0xF0;

// Byte 0 of a status reply page.
constexpr std::uint8_t kStatusMark = 0xF0;

// Data answers come in blocks: one status page, then 50 data pages.
constexpr std::size_t kDataBlockPages = 50;
constexpr std::size_t kDataBlockBytes = kDataBlockPages * kPageSize;  // 25,600
constexpr std::size_t kBulkDataBufferBytes = 67 * kDataBlockBytes;    // 1,715,200

using Page = std::array<std::uint8_t, kPageSize>;

// A command page: 0xFF everywhere, then the family and the command code.
Page MakeCommandPage(std::uint8_t family, std::uint8_t code);

// Field writers and readers; offsets are byte offsets into the page or buffer.
inline void PutBe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void PutBe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
inline void PutLe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline std::uint16_t GetBe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t GetBe32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::uint16_t GetLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[1] << 8 | p[0]); }
inline std::uint32_t GetLe32(const std::uint8_t* p)
{
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// Reply pages: a status page starts with 0xF0; byte 1 is 0 for success.
inline bool IsStatusPage(const Page& reply) { return reply[0] == kStatusMark; }
inline std::uint8_t ReplyStatus(const Page& reply) { return reply[1]; }

// Results of a command with a status reply. Callers treat 0 as success and
// most tell -1 (transfer failure, no device, status 2) from the others.
constexpr int kCommandOk = 0;
constexpr int kCommandRefused = 1;
constexpr int kCommandFailed = -1;
// Any other result is neither of these: the status itself for a status page
// with status 3..255, kNotStatusPage + byte 0 for a page that is not one.
constexpr int kNotStatusPage = 0x100;

// The result that a command's reply page stands for.
int CommandResult(const Page& reply);

// CRC-16, polynomial 0x1021, most significant bit first. Entry i is the CRC
// of byte i shifted into a zero register.
constexpr std::array<std::uint16_t, 256> MakeCrc16Table()
{
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        t[i] = static_cast<std::uint16_t>(crc);
    }
    return t;
}
inline constexpr std::array<std::uint16_t, 256> Crc16Table = MakeCrc16Table();

// Continues a CRC-16 over length bytes from start (0 for firmware files,
// 0x007B for calibration tables). A length of 0 returns start.
std::uint16_t Crc16Update(std::uint16_t start, std::size_t length, const std::uint8_t* data);

}  // namespace zel

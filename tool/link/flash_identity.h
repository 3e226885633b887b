// The identity texts a module keeps in its flash chip: the serial number of
// its circuit board (PCBA SN, 8 characters), the module's serial number (12
// characters) and the cover-colour code GBNum (2 characters). Each write and
// read is one command page with one status reply; every panel operation
// first checks that the module has a flash chip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "module_link.h"
#include "protocol.h"
#include "ui_api.h"

namespace zel {

constexpr std::uint8_t kCmdFlashCheck = 0x09;  // general family

enum class FlashField { PcbaSn, ModuleSn, GbNum };

// What each field is on the wire and in the log.
struct FlashFieldInfo {
    std::uint8_t writeCode;  // flash family
    std::uint8_t readCode;
    std::size_t length;      // characters, one byte each, from page byte 2
    std::string_view writeOk, writeError;
    std::string_view readError, readEmpty, readOk;
    const char* valueFormat;  // "%s" and its line end
    std::string_view editDefault;  // the panel edit's text at start
};
const FlashFieldInfo& FlashInfo(FlashField field);

inline constexpr std::string_view kTextFlashOk = "Flash is OK!\r\n";
inline constexpr std::string_view kTextNoFlash = "No Flash!\r\n";
inline constexpr std::string_view kTextNoFlashBox = "No Flash!";

// The bytes a text is stored as: the text followed by '0's, cut to n
// characters (shorter texts are padded on the right, longer ones cut), each
// character as the low byte of its UTF-16 code unit.
std::vector<std::uint8_t> FlashFieldBytes(std::string_view text, std::size_t n);

// The bytes of a field read back as text: up to n of them and up to the first
// zero byte. Bytes that are not UTF-8 become '?'.
std::string BytesToText(std::size_t n, const std::uint8_t* bytes);

// The command pages (all other bytes 0xFF). The write page pads or cuts the
// text to the field's length.
Page FlashCheckPage();
Page FlashWritePage(FlashField field, std::string_view text);
Page FlashReadPage(FlashField field);

// True when the module answers the flash check with success. Does not log.
bool CheckFlash(ModuleLink& link);

// Write one field (padded or cut to its length) and log the result.
bool WriteSerialNumber(ModuleLink& link, FlashField serial, std::string_view text);  // PcbaSn or ModuleSn
bool WriteGbNum(ModuleLink& link, std::string_view text);

// Read one field and log the result and the value; false on a failed command
// and on a field that holds nothing (all bytes 0xFF). value (when given)
// receives the text read.
bool ReadFlashField(ModuleLink& link, FlashField field, std::string* value = nullptr);
inline bool ReadPcbaSerial(ModuleLink& link, std::string* v = nullptr) { return ReadFlashField(link, FlashField::PcbaSn, v); }
inline bool ReadModuleSerial(ModuleLink& link, std::string* v = nullptr) { return ReadFlashField(link, FlashField::ModuleSn, v); }
inline bool ReadGbNum(ModuleLink& link, std::string* v = nullptr) { return ReadFlashField(link, FlashField::GbNum, v); }

// The "SN" group's write buttons (1144, 1145, 1146 with edits 1143, 1147,
// 1148) and read buttons (1149, 1150, 1151): refused with the box when no
// module is open; nothing at all while a capture runs; then the flash check
// ("Flash is OK!" or "No Flash!" and its box), then the write or read. The
// value read goes to the log only.
bool OnWriteFlashField(ModuleLink& link, Prompter& prompter, FlashField field, std::string_view editText);
bool OnReadFlashField(ModuleLink& link, Prompter& prompter, FlashField field);

}  // namespace zel

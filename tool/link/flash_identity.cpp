/*
 * Builds, sends and logs the flash identity fields: the PCBA serial, the module serial and GBNum.
 * Each field's codes, length and log texts come from one table that is indexed by the FlashField
 * value. Text going to the flash is decoded from UTF-8, and each character is stored as the low
 * byte of its UTF-16 code unit, padded with '0' to the field's length. Bytes read back are cut at
 * the first zero, and any invalid UTF-8 is shown as '?'. The panel entry points first check that
 * the module is open, that no capture is running and that the flash check succeeds, and only then
 * write or read.
 */
#include "flash_identity.h"

#include <algorithm>
#include <array>

#include "command_text.h"
#include "globals.h"

namespace zel {

namespace {

// The order of the entries must match the enum, PcbaSn, ModuleSn, GbNum, because FlashInfo indexes
// the table by the enum's value.
constexpr std::array<FlashFieldInfo, 3> kFields = {{
    {0x11, 0x01, 8, "SN write in flash OK!\r\n", "SN write in flash error!\r\n", "PCBASN read from flash error!\r\n",
     "PCBASN from flash is NULL!\r\n", "PCBASN read from flash OK!\r\n", "PCBASN:%s\r\n", "EA000000"},
    {0x12, 0x02, 12, "SN write in flash OK!\r\n", "SN write in flash error!\r\n", "SN read from flash error!\r\n",
     "SN from flash is NULL!\r\n", "SN read from flash OK!\r\n", "SN:%s\r\n", "EA0000000000"},
    {0x13, 0x03, 2, "GBNum write in flash OK!\r\n", "GBNum write in flash error!\r\n", "SN read from flash error!\r\n",
     "GBNum from flash is NULL!\r\n", "GBNum read from flash OK!\r\n", "GBNum:%s\r\n", "00"},
}};

// Length of the UTF-8 sequence that starts with lead, 0 when lead cannot
// start one.
std::size_t Utf8Length(unsigned char lead)
{
    // Lead bytes 0x80..0xC1 (continuation bytes and the overlong 0xC0/0xC1) and 0xF5..0xFF are
    // refused with 0.
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The code point of a well-formed sequence at text[i], or -1 (then one byte
// is skipped).
long DecodeUtf8(std::string_view text, std::size_t i, std::size_t& length)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    length = Utf8Length(lead);
    // A sequence cut off by the end of the text counts as invalid and uses up one byte.
    if (length == 0 || i + length > text.size()) {
        length = 1;
        return -1;
    }
    if (length == 1)
        return lead;
    // Keeps the payload bits of the lead byte: 0x1F for 2-byte sequences, 0x0F for 3-byte and 0x07
    // for 4-byte. For example, C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
    long cp = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) {
            length = 1;
            return -1;
        }
        cp = cp << 6 | (c & 0x3F);
    }
    // Refuses overlong forms, values above U+10FFFF and surrogates. For example, E0 80 80 decodes
    // to 0, which is below 0x800, so it is refused.
    static constexpr long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        length = 1;
        return -1;
    }
    return cp;
}

}  // namespace

const FlashFieldInfo& FlashInfo(FlashField field) { return kFields[static_cast<std::size_t>(field)]; }

std::vector<std::uint8_t> FlashFieldBytes(std::string_view text, std::size_t n)
{
    std::vector<std::uint8_t> out;
    // The loop stops once n bytes have been produced, so any text after that is never decoded.
    for (std::size_t i = 0; i < text.size() && out.size() < n;) {
        std::size_t length = 0;
        long cp = DecodeUtf8(text, i, length);
        i += length;
        // Invalid input becomes U+FFFD, which is stored as the byte 0xFD.
        if (cp < 0)
            cp = 0xFFFD;
        // For example, U+1F600 minus 0x10000 gives 0xF600. The first unit is 0xD800 | 0x3D, stored
        // as 0x3D, and the second is 0xDC00 | 0x200, stored as 0x00. The second byte is dropped
        // when it would go past n.
        if (cp > 0xFFFF) {  // a surrogate pair: two code units
            cp -= 0x10000;
            out.push_back(static_cast<std::uint8_t>(0xD800 | (cp >> 10)));
            if (out.size() < n)
                out.push_back(static_cast<std::uint8_t>(0xDC00 | (cp & 0x3FF)));
        } else {
            // Only the low byte is kept: 'A' is stored as 0x41 and 'é' (U+00E9) as 0xE9. A
            // character above U+00FF loses its high byte.
            out.push_back(static_cast<std::uint8_t>(cp));
        }
    }
    // Pads with ASCII '0'. For example, "EA12" with n = 8 becomes "EA120000".
    out.resize(n, '0');
    return out;
}

std::string BytesToText(std::size_t n, const std::uint8_t* bytes)
{
    // The text ends at the first zero byte, or at n bytes if there is none.
    const std::string_view raw(reinterpret_cast<const char*>(bytes),
                               static_cast<std::size_t>(std::find(bytes, bytes + n, 0) - bytes));
    std::string out;
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t length = 0;
        // DecodeUtf8 sets the length to 1 on failure, so each bad byte gives one '?'. A stray 0xFF
        // byte becomes '?'.
        if (DecodeUtf8(raw, i, length) < 0)
            out += '?';
        else
            out.append(raw.substr(i, length));
        i += length;
    }
    return out;
}

Page FlashCheckPage() { return MakeCommandPage(kFamilyGeneral, kCmdFlashCheck); }

Page FlashWritePage(FlashField field, std::string_view text)
{
    const FlashFieldInfo& info = FlashInfo(field);
    Page page = MakeCommandPage(kFamilyFlash, info.writeCode);
    const std::vector<std::uint8_t> bytes = FlashFieldBytes(text, info.length);
    // The field's bytes start at page byte 2. Bytes 0 and 1 come from MakeCommandPage, and the
    // rest of the page keeps that page's fill.
    std::copy(bytes.begin(), bytes.end(), page.begin() + 2);
    return page;
}

Page FlashReadPage(FlashField field) { return MakeCommandPage(kFamilyFlash, FlashInfo(field).readCode); }

bool CheckFlash(ModuleLink& link)
{
    Page reply{};
    return link.TransactCommand(FlashCheckPage(), reply) == kCommandOk;
}

namespace {

bool WriteFlashField(ModuleLink& link, FlashField field, std::string_view text)
{
    const FlashFieldInfo& info = FlashInfo(field);
    Page reply{};
    const bool ok = link.TransactCommand(FlashWritePage(field, text), reply) == kCommandOk;
    link.Log().Append(ok ? info.writeOk : info.writeError);
    return ok;
}

}  // namespace

bool WriteSerialNumber(ModuleLink& link, FlashField serial, std::string_view text)
{
    // GbNum is refused here without sending or logging; WriteGbNum is its way in.
    if (serial == FlashField::GbNum)
        return false;  // not a serial number
    return WriteFlashField(link, serial, text);
}

bool WriteGbNum(ModuleLink& link, std::string_view text) { return WriteFlashField(link, FlashField::GbNum, text); }

bool ReadFlashField(ModuleLink& link, FlashField field, std::string* value)
{
    const FlashFieldInfo& info = FlashInfo(field);
    Page reply{};
    if (link.TransactCommand(FlashReadPage(field), reply) != kCommandOk) {
        link.Log().Append(info.readError);
        return false;
    }
    const std::uint8_t* bytes = &reply[2];
    // All-0xFF bytes mean the field was never written. This test runs on the raw bytes, before any
    // conversion to text.
    if (std::all_of(bytes, bytes + info.length, [](std::uint8_t b) { return b == 0xFF; })) {
        link.Log().Append(info.readEmpty);
        return false;
    }
    const std::string text = BytesToText(info.length, bytes);
    // The OK line and the value go to the log in a single Append.
    link.Log().Append(std::string(info.readOk) + FormatText(info.valueFormat, text.c_str()));
    if (value != nullptr)
        *value = text;
    return true;
}

namespace {

// What every button of the group does first. True when the operation may go on.
bool FlashReady(ModuleLink& link, Prompter& prompter)
{
    // While a capture runs, this returns false with no box and no log line, and before the flash
    // check, so no command is sent.
    if (!link.RequireOpen(prompter) || CaptureState.load() == 1)
        return false;
    if (CheckFlash(link)) {
        link.Log().Append(kTextFlashOk);
        return true;
    }
    link.Log().Append(kTextNoFlash);
    prompter.Message(kTextNoFlashBox);
    return false;
}

}  // namespace

bool OnWriteFlashField(ModuleLink& link, Prompter& prompter, FlashField field, std::string_view editText)
{
    return FlashReady(link, prompter) && WriteFlashField(link, field, editText);
}

bool OnReadFlashField(ModuleLink& link, Prompter& prompter, FlashField field)
{
    return FlashReady(link, prompter) && ReadFlashField(link, field);
}

}  // namespace zel

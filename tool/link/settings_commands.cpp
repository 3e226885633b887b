/*
 * Turns what the panel holds into general-family command pages, sends each through the link's
 * TransactCommand and writes the outcome to the link's log. PanelNumber parses the typed numbers,
 * and ReadVoltages checks VOL before any page is built. Multi-byte fields go into the pages
 * big-endian through PutBe16. ApplyDeviceSettings chains frame size, SPI clock and voltages with
 * &&, so a failed step skips the later ones. SetLightRank and OnFirmwareVersion first require an
 * open link.
 */
#include "settings_commands.h"

#include <cctype>
#include <climits>

#include "command_text.h"
#include "globals.h"

namespace zel {

int PanelNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Checked after every digit, so the long long never overflows: "99999999999" gives INT_MAX
        // and "-2147483648" gives INT_MIN.
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

std::uint8_t Mod1VoltageCode(int mv)
{
    if (mv >= 1750 && mv <= 3300 && mv % 50 == 0)
        return static_cast<std::uint8_t>((mv - 1750) / 50);
    return 255;
}

std::uint8_t Mod2VoltageCode(int mv)
{
    // The step test comes first, so 1125 gives 255 in either band; 1850..2450 falls between the
    // bands and also gives 255.
    if (mv % 50 != 0)
        return 255;
    if (mv >= 1100 && mv <= 1800)
        return static_cast<std::uint8_t>((mv - 1100) / 50);
    // Example: 2500 gives 15 and 3300 gives 15 + 16 = 31.
    if (mv >= 2500 && mv <= 3300)
        return static_cast<std::uint8_t>(15 + (mv - 2500) / 50);
    return 255;
}

Page VoltagePage(std::uint16_t volMv, int mod1Mv, int mod2Mv)
{
    Page page = MakeCommandPage(kFamilyGeneral, kCmdVoltages);
    // VOL fills bytes 2..3; each rail code sits in the low byte of a 16-bit field whose high byte
    // is 0.
    PutBe16(&page[2], volMv);
    page[4] = 0x00;
    page[5] = Mod1VoltageCode(mod1Mv);
    page[6] = 0x00;
    page[7] = Mod2VoltageCode(mod2Mv);
    return page;
}

Page FrameSizePage(std::uint16_t width, std::uint16_t height)
{
    Page page = MakeCommandPage(kFamilyGeneral, kCmdFrameSize);
    PutBe16(&page[2], width);
    PutBe16(&page[4], height);
    return page;
}

Page SpiClockPage(int spiIndex)
{
    Page page = MakeCommandPage(kFamilyGeneral, kCmdSpiClock);
    page[2] = 0x00;
    // The combo index counts from 0, so the start-up selection 1 ("10.5M") is sent as 2.
    page[3] = static_cast<std::uint8_t>(spiIndex + 1);
    return page;
}

Page LightRankPage(int light, std::uint16_t rank)
{
    // Any light other than 2 uses the Light1 command.
    Page page = MakeCommandPage(kFamilyGeneral, light == 2 ? kCmdLight2Rank : kCmdLight1Rank);
    PutBe16(&page[2], rank);
    return page;
}

std::optional<Voltages> ReadVoltages(const VoltageTexts& texts, Prompter& prompter)
{
    const int vol = PanelNumber(texts.vol);
    // A VOL past the int range saturates to INT_MAX and lands here too.
    if (vol >= 65536) {
        prompter.Message(kTextVolTooLarge);
        return std::nullopt;
    }
    if (vol < 0) {
        prompter.Message(kTextVolNegative);
        return std::nullopt;
    }
    // The rail voltages are not checked here; VoltagePage turns any unlisted value into code 255.
    return Voltages{static_cast<std::uint16_t>(vol), PanelNumber(texts.mod1), PanelNumber(texts.mod2)};
}

bool SendVolSetting(ModuleLink& link, const Voltages& v)
{
    Page reply{};
    const int t = link.TransactCommand(VoltagePage(v.volMv, v.mod1Mv, v.mod2Mv), reply);
    // The failure text is formatted from reply bytes 2..4 before LogOutcome picks which text to
    // log.
    return LogOutcome(link, t, kTextVolSettingOk,
                      FormatText("Error code:%d, result:%02X %02X\r\n", reply[2], reply[3], reply[4]));
}

bool SendSizeSetting(ModuleLink& link, std::uint16_t width, std::uint16_t height)
{
    Page reply{};
    const int t = link.TransactCommand(FrameSizePage(width, height), reply);
    return LogOutcome(link, t, kTextSizeSettingOk, kTextTransmissionInterruption);
}

bool SendSpiSetting(ModuleLink& link, int spiIndex)
{
    Page reply{};
    const int t = link.TransactCommand(SpiClockPage(spiIndex), reply);
    link.Log().Append(t == kCommandOk ? kTextSpiSetOk : kTextSpiSetFailed);
    return t == kCommandOk;
}

bool QueryFirmwareVersion(ModuleLink& link)
{
    Page reply{};
    const int t = link.TransactCommand(MakeCommandPage(kFamilyGeneral, kCmdFirmwareVersions), reply);
    if (t != kCommandOk) {
        link.Log().Append(kTextTransmissionInterruption);
        return false;
    }
    link.Log().Append(FormatText("FW Version:%d.%d.%d\r\nDFU Version:%d.%d.%d\r\n", reply[2], reply[3], reply[4],
                                 reply[6], reply[7], reply[8]));
    return true;
}

int QueryCaptureStatus(ModuleLink& link)
{
    Page reply{};
    if (link.TransactCommand(MakeCommandPage(kFamilyMeasure, kCmdCaptureStatus), reply) != kCommandOk)
        return -1;
    return reply[2];
}

bool ApplyDeviceSettings(ModuleLink& link, Prompter& prompter, const DeviceSettings& settings)
{
    const std::optional<Voltages> v = ReadVoltages(settings.voltages, prompter);
    // The texts are read first, so a bad VOL shows its box even when no module is open.
    if (!v || !link.RequireOpen(prompter, kTextPleaseOpenDeviceLower))
        return false;
    return SendSizeSetting(link, settings.frameWidth, settings.frameHeight) &&
           SendSpiSetting(link, settings.spiIndex) && SendVolSetting(link, *v);
}

LightResult SetLightRank(ModuleLink& link, Prompter& prompter, int light, std::string_view rankText)
{
    LightResult result;  // the label is cleared first
    if (!link.RequireOpen(prompter))
        return result;
    const int rank = PanelNumber(rankText);
    if (rank < 0 || rank > kLightRankMax) {
        prompter.Message(kTextLightRankRange);
        return result;
    }
    Page reply{};
    const int t = link.TransactCommand(LightRankPage(light, static_cast<std::uint16_t>(rank)), reply);
    const char* name = light == 2 ? "Light2" : "Light1";
    if (t == kCommandOk) {
        // The intensity is the big-endian 32-bit value in reply bytes 2..5.
        const auto intensity = static_cast<int>(GetBe32(&reply[2]));
        result.label = FormatText("%s  intensity:%d\r\n", name, intensity);
        link.Log().Append(result.label);
        result.ok = true;
    } else {
        LogOutcome(link, t, {}, FormatText("%s rank set failed!\r\n", name));
    }
    return result;
}

bool OnFirmwareVersion(ModuleLink& link, Prompter& prompter)
{
    // While CaptureState holds 1, this returns false without a message or a log line.
    if (!link.RequireOpen(prompter) || CaptureState.load() == 1)
        return false;
    return QueryFirmwareVersion(link);
}

}  // namespace zel

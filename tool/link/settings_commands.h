// The module's settings commands: frame size, SPI clock, supply voltages,
// light ranks, firmware versions and the capture status. Each is one command
// page answered by one status page; the results go to the link's log.
//
// The functions take what the panel holds as plain values (the texts of its
// edits and combo boxes, the selected indices, the model's frame size) and
// ask their questions through a Prompter, so they run the same from the
// panel's buttons, the workers and the tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "module_link.h"
#include "protocol.h"
#include "ui_api.h"

namespace zel {

// Command codes of the general family.
constexpr std::uint8_t kCmdFirmwareVersions = 0x00;
constexpr std::uint8_t kCmdVoltages = 0x02;
constexpr std::uint8_t kCmdFrameSize = 0x03;
constexpr std::uint8_t kCmdSpiClock = 0x08;
constexpr std::uint8_t kCmdLight1Rank = 0x51;
constexpr std::uint8_t kCmdLight2Rank = 0x52;
// Measurement family.
constexpr std::uint8_t kCmdCaptureStatus = 0x02;

inline constexpr std::string_view kTextVolSettingOk = "VOL setting successfully\r\n";
inline constexpr std::string_view kTextSizeSettingOk = "Size setting successfully\r\n";
inline constexpr std::string_view kTextSpiSetOk = "SPI set successfully\r\n";
inline constexpr std::string_view kTextSpiSetFailed = "SPI set failed\r\n";
inline constexpr std::string_view kTextVolTooLarge = "VOL setting > 65535";
// A negative VOL is no voltage either; refused like one that is too large.
inline constexpr std::string_view kTextVolNegative = "VOL setting < 0";
inline constexpr std::string_view kTextPleaseOpenDeviceLower = "please open device!";
inline constexpr std::string_view kTextLightRankRange = "Light rank 0~399";

// The SPI clock entries of combo box 1135; the page carries index + 1.
inline constexpr std::array<std::string_view, 7> kSpiClockNames = {
    "21M", "10.5M", "5.25M", "2.625M", "1.3125M", "656.25K", "328.125K"};
constexpr int kSpiClockStartIndex = 1;  // "10.5M", selected at start-up

constexpr int kLightRankMax = 399;

// A number typed into the panel, read as the C library's atoi reads it:
// leading blanks, an optional sign, the digits up to the first other
// character; 0 when there are none. Values beyond the int range saturate.
int PanelNumber(std::string_view text);

// Supply rail codes: MOD1 1750..3300 mV in steps of 50 give 0..31; MOD2
// 1100..1800 mV give 0..14 and 2500..3300 mV give 15..31. Anything else 255.
std::uint8_t Mod1VoltageCode(int mv);
std::uint8_t Mod2VoltageCode(int mv);

// The command pages (all other bytes 0xFF, fields big-endian).
Page VoltagePage(std::uint16_t volMv, int mod1Mv, int mod2Mv);
Page FrameSizePage(std::uint16_t width, std::uint16_t height);
Page SpiClockPage(int spiIndex);
Page LightRankPage(int light, std::uint16_t rank);  // light 1 or 2

// The three voltage texts of the panel: VOL (edit 1131, labelled "MOD1"),
// MOD1 (combo 1129, labelled "MOD2"), MOD2 (combo 1130, labelled "BUF").
struct VoltageTexts {
    std::string_view vol;
    std::string_view mod1;
    std::string_view mod2;
};
struct Voltages {
    std::uint16_t volMv = 0;
    int mod1Mv = 0;
    int mod2Mv = 0;
};
// Reads the three texts as decimal numbers; a VOL outside 0..65535 shows its
// box and gives nullopt.
std::optional<Voltages> ReadVoltages(const VoltageTexts& texts, Prompter& prompter);

// Each sends its page and logs its result.
bool SendVolSetting(ModuleLink& link, const Voltages& v);
bool SendSizeSetting(ModuleLink& link, std::uint16_t width, std::uint16_t height);
bool SendSpiSetting(ModuleLink& link, int spiIndex);
bool QueryFirmwareVersion(ModuleLink& link);
// The reply's byte 2 (0 finger present, 1 none) when the command succeeded,
// else -1. Does not log.
int QueryCaptureStatus(ModuleLink& link);

// The "Setting" button 1128: frame size, then SPI clock, then voltages, each
// only after the one before succeeded. False when refused or a command failed.
struct DeviceSettings {
    VoltageTexts voltages;
    std::uint16_t frameWidth = 0;  // the selected model's frame
    std::uint16_t frameHeight = 0;
    int spiIndex = kSpiClockStartIndex;  // selection of combo box 1135
};
bool ApplyDeviceSettings(ModuleLink& link, Prompter& prompter, const DeviceSettings& settings);

// The light buttons 1184 (light 1, edit 1182) and 1186 (light 2, edit 1185).
// label is what label 1183 shows afterwards: cleared first, the intensity
// line on success.
struct LightResult {
    bool ok = false;
    std::string label;
};
LightResult SetLightRank(ModuleLink& link, Prompter& prompter, int light, std::string_view rankText);

// Menu 32802 "固件版本": refused when no module is open, nothing while a
// capture runs, else QueryFirmwareVersion.
bool OnFirmwareVersion(ModuleLink& link, Prompter& prompter);

}  // namespace zel

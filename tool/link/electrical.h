// The electrical tests of the panel's "Electric" and "Test" groups: sensor
// power, the supply current of an item, VCom switching, electrical
// calibration, read-out chip and high-voltage control, frame-line timing and
// current read-outs. Each is one command page with one status reply; the
// results go to the link's log.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "module_link.h"
#include "protocol.h"
#include "ui_api.h"

namespace zel {

constexpr std::uint8_t kCmdPowerOn = 0x40;        // power family
constexpr std::uint8_t kCmdPowerOff = 0x41;
constexpr std::uint8_t kCmdElectricItem = 0x29;   // general family
constexpr std::uint8_t kCmdSwitchVCom = 0xF1;
constexpr std::uint8_t kCmdElecCalibrate = 0x0A;  // calibration family
constexpr std::uint8_t kCmdHardwareControl = 0x0F;  // measurement family
constexpr std::uint8_t kCmdFrameLineTiming = 0x0E;
constexpr std::uint8_t kCmdCurrent = 0x08;

// The power commands wait this long before they are sent.
constexpr unsigned kPowerSettleMs = 100;

// Combo box entries by index: 1189 electrical item, 1193 VCom rail (sent as
// index + 1), 1197 hardware control. Start-up selects entry 0 of each.
inline constexpr std::array<std::string_view, 3> kElectricItems = {"Power On", "Capture", "Sleep"};
inline constexpr std::array<std::string_view, 3> kVComRails = {"VDD", "VEE", "VCOM"};
inline constexpr std::array<std::string_view, 5> kHardwareControls = {
    "rest ROIC", "Wake up ROIC", "Turn off ROIC", "Turn on HighVOL", "Turn off HighVOL"};

// The command pages (all other bytes 0xFF).
Page PowerPage(bool on);
Page ElectricItemPage(int item);
Page VComPage(int rail);
Page ElecCalibrationPage();
Page HardwareControlPage(int entry);

// Waits kPowerSettleMs on the clock, then switches the sensor supply; also
// what the capture and automatic-gain workers call around every frame.
// False when refused (no module: the box), failed or not accepted.
bool SetPower(ModuleLink& link, Prompter& prompter, Clock& clock, bool on);

// Buttons 1190 "test", 1194 "SwitchVCom", 1196 "ELECCalibrate": refused with
// the box when no module is open. An index outside its combo box's entries
// sends nothing and returns false.
bool RunElectricTest(ModuleLink& link, Prompter& prompter, int item);
bool SwitchVCom(ModuleLink& link, Prompter& prompter, int rail);
bool CalibrateElec(ModuleLink& link, Prompter& prompter);

// Buttons 1198 "HWControl", 1199 "ReadFrameLine", 1200 "CurrentRead": they
// do not test the open flag (with the module closed the transaction fails)
// and log through ModuleLink::AppendLog, which adds a line end.
bool ControlHardware(ModuleLink& link, int entry);
bool ReadFrameLineTiming(ModuleLink& link);
bool ReadCurrent(ModuleLink& link);

}  // namespace zel

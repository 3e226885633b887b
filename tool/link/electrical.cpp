/*
 * Builds the electrical command pages by writing an index into byte 2 of a family/command page,
 * sends each with one TransactCommand, and turns the result and reply bytes into log lines. The
 * button commands first require an open module and a combo-box index within its entry table. The
 * read-outs skip the open test and log a failed transfer themselves.
 */
#include "electrical.h"

#include <string>

#include "command_text.h"

namespace zel {

namespace {

template <std::size_t N>
bool InRange(const std::array<std::string_view, N>& entries, int index)
{
    // Negative indices are rejected before the size_t cast, which would turn them into huge
    // values.
    return index >= 0 && static_cast<std::size_t>(index) < entries.size();
}

Page WithByte2(Page page, int value)
{
    // Only the low 8 bits of value are kept.
    page[2] = static_cast<std::uint8_t>(value);
    return page;
}

// A line made of what, " successfully" or " failed", and "!\r\n"; -1 is a
// transmission interruption instead.
bool LogSucceededOrFailed(ModuleLink& link, int result, std::string_view what)
{
    const std::string line(what);
    // For "Power ON" the two lines are "Power ON successfully!\r\n" and "Power ON failed!\r\n".
    return LogOutcome(link, result, line + " successfully!\r\n", line + " failed!\r\n");
}

// The read-outs log their own failure through AppendLog, which adds a line
// end to the one the text carries.
bool TransactOrLogInterruption(ModuleLink& link, const Page& page, Page& reply)
{
    if (link.TransactCommand(page, reply) == kCommandOk)
        return true;
    link.AppendLog(kTextTransmissionInterruption);
    return false;
}

}  // namespace

Page PowerPage(bool on) { return MakeCommandPage(kFamilyPower, on ? kCmdPowerOn : kCmdPowerOff); }
Page ElectricItemPage(int item) { return WithByte2(MakeCommandPage(kFamilyGeneral, kCmdElectricItem), item); }
// Rail 0 ("VDD") is sent as 1, and rail 2 ("VCOM") as 3.
Page VComPage(int rail) { return WithByte2(MakeCommandPage(kFamilyGeneral, kCmdSwitchVCom), rail + 1); }
Page ElecCalibrationPage() { return WithByte2(MakeCommandPage(kFamilyCalibration, kCmdElecCalibrate), 0x01); }
Page HardwareControlPage(int entry) { return WithByte2(MakeCommandPage(kFamilyMeasure, kCmdHardwareControl), entry); }

bool SetPower(ModuleLink& link, Prompter& prompter, Clock& clock, bool on)
{
    // The wait comes before the open test, so even a refused call sleeps kPowerSettleMs.
    clock.SleepMs(kPowerSettleMs);
    if (!link.RequireOpen(prompter))
        return false;
    Page reply{};
    const int t = link.TransactCommand(PowerPage(on), reply);
    return LogSucceededOrFailed(link, t, on ? "Power ON" : "Power OFF");
}

bool RunElectricTest(ModuleLink& link, Prompter& prompter, int item)
{
    if (!link.RequireOpen(prompter) || !InRange(kElectricItems, item))
        return false;
    Page reply{};
    const int t = link.TransactCommand(ElectricItemPage(item), reply);
    const std::string name(kElectricItems[static_cast<std::size_t>(item)]);
    // With reply[2] = 1 and reply[3] = 5, this gives 2,560 + 50 = 2,610 μA. The text is built
    // before the outcome is known but is logged only on result 0.
    const int microamps = reply[2] * 2560 + reply[3] * 10;
    return LogOutcome(link, t, FormatText("%s Elec:%dμA\r\n", name.c_str(), microamps), "Elec test failed!\r\n");
}

bool SwitchVCom(ModuleLink& link, Prompter& prompter, int rail)
{
    if (!link.RequireOpen(prompter) || !InRange(kVComRails, rail))
        return false;
    Page reply{};
    const int t = link.TransactCommand(VComPage(rail), reply);
    const std::string ok = "Switch VCom [" + std::string(kVComRails[static_cast<std::size_t>(rail)]) +
                           "] successfully\r\n";
    // Because the refused text is also the interruption text, every result other than 0 logs the
    // same line.
    return LogOutcome(link, t, ok, kTextTransmissionInterruption);
}

bool CalibrateElec(ModuleLink& link, Prompter& prompter)
{
    if (!link.RequireOpen(prompter))
        return false;
    Page reply{};
    const int t = link.TransactCommand(ElecCalibrationPage(), reply);
    return LogSucceededOrFailed(link, t, "ELEC calibrate");
}

bool ControlHardware(ModuleLink& link, int entry)
{
    if (!InRange(kHardwareControls, entry))
        return false;
    Page reply{};
    if (!TransactOrLogInterruption(link, HardwareControlPage(entry), reply))
        return false;
    // No line end is added here, since AppendLog adds one.
    link.AppendLog(std::string(kHardwareControls[static_cast<std::size_t>(entry)]) + " successfully");
    return true;
}

bool ReadFrameLineTiming(ModuleLink& link)
{
    Page reply{};
    if (!TransactOrLogInterruption(link, MakeCommandPage(kFamilyMeasure, kCmdFrameLineTiming), reply))
        return false;
    const int lineTime = GetLe16(&reply[2]);
    const int lines = GetLe16(&reply[4]);
    // The frame time is the product, so lineTime 30 and 1,000 lines log iFrameLine:30000μs.
    link.AppendLog(FormatText("iFrameLine:%dμs,eachLineTime:%dμs,frameline:%d", lineTime * lines, lineTime, lines));
    return true;
}

bool ReadCurrent(ModuleLink& link)
{
    Page reply{};
    if (!TransactOrLogInterruption(link, MakeCommandPage(kFamilyMeasure, kCmdCurrent), reply))
        return false;
    // Bytes 2..5 are read as a little-endian 32-bit value and logged as an int.
    link.AppendLog(FormatText("Current:%dμA", static_cast<int>(GetLe32(&reply[2]))));
    return true;
}

}  // namespace zel

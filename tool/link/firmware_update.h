// Firmware updates of the module: the controller firmware from a ".BIN"
// file, the model firmware from a ".MVA" file or by the module itself (the
// auto update), and the model firmware version. The images travel as command
// pages after a header that gives the file's length and its CRC-16 (start
// value 0); every page is a status transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "module_link.h"
#include "protocol.h"
#include "settings_commands.h"
#include "ui_api.h"

namespace zel {

constexpr std::uint8_t kCmdFirmwareHeader = 0x55;           // firmware family
constexpr std::uint8_t kCmdModelFirmwareBlock = 0xA5;       // general family
constexpr std::uint8_t kCmdModelFirmwareVersion = 0x1C;
constexpr std::uint8_t kCmdModelFirmwareAutoUpdate = 0x2C;

constexpr std::size_t kModelFirmwareBlockBytes = 4096;  // 8 pages after each block header
constexpr unsigned kFirmwareWriteWaitMs = 8000;         // the module writes its flash
constexpr unsigned kModelFirmwareWaitMs = 2000;

inline constexpr std::string_view kFirmwareBinFilter = "bin File(*.BIN)|*.BIN||";
inline constexpr std::string_view kModelFirmwareFilter = "MVA File(*.MVA)|*.MVA||";

inline constexpr std::string_view kTextFileNameError = "file name error\r\n";
inline constexpr std::string_view kTextUpdateCmdError = "UpDate Firmware CMD Error!\r\n";
inline constexpr std::string_view kTextUpdateFirmwareError = "UpDate Firmware Error!\r\n";
inline constexpr std::string_view kTextWritingFirmware = "Writing Firmware data...\r\n";
inline constexpr std::string_view kTextUpdateFirmwareOk = "UpDate Firmware OK!\r\n";
inline constexpr std::string_view kTextFirmwareDoneBox = "Firmware更新完成，请重新打开软件和设备！";
inline constexpr std::string_view kTextUpdateModelFirmwareError = "UpDate Model Firmware Error!\r\n";
inline constexpr std::string_view kTextUpdateModelFirmwareOk = "UpDate Model Firmware OK!\r\n";
inline constexpr std::string_view kTextModelFirmwareDoneBox = "模组Firmware更新完成！";
inline constexpr std::string_view kTextModFwUpdateError = "MOD FW Update error!\r\n";
inline constexpr std::string_view kTextDeviceOpenError = "Device open error!";
inline constexpr std::string_view kTextModelFwUpdateOkBox = "Model FW update successfully!";
inline constexpr std::string_view kTextModelFwUpdateFailedBox = "Model FW update failed!";

// The controller firmware header: length − 1 and the CRC, big-endian.
Page FirmwareHeaderPage(std::uint32_t length, std::uint16_t crc);
// The header of model firmware block `block` (from 1; its low 8 bits are
// sent) with the whole file's length and CRC, big-endian.
Page ModelFirmwareBlockPage(int block, std::uint32_t length, std::uint16_t crc);

// The pages of an image: the file's bytes in a buffer of its length rounded
// up to `multiple` bytes (a multiple of the page size), 0xFF beyond the file.
std::vector<Page> ImagePages(std::span<const std::uint8_t> file, std::size_t multiple);

// Reads a firmware file whole. A file that cannot be read, is empty or is
// longer than the header's 32-bit length field can say gives nullopt and
// *error the log line that says so.
std::optional<std::vector<std::uint8_t>> ReadFirmwareFile(const std::string& path, std::string* error);

// Button 1133 "UpdateFW": asks for a ".BIN" file, sends the header and the
// pages, waits kFirmwareWriteWaitMs on the clock and says that the tool and
// the module must be restarted. A file that cannot be read or is empty is
// refused before anything is sent. True when the module took the image.
bool UpdateFirmwareBin(ModuleLink& link, Prompter& prompter, Clock& clock);
// The same without the file dialog.
bool SendFirmwareBin(ModuleLink& link, Prompter& prompter, Clock& clock, std::span<const std::uint8_t> file);

// Button 1176 "UpdateModelFW": asks for a ".MVA" file and sends it block by
// block, each 4,096 bytes after its header; then waits kModelFirmwareWaitMs.
bool UpdateModelFirmware(ModuleLink& link, Prompter& prompter, Clock& clock);
bool SendModelFirmware(ModuleLink& link, Prompter& prompter, Clock& clock, std::span<const std::uint8_t> file);

// Button 1177 "ModFWVersion": sends the supply voltages first (the panel's
// texts, as the Setting button reads them), then reads the model firmware
// version into the log.
bool QueryModuleFirmwareVersion(ModuleLink& link, Prompter& prompter, const VoltageTexts& voltages);

// Button 1181 "AutoUpdateMDFW": opens the module when it is not open ("Device
// open error!" when that fails), then runs startWorker, which starts the
// view's thread running ModuleFirmwareWorker. True when it was started. open
// is what opens the module (the view's own opening, which also shows the
// opened state); without it ModuleLink::Open.
bool StartModuleFirmwareAutoUpdate(ModuleLink& link, Prompter& prompter, const std::function<void()>& startWorker,
                                   const std::function<bool()>& open = {});

// The auto update: the module updates its model firmware within the
// transaction and answers with the new version.
bool AutoUpdateModuleFirmware(ModuleLink& link, Prompter& prompter);
// What the worker thread runs: the auto update, then its box.
bool ModuleFirmwareWorker(ModuleLink& link, Prompter& prompter);

}  // namespace zel

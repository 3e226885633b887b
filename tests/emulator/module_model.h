// A stateful model of the module behind its settings, measurement, flash
// identity and firmware commands, for tests that run the tool's module
// operations end to end against the emulated module.
//
// Install() registers the model's command handlers with the emulator (after
// zelemu::Reset(), which drops every handler); the destructor removes them.
// Commands the model does not know keep the emulator's default answer F0 00.
// What the model answers:
//   55 00  firmware and DFU versions          55 02  supply voltages (stored)
//   55 03  frame size (stored)                55 08  SPI clock (stored)
//   55 51/52  light ranks 0..399 (stored; intensity = rank × intensityPerRank)
//   EC 02  capture status (finger present, or the finger script's phase)
//                                             F0 40/41  power on / off
//   55 29  current of an electrical item      55 F1  VCom rail 1..3
//   EA 0A  electrical calibration (byte 2 = 1) EC 0F  hardware control 0..4
//   EC 0E  frame-line timing                  EC 08  current
//   55 09  flash check                        54 11/12/13, 54 01/02/03 flash fields
//   AA 55  controller firmware header, then its data pages
//   55 A5  model firmware block header, then its 8 data pages
//   55 1C  model firmware version             55 2C  model firmware auto update
//   EB 01  calibration table store, then its data pages (blocks of 8 pages)
//   EB 11  calibration table read (a data answer)
//   EC 03/04  whole-frame and window captures of the scenes of Frames(),
//          reporting currentUa as the supply current (frame_source.h)
// Values out of range are refused with F0 01; a module without flash refuses
// the flash commands with F0 01. An upload is checked against the length
// and CRC-16 of its header on its last page, which is refused with F0 01
// when they do not match; only a good upload is kept.
//
// Thread-safe: the handlers run on whichever thread writes the page.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "emulator.h"
#include "frame_source.h"

namespace zelemu {

template <std::size_t N>
constexpr std::array<std::uint8_t, N> ErasedFlash()
{
    std::array<std::uint8_t, N> a{};
    a.fill(0xFF);
    return a;
}

struct ModuleState {
    // Settings.
    int frameWidth = 0;
    int frameHeight = 0;
    int volMv = 0;
    int mod1Code = -1;
    int mod2Code = -1;
    int spiClock = 0;  // the page's byte 3 (1..7); 0 before the first setting
    std::array<int, 2> lightRank{0, 0};
    std::uint32_t intensityPerRank = 25;
    std::array<std::uint8_t, 3> firmwareVersion{1, 4, 2};
    std::array<std::uint8_t, 3> dfuVersion{1, 0, 3};
    bool fingerPresent = false;

    // Power and measurements.
    bool powered = false;
    int powerCommands = 0;
    std::array<std::uint16_t, 3> itemCurrent10uA{1200, 300, 2};  // Power On, Capture, Sleep
    int vcomRail = 0;                                             // 1 VDD, 2 VEE, 3 VCOM
    bool elecCalibrated = false;
    int hardwareControl = -1;  // the last entry applied
    std::uint16_t lineTimeUs = 32;
    std::uint16_t frameLines = 250;
    std::uint32_t currentUa = 10000;

    // Flash identity: erased until written.
    bool hasFlash = true;
    std::array<std::uint8_t, 8> pcbaSn = ErasedFlash<8>();
    std::array<std::uint8_t, 12> moduleSn = ErasedFlash<12>();
    std::array<std::uint8_t, 2> gbNum = ErasedFlash<2>();

    // Firmware.
    std::vector<std::uint8_t> firmware;       // the last controller firmware accepted
    int firmwareUpdates = 0;
    std::vector<std::uint8_t> modelFirmware;  // the last model firmware accepted
    int modelFirmwareUpdates = 0;
    std::array<std::uint8_t, 4> modelFirmwareVersion{2, 1, 0, 7};
    std::array<std::uint8_t, 4> autoUpdateVersion{2, 1, 1, 0};  // what an auto update installs
    bool autoUpdateFails = false;
    bool corruptUploads = false;  // a bit of each upload's first data page flips on the way

    // Calibration tables (EB 01 store, EB 11 read). A store is kept only
    // when its pages bring the length and the CRC its page announced;
    // otherwise its last page is refused with F0 01. A read of a table that
    // is not stored is refused with F0 01.
    std::map<std::pair<int, int>, std::vector<std::uint8_t>> tables;  // by (kind, model index)
    int tableModel = 0;                    // the model index stores are filed under
    int tableStores = 0;                   // stores kept
    std::uint16_t tableCrcStart = 0x007B;  // the CRC start value a read reports
    bool corruptTableReads = false;        // a byte of every table read flips on the way
    int tableLengthSkew = 0;               // added to the length a read reports
    int refuseTableDataPage = -1;          // the next store's data page (from 0) refused with F0 01

    // ---- finger script of capture runs ----
    // While the script holds phases, the capture status answers from its
    // first phase instead of fingerPresent: `queries` answers with the
    // finger present or absent, then the next phase (a phase of 0 queries
    // lasts for ever). A repeating script starts over after its last phase.
    struct FingerPhase {
        bool present = false;
        int queries = 0;
    };
    std::vector<FingerPhase> fingerScript;
    bool fingerScriptRepeats = false;
    std::size_t fingerPhase = 0;       // the phase answering now
    int fingerPhaseAnswered = 0;       // queries it has answered
    int statusQueries = 0;             // capture-status queries answered in all
};

class ModuleModel {
public:
    ModuleModel() = default;
    ~ModuleModel();
    ModuleModel(const ModuleModel&) = delete;
    ModuleModel& operator=(const ModuleModel&) = delete;

    // Registers the handlers (again after a zelemu::Reset()).
    void Install();

    // A copy of the state, and a change to it.
    ModuleState State() const;
    void Edit(const std::function<void(ModuleState&)>& change);

    // The next `times` pages of this command are refused with F0 status
    // (1 or 2, or any other status byte), without changing the state.
    void Refuse(std::uint8_t family, std::uint8_t code, std::uint8_t status = 1, int times = 1);

    // ---- frame capture ----
    // The scenes the module captures (thread-safe on its own).
    FrameSource& Frames() { return frames_; }

    // ---- finger script of capture runs ----
    // Replaces the finger script (see ModuleState::fingerScript) and starts
    // it from its first phase. An empty script answers from fingerPresent.
    void ScriptFinger(std::vector<ModuleState::FingerPhase> phases, bool repeat = false);
    // A finger that stays away for `absent` queries, lies on the sensor for
    // `present` queries and is gone again for `gone` queries, `cycles` times
    // over; after the last cycle it stays away.
    void ScriptTouches(int cycles, int absent = 2, int present = 1, int gone = 2);
    // What lies on the sensor, for every model's scene: nothing over the
    // default picture, a black box (a dark frame: a low level with a fixed
    // pattern per pixel) or the black box with the reflecting glass (a
    // bright frame: the dark frame plus a response that differs per pixel).
    // With the frames' sensor response on (Frames().SetSensor), the cover
    // sets the light the sensor sees instead, and the finger of the script
    // shows in the frames captured after each status query.
    enum class Cover { Open, Dark, Bright };
    void SetCover(Cover cover);
    static std::vector<std::uint16_t> CoverScene(int captureType, Cover cover);

private:
    using Reply = std::optional<std::vector<Page>>;
    using Handler = Reply (ModuleModel::*)(const Page&);
    struct Upload {
        bool model = false;          // a model firmware (blocks) or a controller firmware
        std::uint64_t length = 0;
        std::uint16_t crc = 0;
        int nextBlock = 1;           // model firmware: the block number expected next
        std::vector<std::uint8_t> data;
    };

    static const std::vector<std::pair<std::pair<std::uint8_t, std::uint8_t>, Handler>>& Handlers();
    Reply Dispatch(Handler handler, const Page& command);
    Reply UploadPage(const Page& page);

    Reply Versions(const Page&);
    Reply Voltages(const Page& p);
    Reply FrameSize(const Page& p);
    Reply SpiClock(const Page& p);
    Reply LightRank(const Page& p);
    Reply CaptureStatus(const Page&);
    Reply Power(const Page& p);
    Reply ElectricItem(const Page& p);
    Reply VCom(const Page& p);
    Reply ElecCalibration(const Page& p);
    Reply HardwareControl(const Page& p);
    Reply FrameLineTiming(const Page&);
    Reply Current(const Page&);
    Reply FlashCheck(const Page&);
    Reply FlashWrite(const Page& p);
    Reply FlashRead(const Page& p);
    Reply FirmwareHeader(const Page& p);
    Reply ModelFirmwareBlock(const Page& p);
    Reply ModelFirmwareVersion(const Page&);
    Reply ModelFirmwareAutoUpdate(const Page&);

    // Calibration tables.
    struct TableUpload {
        int kind = 0;
        std::uint32_t length = 0;
        std::uint16_t crcStart = 0;
        std::uint32_t crc = 0;
        int pages = 0;  // data pages expected
        std::vector<std::uint8_t> data;
    };
    Reply TableStore(const Page& p);
    Reply TablePage(const Page& page);
    Reply TableRead(const Page& p);

    // ---- frame capture ----
    Reply CaptureWholeFrame(const Page& p);
    Reply CaptureWindow(const Page& p);
    FrameSource frames_;

    // ---- finger script of capture runs ----
    // The finger's presence for one status query; moves the script on.
    bool ScriptedFingerPresent();

    mutable std::mutex mutex_;
    ModuleState state_;
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::vector<std::uint8_t>> refusals_;
    Upload upload_;
    TableUpload tableUpload_;
    bool installed_ = false;
};

}  // namespace zelemu

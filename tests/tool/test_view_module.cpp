// The panel's module buttons against the module model: the values they take
// from the panel, the pages sent, and the exact log lines and boxes for
// success, refusal and a failed transmission.
#include <gtest/gtest.h>

#include <functional>

#include "app_fixture.h"
#include "emulator/module_model.h"
#include "res/resource.h"

namespace {

using zeltest::PageOf;
using zeltest::SentPages;

class ModuleButtons : public zeltest::AppFixture {
protected:
    void SetUp() override
    {
        // The model is installed before Start, so the program starts with the emulated module
        // already in place.
        AppFixture::SetUp();
        model.Install();
        Start();
    }

public:
    // Clears the log, the module transcript and the box history, so that a check afterwards sees
    // only what the next press produced.
    void Forget()
    {
        ClearLog();
        zelemu::ClearTranscript();
        prompts.ClearHistory();
    }
    // IDC_OPEN_CLOSE toggles the connection, as Run uses it, so it is clicked only while a module
    // is open; a closed module stays closed.
    void CloseModule()
    {
        if (view->IsDeviceOpen())
            Click(IDC_OPEN_CLOSE);
    }
    // Presses a panel button, or chooses a menu command.
    void Press(int id)
    {
        // The firmware version is a menu command of the frame window, not a panel button, so it is
        // raised as an action there.
        if (id == ID_FIRMWARE_VERSION)
            frame->Window().TriggerAction(id);
        else
            Click(id);
    }

    // The emulated module: cases script its refusals with Refuse and Edit, and tests read its
    // stored state with State after the presses.
    zelemu::ModuleModel model;
};

// One row of a table: a name for the failure trace, the button pressed, an optional setup run
// before the press, and the exact log text and boxes expected after it.
struct ButtonCase {
    const char* what;
    int button;
    std::function<void(ModuleButtons&)> setup;  // may be empty
    // Compared whole with the log, so an empty string means nothing at all was logged.
    const char* log;
    std::vector<std::string> boxes;
    std::vector<zel::Page> pages = {};  // empty: not checked (unless log and boxes say nothing was sent)
};

class ButtonTable : public ModuleButtons {
protected:
    // Brings every case to the same open module and panel values before its setup, so no case
    // depends on what an earlier one pressed, apart from what the model stored.
    void Run(const std::vector<ButtonCase>& cases)
    {
        for (const ButtonCase& c : cases) {
            SCOPED_TRACE(c.what);
            // A fresh module connection: a reply left unread by an earlier
            // case's fault would answer this case's command.
            zelemu::Reset();
            model.Install();
            // Closing an open module first and then opening gives a fresh connection, whether or
            // not the previous case closed it.
            if (view->IsDeviceOpen())
                Click(IDC_OPEN_CLOSE);
            Click(IDC_OPEN_CLOSE);
            // Cases that stand for a running capture set 1; every case starts again from 2, the
            // value under which the module is asked.
            zel::CaptureState = 2;
            // Cleared after opening, so that whatever the opening logged or sent is not part of
            // the case's expectations.
            Forget();
            // The panel's values at start; a case changes what it needs.
            panel->SetText(IDC_MOD1, "3300");
            for (auto [id, index] : {std::pair{IDC_MOD2, 1}, {IDC_BUF, 14}, {IDC_SPI_CLOCK, 1}, {IDC_ELEC_ITEM, 0},
                                     {IDC_VCOM_RAIL, 0}, {IDC_HW_CONTROL_ITEM, 0}})
                panel->SetCurSel(id, index);
            // An empty setup leaves the default panel values in place.
            if (c.setup)
                c.setup(*this);
            Press(c.button);
            EXPECT_EQ(LogText(), c.log);
            EXPECT_EQ(prompts.Messages(), c.boxes);
            // The pages are compared only when the case lists them.
            if (!c.pages.empty()) {
                EXPECT_EQ(SentPages(), c.pages);
            }
        }
    }
};

// Short helpers so that the setup lambdas of the tables read as one call each.
void Set(ModuleButtons& t, int id, const char* text) { t.panel->SetText(id, text); }
void Select(ModuleButtons& t, int id, int index) { t.panel->SetCurSel(id, index); }

TEST_F(ButtonTable, SettingsLightsAndFirmwareVersion)
{
    // With the default panel the voltages page carries 3300 as 0x0C 0xE4, then the MOD2 index 1 as
    // 0x00 0x01 and the BUF index 14 as 0x00 0x0E; SPI clock index 1 goes out as 0x02.
    Run({
        {"Setting", IDC_DEVICE_SETTING, nullptr,
         "Size setting successfully\r\nSPI set successfully\r\nVOL setting successfully\r\n", {},
         {PageOf({0x55, 0x03, 0x02, 0x00, 0x00, 0xFA}), PageOf({0x55, 0x08, 0x00, 0x02}),
          PageOf({0x55, 0x02, 0x0C, 0xE4, 0x00, 0x01, 0x00, 0x0E})}},
        {"Setting with the panel's values", IDC_DEVICE_SETTING,
         [](ModuleButtons& t) {
             // 2800 goes out as 0x0A 0xF0, the indexes 31 and 15 as 0x00 0x1F and 0x00 0x0F, and
             // SPI clock index 6 as 0x07, one above the index as before.
             Set(t, IDC_MOD1, "2800");
             Select(t, IDC_MOD2, 31);  // 3300
             Select(t, IDC_BUF, 15);   // 2500
             Select(t, IDC_SPI_CLOCK, 6);
         },
         "Size setting successfully\r\nSPI set successfully\r\nVOL setting successfully\r\n", {},
         {PageOf({0x55, 0x03, 0x02, 0x00, 0x00, 0xFA}), PageOf({0x55, 0x08, 0x00, 0x07}),
          PageOf({0x55, 0x02, 0x0A, 0xF0, 0x00, 0x1F, 0x00, 0x0F})}},
        {"VOL too large", IDC_DEVICE_SETTING, [](ModuleButtons& t) { Set(t, IDC_MOD1, "70000"); }, "",
         {"VOL setting > 65535"}},
        {"Setting without a module", IDC_DEVICE_SETTING, [](ModuleButtons& t) { t.CloseModule(); }, "",
         {"please open device!"}},
        {"voltages refused", IDC_DEVICE_SETTING, [](ModuleButtons& t) { t.model.Refuse(0x55, 0x02); },
         "Size setting successfully\r\nSPI set successfully\r\nError code:0, result:00 00\r\n", {}},
        {"size not transmitted", IDC_DEVICE_SETTING, [](ModuleButtons&) { zelemu::FailWriteAt(0); },
         "Transmission interruption\r\n", {}},
        {"light 1", IDC_LIGHT1_SET, [](ModuleButtons& t) { Set(t, IDC_LIGHT1_RANK, "399"); },
         "Light1  intensity:9975\r\n", {}, {PageOf({0x55, 0x51, 0x01, 0x8F})}},
        {"light 1 rank 400", IDC_LIGHT1_SET, [](ModuleButtons& t) { Set(t, IDC_LIGHT1_RANK, "400"); }, "",
         {"Light rank 0~399"}},
        {"light 2 refused", IDC_LIGHT2_SET,
         [](ModuleButtons& t) {
             // Rank 12 goes out as 0x00 0x0C, high byte first, as rank 399 went out as 0x01 0x8F;
             // the page is still sent before the refusal is seen.
             Set(t, IDC_LIGHT2_RANK, "12");
             t.model.Refuse(0x55, 0x52);
         },
         "Light2 rank set failed!\r\n", {}, {PageOf({0x55, 0x52, 0x00, 0x0C})}},
        {"light 2 not transmitted", IDC_LIGHT2_SET, [](ModuleButtons&) { zelemu::ReadTimeoutAt(0); },
         "Transmission interruption\r\n", {}},
        {"light without a module", IDC_LIGHT1_SET, [](ModuleButtons& t) { t.CloseModule(); }, "",
         {"Please open device!"}},
        {"firmware version", ID_FIRMWARE_VERSION, nullptr, "FW Version:1.4.2\r\nDFU Version:1.0.3\r\n", {},
         {PageOf({0x55, 0x00})}},
        {"firmware version during a capture", ID_FIRMWARE_VERSION,
         [](ModuleButtons&) { zel::CaptureState = 1; }, "", {}},
        {"firmware version without a module", ID_FIRMWARE_VERSION, [](ModuleButtons& t) { t.CloseModule(); }, "",
         {"Please open device!"}},
    });
    // The model keeps its state across cases: rank 400 was refused before anything was sent, so
    // the 399 of the first light case is the one stored.
    EXPECT_EQ(model.State().lightRank[0], 399);
}

TEST_F(ModuleButtons, LightLabelIsClearedThenShowsTheIntensity)
{
    // Rank 4 shows an intensity of 100, 25 per rank, as rank 399 shows 9975.
    panel->SetText(IDC_LIGHT1_RANK, "4");
    Click(IDC_LIGHT1_SET);
    EXPECT_EQ(panel->GetText(IDC_LIGHT_RESULT), "Light1  intensity:100\r\n");
    // -1 is below the accepted 0~399, so the label is cleared and nothing replaces it.
    panel->SetText(IDC_LIGHT2_RANK, "-1");
    Click(IDC_LIGHT2_SET);
    EXPECT_EQ(panel->GetText(IDC_LIGHT_RESULT), "");
}

TEST_F(ButtonTable, ElectricalTests)
{
    Run({
        {"power on", IDC_POWER_ON, nullptr, "Power ON successfully!\r\n", {}, {PageOf({0xF0, 0x40})}},
        {"power off refused", IDC_POWER_OFF, [](ModuleButtons& t) { t.model.Refuse(0xF0, 0x41); },
         "Power OFF failed!\r\n", {}},
        {"power on not transmitted", IDC_POWER_ON, [](ModuleButtons&) { zelemu::FailWriteAt(0); },
         "Transmission interruption\r\n", {}},
        {"power without a module", IDC_POWER_ON, [](ModuleButtons& t) { t.CloseModule(); }, "",
         {"Please open device!"}},
        {"item Capture", IDC_ELEC_TEST, [](ModuleButtons& t) { Select(t, IDC_ELEC_ITEM, 1); },
         "Capture Elec:3000μA\r\n", {}, {PageOf({0x55, 0x29, 0x01})}},
        {"item refused", IDC_ELEC_TEST, [](ModuleButtons& t) { t.model.Refuse(0x55, 0x29); },
         "Elec test failed!\r\n", {}},
        {"item without a module", IDC_ELEC_TEST, [](ModuleButtons& t) { t.CloseModule(); }, "",
         {"Please open device!"}},
        {"rail VCOM", IDC_SWITCH_VCOM, [](ModuleButtons& t) { Select(t, IDC_VCOM_RAIL, 2); },
         "Switch VCom [VCOM] successfully\r\n", {}, {PageOf({0x55, 0xF1, 0x03})}},
        {"rail refused", IDC_SWITCH_VCOM, [](ModuleButtons& t) { t.model.Refuse(0x55, 0xF1); },
         "Transmission interruption\r\n", {}},
        {"calibration", IDC_ELEC_CALIBRATE, nullptr, "ELEC calibrate successfully!\r\n", {},
         {PageOf({0xEA, 0x0A, 0x01})}},
        {"calibration refused", IDC_ELEC_CALIBRATE, [](ModuleButtons& t) { t.model.Refuse(0xEA, 0x0A); },
         "ELEC calibrate failed!\r\n", {}},
        {"high voltage on", IDC_HW_CONTROL, [](ModuleButtons& t) { Select(t, IDC_HW_CONTROL_ITEM, 3); },
         "Turn on HighVOL successfully\r\n", {}, {PageOf({0xEC, 0x0F, 0x03})}},
        {"hardware control without a module", IDC_HW_CONTROL, [](ModuleButtons& t) { t.CloseModule(); },
         "Transmission interruption\r\n\r\n", {}},
        {"frame line", IDC_READ_FRAME_LINE, nullptr, "iFrameLine:8000μs,eachLineTime:32μs,frameline:250\r\n", {},
         {PageOf({0xEC, 0x0E})}},
        {"frame line not transmitted", IDC_READ_FRAME_LINE, [](ModuleButtons&) { zelemu::ReadTimeoutAt(0); },
         "Transmission interruption\r\n\r\n", {}},
        {"current", IDC_CURRENT_READ, nullptr, "Current:10000μA\r\n", {}, {PageOf({0xEC, 0x08})}},
    });
    // Rail index 2 was sent as 0x03, one above the index, while hardware control item 3 was sent
    // as 0x03 unchanged.
    EXPECT_EQ(model.State().vcomRail, 3);
    EXPECT_EQ(model.State().hardwareControl, 3);
    // Every power command waited its 100 ms first.
    EXPECT_EQ(clock.SleptMs(), 400u);
}

// The rows run in order against one model: each read returns what an earlier write stored, and
// every flash command is preceded by the 0x55 0x09 check that logs "Flash is OK!".
TEST_F(ButtonTable, FlashIdentity)
{
    // "EA12" is padded with '0' to eight characters before it is sent, so the read that follows
    // returns EA120000; the 16-character module SN reads back as its first 12 characters, and
    // GBNum "7" is stored and read as "70".
    Run({
        {"PCBA SN EA12", IDC_PCBA_SN_WRITE, [](ModuleButtons& t) { Set(t, IDC_PCBA_SN, "EA12"); },
         "Flash is OK!\r\nSN write in flash OK!\r\n", {},
         {PageOf({0x55, 0x09}), PageOf({0x54, 0x11, 'E', 'A', '1', '2', '0', '0', '0', '0'})}},
        {"PCBA SN read", IDC_PCBA_SN_READ, nullptr, "Flash is OK!\r\nPCBASN read from flash OK!\r\nPCBASN:EA120000\r\n",
         {}},
        {"module SN of 16 characters", IDC_MODULE_SN_WRITE,
         [](ModuleButtons& t) { Set(t, IDC_MODULE_SN, "EA00000000001234"); }, "Flash is OK!\r\nSN write in flash OK!\r\n",
         {}},
        {"module SN read", IDC_MODULE_SN_READ, nullptr, "Flash is OK!\r\nSN read from flash OK!\r\nSN:EA0000000000\r\n",
         {}},
        {"GBNum empty", IDC_GBNUM_READ, nullptr, "Flash is OK!\r\nGBNum from flash is NULL!\r\n", {}},
        {"GBNum 7", IDC_GBNUM_WRITE, [](ModuleButtons& t) { Set(t, IDC_GBNUM, "7"); },
         "Flash is OK!\r\nGBNum write in flash OK!\r\n", {}},
        {"GBNum read", IDC_GBNUM_READ, nullptr, "Flash is OK!\r\nGBNum read from flash OK!\r\nGBNum:70\r\n", {}},
        {"write refused", IDC_GBNUM_WRITE, [](ModuleButtons& t) { t.model.Refuse(0x54, 0x13); },
         "Flash is OK!\r\nGBNum write in flash error!\r\n", {}},
        {"read not transmitted", IDC_PCBA_SN_READ, [](ModuleButtons&) { zelemu::ReadTimeoutAt(1); },
         "Flash is OK!\r\nPCBASN read from flash error!\r\n", {}},
        {"no flash", IDC_MODULE_SN_WRITE, [](ModuleButtons& t) { t.model.Edit([](auto& s) { s.hasFlash = false; }); },
         "No Flash!\r\n", {"No Flash!"}, {PageOf({0x55, 0x09})}},
        {"without a module", IDC_PCBA_SN_READ, [](ModuleButtons& t) { t.CloseModule(); }, "", {"Please open device!"}},
        {"during a capture", IDC_MODULE_SN_READ, [](ModuleButtons&) { zel::CaptureState = 1; }, "", {}},
    });
    // The refused write after "GBNum 7" left the stored '7', '0' in place.
    EXPECT_EQ(model.State().gbNum, (std::array<std::uint8_t, 2>{'7', '0'}));
}

TEST_F(ModuleButtons, NothingIsSentWhileRefused)
{
    // Refusals before the module is asked leave the transcript empty.
    const std::pair<int, const char*> refused[] = {
        {IDC_MOD1, "70000"}, {IDC_LIGHT1_RANK, "400"}};
    // Cleared first, so that the pages sent while the program started are not counted.
    Forget();
    panel->SetText(refused[0].first, refused[0].second);
    Click(IDC_DEVICE_SETTING);
    panel->SetText(refused[1].first, refused[1].second);
    Click(IDC_LIGHT1_SET);
    // With CaptureState 1 the flash and firmware commands return without asking the module, as
    // their table rows show.
    zel::CaptureState = 1;
    for (int id : {IDC_PCBA_SN_WRITE, IDC_MODULE_SN_READ, IDC_GBNUM_READ})
        Click(id);
    frame->Window().TriggerAction(ID_FIRMWARE_VERSION);
    zel::CaptureState = 2;
    // The two out-of-range values were refused on the panel, and the busy state stopped the rest,
    // so not one page reached the module.
    EXPECT_EQ(PagesSent(), 0);
    EXPECT_EQ(LogText(), "");
}

}  // namespace

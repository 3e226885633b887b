// The program as the user meets it, headless, against the emulated module:
// the main window, the panel's starting state, the command-state flags and
// the update pass, and the module connection of the panel's buttons.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTemporaryDir>
#include <QWidget>

#include <array>
#include <thread>

#include "app.h"
#include "app_fixture.h"
#include "emulator/emulator.h"
#include "globals.h"
#include "gui_thread.h"
#include "mainfrm.h"
#include "pmu_settings.h"
#include "qt_env.h"
#include "res/resource.h"
#include "rightbar.h"
#include "view.h"

namespace {

using zelemu::Direction;

// The program in a start folder of its own.
using Shell = zeltest::AppFixture;

// Start() runs with the emulated module present and Start(false) runs without it, as the
// connection tests below show. The window must come up maximised with its toolbar hidden, four
// status panes and four top-level menus in this order.
TEST_F(Shell, MainWindowStartsMaximisedWithItsTitleMenuAndHiddenToolbar)
{
    Start();
    zel::ui::FrameWindow& w = frame->Window();
    EXPECT_EQ(w.Title(), "Zel TEST TQ Series（Zel Technology）");
    EXPECT_TRUE(w.Widget()->isMaximized());
    EXPECT_FALSE(w.ToolbarShown());
    EXPECT_EQ(w.PaneCount(), 4);
    EXPECT_EQ(w.MenuTitles(), (std::vector<std::string>{"文件(&F)", "图像处理(&I)", "设备更改", "帮助(&H)"}));
    const std::pair<int, const char*> entries[] = {
        {ID_FILE_OPEN, "打开图像…"},       {ID_FILE_SAVE_AS, "另存为(&A)"},   {ID_EXPORT_JPEG, "转成JPEG图像"},
        {ID_EXPORT_BMP, "转成BMP图像"},     {ID_HISTOGRAM, "灰度直方图"},     {ID_EQUALIZE, "直方图均衡化"},
        {ID_INVERT, "图像反色"},            {ID_SHARPEN, "图像锐化"},         {ID_EMBOSS, "浮雕处理"},
        {ID_BAD_PIXELS, "坏点校正"},        {ID_NOISE, "Noise分析"},          {ID_OFFSET_GAIN, "Offset+Gain图像生成"},
        {ID_SUBTRACT, "减法"},              {ID_SHAPE_ROUND, "圆形"},         {ID_SHAPE_RACETRACK, "跑道"},
        {ID_FIRMWARE_VERSION, "固件版本"},  {ID_SERIES_INFO, "TQ Series Information"},
        {ID_APP_ABOUT, "About ZelView(&A)..."}, {ID_FILE_MRU_FILE1, "最近的文件"},
    };
    for (auto [id, text] : entries)
        EXPECT_EQ(w.ActionText(id), text) << id;
    // Without a handler an entry is disabled; the recent-file entry while the list is empty.
    EXPECT_TRUE(w.IsActionEnabled(ID_APP_ABOUT));
    EXPECT_TRUE(w.IsActionEnabled(ID_SHAPE_RACETRACK));
    EXPECT_FALSE(w.IsActionEnabled(ID_FILE_SAVE));
    EXPECT_FALSE(w.IsActionEnabled(ID_FILE_MRU_FILE1));
}

// Edits, combo boxes and buttons are all read through GetText, so a combo box yields its selected
// entry. Leading spaces, as in " Gain" and " Local", are part of the expected text.
TEST_F(Shell, PanelStartsWithItsDefaults)
{
    Start();
    const std::pair<int, const char*> texts[] = {
        {IDC_MOD1, "3300"},          {IDC_MOD2, "1800"},        {IDC_BUF, "1800"},
        {IDC_SPI_CLOCK, "10.5M"},    {IDC_FRAME_TOTAL, "500"},  {IDC_CAPTURE_ARG, "1480"},
        {IDC_PCBA_SN, "EA000000"},   {IDC_MODULE_SN, "EA0000000000"}, {IDC_GBNUM, "00"},
        {IDC_COVERAGE_THRESHOLD, "120"}, {IDC_WW, "1500"},      {IDC_WL, "23500"},
        {IDC_LIGHT1_RANK, "0"},      {IDC_LIGHT2_RANK, "0"},    {IDC_TOUCH_X, "0"},
        {IDC_TOUCH_Y, "0"},          {IDC_EDIT1178, "0"},       {IDC_EDIT1012, "5"},
        {IDC_EDIT1115, "30"},        {IDC_EXPORT_NAME, "0"},    {IDC_IMAGE_COUNT, "0"},
        {IDC_MODEL, "TQA"},          {IDC_CAPTURE_PATTERN, "whole"}, {IDC_CORRECTION, "NoGain"},
        {IDC_GAIN_MODE, " Gain"},    {IDC_GAIN_FROM, " Local"}, {IDC_GAIN_IN, " Local"},
        {IDC_SHARPEN_KERNEL, "5 strong"}, {IDC_ELEC_ITEM, "Power On"}, {IDC_VCOM_RAIL, "VDD"},
        {IDC_HW_CONTROL_ITEM, "rest ROIC"}, {IDC_RESTART_USB, "重启USB"}, {IDC_KEEP_POWER, "不下电"},
        {IDC_CONTINUOUS, "连续"},     {IDC_RADIO_FOUR, "四指"},   {IDC_STOP_CAPTURE, "停止采集"},
        {IDC_VERSION_TEXT, "VER:ZEL_TestSystemV2 TQ LAB v3.4"},
        {IDC_TEMPLATE_NUM, "TemplateNum:0/6"}, {IDC_TEMPLATE_MAX, "Max template:6"},
    };
    for (auto [id, text] : texts)
        EXPECT_EQ(panel->GetText(id), text) << id;
    // Nine models end with TQH at index 8, and MOD2 and BUF offer 32 entries each.
    EXPECT_EQ(panel->GetCount(IDC_MODEL), 9);
    EXPECT_EQ(panel->GetLBText(IDC_MODEL, 8), "TQH");
    EXPECT_EQ(panel->GetCount(IDC_MOD2), 32);
    EXPECT_EQ(panel->GetCount(IDC_BUF), 32);
    EXPECT_EQ(panel->GetLBText(IDC_SPI_CLOCK, 6), "328.125K");

    EXPECT_TRUE(panel->IsChecked(IDC_ONE_PAGE));
    EXPECT_FALSE(panel->IsChecked(IDC_DARK_L));
    // Stop, previous and next are disabled; Capture, the window capture and Open enabled.
    for (int id : {IDC_STOP, IDC_PREV_FRAME, IDC_NEXT_FRAME})
        EXPECT_FALSE(panel->IsEnabled(id)) << id;
    for (int id : {IDC_CAPTURE, IDC_CAPTURE_WINDOW, IDC_OPEN_CLOSE, IDC_DEVICE_SETTING, IDC_AUTO_GAIN, IDC_MODEL})
        EXPECT_TRUE(panel->IsEnabled(id)) << id;
    // The round shape is checked in the menu and on the panel.
    EXPECT_TRUE(frame->Window().IsActionChecked(ID_SHAPE_ROUND));
    EXPECT_FALSE(frame->Window().IsActionChecked(ID_SHAPE_RACETRACK));
    EXPECT_TRUE(panel->IsChecked(IDC_RADIO_ROUND));
    EXPECT_FALSE(panel->IsChecked(IDC_RADIO_RACETRACK));
    // Controls shown once the view has started.
    for (int id : {IDC_WL, IDC_TOUCH, IDC_SAVE, IDC_DARK_L, IDC_STRIP_L, IDC_FILE_OPEN})
        EXPECT_TRUE(panel->IsShown(id)) << id;
    // Fields carry the label beside them as their name.
    EXPECT_EQ(panel->Widget(IDC_MOD1)->accessibleName().toStdString(), "MOD1");
    EXPECT_EQ(panel->Widget(IDC_MOD2)->accessibleName().toStdString(), "MOD2");
    EXPECT_EQ(panel->Widget(IDC_TOUCH_X)->accessibleName().toStdString(), "TouchX");
}

// The flags are plain fields written here directly. Nothing on the panel moves until
// OnUpdateCommandUI runs its pass, so every change below is followed by a call to it.
TEST_F(Shell, UpdatePassFollowsTheRunFlags)
{
    Start();
    CommandFlags& flags = frame->Flags();
    const int locked_by_run[] = {IDC_CAPTURE, IDC_CAPTURE_WINDOW, IDC_OPEN_CLOSE, IDC_DEVICE_SETTING, IDC_AUTO_GAIN,
                                 IDC_ENROLL, IDC_MODEL, IDC_CAPTURE_PATTERN, IDC_TOUCH_X, IDC_COLLECT};
    // A run starts (Stop comes on, the run's controls go off) and ends (all return).
    for (const bool running : {true, false}) {
        // The first pass sets each run lock to 1 and idle to 0, so Stop is the only one of these
        // controls that comes on. The second pass writes 0 and 1 back, which leaves all locks
        // clear before the correction-lock check below.
        const std::uint8_t busy = running ? 1 : 0;
        flags.idle = !busy;
        flags.gainFirmwareLocked = busy;
        flags.captureLocked = busy;
        flags.openLocked = busy;
        flags.settingLocked = busy;
        frame->OnUpdateCommandUI();
        EXPECT_EQ(panel->IsEnabled(IDC_STOP), running);
        for (int id : locked_by_run)
            EXPECT_EQ(panel->IsEnabled(id), !running) << id;
    }

    // The correction lock takes the correction list and the window capture.
    flags.correctionLocked = 1;
    frame->OnUpdateCommandUI();
    EXPECT_FALSE(panel->IsEnabled(IDC_CORRECTION));
    EXPECT_FALSE(panel->IsEnabled(IDC_CAPTURE_WINDOW));
    // Capture stays on, so the correction lock reaches only the two controls above.
    EXPECT_TRUE(panel->IsEnabled(IDC_CAPTURE));

    // Clearing the previous-frame lock enables Previous while Next stays off, so the two buttons
    // are driven separately. The shape vector given to SetShape makes the same pass move the check
    // from round to racetrack, in the menu and on the panel alike, and check the four-finger
    // radio.
    flags.prevFrameDisabled = 0;
    flags.SetShape({0, 1, 0, 0, 1, 1});
    frame->OnUpdateCommandUI();
    EXPECT_TRUE(panel->IsEnabled(IDC_PREV_FRAME));
    EXPECT_FALSE(panel->IsEnabled(IDC_NEXT_FRAME));
    EXPECT_FALSE(frame->Window().IsActionChecked(ID_SHAPE_ROUND));
    EXPECT_TRUE(frame->Window().IsActionChecked(ID_SHAPE_RACETRACK));
    EXPECT_FALSE(panel->IsChecked(IDC_RADIO_ROUND));
    EXPECT_TRUE(panel->IsChecked(IDC_RADIO_RACETRACK));
    EXPECT_TRUE(panel->IsChecked(IDC_RADIO_FOUR));
}

// Without the module, start-up logs exactly one line and leaves the connection closed, with Send
// and Receive disabled.
TEST_F(Shell, StartWithoutAModuleLogsTheFailure)
{
    Start(false);
    EXPECT_EQ(LogText(), "Open device failed!\r\n");
    EXPECT_FALSE(view->IsDeviceOpen());
    EXPECT_EQ(panel->GetText(IDC_OPEN_CLOSE), "Open");
    EXPECT_FALSE(panel->IsEnabled(IDC_SEND));
    EXPECT_FALSE(panel->IsEnabled(IDC_RECEIVE));

    // Clicking Open while the module is still missing changes nothing on the button.
    Click(IDC_OPEN_CLOSE);
    // The log is unchanged, so a second failed open adds no line of its own.
    EXPECT_EQ(LogText(), "Open device failed!\r\n");
    EXPECT_FALSE(panel->IsChecked(IDC_OPEN_CLOSE));
    EXPECT_EQ(panel->GetText(IDC_OPEN_CLOSE), "Open");
}

// The module appears only after start-up and refuses the interface claim, so the click opens a
// handle but cannot claim it. The view then counts as open while the button still reads Open and
// Send stays disabled, and exactly one handle stays held in the emulator.
TEST_F(Shell, ARefusedClaimIsLoggedAndTheHandleKeptForClose)
{
    Start(false);
    zelemu::SetPresent(true);
    zelemu::SetClaimRefused(true);
    Click(IDC_OPEN_CLOSE);
    EXPECT_EQ(LogText(),
              "Open device successfully!\r\n"
              "Capture device interface failed! please keep application single!!\r\n");
    EXPECT_TRUE(view->IsDeviceOpen());
    EXPECT_EQ(panel->GetText(IDC_OPEN_CLOSE), "Open");
    EXPECT_FALSE(panel->IsEnabled(IDC_SEND));
    EXPECT_EQ(zelemu::OpenModuleHandles(), 1);

    // The open flag stands, so the button now closes the handle.
    Click(IDC_OPEN_CLOSE);
    EXPECT_FALSE(view->IsDeviceOpen());
    EXPECT_EQ(zelemu::OpenModuleHandles(), 0);
}

TEST_F(Shell, OpenAndCloseSwitchTheButtonsOfTheConnection)
{
    Start();
    EXPECT_EQ(LogText(), "Open device successfully!\r\nSize setting successfully\r\n");
    // One expected connection state: the button's text and whether the link is open. The device
    // list is enabled only while the link is closed, the inverse of Send and Receive.
    struct State {
        const char* text;
        bool open;
    };
    // Each pass checks a state and then clicks. The three states are therefore open at start,
    // closed after one click and open again after two, and the third click, after the last check,
    // closes the module once more.
    for (State expected : {State{"Close", true}, State{"Open", false}, State{"Close", true}}) {
        EXPECT_EQ(panel->GetText(IDC_OPEN_CLOSE), expected.text);
        EXPECT_EQ(panel->IsChecked(IDC_OPEN_CLOSE), expected.open);
        EXPECT_EQ(panel->IsEnabled(IDC_SEND), expected.open);
        EXPECT_EQ(panel->IsEnabled(IDC_RECEIVE), expected.open);
        EXPECT_EQ(panel->IsEnabled(IDC_DEVICE_LIST), !expected.open);
        EXPECT_EQ(view->IsDeviceOpen(), expected.open);
        EXPECT_EQ(zelemu::InterfaceClaimed(), expected.open);
        Click(IDC_OPEN_CLOSE);
    }
    EXPECT_EQ(zel::CaptureState.load(), 2);
}

// ClearTranscript empties only the emulator's record of traffic, not the log. The expected text
// still lacks the start-up lines, so the restart begins the log afresh with its own two lines.
TEST_F(Shell, RestartReopensTheModule)
{
    Start();
    zelemu::ClearTranscript();
    Click(IDC_RESTART_USB);
    EXPECT_EQ(LogText(), "Open device successfully!\r\n启动设备成功\r\n");
    EXPECT_EQ(panel->GetText(IDC_OPEN_CLOSE), "Close");
    EXPECT_EQ(zelemu::OpenModuleHandles(), 1);

    // The module is gone: the restart closes the old handle and shows the closed state.
    zelemu::SetPresent(false);
    Click(IDC_RESTART_USB);
    EXPECT_EQ(LogText(), "Open device failed!\r\n");
    EXPECT_EQ(panel->GetText(IDC_OPEN_CLOSE), "Open");
    EXPECT_FALSE(panel->IsEnabled(IDC_SEND));
}

// PmuAutoLoadPending is zeroed first, so reading 1 afterwards proves the shape change set it
// again.
TEST_F(Shell, SensorShapeSetsTheFlagsAndRestartsTheModule)
{
    Start();
    zel::PmuAutoLoadPending = 0;
    frame->Window().TriggerAction(ID_SHAPE_RACETRACK);
    EXPECT_TRUE(frame->Window().IsActionChecked(ID_SHAPE_RACETRACK));
    EXPECT_FALSE(frame->Window().IsActionChecked(ID_SHAPE_ROUND));
    EXPECT_TRUE(panel->IsChecked(IDC_RADIO_RACETRACK));
    // The racetrack shape sets the frame size fields to 128 by 200 and disables Previous. It also
    // restarts the module, which logs the same two lines as the restart button.
    EXPECT_EQ(panel->GetText(IDC_FRAME_WIDTH), "128");
    EXPECT_EQ(panel->GetText(IDC_FRAME_HEIGHT), "200");
    EXPECT_EQ(zel::PmuAutoLoadPending.load(), 1);
    EXPECT_FALSE(panel->IsEnabled(IDC_PREV_FRAME));
    EXPECT_EQ(LogText(), "Open device successfully!\r\n启动设备成功\r\n");

    // Choosing round on the panel moves the menu check back too, so the panel radios and the menu
    // actions stay in step whichever side is used.
    Click(IDC_RADIO_ROUND);
    EXPECT_TRUE(panel->IsChecked(IDC_RADIO_ROUND));
    EXPECT_FALSE(panel->IsChecked(IDC_RADIO_RACETRACK));
    EXPECT_TRUE(frame->Window().IsActionChecked(ID_SHAPE_ROUND));
}

TEST_F(Shell, HexPageTypedInTheEditIsSent)
{
    Start();
    zelemu::ClearTranscript();
    panel->SetText(IDC_HEX_TEXT, "55 00");
    Click(IDC_SEND);
    const auto t = zelemu::Transcript();
    ASSERT_GE(t.size(), 1u);
    ASSERT_EQ(t[0].bytes.size(), 512u);
    EXPECT_EQ(t[0].bytes[0], 0x55);
    EXPECT_EQ(t[0].bytes[1], 0x00);
    EXPECT_EQ(t[0].bytes[2], 0xFF);
    const std::string log = LogText();
    // rfind with position 0 tests whether the log starts with the text. The log echoes the page as
    // lower-case groups of two bytes, so 55 00 followed by two 0xFF pad bytes reads 5500 ffff. The
    // last 14 characters are the 12-letter success message plus CR LF.
    EXPECT_EQ(log.rfind("发送电文：[ 5500 ffff ", 0), 0u);
    EXPECT_EQ(log.substr(log.size() - 14), "Send success\r\n");
}

// Each text breaks the hex format in one way: a non-hex letter, a bad token in either position, a
// double space, four digits with no separator, non-ASCII bytes, a comma, control bytes, or a long
// run of spaces ending in a letter.
TEST_F(Shell, GarbageInTheHexEditIsRefusedWithAClearLine)
{
    Start();
    const char* garbage[] = {"zz", "G1 55", "55 G1", "55  00", "5555", "ÿÿ ÿÿ", "55,0x", "\x01\x02\x03",
                             "                                                       q"};
    for (const char* text : garbage) {
        zelemu::ClearTranscript();
        panel->SetText(IDC_HEX_TEXT, text);
        Click(IDC_SEND);
        const std::string log = LogText();
        // The log starting with the refusal shows that each Send press replaces the log with its
        // own lines. A newline found only at the last character shows that the refusal is a single
        // line whatever the input.
        EXPECT_EQ(log.rfind("Hex text not sent: ", 0), 0u) << text << " -> " << log;
        EXPECT_EQ(log.find('\n'), log.size() - 1) << text;  // one line
        EXPECT_EQ(PagesSent(), 0) << text;
    }
    std::string huge(100000, 'f');
    panel->SetText(IDC_HEX_TEXT, huge);
    Click(IDC_SEND);
    EXPECT_EQ(PagesSent(), 0);
}

// Byte i holds i*3 cut to 8 bits, so byte 100 holds 44 (300 - 256) and any misplaced byte shows.
// QueueReply makes this page the emulator's answer to the next read.
TEST_F(Shell, ReceiveReadsOnePageIntoTheRawFrame)
{
    Start();
    zelemu::Page page{};
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<std::uint8_t>(i * 3);
    zelemu::QueueReply(page);
    Click(IDC_RECEIVE);
    const auto frame_bytes = std::as_bytes(view->RawFrame());
    for (std::size_t i = 0; i < page.size(); ++i)
        ASSERT_EQ(static_cast<std::uint8_t>(frame_bytes[i]), page[i]) << i;
    // The raw frame holds 16-bit samples, so the page fills its first 256. Byte 512 is the low
    // byte of sample 256 on a little-endian machine, and it keeps the start-up value 30000, so the
    // read touches nothing past one page.
    EXPECT_EQ(static_cast<std::uint8_t>(frame_bytes[512]), 30000 & 0xFF);  // the rest stays
    EXPECT_NE(LogText().find("Receive Success\r\n"), std::string::npos);
}

// The worker logs, reads and writes the panel and raises a prompt, and these calls go through the
// GUI thread. The test therefore joins with JoinPumping, which keeps the GUI thread serving them
// until the worker ends, rather than with a plain join.
TEST_F(Shell, AWorkerLogsReadsThePanelAndAsksThroughTheGuiThread)
{
    Start();
    // answer starts at No, so only the queued Yes reaching the worker's prompt can make it Yes.
    prompts.QueueAnswer(zel::MsgAnswer::Yes);
    zel::MsgAnswer answer = zel::MsgAnswer::No;
    std::string frames;
    std::thread worker([&] {
        view->AppendLog("Frame1 capture successfully");
        frames = view->Panel().GetText(IDC_FRAME_TOTAL);
        answer = view->Prompts().Message("Next finger ,please!", zel::MsgButtons::YesNo);
        view->Panel().SetText(IDC_IMAGE_COUNT, "10");
    });
    zel::ui::JoinPumping(worker);
    EXPECT_EQ(LogText(), "Open device successfully!\r\nSize setting successfully\r\nFrame1 capture successfully\r\n");
    EXPECT_EQ(frames, "500");
    EXPECT_EQ(answer, zel::MsgAnswer::Yes);
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"Next finger ,please!"});
    EXPECT_EQ(panel->GetText(IDC_IMAGE_COUNT), "10");
}

}  // namespace

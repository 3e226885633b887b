// Dialog 130: the control panel docked at the right edge of the main frame.
// The groups flow, in this order, into as many columns as the window's height
// needs, and the LOG group takes the room left below or beside them, so the
// whole panel fits a laptop screen; each control sits in a cell of its
// group's grid. Texts and initial states are the panel's own.
#include "resource.h"

namespace zel::res {

namespace {

using zel::ui::ControlDef;
using zel::ui::Ctl;
using zel::ui::kChecked;
using zel::ui::kDisabled;
using zel::ui::kHidden;
using zel::ui::kStretch;
using zel::ui::Named;

// Every group gets id 0, row 0, column 0 and span 1; only its title and style differ, as with the
// LOG group's kStretch.
constexpr ControlDef Group(const char* title, unsigned style = 0)
{
    return ControlDef{0, Ctl::Group, title, 0, 0, 1, style};
}
// Fills the fields up to style; the buddy and every later field keep ControlDef's defaults. Span
// counts columns of the group's grid, taken rightward from col: "Setting" at column 0 with span 2
// covers columns 0 and 1.
constexpr ControlDef Ctrl(int id, Ctl kind, const char* text, int row, int col, int span = 1, unsigned style = 0)
{
    return ControlDef{id, kind, text, row, col, span, style};
}
// The buddy comes before the label's own id, so a label that has its own id and no buddy passes 0
// first, as Label("", 5, 0, 0, IDC_LIGHT_RESULT, 4) does. Labels that name a control pass its id
// as buddy and keep id 0, so none of them can be looked up by id.
constexpr ControlDef Label(const char* text, int row, int col, int buddy = 0, int id = 0, int span = 1)
{
    return ControlDef{id, Ctl::Label, text, row, col, span, 0, buddy};
}
// The length limit comes before style and span, so a wide edit with no limit passes 0, 0 first:
// the hex page is Edit(IDC_HEX_TEXT, "", 1, 0, 0, 0, 4). A limit of 0 is what every edit without
// one gets. Edits get -1 in the select slot and no item list.
constexpr ControlDef Edit(int id, const char* text, int row, int col, int limit = 0, unsigned style = 0, int span = 1)
{
    return ControlDef{id, Ctl::Edit, text, row, col, span, style, 0, nullptr, -1, limit};
}
// The control's text stays nullptr; the items are one newline-separated string and select is a
// zero-based index into it. BUF selects 14 in kBufVolts: 1100 is index 0, so index 14 is 1100 + 14
// × 50 = 1800. The USB device list passes no items and -1, the value Edit also uses.
constexpr ControlDef Combo(int id, const char* items, int select, int row, int col, int span = 1)
{
    return ControlDef{id, Ctl::Combo, nullptr, row, col, span, 0, 0, items, select};
}

// Nine model names in the Model combo of the Capture group, which selects index 0, "TQA".
constexpr char kModels[] = "TQA\nTQB\nTQC\nTQD\nTQE\nTQF\nTQGS\nTQGL\nTQH";
// MOD2 list: 1750 .. 3300 mV in steps of 50.
constexpr char kMod2Volts[] =
    "1750\n1800\n1850\n1900\n1950\n2000\n2050\n2100\n2150\n2200\n2250\n2300\n2350\n2400\n2450\n2500\n"
    "2550\n2600\n2650\n2700\n2750\n2800\n2850\n2900\n2950\n3000\n3050\n3100\n3150\n3200\n3250\n3300";
// BUF list: 1100 .. 1800 and 2500 .. 3300 mV in steps of 50.
constexpr char kBufVolts[] =
    "1100\n1150\n1200\n1250\n1300\n1350\n1400\n1450\n1500\n1550\n1600\n1650\n1700\n1750\n1800\n"
    "2500\n2550\n2600\n2650\n2700\n2750\n2800\n2850\n2900\n2950\n3000\n3050\n3100\n3150\n3200\n3250\n3300";
// Each SPI clock is half of the one before it, 21M down to 328.125K; the SPI combo selects index
// 1, "10.5M".
constexpr char kSpiClocks[] = "21M\n10.5M\n5.25M\n2.625M\n1.3125M\n656.25K\n328.125K";
// Shared by the "Gain from" and "Gain in" combos, both starting at index 0; every entry keeps its
// leading space.
constexpr char kCalibrationSources[] = " Local\n MCU\n Flash";

// Entries after a Group up to the next Group form that group's grid, so moving an entry across a
// Group line moves it into another group; rows and columns count from 0 within the group. In the
// USB group, row 0 holds Open, 重启USB and the device list over columns 2 and 3, and the hex page
// below spans all four. Hidden and disabled entries still take their cells and ids.
constexpr ControlDef kControls[] = {
    // ---- the module ----
    Group("USB"),
    Ctrl(IDC_OPEN_CLOSE, Ctl::PushCheck, "Open", 0, 0),
    Ctrl(IDC_RESTART_USB, Ctl::Button, "重启USB", 0, 1),
    Named(Combo(IDC_DEVICE_LIST, nullptr, -1, 0, 2, 2), "USB device"),
    Named(Edit(IDC_HEX_TEXT, "", 1, 0, 0, 0, 4), "Hex page"),
    Ctrl(IDC_SEND, Ctl::Button, "Send", 2, 0, 1, kDisabled),
    Ctrl(IDC_RECEIVE, Ctl::Button, "Receive", 2, 1, 1, kDisabled),
    Ctrl(IDC_ONE_PAGE, Ctl::CheckBox, "null", 2, 2, 1, kChecked),

    Group("Power"),
    Label("MOD1", 0, 0, IDC_MOD1),
    Edit(IDC_MOD1, "3300", 0, 1, 5),
    Label("MOD2", 0, 2, IDC_MOD2),
    Combo(IDC_MOD2, kMod2Volts, 1, 0, 3),
    Label("BUF", 1, 0, IDC_BUF),
    Combo(IDC_BUF, kBufVolts, 14, 1, 1),
    Label("SPI", 1, 2, IDC_SPI_CLOCK),
    Combo(IDC_SPI_CLOCK, kSpiClocks, 1, 1, 3),
    Ctrl(IDC_DEVICE_SETTING, Ctl::Button, "Setting", 2, 0, 2),
    Ctrl(IDC_KEEP_POWER, Ctl::CheckBox, "不下电", 2, 2, 2),
    Label("Light1", 3, 0, IDC_LIGHT1_RANK),
    Edit(IDC_LIGHT1_RANK, "0", 3, 1, 3),
    Ctrl(IDC_LIGHT1_SET, Ctl::Button, "Set", 3, 2),
    Label("Light2", 4, 0, IDC_LIGHT2_RANK),
    Edit(IDC_LIGHT2_RANK, "0", 4, 1, 3),
    Ctrl(IDC_LIGHT2_SET, Ctl::Button, "Set", 4, 2),
    Label("", 5, 0, 0, IDC_LIGHT_RESULT, 4),

    Group("Electric"),
    Ctrl(IDC_POWER_ON, Ctl::Button, "PowerON", 0, 0),
    Ctrl(IDC_POWER_OFF, Ctl::Button, "PowerOFF", 0, 1),
    Ctrl(IDC_ELEC_CALIBRATE, Ctl::Button, "ELECCalibrate", 0, 2),
    Named(Combo(IDC_VCOM_RAIL, "VDD\nVEE\nVCOM", 0, 1, 0, 2), "VCom rail"),
    Ctrl(IDC_SWITCH_VCOM, Ctl::Button, "SwitchVCom", 1, 2),

    Group("Test"),
    Named(Combo(IDC_ELEC_ITEM, "Power On\nCapture\nSleep", 0, 0, 0), "Test item"),
    Ctrl(IDC_ELEC_TEST, Ctl::Button, "test", 0, 1),
    Named(Combo(IDC_HW_CONTROL_ITEM, "rest ROIC\nWake up ROIC\nTurn off ROIC\nTurn on HighVOL\nTurn off HighVOL", 0, 1, 0),
          "Hardware control"),
    Ctrl(IDC_HW_CONTROL, Ctl::Button, "HWControl", 1, 1),
    Ctrl(IDC_READ_FRAME_LINE, Ctl::Button, "ReadFrameLine", 2, 0),
    Ctrl(IDC_CURRENT_READ, Ctl::Button, "CurrentRead", 2, 1),

    Group("SN"),
    Label("PCBA SN", 0, 0, IDC_PCBA_SN),
    Edit(IDC_PCBA_SN, "EA000000", 0, 1),
    Ctrl(IDC_PCBA_SN_WRITE, Ctl::Button, "write", 0, 2),
    Ctrl(IDC_PCBA_SN_READ, Ctl::Button, "read", 0, 3),
    Label("SN", 1, 0, IDC_MODULE_SN),
    Edit(IDC_MODULE_SN, "EA0000000000", 1, 1),
    Ctrl(IDC_MODULE_SN_WRITE, Ctl::Button, "write", 1, 2),
    Ctrl(IDC_MODULE_SN_READ, Ctl::Button, "read", 1, 3),
    Label("GBNum", 2, 0, IDC_GBNUM),
    Edit(IDC_GBNUM, "00", 2, 1),
    Ctrl(IDC_GBNUM_WRITE, Ctl::Button, "write", 2, 2),
    Ctrl(IDC_GBNUM_READ, Ctl::Button, "read", 2, 3),

    Group("Firmware"),
    Ctrl(IDC_UPDATE_FW, Ctl::Button, "UpdateFW", 0, 0),
    Ctrl(IDC_UPDATE_MODEL_FW, Ctl::Button, "UpdateModelFW", 0, 1),
    Ctrl(IDC_MODEL_FW_VERSION, Ctl::Button, "ModFWVersion", 1, 0),
    Ctrl(IDC_AUTO_UPDATE_MDFW, Ctl::Button, "AutoUpdateMDFW", 1, 1),
    Label("VER:ZEL_TestSystemV2 TQ LAB v3.4", 2, 0, 0, IDC_VERSION_TEXT, 2),
    Label("Algorithm Version:Tessaline_R9U01", 3, 0, 0, IDC_ALGORITHM_VERSION, 2),

    // ---- capture and the picture ----
    Group("Capture"),
    Label("Model", 0, 0, IDC_MODEL),
    Combo(IDC_MODEL, kModels, 0, 0, 1),
    Label("Pattern", 0, 2, IDC_CAPTURE_PATTERN),
    Combo(IDC_CAPTURE_PATTERN, "whole\npart", 0, 0, 3),
    Label("Frames", 1, 0, IDC_FRAME_TOTAL),
    Edit(IDC_FRAME_TOTAL, "500", 1, 1),
    Label("Arg", 1, 2, IDC_CAPTURE_ARG),
    Edit(IDC_CAPTURE_ARG, "1480", 1, 3),
    Label("Correct", 2, 0, IDC_CORRECTION),
    Combo(IDC_CORRECTION, "NoGain\nOffset\nOffset&Gain", 0, 2, 1),
    Label("Gain", 2, 2, IDC_GAIN_MODE),
    Combo(IDC_GAIN_MODE, " NoGain\n Gain", 1, 2, 3),
    Label("Gain from", 3, 0, IDC_GAIN_FROM),
    Combo(IDC_GAIN_FROM, kCalibrationSources, 0, 3, 1),
    Label("Gain in", 3, 2, IDC_GAIN_IN),
    Combo(IDC_GAIN_IN, kCalibrationSources, 0, 3, 3),
    Label("TouchX", 4, 0, IDC_TOUCH_X),
    Edit(IDC_TOUCH_X, "0", 4, 1),
    Label("TouchY", 4, 2, IDC_TOUCH_Y),
    Edit(IDC_TOUCH_Y, "0", 4, 3),
    Named(Edit(IDC_EDIT1178, "0", 5, 1), "Capture setting"),
    Ctrl(IDC_CONTINUOUS, Ctl::CheckBox, "连续", 5, 2),
    Ctrl(IDC_TOUCH, Ctl::CheckBox, "touch", 5, 3, 1, kHidden),
    Ctrl(IDC_DARK_L, Ctl::CheckBox, "Dark-L", 6, 0, 2, kHidden),
    Ctrl(IDC_SAVE, Ctl::CheckBox, "save", 6, 2, 2, kHidden),
    Ctrl(IDC_CAPTURE, Ctl::Button, "Capture", 7, 0, 2),
    Ctrl(IDC_STOP, Ctl::Button, "Stop", 7, 2, 2, kDisabled),
    Ctrl(IDC_STOP_CAPTURE, Ctl::Button, "停止采集", 8, 0, 2),
    Ctrl(IDC_AUTO_GAIN, Ctl::Button, "AutoGain", 8, 2, 2),
    Ctrl(IDC_PROGRESS, Ctl::Progress, nullptr, 9, 0, 4),

    Group("Capture Auto"),
    Ctrl(IDC_CAPTURE_WINDOW, Ctl::Button, "Capture", 0, 0),

    Group("Display"),
    Label("WW", 0, 0, IDC_WW),
    Edit(IDC_WW, "1500", 0, 1, 5),
    Label("WL", 0, 2, IDC_WL),
    Edit(IDC_WL, "23500", 0, 3, 5, kHidden),
    Ctrl(IDC_WW_LOCK, Ctl::CheckBox, "WW Lock", 1, 0, 2),
    Ctrl(IDC_WL_LOCK, Ctl::CheckBox, "WL Lock", 1, 2, 2),
    Ctrl(IDC_WL_SETTING, Ctl::Button, "Setting", 2, 0, 2),
    Ctrl(IDC_AUTO_ENHANCE, Ctl::Button, "AutoEnhance", 2, 2),
    Ctrl(IDC_ROUND_MASK, Ctl::CheckBox, "圆形", 2, 3),
    Ctrl(IDC_RADIO_ROUND, Ctl::Radio, "圆形", 3, 0, 2),
    Ctrl(IDC_RADIO_RACETRACK, Ctl::Radio, "跑道", 3, 2),
    Ctrl(IDC_RADIO_FOUR, Ctl::Radio, "四指", 3, 3),
    Label("Width:", 4, 0, IDC_FRAME_WIDTH),
    Edit(IDC_FRAME_WIDTH, "", 4, 1, 4),
    Label("Height:", 4, 2, IDC_FRAME_HEIGHT),
    Edit(IDC_FRAME_HEIGHT, "", 4, 3, 4),
    Label("Effective:", 5, 0),
    Label("", 5, 1, 0, IDC_EFFECTIVE_WIDTH),
    Label("", 5, 2, 0, IDC_EFFECTIVE_HEIGHT),

    Group("ImageSetting"),
    Ctrl(IDC_TWO_L, Ctl::CheckBox, "Two-L", 0, 0, 1, kHidden),
    Ctrl(IDC_TWO_C, Ctl::CheckBox, "Two-C", 0, 1, 1, kHidden),
    Ctrl(IDC_STRIP_L, Ctl::CheckBox, "strip-L", 0, 2, 1, kHidden),
    Ctrl(IDC_STRIP_C, Ctl::CheckBox, "strip-C", 0, 3, 1, kHidden),
    Ctrl(IDC_SHARP, Ctl::CheckBox, "Sharp", 1, 0),
    Label("锐化：", 1, 1, IDC_SHARPEN_KERNEL),
    Combo(IDC_SHARPEN_KERNEL, "3 weak\n5 strong\n5 weak", 1, 1, 2, 2),
    Named(Edit(IDC_EDIT1012, "5", 2, 0), "ImageSetting 1"),
    Named(Edit(IDC_EDIT1115, "30", 2, 1), "ImageSetting 2"),

    Group("File"),
    Ctrl(IDC_PREV_FRAME, Ctl::Button, "←", 0, 0, 1, kDisabled),
    Named(Edit(IDC_FRAME_NUMBER, "", 0, 1), "Frame number"),
    Label("", 0, 2, 0, IDC_FRAME_COUNT),
    Ctrl(IDC_NEXT_FRAME, Ctl::Button, "→", 0, 3, 1, kDisabled),
    Ctrl(IDC_FILE_OPEN, Ctl::Button, "File open", 1, 0, 2, kHidden),
    Ctrl(IDC_CONFIG, Ctl::Button, "Config", 1, 2, 2),
    Ctrl(IDC_NOISE, Ctl::Button, "Noise分析", 2, 0, 2),
    Ctrl(IDC_HISTOGRAM, Ctl::Button, "灰度直方图", 2, 2, 2),
    Ctrl(IDC_BINARIZE, Ctl::Button, "图像二值化", 3, 0, 2),
    Ctrl(IDC_RED_BLUE, Ctl::Button, "图像相减", 3, 2, 2),
    Label("", 4, 0, 0, IDC_STATIC1172, 4),
    // Buttons of no effect, kept for their ids.
    Ctrl(IDC_BUTTON1003, Ctl::Button, "", 5, 0, 1, kHidden),
    Ctrl(IDC_BUTTON1014, Ctl::Button, "", 5, 1, 1, kHidden),
    Ctrl(IDC_BUTTON1067, Ctl::Button, "", 5, 2, 1, kHidden),
    Ctrl(IDC_BUTTON1118, Ctl::Button, "", 5, 3, 1, kHidden),
    Ctrl(IDC_BUTTON1119, Ctl::Button, "", 6, 0, 1, kHidden),
    Ctrl(IDC_BUTTON1122, Ctl::Button, "", 6, 1, 1, kHidden),

    // ---- the fingerprint test bench and the log ----
    Group("FPTest"),
    Ctrl(IDC_ENROLL, Ctl::Button, "Enroll", 0, 0),
    Ctrl(IDC_VERIFY, Ctl::Button, "Verify", 0, 1),
    Ctrl(IDC_COLLECT, Ctl::Button, "Capture", 0, 2),
    Ctrl(IDC_REMOVE_TEMPLATES, Ctl::Button, "Remove All Templates", 1, 0, 2),
    Ctrl(IDC_TEST_COVERAGE, Ctl::Button, "TestButton", 1, 2),
    Ctrl(IDC_ENROLL_HAND, Ctl::Button, "EnrollHand", 2, 0),
    Ctrl(IDC_VERIFY_HAND, Ctl::Button, "VerifyHand", 2, 1),
    Ctrl(IDC_EXPORT, Ctl::Button, "Export", 2, 2),
    Label("Export", 3, 0, IDC_EXPORT_NAME),
    Edit(IDC_EXPORT_NAME, "0", 3, 1, 0, 0, 2),
    Label("Coverage", 4, 0, IDC_COVERAGE_THRESHOLD),
    Edit(IDC_COVERAGE_THRESHOLD, "120", 4, 1),
    Label("Images", 5, 0, IDC_IMAGE_COUNT),
    Edit(IDC_IMAGE_COUNT, "0", 5, 1),
    Label("TemplateNum:0/6", 6, 0, 0, IDC_TEMPLATE_NUM, 2),
    Label("Max template:6", 6, 2, 0, IDC_TEMPLATE_MAX),
    Named(Ctrl(IDC_RESULT, Ctl::RichEdit, "", 7, 0, 2), "Test result"),
    Ctrl(IDC_PICTURE, Ctl::Picture, nullptr, 7, 2),

    Group("LOG", kStretch),
    Named(Ctrl(IDC_LOG, Ctl::LogEdit, "", 0, 0, 1, kStretch), "Log"),
};

// Only this template passes Arrange::Flow; the register dialog's template passes no arrangement.
constexpr zel::ui::DialogTemplate kRightBar{IDD_RIGHTBAR, "RightBar", kControls, zel::ui::Arrange::Flow};

}  // namespace

// kRightBar is a namespace-scope constexpr object with static storage, so the returned reference
// stays valid for the whole run of the program.
const zel::ui::DialogTemplate& RightBarDialog() { return kRightBar; }

}  // namespace zel::res

// Resource ids of the test tool: windows, commands and the controls of the
// control panel (dialog 130), with the numbers the program has always used.
#pragma once

#include "dialog_template.h"

#include <span>

// Windows and resources.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDR_MAINFRAME = 128;  // menu, accelerators, toolbar, document string
inline constexpr int IDD_RIGHTBAR = 130;   // the control panel

// Framework commands.
inline constexpr int ID_FILE_NEW = 57600;
inline constexpr int ID_FILE_OPEN = 57601;
inline constexpr int ID_FILE_SAVE = 57603;
inline constexpr int ID_FILE_SAVE_AS = 57604;
inline constexpr int ID_FILE_PRINT_SETUP = 57606;
inline constexpr int ID_FILE_PRINT = 57607;
inline constexpr int ID_FILE_MRU_FILE1 = 57616;  // ..57619: the four recent files
inline constexpr int ID_APP_ABOUT = 57664;
inline constexpr int ID_APP_EXIT = 57665;

// Status bar indicators of the main frame.
inline constexpr int ID_SEPARATOR = 0;
inline constexpr int ID_INDICATOR_CAPS = 59137;
inline constexpr int ID_INDICATOR_NUM = 59138;
inline constexpr int ID_INDICATOR_SCRL = 59139;

// Menu commands of menu 128.
inline constexpr int ID_EXPORT_JPEG = 32779;
inline constexpr int ID_EXPORT_BMP = 32780;
inline constexpr int ID_HISTOGRAM = 32782;
inline constexpr int ID_EQUALIZE = 32785;
inline constexpr int ID_INVERT = 32786;
inline constexpr int ID_SHARPEN = 32787;
inline constexpr int ID_EMBOSS = 32788;
inline constexpr int ID_COMMAND_32789 = 32789;
inline constexpr int ID_BAD_PIXELS = 32790;
inline constexpr int ID_NOISE = 32791;
inline constexpr int ID_COMMAND_32792 = 32792;
inline constexpr int ID_OFFSET_GAIN = 32795;
inline constexpr int ID_COMMAND_32796 = 32796;
inline constexpr int ID_SHAPE_ROUND = 32797;
inline constexpr int ID_SHAPE_RACETRACK = 32798;
inline constexpr int ID_SHAPE_32799 = 32799;  // checked by the shape flags, not on the menu
inline constexpr int ID_FIRMWARE_VERSION = 32802;
inline constexpr int ID_SUBTRACT = 32805;
inline constexpr int ID_SERIES_INFO = 32806;

// Controls of the control panel.
inline constexpr int IDC_STOP = 1000;
inline constexpr int IDC_STOP_CAPTURE = 1001;
inline constexpr int IDC_CONFIG = 1002;
inline constexpr int IDC_BUTTON1003 = 1003;
inline constexpr int IDC_FILE_OPEN = 1004;
inline constexpr int IDC_NOISE = 1005;
inline constexpr int IDC_WW = 1006;
inline constexpr int IDC_WL = 1007;
inline constexpr int IDC_WL_SETTING = 1008;
inline constexpr int IDC_LOG = 1009;
inline constexpr int IDC_CAPTURE_WINDOW = 1010;
inline constexpr int IDC_EDIT1012 = 1012;
inline constexpr int IDC_AUTO_ENHANCE = 1013;
inline constexpr int IDC_BUTTON1014 = 1014;
inline constexpr int IDC_FRAME_WIDTH = 1015;
inline constexpr int IDC_FRAME_HEIGHT = 1016;
inline constexpr int IDC_PREV_FRAME = 1028;
inline constexpr int IDC_NEXT_FRAME = 1029;
inline constexpr int IDC_FRAME_COUNT = 1030;
inline constexpr int IDC_FRAME_NUMBER = 1031;
inline constexpr int IDC_SAVE = 1032;
inline constexpr int IDC_RADIO_ROUND = 1033;
inline constexpr int IDC_RADIO_RACETRACK = 1034;
inline constexpr int IDC_CONTINUOUS = 1036;
inline constexpr int IDC_RADIO_FOUR = 1037;
inline constexpr int IDC_ROUND_MASK = 1038;
inline constexpr int IDC_SHARP = 1040;
inline constexpr int IDC_TOUCH = 1042;
inline constexpr int IDC_DARK_L = 1043;
inline constexpr int IDC_TWO_L = 1044;
inline constexpr int IDC_TWO_C = 1045;
inline constexpr int IDC_HISTOGRAM = 1053;
inline constexpr int IDC_RESTART_USB = 1066;
inline constexpr int IDC_BUTTON1067 = 1067;
inline constexpr int IDC_VERSION_TEXT = 1068;
inline constexpr int IDC_ALGORITHM_VERSION = 1069;
inline constexpr int IDC_BINARIZE = 1084;
inline constexpr int IDC_RED_BLUE = 1094;
inline constexpr int IDC_TEST_COVERAGE = 1095;
inline constexpr int IDC_HEX_TEXT = 1104;
inline constexpr int IDC_SEND = 1105;
inline constexpr int IDC_PROGRESS = 1108;
inline constexpr int IDC_DEVICE_LIST = 1109;
inline constexpr int IDC_OPEN_CLOSE = 1110;
inline constexpr int IDC_RECEIVE = 1111;
inline constexpr int IDC_EDIT1115 = 1115;
inline constexpr int IDC_BUTTON1118 = 1118;
inline constexpr int IDC_BUTTON1119 = 1119;
inline constexpr int IDC_BUTTON1122 = 1122;
inline constexpr int IDC_CAPTURE = 1123;
inline constexpr int IDC_AUTO_GAIN = 1124;
inline constexpr int IDC_ONE_PAGE = 1125;
inline constexpr int IDC_GAIN_MODE = 1127;
inline constexpr int IDC_DEVICE_SETTING = 1128;
inline constexpr int IDC_MOD2 = 1129;  // its entry feeds the MOD1 code of the voltage page
inline constexpr int IDC_BUF = 1130;   // its entry feeds the MOD2 code
inline constexpr int IDC_MOD1 = 1131;  // VOL in mV
inline constexpr int IDC_MODEL = 1132;
inline constexpr int IDC_UPDATE_FW = 1133;
inline constexpr int IDC_CORRECTION = 1134;
inline constexpr int IDC_SPI_CLOCK = 1135;
inline constexpr int IDC_GAIN_FROM = 1136;
inline constexpr int IDC_WW_LOCK = 1137;
inline constexpr int IDC_WL_LOCK = 1138;
inline constexpr int IDC_FRAME_TOTAL = 1139;
inline constexpr int IDC_GAIN_IN = 1142;
inline constexpr int IDC_PCBA_SN = 1143;
inline constexpr int IDC_PCBA_SN_WRITE = 1144;
inline constexpr int IDC_MODULE_SN_WRITE = 1145;
inline constexpr int IDC_GBNUM_WRITE = 1146;
inline constexpr int IDC_MODULE_SN = 1147;
inline constexpr int IDC_GBNUM = 1148;
inline constexpr int IDC_PCBA_SN_READ = 1149;
inline constexpr int IDC_MODULE_SN_READ = 1150;
inline constexpr int IDC_GBNUM_READ = 1151;
inline constexpr int IDC_EFFECTIVE_WIDTH = 1152;
inline constexpr int IDC_EFFECTIVE_HEIGHT = 1153;
inline constexpr int IDC_SHARPEN_KERNEL = 1155;
inline constexpr int IDC_STRIP_L = 1157;
inline constexpr int IDC_STRIP_C = 1158;
inline constexpr int IDC_RESULT = 1159;
inline constexpr int IDC_ENROLL = 1160;
inline constexpr int IDC_VERIFY = 1161;
inline constexpr int IDC_PICTURE = 1162;
inline constexpr int IDC_TEMPLATE_NUM = 1163;
inline constexpr int IDC_TEMPLATE_MAX = 1164;
inline constexpr int IDC_REMOVE_TEMPLATES = 1165;
inline constexpr int IDC_EXPORT_NAME = 1166;
inline constexpr int IDC_EXPORT = 1167;
inline constexpr int IDC_ENROLL_HAND = 1168;
inline constexpr int IDC_VERIFY_HAND = 1169;
inline constexpr int IDC_COLLECT = 1170;
inline constexpr int IDC_IMAGE_COUNT = 1171;
inline constexpr int IDC_STATIC1172 = 1172;
inline constexpr int IDC_CAPTURE_PATTERN = 1173;
inline constexpr int IDC_TOUCH_X = 1174;
inline constexpr int IDC_TOUCH_Y = 1175;
inline constexpr int IDC_UPDATE_MODEL_FW = 1176;
inline constexpr int IDC_MODEL_FW_VERSION = 1177;
inline constexpr int IDC_EDIT1178 = 1178;
inline constexpr int IDC_COVERAGE_THRESHOLD = 1179;
inline constexpr int IDC_CAPTURE_ARG = 1180;
inline constexpr int IDC_AUTO_UPDATE_MDFW = 1181;
inline constexpr int IDC_LIGHT1_RANK = 1182;
inline constexpr int IDC_LIGHT_RESULT = 1183;
inline constexpr int IDC_LIGHT1_SET = 1184;
inline constexpr int IDC_LIGHT2_RANK = 1185;
inline constexpr int IDC_LIGHT2_SET = 1186;
inline constexpr int IDC_ELEC_ITEM = 1189;
inline constexpr int IDC_ELEC_TEST = 1190;
inline constexpr int IDC_POWER_ON = 1191;
inline constexpr int IDC_POWER_OFF = 1192;
inline constexpr int IDC_VCOM_RAIL = 1193;
inline constexpr int IDC_SWITCH_VCOM = 1194;
inline constexpr int IDC_KEEP_POWER = 1195;
inline constexpr int IDC_ELEC_CALIBRATE = 1196;
inline constexpr int IDC_HW_CONTROL_ITEM = 1197;
inline constexpr int IDC_HW_CONTROL = 1198;
inline constexpr int IDC_READ_FRAME_LINE = 1199;
inline constexpr int IDC_CURRENT_READ = 1200;

// The about box's OK button.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Dialog 141 "打开图像" (COpenFileDlg): the raw file to open.
inline constexpr int IDD_OPEN_IMAGE = 141;
inline constexpr int IDC_OPEN_BROWSE = 1010;  // "..."
inline constexpr int IDC_OPEN_PATH = 1011;
inline constexpr int IDC_OPEN_WIDTH = 1017;   // "Width:"
inline constexpr int IDC_OPEN_HEIGHT = 1018;  // "Height:"

// ---- dialog 148 "坏点校正" and dialog 149 "图像生成" ----
inline constexpr int IDD_BADPIX_REVISE = 148;
inline constexpr int IDD_GAIN_MAP = 149;
inline constexpr int IDC_BADPIX_THRESHOLD = 1063;  // edit "高于阀值："
inline constexpr int IDC_GAINMAP_DARK = 1064;      // edit "打开暗态图："
inline constexpr int IDC_GAINMAP_BRIGHT = 1065;    // edit "打开亮态图："
inline constexpr int IDC_GAINMAP_BROWSE_DARK = 1053;
inline constexpr int IDC_GAINMAP_BROWSE_BRIGHT = 1066;
inline constexpr int IDC_GAINMAP_RED = 1033;   // radio "红光"
inline constexpr int IDC_GAINMAP_BLUE = 1034;  // radio "蓝光"

// ---- register configuration dialog ----
inline constexpr int IDD_SETCONFIG = 138;        // "PMU配置"
inline constexpr int IDC_PMU_SAVE_IMAGE = 1032;  // check box "保存图像"
inline constexpr int IDC_PMU_LIST = 1062;        // drop-down list that no code uses
inline constexpr int IDC_PMU_LOAD = 1080;        // "加载配置"
inline constexpr int IDC_PMU_SAVE = 1082;        // "保存配置"
// Button 1 "配置" and button 2 "关闭"; the edits and Send buttons of the 74
// register texts are those of zel::PmuValueTable().
// ---- end of register configuration dialog ----

namespace zel::res {

// Dialog 130, the control panel.
const zel::ui::DialogTemplate& RightBarDialog();
// Dialog 100, the about box.
const zel::ui::DialogTemplate& AboutDialog();
// Dialog 148 (bad-pixel threshold) and dialog 149 (dark and bright files).
const zel::ui::DialogTemplate& BadPixReviseDialog();
const zel::ui::DialogTemplate& GainMapDialog();
// Dialog 138, the register configuration.
const zel::ui::DialogTemplate& SetConfigDialog();
// Menu 128, accelerators 128 and toolbar 128.
std::span<const zel::ui::MenuItemDef> MainMenu();
std::span<const zel::ui::AcceleratorDef> MainAccelerators();
std::span<const zel::ui::ToolbarButtonDef> MainToolbar();
// The name of the toolbar's button that shows the buttons a narrow window
// cannot (the toolbar's own; no text of the original program).
inline constexpr char kToolbarMoreName[] = "更多";
// Dialog 141, the raw file to open.
const zel::ui::DialogTemplate& OpenImageDialog();

// The main window's title.
inline constexpr char kMainTitle[] = "Zel TEST TQ Series（Zel Technology）";

}  // namespace zel::res

// ---- Analysis dialogs: noise analysis, histogram, red/blue light, model information ----
inline constexpr int IDD_NOISE = 142;  // "Noise分析"
inline constexpr int IDC_NOISE_BROWSE = 1010;
inline constexpr int IDC_NOISE_PATH = 1011;
inline constexpr int IDC_NOISE_WIDTH = 1017;
inline constexpr int IDC_NOISE_HEIGHT = 1018;
inline constexpr int IDC_NOISE_FRAMES = 1043;
inline constexpr int IDC_NOISE_HEAD = 1044;
inline constexpr int IDC_NOISE_LATER = 1045;
inline constexpr int IDC_NOISE_CNT = 1046;
inline constexpr int IDD_HISTOGRAM = 146;  // "灰度直方图"
inline constexpr int IDC_HIST_CHART = 1054;
inline constexpr int IDC_HIST_VALUE = 1055;
inline constexpr int IDC_HIST_SHARE = 1056;
inline constexpr int IDC_HIST_LOW = 1057;
inline constexpr int IDC_HIST_HIGH = 1058;
inline constexpr int IDD_RED_BLUE = 154;  // "Dialog"
inline constexpr int IDC_RB_RED_PATH = 1003;
inline constexpr int IDC_RB_BLUE_PATH = 1004;
inline constexpr int IDC_RB_FACTOR = 1005;
inline constexpr int IDC_RB_BACKGROUND = 1006;
inline constexpr int IDC_RB_SINGLE = 1032;
inline constexpr int IDC_RB_BROWSE_RED = 1053;
inline constexpr int IDC_RB_BROWSE_BLUE = 1066;
inline constexpr int IDD_SERIES_INFO = 173;  // "Information"

namespace zel::res {
const zel::ui::DialogTemplate& NoiseDialog();
const zel::ui::DialogTemplate& HistogramDialog();
const zel::ui::DialogTemplate& RedBlueDialog();
const zel::ui::DialogTemplate& SeriesInfoDialog();
}  // namespace zel::res

// Menu 128, accelerators 128, toolbar 128 and the about box (dialog 100).
#include "resource.h"

namespace zel::res {

namespace {

using zel::ui::AcceleratorDef;
using zel::ui::ControlDef;
using zel::ui::Ctl;
using zel::ui::MenuItemDef;
using zel::ui::ToolbarButtonDef;

// The first number is the nesting level: 0 opens a top-level menu and 1 adds an item under the
// last 0. Id 0 with a null text is a separator. The "最近的文件" entry uses ID_FILE_MRU_FILE1, the base
// CMainFrame hands to SetRecentFiles.
constexpr MenuItemDef kMenu[] = {
    {0, 0, "文件(&F)"},
    {1, ID_FILE_NEW, "新建(&N)"},
    {1, ID_FILE_OPEN, "打开图像…"},
    {1, ID_FILE_SAVE_AS, "另存为(&A)"},
    {1, 0, nullptr},
    {1, ID_EXPORT_JPEG, "转成JPEG图像"},
    {1, ID_EXPORT_BMP, "转成BMP图像"},
    {1, 0, nullptr},
    {1, ID_FILE_MRU_FILE1, "最近的文件"},
    {1, 0, nullptr},
    {1, ID_APP_EXIT, "退出(&X)"},

    {0, 0, "图像处理(&I)"},
    {1, ID_HISTOGRAM, "灰度直方图"},
    {1, ID_EQUALIZE, "直方图均衡化"},
    {1, ID_INVERT, "图像反色"},
    {1, ID_SHARPEN, "图像锐化"},
    {1, ID_EMBOSS, "浮雕处理"},
    {1, ID_BAD_PIXELS, "坏点校正"},
    {1, 0, nullptr},
    {1, ID_NOISE, "Noise分析"},
    {1, ID_OFFSET_GAIN, "Offset+Gain图像生成"},
    {1, ID_SUBTRACT, "减法"},

    {0, 0, "设备更改"},
    {1, ID_SHAPE_ROUND, "圆形"},
    {1, ID_SHAPE_RACETRACK, "跑道"},
    {1, 0, nullptr},
    {1, ID_FIRMWARE_VERSION, "固件版本"},

    {0, 0, "帮助(&H)"},
    {1, ID_SERIES_INFO, "TQ Series Information"},
    {1, ID_APP_ABOUT, "About ZelView(&A)..."},
};

// Ctrl+S and Ctrl+P reach commands that have no menu entry, only toolbar buttons.
constexpr AcceleratorDef kAccelerators[] = {
    {"Ctrl+N", ID_FILE_NEW},
    {"Ctrl+O", ID_FILE_OPEN},
    {"Ctrl+S", ID_FILE_SAVE},
    {"Ctrl+P", ID_FILE_PRINT},
};

// 0 is a separator. Save and Print have no menu entry to take a name from:
// their buttons are named here.
constexpr ToolbarButtonDef kToolbar[] = {
    {ID_FILE_NEW}, {ID_FILE_OPEN}, {ID_FILE_SAVE, "保存"}, {0}, {ID_FILE_PRINT, "打印"}, {ID_APP_ABOUT},
};

// Three captions fill column 0 of rows 0 to 2, and OK sits in row 3, column 1.
constexpr ControlDef kAboutControls[] = {
    ControlDef{0, Ctl::Group, nullptr, 0, 0},
    ControlDef{0, Ctl::Label, "ZelView", 0, 0},
    ControlDef{0, Ctl::Label, "Zel TEST TQ Series（Zel Technology）", 1, 0},
    ControlDef{0, Ctl::Label, "VER:ZEL_TestSystemV2 TQ LAB v3.4", 2, 0},
    ControlDef{IDOK, Ctl::Button, "确定", 3, 1},
};

constexpr zel::ui::DialogTemplate kAbout{IDD_ABOUTBOX, "About ZelView", kAboutControls};

}  // namespace

const zel::ui::DialogTemplate& AboutDialog() { return kAbout; }
// The spans view constexpr arrays that live for the whole program, so callers may keep them.
std::span<const MenuItemDef> MainMenu() { return kMenu; }
std::span<const AcceleratorDef> MainAccelerators() { return kAccelerators; }
std::span<const ToolbarButtonDef> MainToolbar() { return kToolbar; }

}  // namespace zel::res

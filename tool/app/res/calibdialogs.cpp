// Dialog 148 "坏点校正" (the bad-pixel threshold) and dialog 149 "图像生成"
// (the dark and bright raw files of the offset and gain creation and of the
// image subtraction).
#include "modal_dialog.h"
#include "res/resource.h"

namespace zel::res {

namespace {

using zel::ui::ControlDef;
using zel::ui::Ctl;

// A group box comes first, then the threshold caption tied to its edit through the last field. The
// edit spans columns 1 and 2, with OK and Cancel under those columns in row 1.
constexpr ControlDef kBadPixReviseControls[] = {
    ControlDef{0, Ctl::Group, nullptr, 0, 0},
    ControlDef{0, Ctl::Label, "高于阀值：", 0, 0, 1, 0, IDC_BADPIX_THRESHOLD},
    ControlDef{IDC_BADPIX_THRESHOLD, Ctl::Edit, "", 0, 1, 2},
    ControlDef{IDOK, Ctl::Button, "确定", 1, 1},
    ControlDef{zel::ui::kIdCancel, Ctl::Button, "取消", 1, 2},
};

// Each path edit spans columns 1 to 3 with its browse button in column 4. The radios "红光" and "蓝光"
// in row 2 choose the light, and OK and Cancel sit in row 3.
constexpr ControlDef kGainMapControls[] = {
    ControlDef{0, Ctl::Group, nullptr, 0, 0},
    ControlDef{0, Ctl::Label, "打开暗态图：", 0, 0, 1, 0, IDC_GAINMAP_DARK},
    ControlDef{IDC_GAINMAP_DARK, Ctl::Edit, "", 0, 1, 3},
    zel::ui::Named(ControlDef{IDC_GAINMAP_BROWSE_DARK, Ctl::Button, "...", 0, 4}, "Browse dark image"),
    ControlDef{0, Ctl::Label, "打开亮态图：", 1, 0, 1, 0, IDC_GAINMAP_BRIGHT},
    ControlDef{IDC_GAINMAP_BRIGHT, Ctl::Edit, "", 1, 1, 3},
    zel::ui::Named(ControlDef{IDC_GAINMAP_BROWSE_BRIGHT, Ctl::Button, "...", 1, 4}, "Browse bright image"),
    ControlDef{IDC_GAINMAP_RED, Ctl::Radio, "红光", 2, 1},
    ControlDef{IDC_GAINMAP_BLUE, Ctl::Radio, "蓝光", 2, 2},
    ControlDef{IDOK, Ctl::Button, "确定", 3, 2},
    ControlDef{zel::ui::kIdCancel, Ctl::Button, "取消", 3, 3},
};

// The titles repeat the menu texts "坏点校正" and "Offset+Gain图像生成" only in part: the second uses
// "图像生成".
constexpr zel::ui::DialogTemplate kBadPixRevise{IDD_BADPIX_REVISE, "坏点校正", kBadPixReviseControls};
constexpr zel::ui::DialogTemplate kGainMap{IDD_GAIN_MAP, "图像生成", kGainMapControls};

}  // namespace

const zel::ui::DialogTemplate& BadPixReviseDialog() { return kBadPixRevise; }
const zel::ui::DialogTemplate& GainMapDialog() { return kGainMap; }

}  // namespace zel::res

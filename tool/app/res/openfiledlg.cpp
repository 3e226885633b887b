// Dialog 141 "打开图像": the path of the raw file to open, a browse button,
// and the current frame width and height for reference.
#include "resource.h"

namespace zel::res {

namespace {

using zel::ui::ControlDef;
using zel::ui::Ctl;

constexpr ControlDef kControls[] = {
    ControlDef{0, Ctl::Group, nullptr, 0, 0},
    zel::ui::Named(ControlDef{IDC_OPEN_PATH, Ctl::Edit, "", 0, 0, 4}, "Image path"),
    zel::ui::Named(ControlDef{IDC_OPEN_BROWSE, Ctl::Button, "...", 0, 4}, "Browse image"),
    ControlDef{0, Ctl::Label, "Width:", 1, 0, 1, 0, IDC_OPEN_WIDTH},
    ControlDef{IDC_OPEN_WIDTH, Ctl::Edit, "", 1, 1},
    ControlDef{0, Ctl::Label, "Height:", 1, 2, 1, 0, IDC_OPEN_HEIGHT},
    ControlDef{IDC_OPEN_HEIGHT, Ctl::Edit, "", 1, 3},
    ControlDef{IDOK, Ctl::Button, "确定", 2, 3},
    ControlDef{IDCANCEL, Ctl::Button, "取消", 2, 4},
};

constexpr zel::ui::DialogTemplate kOpenImage{IDD_OPEN_IMAGE, "打开图像", kControls};

}  // namespace

const zel::ui::DialogTemplate& OpenImageDialog() { return kOpenImage; }

}  // namespace zel::res

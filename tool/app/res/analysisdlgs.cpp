// The analysis dialogs: noise analysis (142), grey-level histogram (146),
// red/blue-light images (154) and the model information table (173). Each
// control sits in a cell of the dialog's grid.
#include "analysis.h"
#include "modal_dialog.h"
#include "resource.h"

#include <string>
#include <vector>

namespace zel::res {

namespace {

using zel::ui::ControlDef;
using zel::ui::Ctl;
using zel::ui::kIdCancel;

// Fills the leading six ControlDef fields. span defaults to one grid cell, so a path edit with
// span 4 in column 1 covers columns 1 to 4 and leaves column 5 free for its browse button.
constexpr ControlDef Ctrl(int id, Ctl kind, const char* text, int row, int col, int span = 1)
{
    return ControlDef{id, kind, text, row, col, span};
}
// Leaves a zero before buddy and takes id and span after it. A plain caption is therefore
// Label(text, row, col), while a label that needs its own id, such as "FrameNum: 0", passes buddy
// 0 and then the id.
constexpr ControlDef Label(const char* text, int row, int col, int buddy = 0, int id = 0, int span = 1)
{
    return ControlDef{id, Ctl::Label, text, row, col, span, 0, buddy};
}

// Row 0 holds the path and its browse button, row 1 the size and the frame count, and row 2 Head,
// Later and Cnt starting at "0". Row 3 has OK in column 3 and Cancel in column 5.
constexpr ControlDef kNoiseControls[] = {
    Label("图像文件:", 0, 0, IDC_NOISE_PATH),
    Ctrl(IDC_NOISE_PATH, Ctl::Edit, "", 0, 1, 4),
    zel::ui::Named(Ctrl(IDC_NOISE_BROWSE, Ctl::Button, "...", 0, 5), "Browse image"),
    Label("Width:", 1, 0, IDC_NOISE_WIDTH),
    Ctrl(IDC_NOISE_WIDTH, Ctl::Edit, "", 1, 1),
    Label("Height:", 1, 2, IDC_NOISE_HEIGHT),
    Ctrl(IDC_NOISE_HEIGHT, Ctl::Edit, "", 1, 3),
    Label("FrameNum: 0", 1, 4, 0, IDC_NOISE_FRAMES, 2),
    Label("Head:", 2, 0, IDC_NOISE_HEAD),
    Ctrl(IDC_NOISE_HEAD, Ctl::Edit, "0", 2, 1),
    Label("Later:", 2, 2, IDC_NOISE_LATER),
    Ctrl(IDC_NOISE_LATER, Ctl::Edit, "0", 2, 3),
    Label("Cnt:", 2, 4, IDC_NOISE_CNT),
    Ctrl(IDC_NOISE_CNT, Ctl::Edit, "0", 2, 5),
    Ctrl(IDOK, Ctl::Button, "确定", 3, 3),
    Ctrl(kIdCancel, Ctl::Button, "取消", 3, 5),
};

// The chart spans all six columns of row 0. In row 2 the share value spans columns 3 and 4, so the
// "%" sign lands in column 5.
constexpr ControlDef kHistogramControls[] = {
    Ctrl(IDC_HIST_CHART, Ctl::Picture, nullptr, 0, 0, 6),
    Label("显示灰度 下限", 1, 0, IDC_HIST_LOW),
    Ctrl(IDC_HIST_LOW, Ctl::Edit, "0", 1, 1),
    Label("上限", 1, 2, IDC_HIST_HIGH),
    Ctrl(IDC_HIST_HIGH, Ctl::Edit, "65535", 1, 3),
    Label("当前灰度值:", 2, 0),
    Label("0", 2, 1, 0, IDC_HIST_VALUE),
    Label("出现比率:", 2, 2),
    Label("0", 2, 3, 0, IDC_HIST_SHARE, 2),
    Label("%", 2, 5),
    Ctrl(IDOK, Ctl::Button, "确定", 3, 4),
    Ctrl(kIdCancel, Ctl::Button, "取消", 3, 5),
};

// The factor and background edits both start at "1", with the check box "单图" between them in row
// 2.
constexpr ControlDef kRedBlueControls[] = {
    Label("打开红光图像：", 0, 0, IDC_RB_RED_PATH),
    Ctrl(IDC_RB_RED_PATH, Ctl::Edit, "", 0, 1, 4),
    zel::ui::Named(Ctrl(IDC_RB_BROWSE_RED, Ctl::Button, "...", 0, 5), "Browse red image"),
    Label("打开蓝光图像：", 1, 0, IDC_RB_BLUE_PATH),
    Ctrl(IDC_RB_BLUE_PATH, Ctl::Edit, "", 1, 1, 4),
    zel::ui::Named(Ctrl(IDC_RB_BROWSE_BLUE, Ctl::Button, "...", 1, 5), "Browse blue image"),
    Label("蓝光*系数：", 2, 0, IDC_RB_FACTOR),
    Ctrl(IDC_RB_FACTOR, Ctl::Edit, "1", 2, 1),
    Ctrl(IDC_RB_SINGLE, Ctl::CheckBox, "单图", 2, 2),
    Label("背景值：", 2, 3, IDC_RB_BACKGROUND),
    Ctrl(IDC_RB_BACKGROUND, Ctl::Edit, "1", 2, 4),
    Ctrl(IDOK, Ctl::Button, "确定", 3, 4),
    Ctrl(kIdCancel, Ctl::Button, "取消", 3, 5),
};

// Each template ties a dialog id and title to its control array.
constexpr zel::ui::DialogTemplate kNoise{IDD_NOISE, "Noise分析", kNoiseControls};
constexpr zel::ui::DialogTemplate kHistogram{IDD_HISTOGRAM, "灰度直方图", kHistogramControls};
constexpr zel::ui::DialogTemplate kRedBlue{IDD_RED_BLUE, "Dialog", kRedBlueControls};

// The information table: its title over the header row and one row per
// model, then OK.
std::vector<ControlDef> SeriesInfoControls()
{
    // The title spans every column of row 0, the header fills row 1, and the model rows start at
    // row 2. For example, with three models the data sits in rows 2 to 4 and OK goes to row 5 in
    // the last column.
    std::vector<ControlDef> c;
    c.push_back(Label(kSeriesInfoTitle.data(), 0, 0, 0, 0, kSeriesInfoColumns));
    for (int col = 0; col < kSeriesInfoColumns; ++col)
        c.push_back(Label(kSeriesInfoHeader[static_cast<std::size_t>(col)], 1, col));
    int row = 2;
    for (const SeriesInfoRow& r : kSeriesInfoRows) {
        for (int col = 0; col < kSeriesInfoColumns; ++col)
            c.push_back(Label(r[static_cast<std::size_t>(col)], row, col));
        ++row;
    }
    // After the loop, row is one past the last model row.
    c.push_back(Ctrl(IDOK, Ctl::Button, "OK", row, kSeriesInfoColumns - 1));
    return c;
}

}  // namespace

const zel::ui::DialogTemplate& NoiseDialog() { return kNoise; }
const zel::ui::DialogTemplate& HistogramDialog() { return kHistogram; }
const zel::ui::DialogTemplate& RedBlueDialog() { return kRedBlue; }

const zel::ui::DialogTemplate& SeriesInfoDialog()
{
    // Built once, on the first call, because this control list is a vector made at run time rather
    // than a constexpr array. Both statics live to program end, so the returned template stays
    // valid for every caller.
    static const std::vector<ControlDef> controls = SeriesInfoControls();
    static const zel::ui::DialogTemplate tmpl{IDD_SERIES_INFO, "Information", controls};
    return tmpl;
}

}  // namespace zel::res

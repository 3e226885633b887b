// Dialog 138 "PMU配置": the register configuration. One grid of twelve
// columns: the fourteen command words in five rows of three (label, edit over
// two columns, Send), the check box "保存图像" at the right of the last
// command row, the 10 × 6 register grid (label and edit per cell, numbered
// row by row), and along the bottom the unused "LOG" text and list 1062 and
// the four buttons.
#include <array>
#include <cstddef>

#include "resource.h"

namespace zel::res {

namespace {

using zel::ui::ControlDef;
using zel::ui::Ctl;

constexpr int kConfigure = 1;  // "配置", the dialog's OK button
constexpr int kClose = 2;      // "关闭", the dialog's cancel

struct CommandWordDef {
    const char* label;
    int edit;
    int send;
    const char* sendText;
    const char* sendName;  // announced for the Send button: its command word
};

// Command words 1 to 14 in their canonical order.
constexpr CommandWordDef kCommandWords[] = {
    {"上电:", 1003, 1083, " Send", "Send 上电"},
    {"RSTN0:", 1004, 1105, "Send", "Send RSTN0"},
    {"RSTN1:", 1005, 1084, "Send", "Send RSTN1"},
    {"Config Finish:", 1007, 1095, "Send", "Send Config Finish"},
    {"Wake Up:", 1013, 1096, "Send", "Send Wake Up"},
    {"重配:", 1104, 1097, "Send", "Send 重配"},
    {"Read_INT:", 1042, 1098, "Send", "Send Read_INT"},
    {"单帧采集:", 1044, 1099, "Send", "Send 单帧采集"},
    {"单帧接收:", 1057, 1100, "Send", "Send 单帧接收"},
    {"Restart:", 1043, 1103, "Send", "Send Restart"},
    {"Sleep:", 1015, 1106, "Send", "Send Sleep"},
    {"下电:", 1016, 1107, "Send", "Send 下电"},
    {"多帧采集:", 1048, 1135, "Send", "Send 多帧采集"},
    {"多帧接收:", 1134, 1136, "Send", "Send 多帧接收"},
};

constexpr const char* kRegisterLabels[] = {
    "Reg01", "Reg02", "Reg03", "Reg04", "Reg05", "Reg06", "Reg07", "Reg08", "Reg09", "Reg10", "Reg11", "Reg12",
    "Reg13", "Reg14", "Reg15", "Reg16", "Reg17", "Reg18", "Reg19", "Reg20", "Reg21", "Reg22", "Reg23", "Reg24",
    "Reg25", "Reg26", "Reg27", "Reg28", "Reg29", "Reg30", "Reg31", "Reg32", "Reg33", "Reg34", "Reg35", "Reg36",
    "Reg37", "Reg38", "Reg39", "Reg40", "Reg41", "Reg42", "Reg43", "Reg44", "Reg45", "Reg46", "Reg47", "Reg48",
    "Reg49", "Reg50", "Reg51", "Reg52", "Reg53", "Reg54", "Reg55", "Reg56", "Reg57", "Reg58", "Reg59", "Reg60"};

// The edit of Reg01 .. Reg60, one line per grid row.
constexpr int kRegisterEdits[] = {
    1017, 1018, 1034, 1035, 1036, 1037,  //
    1038, 1039, 1040, 1045, 1046, 1047,  //
    1009, 1006, 1053, 1058, 1052, 1059,  //
    1054, 1060, 1061, 1055, 1063, 1064,  //
    1056, 1065, 1066, 1067, 1089, 1090,  //
    1091, 1092, 1093, 1094, 1108, 1109,  //
    1110, 1111, 1112, 1113, 1114, 1115,  //
    1116, 1117, 1118, 1119, 1120, 1121,  //
    1122, 1123, 1124, 1125, 1126, 1127,  //
    1128, 1129, 1130, 1131, 1132, 1133,  //
};
static_assert(std::size(kRegisterLabels) == 60 && std::size(kRegisterEdits) == 60);

constexpr int kWordsPerRow = 3;
constexpr int kWordRows = 5;
constexpr int kRegistersPerRow = 6;
constexpr int kRegisterRows = 10;
constexpr int kButtonRow = kWordRows + kRegisterRows;

constexpr ControlDef Ctrl(int id, Ctl kind, const char* text, int row, int col, int span = 1, int buddy = 0)
{
    return ControlDef{id, kind, text, row, col, span, 0, buddy};
}

constexpr std::size_t kControlCount = std::size(kCommandWords) * 3 + 1 + std::size(kRegisterEdits) * 2 + 2 + 4;

constexpr std::array<ControlDef, kControlCount> MakeControls()
{
    std::array<ControlDef, kControlCount> c{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::size(kCommandWords); ++i) {
        const CommandWordDef& w = kCommandWords[i];
        const int row = static_cast<int>(i) / kWordsPerRow;
        const int col = static_cast<int>(i) % kWordsPerRow * 4;
        c[n++] = Ctrl(0, Ctl::Label, w.label, row, col, 1, w.edit);
        c[n++] = Ctrl(w.edit, Ctl::Edit, "", row, col + 1, 2);
        c[n++] = zel::ui::Named(Ctrl(w.send, Ctl::Button, w.sendText, row, col + 3), w.sendName);
    }
    c[n++] = Ctrl(IDC_PMU_SAVE_IMAGE, Ctl::CheckBox, "保存图像", kWordRows - 1, 8, 4);
    for (std::size_t i = 0; i < std::size(kRegisterEdits); ++i) {
        const int row = kWordRows + static_cast<int>(i) / kRegistersPerRow;
        const int col = static_cast<int>(i) % kRegistersPerRow * 2;
        c[n++] = Ctrl(0, Ctl::Label, kRegisterLabels[i], row, col, 1, kRegisterEdits[i]);
        c[n++] = Ctrl(kRegisterEdits[i], Ctl::Edit, "", row, col + 1);
    }
    c[n++] = Ctrl(0, Ctl::Label, "LOG", kButtonRow, 0, 1, IDC_PMU_LIST);
    c[n++] = Ctrl(IDC_PMU_LIST, Ctl::Combo, nullptr, kButtonRow, 1, 2);
    c[n++] = Ctrl(kConfigure, Ctl::Button, "配置", kButtonRow, 4, 2);
    c[n++] = Ctrl(IDC_PMU_LOAD, Ctl::Button, "加载配置", kButtonRow, 6, 2);
    c[n++] = Ctrl(IDC_PMU_SAVE, Ctl::Button, "保存配置", kButtonRow, 8, 2);
    c[n++] = Ctrl(kClose, Ctl::Button, "关闭", kButtonRow, 10, 2);
    return c;
}

constexpr std::array<ControlDef, kControlCount> kControls = MakeControls();

constexpr zel::ui::DialogTemplate kSetConfig{IDD_SETCONFIG, "PMU配置", kControls};

}  // namespace

const zel::ui::DialogTemplate& SetConfigDialog() { return kSetConfig; }

}  // namespace zel::res

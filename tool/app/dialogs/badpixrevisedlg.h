// CBadPixReviseDlg, dialog 148 "坏点校正": the threshold of the bad-pixel
// correction in edit 1063 "高于阀值：", an integer 0..65535.
#pragma once

#include <optional>
#include <string_view>

#include "ui_api.h"

class QWidget;

// The box shown when OK is pressed with anything but an integer in 0..65535.
inline constexpr std::string_view kMsgThresholdRange = "请输入 0 到 65535 之间的整数。";

// The threshold typed in the edit, or nothing when it is not an integer in
// 0..65535 (blanks around it are allowed).
std::optional<int> ParseThreshold(std::string_view text);

class CBadPixReviseDlg {
public:
    CBadPixReviseDlg(QWidget* parent, zel::Prompter& prompter);

    // Shows the dialog with the threshold. OK is taken only with a valid
    // threshold in the edit; otherwise the box above is shown and the dialog
    // stays open with what was typed. kIdOk with the threshold read, or
    // kIdCancel.
    int DoModal();

    int threshold = 0;

private:
    QWidget* parent_;
    zel::Prompter& prompter_;
};

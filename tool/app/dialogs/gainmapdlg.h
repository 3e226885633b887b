// CGainMapDlg, dialog 149 "图像生成": the dark and the bright raw file of the
// offset and gain creation (and of the image subtraction), each typed or
// chosen with its "..." button, and the light of the radio buttons "红光" and
// "蓝光" (kept, not used by any command).
#pragma once

#include <cstdint>
#include <string>

#include "ui_api.h"

class QWidget;

namespace zel::ui {
class ControlRegistry;
}

class CGainMapDlg {
public:
    // frameBytes: one frame of the current geometry, taken when the dialog
    // opens; browse buttons ask the prompter for the files.
    CGainMapDlg(QWidget* parent, zel::Prompter& prompter, std::uint64_t frameBytes);

    // Shows the dialog; kIdOk with the fields below read from it, or
    // kIdCancel.
    int DoModal();

    std::string darkPath;    // edit 1064 "打开暗态图："
    std::string brightPath;  // edit 1065 "打开亮态图："
    int light = 0;           // 0 "红光" (radio 1033), 1 "蓝光" (radio 1034)
    std::uint64_t frameBytes = 0;

    // The dialog's handlers, while it is showing.
    void OnInitDialog();
    void OnBrowseDark();    // button 1053 "..."
    void OnBrowseBright();  // button 1066 "..."
    void OnRedLight();      // radio 1033
    void OnBlueLight();     // radio 1034

private:
    void Browse(int editId);
    void ShowLight();

    QWidget* parent_;
    zel::Prompter& prompter_;
    zel::ui::ControlRegistry* controls_ = nullptr;
};

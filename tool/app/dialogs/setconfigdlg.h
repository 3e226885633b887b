// CSetConfigDlg: the register configuration dialog (dialog 138, "PMU配置"),
// opened modally by the panel's "Config" button. It edits the 74 texts of
// PmuSettings (fourteen command words, each with its Send button, and the
// 10 × 6 register grid sent together by "配置"), saves and loads them as
// ".pmu" files, and after every successful send lets the view receive the
// module's answer (CZelViewView::ReceivePages).
//
// The dialog works on its own copy of the texts (its members): they are
// taken from PmuSettings when it is built and go back only through a send
// (the registers by "配置", a command word by its Send button) or a load.
// Closing with "关闭" drops unsent edits.
#pragma once

#include <memory>
#include <string>

#include "controls.h"
#include "pmu_settings.h"

class CZelViewView;
class QWidget;

namespace zel::ui {
class ModalDialog;
}  // namespace zel::ui

class CSetConfigDlg {
public:
    // folder: the application folder, searched for a ".pmu" file to load
    // while PmuAutoLoadPending is set.
    CSetConfigDlg(CZelViewView& view, QWidget* parent, std::string folder);
    ~CSetConfigDlg();
    CSetConfigDlg(const CSetConfigDlg&) = delete;
    CSetConfigDlg& operator=(const CSetConfigDlg&) = delete;

    // Shows the dialog until "关闭" or a frame receive closes it: 1 (OK) or 2.
    int DoModal();

    // Shows the members; while PmuAutoLoadPending is set, loads the first
    // ".pmu" file of the folder and clears the flag when there was one.
    void OnInitDialog();
    // Edits <-> members (the 74 texts and the check box "保存图像"): save
    // true takes the edits over, false shows the members.
    void UpdateData(bool save);

    void OnOK();                        // button 1 "配置": the register page
    void SendCommandWord(int word);     // Send of command words 1-5, 7, 8, 10-13
    void SendHexPairs();                // Send of command word 6 "重配:"
    void SendFrameReceive();            // Send of command word 9 "单帧接收:"
    void SendMultiFrameReceive();       // Send of command word 14 "多帧接收:"
    void OnLoadPmu();                   // button 1080 "加载配置"
    void OnSavePmu();                   // button 1082 "保存配置"
    void OnSaveImage();                 // check box 1032 "保存图像"

    // A ".pmu" file into PmuSettings and the members; the members into one.
    void ReadPmuFile(const std::string& path);
    void WritePmuFile(const std::string& path);

    zel::ui::ControlRegistry& Controls();
    const zel::PmuTexts& Members() const { return texts_; }

private:
    void OnCommand(int id, zel::ui::Notify code);
    // Takes the edits over, keeps the word's text in PmuSettings and sends
    // its page; beforeReceive runs between a successful send and the receive.
    bool SendWord(int word, const std::function<void()>& beforeReceive = {});
    // The framework's OK: the edits taken over, the dialog ended with OK.
    void EndDialogOk();

    CZelViewView& view_;
    std::string folder_;
    zel::PmuTexts texts_;
    int saveImage_ = 0;
    std::unique_ptr<zel::ui::ModalDialog> dialog_;
};

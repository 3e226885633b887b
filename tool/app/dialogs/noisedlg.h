// The noise analysis dialog (142, "Noise分析") and its number edits: the raw
// file to analyse, the frames to skip at its start (Head) and end (Later)
// and the factor of the standard deviation (Cnt).
#pragma once

#include "controls.h"
#include "modal_dialog.h"
#include "ui_api.h"

#include <string>
#include <string_view>

class QWidget;

// An edit for decimal numbers: typed characters are filtered as numbers
// (a leading '-', one '.', at most two decimals); an empty text becomes "0"
// when the edit loses the focus. The value read is the text's leading
// integer.
class CNumberEdit {
public:
    CNumberEdit(zel::ui::ControlRegistry& controls, int id);
    ~CNumberEdit();
    CNumberEdit(const CNumberEdit&) = delete;
    CNumberEdit& operator=(const CNumberEdit&) = delete;

    // Whether a character typed with the caret at column caret enters the text.
    bool OnChar(char32_t ch, int caret) const;
    void OnKillFocus();
    void SetText(std::string_view text);
    std::string Text() const;
    int Value() const;

private:
    zel::ui::ControlRegistry& controls_;
    int id_;
    int decimals_;
};

class CNoiseDlg {
public:
    CNoiseDlg(QWidget* parent, zel::Prompter& prompts, int width, int height);

    int DoModal();
    void OnInitDialog();
    void OnBrowse();
    // Reads the counts; false (with a message box) keeps the dialog open.
    bool OnOK();

    zel::ui::ControlRegistry& Controls() { return dialog_.Controls(); }
    QWidget* Widget() { return dialog_.Widget(); }

    // The dialog's values, read back after OK.
    std::string imagePath;
    int width;
    int height;
    int frameCount = 0;
    int head = 0;
    int later = 0;
    int cnt = 0;

private:
    zel::ui::ModalDialog dialog_;
    zel::Prompter& prompts_;
    CNumberEdit head_edit_;
    CNumberEdit later_edit_;
    CNumberEdit cnt_edit_;
};

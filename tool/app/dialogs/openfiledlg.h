// COpenFileDlg (dialog 141 "打开图像"): asks for the raw file to open. The
// path is exchanged with edit 1011; the browse button "..." fills it from a
// file picker; the frame width and height are shown in edits 1017 and 1018
// and not read back.
#pragma once

#include <string>

#include "ui_api.h"

class QWidget;

class COpenFileDlg {
public:
    COpenFileDlg(QWidget* parent, zel::Prompter& prompter);

    // The image path: shown when the dialog opens, read back on OK.
    std::string m_path;
    std::string m_width;
    std::string m_height;

    // kIdOk or kIdCancel.
    int DoModal();

private:
    QWidget* parent_;
    zel::Prompter& prompter_;
};

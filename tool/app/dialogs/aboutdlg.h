// The about box (dialog 100, "About ZelView").
#pragma once

class QWidget;

class CAboutDlg {
public:
    explicit CAboutDlg(QWidget* parent);
    int DoModal();

private:
    QWidget* parent_;
};

// The red/blue-light dialog (154) that combines a red-light and a blue-light
// frame into the view's raw frame, and the model information table (173).
#pragma once

#include "controls.h"
#include "modal_dialog.h"
#include "ui_api.h"

#include <cstdint>
#include <span>

class QWidget;

class CRedJBlueDlg {
public:
    // The result goes into rawFrame, a frame of width x height.
    CRedJBlueDlg(QWidget* parent, zel::Prompter& prompts, zel::LogSink& log, int width, int height,
                 std::span<std::uint16_t> rawFrame);

    int DoModal();
    void OnInitDialog();
    void OnBrowseRed();
    void OnBrowseBlue();
    // Combines the frames; false keeps the dialog open (message box or log line given).
    bool OnOK();

    zel::ui::ControlRegistry& Controls() { return dialog_.Controls(); }
    QWidget* Widget() { return dialog_.Widget(); }

private:
    void Browse(int edit);

    zel::ui::ModalDialog dialog_;
    zel::Prompter& prompts_;
    zel::LogSink& log_;
    int width_;
    int height_;
    std::span<std::uint16_t> raw_frame_;
};

class CDLGSOP {
public:
    explicit CDLGSOP(QWidget* parent);
    int DoModal();
    zel::ui::ControlRegistry& Controls() { return dialog_.Controls(); }
    QWidget* Widget() { return dialog_.Widget(); }

private:
    zel::ui::ModalDialog dialog_;
};

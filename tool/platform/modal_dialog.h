// A dialog built from its table and shown modally. Buttons with the ids
// kIdOk and kIdCancel close it with that result; other controls report to the
// registry's handler.
#pragma once

#include "controls.h"
#include "dialog_template.h"

#include <functional>

class QDialog;
class QWidget;

namespace zel::ui {

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

class ModalDialog {
public:
    ModalDialog(const DialogTemplate& tmpl, QWidget* parent);
    ~ModalDialog();
    ModalDialog(const ModalDialog&) = delete;
    ModalDialog& operator=(const ModalDialog&) = delete;

    ControlRegistry& Controls() { return controls_; }
    // Runs fn once the dialog is showing (its first chance to fill controls).
    void SetInitHandler(std::function<void()> fn) { init_ = std::move(fn); }
    // While false, the OK button (and Enter) only report their click to the
    // registry's handler, which ends the dialog itself when it wants to, as a
    // dialog that overrides its OK handler does.
    void SetOkCloses(bool closes) { ok_closes_ = closes; }
    // Shows the dialog and returns kIdOk or kIdCancel when it closes.
    int DoModal();
    void End(int result);
    QWidget* Widget();

private:
    ControlRegistry controls_;
    QDialog* dialog_;
    std::function<void()> init_;
    bool ok_closes_ = true;
};

}  // namespace zel::ui

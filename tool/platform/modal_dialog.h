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
    // Asked when the OK button is clicked; false keeps the dialog open.
    void SetOkHandler(std::function<bool()> fn) { ok_ = std::move(fn); }
    // Shows the dialog and returns kIdOk or kIdCancel when it closes.
    int DoModal();
    void End(int result);
    QWidget* Widget();

private:
    ControlRegistry controls_;
    QDialog* dialog_;
    std::function<void()> init_;
    std::function<bool()> ok_;
};

}  // namespace zel::ui

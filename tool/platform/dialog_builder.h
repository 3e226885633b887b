// Turns a dialog table into widgets (platform-internal).
#pragma once

#include "controls.h"
#include "dialog_template.h"

class QWidget;

namespace zel::ui {

// Lays the controls of tmpl out on parent: groups stacked in columns, each
// group a grid; registers every control that has an id. An edit or combo gets
// the label that names it as its buddy and accessible name.
void BuildControls(QWidget* parent, const DialogTemplate& tmpl, ControlRegistry& registry);

}  // namespace zel::ui

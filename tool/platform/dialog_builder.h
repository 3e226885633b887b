// Turns a dialog table into widgets (platform-internal).
#pragma once

#include "controls.h"
#include "dialog_template.h"

class QWidget;

namespace zel::ui {

// Lays the controls of tmpl out on parent: groups stacked in columns (or
// flowing, as the table says), each group a grid; registers every control
// that has an id. An edit or combo gets the label that names it as its buddy
// and accessible name.
void BuildControls(QWidget* parent, const DialogTemplate& tmpl, ControlRegistry& registry);

// For a flowing table built on parent: the least width at which its groups
// and the stretching group at its wanted width fit in height, at most
// maxWidth (maxWidth when they do not fit). 0 for other tables. How high
// they need to be at a width is parent->heightForWidth().
int FlowingWidth(QWidget* parent, int height, int maxWidth);

}  // namespace zel::ui

// The control panel (dialog 130) docked at the right edge of the main frame:
// its controls by id and the running log in its edit 1009.
#pragma once

#include "controls.h"
#include "log.h"

class CRightBar {
public:
    // controls: the panel's registry, created by the main frame's window.
    explicit CRightBar(zel::ui::ControlRegistry& controls);

    zel::ui::ControlRegistry& Controls() { return controls_; }
    zel::ui::PanelLog& Log() { return log_; }

private:
    zel::ui::ControlRegistry& controls_;
    zel::ui::PanelLog log_;
};

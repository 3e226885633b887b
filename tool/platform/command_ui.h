// The "update command UI" pass: rules that enable or check commands (panel
// controls and menu entries) from state the application keeps, run when the
// GUI is idle and before a menu opens. A menu entry or push button that no
// rule covers and no handler serves is disabled.
#pragma once

#include <functional>
#include <set>
#include <vector>

namespace zel::ui {

class ControlRegistry;
class FrameWindow;

class CommandUi {
public:
    using State = std::function<bool()>;

    // The controls and menu entries ids are enabled while enabled() is true.
    void Enable(std::vector<int> ids, State enabled);
    // ... checked while checked() is true.
    void Check(std::vector<int> ids, State checked);
    // Whether a command has a handler.
    void SetHandlerQuery(std::function<bool(int id)> has_handler) { has_handler_ = std::move(has_handler); }

    // Runs every rule on the frame's menu and on panel (GUI thread).
    void Run(FrameWindow& frame, ControlRegistry* panel) const;

private:
    struct Rule {
        std::vector<int> ids;
        bool check;
        State state;
    };
    std::vector<Rule> rules_;
    std::function<bool(int)> has_handler_;
    // Push buttons this pass disabled for want of a handler; they come back
    // when one appears.
    mutable std::set<int> disabled_unserved_;
};

}  // namespace zel::ui

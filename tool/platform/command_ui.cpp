/*
 * Runs the update-command-UI pass in three stages: it gathers every id named by an enable rule,
 * gives the menu actions and push buttons that no enable rule covers a state from the handler
 * query, then applies each rule to the menu and the panel. Rules run in the order they were added,
 * so a later rule naming the same id wins. Check rules do not exempt an id from the handler stage.
 */
#include "command_ui.h"

#include "controls.h"
#include "frame_window.h"


namespace zel::ui {

void CommandUi::Enable(std::vector<int> ids, State enabled) { rules_.push_back(Rule{std::move(ids), false, std::move(enabled)}); }

void CommandUi::Check(std::vector<int> ids, State checked) { rules_.push_back(Rule{std::move(ids), true, std::move(checked)}); }

void CommandUi::Run(FrameWindow& frame, ControlRegistry* panel) const
{
    std::set<int> enabled_by_rule;
    for (const Rule& rule : rules_)
        if (!rule.check)
            enabled_by_rule.insert(rule.ids.begin(), rule.ids.end());

    // With no handler query set, every command counts as unserved, so every menu entry without an
    // enable rule is disabled.
    auto handled = [this](int id) { return has_handler_ && has_handler_(id); };

    // Commands without a rule: menu entries follow their handler; push buttons
    // without a handler are disabled, those with one keep what the program set.
    for (int id : frame.ActionIds())
        if (!enabled_by_rule.count(id))
            frame.EnableAction(id, handled(id));
    if (panel) {
        for (int id : panel->Ids()) {
            const Ctl kind = panel->Kind(id);
            if ((kind != Ctl::Button && kind != Ctl::PushCheck) || enabled_by_rule.count(id))
                continue;
            if (!handled(id)) {
                // Only what this pass switched off is switched on again later.
                if (!disabled_unserved_.count(id) && panel->IsEnabled(id)) {
                    disabled_unserved_.insert(id);
                    panel->Enable(id, false);
                }
            } else if (disabled_unserved_.erase(id)) {
                panel->Enable(id, true);
            }
        }
    }

    for (const Rule& rule : rules_) {
        const bool on = rule.state();
        for (int id : rule.ids) {
            if (frame.HasAction(id)) {
                if (rule.check)
                    frame.CheckAction(id, on);
                else
                    frame.EnableAction(id, on);
            }
            if (panel && panel->Has(id)) {
                if (rule.check)
                    panel->SetCheck(id, on);
                else
                    panel->Enable(id, on);
            }
        }
    }
}

}  // namespace zel::ui

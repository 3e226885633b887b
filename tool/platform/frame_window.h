// The main window: menu bar, accelerators, a toolbar, the status bar with its
// panes, a control panel docked at the right edge and the view's canvas in the
// middle. Commands chosen by the user (menu, accelerator, toolbar) go to one
// handler by their ids. GUI thread only, except where noted.
#pragma once

#include "controls.h"
#include "dialog_template.h"

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QWidget;
class QAction;
class QMainWindow;
class QMenu;
class QLabel;
class QToolBar;

namespace zel::ui {

class ViewCanvas;

struct StatusPane {
    int id;
    int width;  // least width in pixels; 0 for the pane that takes the rest
};

class FrameWindow {
public:
    FrameWindow();
    ~FrameWindow();
    FrameWindow(const FrameWindow&) = delete;
    FrameWindow& operator=(const FrameWindow&) = delete;

    void SetTitle(std::string_view title);
    std::string Title() const;

    // Receives the ids of the commands the user chooses.
    void SetCommandHandler(std::function<void(int id)> handler) { command_handler_ = std::move(handler); }
    // Asked when the user closes the window; false keeps it open.
    void SetCloseHandler(std::function<bool()> handler) { close_handler_ = std::move(handler); }

    void BuildMenu(std::span<const MenuItemDef> items);
    void SetAccelerators(std::span<const AcceleratorDef> keys);
    // The toolbar's buttons in order (id 0: a separator); moreName names the
    // button that shows those a narrow window cannot.
    void CreateToolbar(std::span<const ToolbarButtonDef> buttons, const char* moreName);
    void ShowToolbar(bool on);
    bool ToolbarShown() const;

    // The recent-file entries replace the placeholder item first_id of the
    // menu; with no file the placeholder keeps its text.
    void SetRecentFiles(const std::vector<std::string>& files, int first_id);

    void SetStatusPanes(std::span<const StatusPane> panes);
    int PaneCount() const;
    void SetPaneText(int index, std::string_view text);  // any thread
    std::string PaneText(int index) const;

    // Creates the control panel from its table, docked at the right edge.
    ControlRegistry& DockPanelRight(const DialogTemplate& panel);
    ControlRegistry* Panel() { return panel_.get(); }

    // Menu and toolbar commands.
    bool HasAction(int id) const;
    std::vector<int> ActionIds() const;
    void EnableAction(int id, bool on);
    void CheckAction(int id, bool on);
    bool IsActionEnabled(int id) const;
    bool IsActionChecked(int id) const;
    std::string ActionText(int id) const;
    std::vector<std::string> MenuTitles() const;
    // Chooses the command as the user would (runs only when it is enabled).
    void TriggerAction(int id);
    // Runs fn before a menu opens and every interval_ms while the GUI is idle.
    void SetIdleHandler(std::function<void()> fn, int interval_ms);

    ViewCanvas& Canvas();
    void ShowMaximized();
    void Close();
    QWidget* Widget();

private:
    class Window;
    QAction* MakeAction(int id, const char* text);
    void Dispatch(int id);

    Window* window_;  // owned; deleted in the destructor
    ViewCanvas* canvas_;
    QToolBar* toolbar_ = nullptr;
    std::unique_ptr<ControlRegistry> panel_;
    std::map<int, QAction*> actions_;
    std::vector<QMenu*> menus_;
    std::vector<QLabel*> panes_;
    std::vector<QAction*> recent_actions_;
    std::function<void(int)> command_handler_;
    std::function<bool()> close_handler_;
    std::function<void()> idle_handler_;
};

}  // namespace zel::ui

// The application object: starts the program (main frame, document, view),
// serves the application's own commands (about box, new document, recent
// files, exit) and ends it.
#pragma once

#include "clock.h"
#include "controls.h"
#include "prompts.h"
#include "settings.h"

#include <memory>
#include <string>

class CMainFrame;
class CZelViewDoc;
class CZelViewView;

// What the program talks to besides its windows. Tests replace the prompts
// and the clock and keep the settings in a file of their own.
struct AppServices {
    zel::Prompter* prompter = nullptr;  // null: the Qt dialogs
    zel::Clock* clock = nullptr;        // null: the steady clock
    std::string settingsFile;           // empty: the user's settings
    bool showWindow = true;
};

class CZelViewApp {
public:
    CZelViewApp();
    ~CZelViewApp();
    CZelViewApp(const CZelViewApp&) = delete;
    CZelViewApp& operator=(const CZelViewApp&) = delete;

    // Creates the main frame, the document and the view, runs the view's
    // first update and shows the window maximised. False ends the program.
    bool InitInstance(const AppServices& services = {});
    // Stops the view and destroys the windows; returns the exit code.
    int ExitInstance();

    void OnAppAbout();          // command 57664
    void OnFileNew();           // command 57600
    void OnAppExit();           // command 57665
    void OnOpenRecentFile(int index);  // commands 57616..57619

    bool OnCmdMsg(int id, zel::ui::Notify code);
    bool HasHandler(int id, zel::ui::Notify code) const;

    CMainFrame* MainFrame() { return frame_.get(); }
    CZelViewDoc* Document() { return doc_.get(); }
    CZelViewView* View() { return view_.get(); }
    zel::ui::RecentFileList& RecentFiles() { return *recent_; }
    // Adds path to the recent-file list, stores it and updates the menu.
    void AddToRecentFileList(const std::string& path);
    zel::Prompter& Prompts() { return *prompter_; }
    zel::Clock& Clock() { return *clock_; }

private:
    std::unique_ptr<zel::ui::DialogPrompter> dialogs_;
    std::unique_ptr<zel::ui::GuiThreadPrompter> prompter_;
    zel::ui::SteadyClock steady_clock_;
    zel::Clock* clock_ = &steady_clock_;
    std::unique_ptr<zel::ui::RecentFileList> recent_;
    std::unique_ptr<CMainFrame> frame_;
    std::unique_ptr<CZelViewDoc> doc_;
    std::unique_ptr<CZelViewView> view_;
};

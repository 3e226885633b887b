// The main frame: menu 128 with its accelerators, a hidden toolbar, the status
// bar, the control panel docked at the right and the view in the middle. It
// keeps the command-state flags that the view and the workers set and that
// the update pass turns into enabled, disabled and checked commands.
#pragma once

#include "command_ui.h"
#include "controls.h"
#include "frame_window.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class CZelViewApp;
class CZelViewView;
class CRightBar;

// One byte per flag, written by any thread, read by the update pass.
// "disable" flags disable their commands while non-zero; "check" flags show a
// check mark while non-zero.
struct CommandFlags {
    std::atomic<std::uint8_t> stopCaptureDisabled{0};  // 1: disables 1001 "停止采集"
    std::atomic<std::uint8_t> idle{1};                 // 2: disables 1000 "Stop"; enables 1010
    std::atomic<std::uint8_t> prevFrameDisabled{1};    // 3: disables 1028 "←"
    std::atomic<std::uint8_t> nextFrameDisabled{1};    // 4: disables 1029 "→"
    std::atomic<std::uint8_t> menuRound{0};            // 5: checks menu 32797 "圆形"
    std::atomic<std::uint8_t> menuRacetrack{0};        // 6: checks menu 32798 "跑道"
    std::atomic<std::uint8_t> shape32799{0};           // 7: checks command 32799
    std::atomic<std::uint8_t> radioRound{0};           // 8: checks radio 1033 "圆形"
    std::atomic<std::uint8_t> radioRacetrack{0};       // 9: checks radio 1034 "跑道"
    std::atomic<std::uint8_t> radioFour{0};            // 10: checks radio 1037 "四指"
    std::atomic<std::uint8_t> gainFirmwareLocked{0};   // 11: disables 1124, 1133, 1176
    std::atomic<std::uint8_t> captureLocked{0};        // 12: disables the run's start and setting controls
    std::atomic<std::uint8_t> openLocked{0};           // 13: disables 1110 "Open"
    std::atomic<std::uint8_t> settingLocked{0};        // 14: disables 1128 "Setting"
    std::atomic<std::uint8_t> correctionLocked{0};     // 15: disables combo 1134 and 1010

    // The six shape flags 5..10, in that order.
    void SetShape(const std::array<int, 6>& shape);
};

class CMainFrame {
public:
    explicit CMainFrame(CZelViewApp& app);
    ~CMainFrame();
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    // Window style: an overlapped window shown maximised.
    bool PreCreateWindow();
    // Builds the menu, accelerators, toolbar (hidden), status bar, title and
    // the control panel docked at the right. False when any part fails.
    bool OnCreate();

    CommandFlags& Flags() { return flags_; }
    CZelViewApp& App() { return app_; }
    CRightBar& RightBar() { return *right_bar_; }
    zel::ui::FrameWindow& Window() { return window_; }
    zel::ui::ViewCanvas& Canvas() { return window_.Canvas(); }
    void SetActiveView(CZelViewView* view) { view_ = view; }
    CZelViewView* GetActiveView() { return view_; }

    // The idle-time update pass over the panel and the menu (GUI thread).
    void OnUpdateCommandUI();

    // Routes a command of the menu, the panel or an accelerator: view, then
    // application. False when nothing handles it.
    bool OnCommand(int id, zel::ui::Notify code = zel::ui::Notify::Clicked);
    bool HasHandler(int id, zel::ui::Notify code = zel::ui::Notify::Clicked) const;

    void ShowWindow();
    void DestroyWindow();

private:
    void AddUpdateHandlers();

    CZelViewApp& app_;
    zel::ui::FrameWindow window_;
    std::unique_ptr<CRightBar> right_bar_;
    CZelViewView* view_ = nullptr;
    CommandFlags flags_;
    zel::ui::CommandUi update_;
    bool maximised_ = false;
};

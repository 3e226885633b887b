/*
 * Builds the main window and its right-hand panel, routes their commands, and keeps their enabled
 * and checked states in step with the CommandFlags bytes. OnCreate sends both the panel's
 * notifications and the window's commands to OnCommand, which offers each id first to the active
 * view and then to the application. Every command is followed by an update pass. AddUpdateHandlers
 * registers one predicate per command group, each reading a flag or the recent-file list.
 * OnUpdateCommandUI runs them over the window and the panel after each command and from the idle
 * handler. The flags are atomics so that worker threads can set them while the GUI thread reads
 * them.
 */
#include "mainfrm.h"

#include "app.h"
#include "res/resource.h"
#include "rightbar.h"
#include "view.h"

// The pointers follow the array's order, so shape[0] drives menuRound and shape[5] drives
// radioFour; for example {1,0,0,1,0,0} checks the menu and radio "圆形" and clears the other four.
void CommandFlags::SetShape(const std::array<int, 6>& shape)
{
    std::atomic<std::uint8_t>* const flags[] = {&menuRound, &menuRacetrack, &shape32799,
                                                &radioRound, &radioRacetrack, &radioFour};
    for (std::size_t i = 0; i < shape.size(); ++i)
        flags[i]->store(static_cast<std::uint8_t>(shape[i]));
}

CMainFrame::CMainFrame(CZelViewApp& app) : app_(app) {}

CMainFrame::~CMainFrame() = default;

// Only records that ShowWindow must maximise; nothing here can fail, so it always returns true.
bool CMainFrame::PreCreateWindow()
{
    maximised_ = true;
    return true;
}

bool CMainFrame::OnCreate()
{
    window_.BuildMenu(zel::res::MainMenu());
    window_.SetAccelerators(zel::res::MainAccelerators());
    window_.CreateToolbar(zel::res::MainToolbar(), zel::res::kToolbarMoreName);
    // The toolbar is built so its commands exist, then hidden at once.
    window_.ShowToolbar(false);

    // The separator pane gets width 0, and each of the three key indicators gets 40.
    const zel::ui::StatusPane indicators[] = {
        {ID_SEPARATOR, 0}, {ID_INDICATOR_CAPS, 40}, {ID_INDICATOR_NUM, 40}, {ID_INDICATOR_SCRL, 40}};
    window_.SetStatusPanes(indicators);
    window_.SetTitle(zel::res::kMainTitle);

    // The panel must exist before the handler below is attached to its controls; it is built from
    // dialog 130's template inside the right-hand dock.
    right_bar_ = std::make_unique<CRightBar>(window_.DockPanelRight(zel::res::RightBarDialog()));
    // The update pass right after each routed command shows state changes made by that command at
    // once, instead of waiting for the next idle call.
    right_bar_->Controls().SetNotifyHandler([this](int id, zel::ui::Notify code) {
        OnCommand(id, code);
        OnUpdateCommandUI();
    });
    window_.SetCommandHandler([this](int id) {
        OnCommand(id);
        OnUpdateCommandUI();
    });
    // The recent-file entries take consecutive ids from ID_FILE_MRU_FILE1, the same base the
    // update handlers below enable.
    window_.SetRecentFiles(app_.RecentFiles().Files(), ID_FILE_MRU_FILE1);

    AddUpdateHandlers();
    // The repeated idle pass carries flags set by worker threads to the controls even when no
    // command arrives; 200 is passed as the handler's interval.
    window_.SetIdleHandler([this] { OnUpdateCommandUI(); }, 200);
    return true;
}

void CMainFrame::AddUpdateHandlers()
{
    // off(flag) builds an enable predicate that is true while the flag is zero, and on(flag)
    // builds a check predicate that is true while it is non-zero. Both capture the flag by
    // reference, which holds because flags_ is a member of this frame.
    auto off = [](const std::atomic<std::uint8_t>& flag) { return [&flag] { return flag.load() == 0; }; };
    auto on = [](const std::atomic<std::uint8_t>& flag) { return [&flag] { return flag.load() != 0; }; };

    update_.Enable({IDC_STOP_CAPTURE}, off(flags_.stopCaptureDisabled));
    // idle starts at 1, so Stop stays disabled until the view clears idle.
    update_.Enable({IDC_STOP}, off(flags_.idle));
    update_.Enable({IDC_PREV_FRAME}, off(flags_.prevFrameDisabled));
    update_.Enable({IDC_NEXT_FRAME}, off(flags_.nextFrameDisabled));
    update_.Check({ID_SHAPE_ROUND}, on(flags_.menuRound));
    update_.Check({ID_SHAPE_RACETRACK}, on(flags_.menuRacetrack));
    update_.Check({ID_SHAPE_32799}, on(flags_.shape32799));
    update_.Check({IDC_RADIO_ROUND}, on(flags_.radioRound));
    update_.Check({IDC_RADIO_RACETRACK}, on(flags_.radioRacetrack));
    update_.Check({IDC_RADIO_FOUR}, on(flags_.radioFour));
    update_.Enable({IDC_AUTO_GAIN, IDC_UPDATE_FW, IDC_UPDATE_MODEL_FW}, off(flags_.gainFirmwareLocked));
    update_.Enable({IDC_CAPTURE, IDC_ENROLL, IDC_VERIFY, IDC_CAPTURE_PATTERN, IDC_MODEL, IDC_MODEL_FW_VERSION,
                    IDC_ELEC_TEST, IDC_LIGHT1_SET, IDC_LIGHT2_SET, IDC_AUTO_UPDATE_MDFW, IDC_TOUCH_X, IDC_TOUCH_Y,
                    IDC_REMOVE_TEMPLATES, IDC_COLLECT},
                   off(flags_.captureLocked));
    // The hand tests and the export use the library and the test folder that
    // a run is using: locked with the run.
    update_.Enable({IDC_ENROLL_HAND, IDC_VERIFY_HAND, IDC_EXPORT}, off(flags_.captureLocked));
    update_.Enable({IDC_OPEN_CLOSE}, off(flags_.openLocked));
    // Restarting the link and changing the sensor shape close the handle a
    // running worker uses: locked with the run's other controls.
    update_.Enable({IDC_RESTART_USB, ID_SHAPE_ROUND, ID_SHAPE_RACETRACK, IDC_RADIO_ROUND, IDC_RADIO_RACETRACK},
                   off(flags_.captureLocked));
    update_.Enable({IDC_DEVICE_SETTING}, off(flags_.settingLocked));
    update_.Enable({IDC_CORRECTION}, off(flags_.correctionLocked));
    // The window capture runs only while no run is active and the correction is free.
    update_.Enable({IDC_CAPTURE_WINDOW},
                   [this] { return flags_.idle.load() != 0 && flags_.correctionLocked.load() == 0; });
    // The recent-file entries: only when there is a file to choose.
    update_.Enable({ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE1 + 1, ID_FILE_MRU_FILE1 + 2, ID_FILE_MRU_FILE1 + 3},
                   [this] { return !app_.RecentFiles().Files().empty(); });
    // Lets the pass ask, through HasHandler, whether the view or the application handles an id.
    update_.SetHandlerQuery([this](int id) { return HasHandler(id); });
}

// The panel's controls are passed only while the panel exists; after DestroyWindow the pass runs
// on the window alone.
void CMainFrame::OnUpdateCommandUI() { update_.Run(window_, right_bar_ ? &right_bar_->Controls() : nullptr); }

bool CMainFrame::OnCommand(int id, zel::ui::Notify code)
{
    // With no active view set, every id goes straight to the application.
    if (view_ && view_->OnCmdMsg(id, code))
        return true;
    return app_.OnCmdMsg(id, code);
}

bool CMainFrame::HasHandler(int id, zel::ui::Notify code) const
{
    return (view_ && view_->HasHandler(id, code)) || app_.HasHandler(id, code);
}

// Only the maximised state is acted on; with maximised_ false this call does nothing.
void CMainFrame::ShowWindow()
{
    if (maximised_)
        window_.ShowMaximized();
}

// After this, the update pass skips the panel, and RightBar() must not be called.
void CMainFrame::DestroyWindow() { right_bar_.reset(); }

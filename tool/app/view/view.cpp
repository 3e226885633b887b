/*
 * Builds and tears down the view and routes commands to it. OnCmdMsg and HasHandler scan
 * MessageMap linearly, so the first row matching both id and code wins. Panel, Log and Canvas
 * reach through the main frame's right bar.
 */
#include "view.h"

#include "globals.h"
#include "interval_timer.h"
#include "mainfrm.h"
#include "pmu_settings.h"
#include "rightbar.h"
#include "view_canvas.h"

#include <filesystem>

CZelViewView::CZelViewView(CMainFrame& frame, CZelViewDoc& doc, zel::Prompter& prompter, zel::Clock& clock)
    : frame_(frame),
      doc_(doc),
      prompter_(prompter),
      clock_(clock),
      link_(frame.RightBar().Log()),
      clock_timer_(std::make_unique<zel::ui::IntervalTimer>())
{
    zel::CaptureState.store(0);
    // The register texts start at their defaults and the register dialog
    // loads the first ".pmu" file when it first opens.
    zel::InitPmuSettings();
    std::error_code ec;
    // On failure current_path sets ec instead of throwing and yields an empty path, so
    // start_folder_ is then "".
    start_folder_ = std::filesystem::current_path(ec).string();
    CreateWorkingFolders(start_folder_);
    ConnectDisplay();
}

CZelViewView::~CZelViewView()
{
    // Threads are stopped and joined before the display is disconnected and the buffers freed, so
    // none still runs when they go.
    clock_timer_->Stop();
    StopWorkers();
    service_workers_.JoinAll();
    DisconnectDisplay();
    FreeFrameBuffers();
}

void CZelViewView::StopWorkers()
{
    // A running worker stops at its next test of the run state.
    zel::CaptureState.store(2);
    StopRunWorker();
    StopNoiseWorker();
}

bool CZelViewView::OnCmdMsg(int id, zel::ui::Notify code)
{
    for (const ViewMessage& m : MessageMap()) {
        if (m.id == id && m.code == code) {
            (this->*m.handler)();
            return true;
        }
    }
    return false;
}

bool CZelViewView::HasHandler(int id, zel::ui::Notify code) const
{
    for (const ViewMessage& m : MessageMap())
        if (m.id == id && m.code == code)
            return true;
    return false;
}

void CZelViewView::OnNothing() {}

zel::ui::ControlRegistry& CZelViewView::Panel() { return frame_.RightBar().Controls(); }
zel::LogSink& CZelViewView::Log() { return frame_.RightBar().Log(); }
zel::ui::ViewCanvas& CZelViewView::Canvas() { return frame_.Canvas(); }

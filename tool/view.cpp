#include "view.h"

#include "globals.h"
#include "mainfrm.h"
#include "rightbar.h"
#include "view_canvas.h"

namespace {

// The folder current at start; empty (relative paths) when it cannot be read.
std::filesystem::path CurrentFolder()
{
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path() : folder;
}

}  // namespace

CZelViewView::CZelViewView(CMainFrame& frame, CZelViewDoc& doc, zel::Prompter& prompter, zel::Clock& clock)
    : frame_(frame),
      doc_(doc),
      prompter_(prompter),
      clock_(clock),
      link_(frame.RightBar().Log()),
      geometry_(zel::SelectModelGeometry(0)),
      start_folder_(CurrentFolder())
{
    buffers_.Reallocate(geometry_);
    zel::CaptureState.store(0);
}

CZelViewView::~CZelViewView() { StopWorkers(); }

void CZelViewView::StopWorkers()
{
    // A running worker stops at its next test of the run state.
    zel::CaptureState.store(2);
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

// Until frames are mapped through window and level, redisplaying is a repaint.
void CZelViewView::Redisplay() { Canvas().Invalidate(); }

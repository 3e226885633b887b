// The module connection as the panel shows it: open, close and restart, the
// manual send of a hex page and the receive of pages, and the sensor shape.
#include "globals.h"
#include "mainfrm.h"
#include "pmu_settings.h"
#include "res/resource.h"
#include "view.h"

bool CZelViewView::OpenDevice()
{
    const bool opened = link_.Open();
    if (opened)
        ShowDeviceOpened();
    return opened;
}

void CZelViewView::ToggleDevice()
{
    switch (link_.Toggle()) {
    case zel::ToggleResult::Closed: ShowDeviceClosed(); break;
    case zel::ToggleResult::Opened: ShowDeviceOpened(); break;
    case zel::ToggleResult::OpenFailed: break;
    }
}

void CZelViewView::RestartDevice()
{
    // The handle stays while a run uses it.
    if (RunActive())
        return;
    const bool was_open = link_.IsOpen();
    if (link_.Restart())
        ShowDeviceOpened();
    else if (was_open)
        ShowDeviceClosed();
}

void CZelViewView::ShowDeviceOpened()
{
    Panel().SetText(IDC_OPEN_CLOSE, "Close");
    Panel().SetCheck(IDC_OPEN_CLOSE, true);
    zel::CaptureState.store(2);
    Panel().Enable(IDC_DEVICE_LIST, false);
    Panel().Enable(IDC_SEND, true);
    Panel().Enable(IDC_RECEIVE, true);
}

void CZelViewView::ShowDeviceClosed()
{
    Panel().SetText(IDC_OPEN_CLOSE, "Open");
    Panel().SetCheck(IDC_OPEN_CLOSE, false);
    Panel().Enable(IDC_DEVICE_LIST, true);
    Panel().Enable(IDC_SEND, false);
    Panel().Enable(IDC_RECEIVE, false);
}

void CZelViewView::SendHexText() { link_.SendHexText(Panel().GetText(IDC_HEX_TEXT)); }

void CZelViewView::ReceivePages()
{
    zel::ReceiveRequest request;
    request.onePage = Panel().IsChecked(IDC_ONE_PAGE);
    // The raw frame as bytes: little-endian 16-bit pixels.
    request.frame = std::span(reinterpret_cast<std::uint8_t*>(buffers_.raw.data()),
                              buffers_.raw.size() * sizeof(std::uint16_t));
    request.saveFrames = save_received_frames_;
    request.rawFilePath = raw_file_path_;
    request.redisplay = [this] { Redisplay(); };
    link_.ReceivePages(request);
}

void CZelViewView::AppendLog(std::string_view text) { link_.AppendLog(text); }

void CZelViewView::OnShapeRound() { SetSensorShape(zel::SensorShape::Round); }
void CZelViewView::OnShapeRacetrack() { SetSensorShape(zel::SensorShape::Racetrack); }

void CZelViewView::SetSensorShape(zel::SensorShape shape)
{
    // A shape change restarts the link: not while a run uses it.
    if (RunActive())
        return;
    const zel::SensorShapeSettings settings = zel::ShapeSettings(shape);
    CommandFlags& flags = frame_.Flags();
    flags.SetShape(settings.flags);
    Panel().SetText(IDC_FRAME_WIDTH, settings.edit1015);
    Panel().SetText(IDC_FRAME_HEIGHT, settings.edit1016);
    // The multi-frame file browsing starts over.
    raw_frame_index_ = 0;
    raw_frame_count_ = 0;
    Panel().SetText(IDC_FRAME_COUNT, "");
    Panel().SetText(IDC_FRAME_NUMBER, "");
    flags.prevFrameDisabled.store(1);
    flags.nextFrameDisabled.store(1);
    zel::PmuAutoLoadPending.store(1);
    RestartDevice();
}

// Frame capture into the view's raw frame: the whole frame in chunks with
// its read-out re-ordered, or the window at the touch origin; both log the
// supply current the module measured. The capture and automatic-gain
// workers call these once per frame.
#include "capture.h"
#include "view.h"

bool CZelViewView::CaptureFrame(int captureArgument, int captureType)
{
    const bool captured =
        zel::CaptureFrame(link_, captureArgument, captureType, FrameWidth(), FrameHeight(), RawFrame());
    // A captured frame is an image the image commands may work on.
    if (captured)
        SetNoImage(false);
    return captured;
}

bool CZelViewView::CaptureFrameChunked(int frameHeight, int captureType, int frameWidth,
                                       std::span<std::uint16_t> dest, int captureArgument, std::int32_t& current)
{
    return zel::CaptureFrameChunked(link_, frameHeight, captureType, frameWidth, dest, captureArgument, current);
}

bool CZelViewView::CaptureFrameWithCurrent(int captureArgument, int captureType)
{
    zel::WindowCaptureTarget target;
    target.frameWidth = FrameWidth();
    target.frameHeight = FrameHeight();
    target.raw = RawFrame();
    target.work = buffers_.work;
    target.touchX = touch_x_;
    target.touchY = touch_y_;
    const bool captured = zel::CaptureFrameWithCurrent(link_, captureArgument, captureType, target);
    if (captured)
        SetNoImage(false);
    return captured;
}

void CZelViewView::SwapFrameBytes() { zel::SwapFrameBytes(RawFrame()); }

void CZelViewView::SetTouchOrigin(int x, int y)
{
    touch_x_ = x;
    touch_y_ = y;
}

// Frame capture into the view's raw frame: the whole frame in chunks with
// its read-out re-ordered, or the window at the touch origin; both log the
// supply current the module measured. The capture and automatic-gain
// workers call these once per frame.
#include "capture.h"
#include "view.h"

bool CZelViewView::CaptureFrame(int captureArgument, int captureType)
{
    return zel::CaptureFrame(link_, captureArgument, captureType, FrameWidth(), FrameHeight(), RawFrame());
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
    return zel::CaptureFrameWithCurrent(link_, captureArgument, captureType, target);
}

void CZelViewView::SwapFrameBytes() { zel::SwapFrameBytes(RawFrame()); }

void CZelViewView::SetTouchOrigin(int x, int y)
{
    touch_x_ = x;
    touch_y_ = y;
}

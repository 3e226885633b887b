// Frame display: the window width and level that map the 16-bit frame to
// the 8-bit display bitmap (chosen from the panel's lock check boxes or
// automatically), the round mask, the picture fitted, zoomed and panned in
// the view, the pixel read-out in the status bar and painting.
//
// Redisplay and the mappings run on the GUI thread and on workers. A mapping
// writes the display copy and bitmap under map_mutex_, which paint also
// takes; the picture's place and the mouse are kept under view_mutex_.
// Neither lock is held while calling the GUI.
#include <algorithm>
#include <cstdio>

#include "mainfrm.h"
#include "res/resource.h"
#include "settings_commands.h"
#include "view.h"
#include "view_canvas.h"

namespace {

// WW when it is not locked.
constexpr int kAutoWindowWidth = 1500;
// Windows colours (0x00BBGGRR): the picture's outline RGB(255, 128, 0) and
// the overlay text RGB(0, 255, 0).
constexpr std::uint32_t kOutlineColour = 0x000080FF;
constexpr std::uint32_t kOverlayColour = 0x0000FF00;
constexpr std::uint32_t kBackground = 0x00000000;
constexpr int kOutlinePen = 2;
constexpr char kOverlayFont[] = "Arial";
constexpr int kOverlayFontHeight = 20;
constexpr int kOverlayAt = 10;

std::string Decimal(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}

// A window width or level typed into its edit: the number as atoi reads it;
// 65536 or more puts "65535" into the edit, less than 1 puts "1".
int ReadWindowEdit(zel::ui::ControlRegistry& panel, int id)
{
    const int value = zel::PanelNumber(panel.GetText(id));
    if (value >= 65536)
        panel.SetText(id, "65535");
    else if (value < 1)
        panel.SetText(id, "1");
    return value;
}

}  // namespace

// ---- the canvas --------------------------------------------------------------

void CZelViewView::ConnectDisplay()
{
    Canvas().SetPaintHandler([this](zel::ui::Painter& p) { OnDraw(p); });
    Canvas().SetMouseHandler([this](const zel::ui::MouseEvent& m) {
        using zel::ui::MouseAction;
        switch (m.action) {
        case MouseAction::LeftDown: OnLButtonDown(m.x, m.y); break;
        case MouseAction::RightDown: OnRButtonDown(m.x, m.y); break;
        case MouseAction::ButtonUp:
            if (!m.leftHeld && !m.rightHeld)
                Canvas().SetCursor(zel::ui::CursorShape::Arrow);
            break;
        case MouseAction::Move: OnMouseMove(m.x, m.y, m.leftHeld, m.rightHeld); break;
        case MouseAction::Wheel: OnMouseWheel(m.wheelDelta); break;
        case MouseAction::LeftDoubleClick: OnLButtonDblClk(); break;
        }
    });
}

void CZelViewView::DisconnectDisplay()
{
    Canvas().SetPaintHandler({});
    Canvas().SetMouseHandler({});
}

// ---- window and level -----------------------------------------------------------

void CZelViewView::Redisplay() { UpdateWindowLevel(Panel().IsChecked(IDC_WW_LOCK), Panel().IsChecked(IDC_WL_LOCK)); }

void CZelViewView::UpdateWindowLevel(bool wwLock, bool wlLock)
{
    int wl = 0;
    if (wlLock) {
        wl = std::clamp(ReadWindowEdit(Panel(), IDC_WL), 1, 65535);
    } else {
        const zel::ModelGeometry& g = geometry_;
        wl = zel::WindowMean(RawFrame(), FrameWidth(), FrameHeight(), g.windowX, g.windowY, g.windowWidth,
                             g.windowHeight);
    }
    Panel().SetText(IDC_WL, Decimal(wl));

    const int ww = wwLock ? ReadWindowEdit(Panel(), IDC_WW) : kAutoWindowWidth;
    CommitWindowLevel(ww, wl);
    MapWindowLevelRoi(ww, wl);
    ShowPixelReadout();
    Canvas().Invalidate();
}

void CZelViewView::CommitWindowLevel(int width, int level)
{
    window_width_.store(width);
    window_level_.store(level);
    ww_drag_.store(0);
    wl_drag_.store(0);
}

void CZelViewView::ShowWithDraggedLevels()
{
    MapWindowLevelRoi(window_width_.load() + ww_drag_.load(), window_level_.load() + wl_drag_.load());
    Canvas().Invalidate();
}

// Clamps WW and WL to 1..65535; a value that had to be clamped becomes the
// committed one and loses its drag offset. Shows both in edits 1006 and 1007.
zel::WindowLevel CZelViewView::ClampAndShowWindowLevel(int windowWidth, int windowLevel)
{
    const zel::WindowLevel c = zel::ClampWindowLevel(windowWidth, windowLevel);
    if (c.widthClamped) {
        window_width_.store(c.width);
        ww_drag_.store(0);
    }
    if (c.levelClamped) {
        window_level_.store(c.level);
        wl_drag_.store(0);
    }
    Panel().SetText(IDC_WW, Decimal(c.width));
    Panel().SetText(IDC_WL, Decimal(c.level));
    return c;
}

void CZelViewView::MapWindowLevelRoi(int windowWidth, int windowLevel)
{
    const zel::WindowLevel c = ClampAndShowWindowLevel(windowWidth, windowLevel);
    std::lock_guard lock(map_mutex_);
    const zel::ModelGeometry& g = geometry_;
    if (!zel::CopyDisplayRegion(RawFrame(), FrameWidth(), FrameHeight(), g.displayX, g.displayY, g.displayWidth,
                                g.displayHeight, buffers_.displayCopy))
        return;
    MapIntoDisplay(buffers_.displayCopy, c.width, c.level, round_mask_.load());
}

void CZelViewView::MapWindowLevelFrame(int windowWidth, int windowLevel)
{
    const zel::WindowLevel c = ClampAndShowWindowLevel(windowWidth, windowLevel);
    std::lock_guard lock(map_mutex_);
    MapIntoDisplay(buffers_.work, c.width, c.level, false);
}

// Maps display width x height pixels of source into the display bitmap.
// map_mutex_ is held.
void CZelViewView::MapIntoDisplay(std::span<const std::uint16_t> source, int windowWidth, int windowLevel,
                                  bool roundMask)
{
    zel::MapWindowLevel(source, geometry_.displayWidth, geometry_.displayHeight, windowWidth, windowLevel, roundMask,
                        buffers_.display, geometry_.displayStride);
}

void CZelViewView::OnApplyWindowLevel()
{
    const int ww = ReadWindowEdit(Panel(), IDC_WW);
    const int wl = ReadWindowEdit(Panel(), IDC_WL);
    CommitWindowLevel(ww, wl);
    // The frame goes through the per-frame pipeline again with the panel's
    // switches as they are now.
    ProcessCutWindow();
    Redisplay();
}

void CZelViewView::OnAutoEnhance()
{
    ProcessCutWindow();
    Redisplay();
}

void CZelViewView::OnRoundMask()
{
    round_mask_.store(Panel().IsChecked(IDC_ROUND_MASK));
    Redisplay();
}

// ---- the picture in the view ---------------------------------------------------

zel::PictureView CZelViewView::PictureViewLocked(int clientWidth, int clientHeight) const
{
    zel::PictureView v;
    v.clientWidth = clientWidth;
    v.clientHeight = clientHeight;
    v.fit = fit_;
    v.fitted = fitted_;
    v.zoom = zoom_;
    v.panX = pan_x_;
    v.panY = pan_y_;
    return v;
}

zel::PictureView CZelViewView::PictureState()
{
    const int cw = Canvas().ClientWidth();
    const int ch = Canvas().ClientHeight();
    std::lock_guard lock(view_mutex_);
    return PictureViewLocked(cw, ch);
}

std::vector<std::uint8_t> CZelViewView::DisplayBitmap()
{
    std::lock_guard lock(map_mutex_);
    return buffers_.display;
}

int CZelViewView::DisplayStride()
{
    std::lock_guard lock(map_mutex_);
    return geometry_.displayStride;
}

void CZelViewView::ShowPixelReadout()
{
    const int cw = Canvas().ClientWidth();
    const int ch = Canvas().ClientHeight();
    std::string text;
    {
        std::lock_guard viewLock(view_mutex_);
        std::lock_guard mapLock(map_mutex_);
        const zel::ModelGeometry& g = geometry_;
        const std::optional<zel::PixelPos> pos =
            zel::PixelUnderMouse(PictureViewLocked(cw, ch), mouse_x_, mouse_y_, g.displayWidth, g.displayHeight);
        const std::size_t bitmapAt =
            pos ? static_cast<std::size_t>(g.displayHeight - 1 - pos->row) * static_cast<std::size_t>(g.displayStride) +
                      static_cast<std::size_t>(pos->column)
                : 0;
        // The display region starts at the frame's origin: display pixels are frame pixels.
        const std::size_t rawAt =
            pos ? static_cast<std::size_t>(pos->row + g.displayY) * static_cast<std::size_t>(g.frameWidth) +
                      static_cast<std::size_t>(pos->column + g.displayX)
                : 0;
        if (pos && bitmapAt < buffers_.display.size() && rawAt < buffers_.raw.size())
            text = zel::PixelReadoutText(*pos, buffers_.display[bitmapAt], buffers_.raw[rawAt]);
    }
    frame_.Window().SetPaneText(1, text);
}

void CZelViewView::OnLButtonDown(int x, int y)
{
    Canvas().SetCursor(zel::ui::CursorShape::Pan);
    std::lock_guard lock(view_mutex_);
    left_x_ = x;
    left_y_ = y;
}

void CZelViewView::OnRButtonDown(int x, int y)
{
    Canvas().SetCursor(zel::ui::CursorShape::WindowLevel);
    std::lock_guard lock(view_mutex_);
    right_x_ = x;
    right_y_ = y;
}

void CZelViewView::OnMouseMove(int x, int y, bool leftHeld, bool rightHeld)
{
    if (leftHeld) {
        {
            std::lock_guard lock(view_mutex_);
            pan_x_ += x - left_x_;
            pan_y_ += y - left_y_;
            left_x_ = x;
            left_y_ = y;
            fitted_ = false;
        }
        Canvas().Invalidate();
    } else if (rightHeld) {
        {
            std::lock_guard lock(view_mutex_);
            ww_drag_ += x - right_x_;
            wl_drag_ += y - right_y_;
            right_x_ = x;
            right_y_ = y;
        }
        ShowWithDraggedLevels();
    } else {
        {
            std::lock_guard lock(view_mutex_);
            mouse_x_ = x;
            mouse_y_ = y;
        }
        ShowPixelReadout();
    }
}

void CZelViewView::OnMouseWheel(int delta)
{
    {
        std::lock_guard lock(view_mutex_);
        fitted_ = false;
        zoom_ = zel::WheelZoom(zoom_, delta);
    }
    Canvas().Invalidate();
}

void CZelViewView::OnLButtonDblClk()
{
    {
        std::lock_guard lock(view_mutex_);
        zoom_ = 0;
        pan_x_ = 0;
        pan_y_ = 0;
        fitted_ = true;
    }
    Canvas().Invalidate();
}

void CZelViewView::SetOverlayText(std::string text)
{
    {
        std::lock_guard lock(view_mutex_);
        overlay_ = std::move(text);
    }
    Canvas().Invalidate();
}

// ---- painting -------------------------------------------------------------------

void CZelViewView::OnDraw(zel::ui::Painter& painter)
{
    painter.FillRect(0, 0, painter.Width(), painter.Height(), kBackground);
    DrawFrame(painter);
}

void CZelViewView::DrawFrame(zel::ui::Painter& painter)
{
    std::lock_guard viewLock(view_mutex_);
    std::lock_guard mapLock(map_mutex_);
    const int cw = painter.Width();
    const int ch = painter.Height();
    // The bitmap is as wide as its stride.
    const int width = geometry_.displayStride;
    const int height = geometry_.displayHeight;
    fit_ = zel::FitPicture(cw, ch, width, height);
    const zel::PictureRect r = zel::PlacePicture(PictureViewLocked(cw, ch));
    if (buffers_.display.size() >= static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        painter.DrawGrey8(buffers_.display.data(), width, height, width, r.left, r.top, r.width, r.height);
    painter.DrawOutline(r.left, r.top, r.width, r.height, kOutlineColour, kOutlinePen);
    if (!overlay_.empty()) {
        painter.SetFont(kOverlayFont, kOverlayFontHeight);
        painter.DrawText(kOverlayAt, kOverlayAt, overlay_, kOverlayColour);
    }
}

// The view's area of the main window. It paints through the handler the view
// sets, reports the mouse to the view's mouse handler and its client size.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

class QWidget;
class QPainter;

namespace zel::ui {

// What a paint handler may draw.
class Painter {
public:
    explicit Painter(QPainter& p) : p_(p) {}
    // Size of the area painted.
    int Width() const;
    int Height() const;
    // Fills with a Windows colour 0x00BBGGRR.
    void FillRect(int x, int y, int w, int h, std::uint32_t bgr);
    // Outlines the rectangle with a solid pen of the given width; no fill.
    void DrawOutline(int x, int y, int w, int h, std::uint32_t bgr, int penWidth);
    // The font of the texts drawn after it: family and character cell height
    // in pixels.
    void SetFont(std::string_view family, int pixelHeight);
    // Text whose top-left corner is (x, y), on a transparent background.
    void DrawText(int x, int y, std::string_view text, std::uint32_t bgr);
    // Stretches an 8-bit grey bitmap (rows bottom-up, stride bytes a row)
    // into the rectangle (dx, dy, dw, dh), each target pixel taking the
    // nearest source pixel.
    void DrawGrey8(const std::uint8_t* bits, int width, int height, int stride, int dx, int dy, int dw, int dh);

private:
    QPainter& p_;
};

// The mouse over the view's area, in client pixels.
enum class MouseAction { LeftDown, RightDown, ButtonUp, Move, Wheel, LeftDoubleClick };
struct MouseEvent {
    MouseAction action = MouseAction::Move;
    int x = 0;
    int y = 0;
    bool leftHeld = false;
    bool rightHeld = false;
    int wheelDelta = 0;  // Wheel: positive away from the user (120 a notch)
};

// Cursors over the view's area.
enum class CursorShape { Arrow, Pan, WindowLevel };

class ViewCanvas {
public:
    explicit ViewCanvas(QWidget* parent);
    ~ViewCanvas();

    void SetPaintHandler(std::function<void(Painter&)> handler);
    void SetMouseHandler(std::function<void(const MouseEvent&)> handler);
    void SetCursor(CursorShape shape);  // GUI thread
    void Invalidate();  // any thread: repaint soon
    int ClientWidth() const;
    int ClientHeight() const;
    QWidget* Widget();

private:
    class Area;
    Area* area_;  // owned by its parent widget
};

}  // namespace zel::ui

// The view's area of the main window. It paints through the handler the view
// sets and reports its client size.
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
    // Fills with a Windows colour 0x00BBGGRR.
    void FillRect(int x, int y, int w, int h, std::uint32_t bgr);
    void DrawText(int x, int y, std::string_view text, std::uint32_t bgr);
    // Stretches an 8-bit grey bitmap (rows bottom-up, stride bytes a row)
    // into the rectangle (dx, dy, dw, dh).
    void DrawGrey8(const std::uint8_t* bits, int width, int height, int stride, int dx, int dy, int dw, int dh);

private:
    QPainter& p_;
};

class ViewCanvas {
public:
    explicit ViewCanvas(QWidget* parent);
    ~ViewCanvas();

    void SetPaintHandler(std::function<void(Painter&)> handler);
    void Invalidate();  // any thread: repaint soon
    int ClientWidth() const;
    int ClientHeight() const;
    QWidget* Widget();

private:
    class Area;
    Area* area_;  // owned by its parent widget
};

}  // namespace zel::ui

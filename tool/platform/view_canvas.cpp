#include "view_canvas.h"

#include "gui_thread.h"
#include "text.h"

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace zel::ui {

namespace {
QColor FromBgr(std::uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }
}  // namespace

void Painter::FillRect(int x, int y, int w, int h, std::uint32_t bgr) { p_.fillRect(x, y, w, h, FromBgr(bgr)); }

void Painter::DrawText(int x, int y, std::string_view text, std::uint32_t bgr)
{
    p_.setPen(FromBgr(bgr));
    p_.drawText(QPoint(x, y + p_.fontMetrics().ascent()), ToQ(text));
}

void Painter::DrawGrey8(const std::uint8_t* bits, int width, int height, int stride, int dx, int dy, int dw, int dh)
{
    if (!bits || width <= 0 || height <= 0 || stride < width)
        return;
    // The rows are stored bottom-up: the last row in memory is the top one.
    QImage img(bits + static_cast<std::ptrdiff_t>(height - 1) * stride, width, height, -stride,
               QImage::Format_Grayscale8);
    p_.drawImage(QRect(dx, dy, dw, dh), img);
}

class ViewCanvas::Area : public QWidget {
public:
    explicit Area(QWidget* parent) : QWidget(parent)
    {
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, Qt::white);
        setPalette(pal);
        setMouseTracking(true);
    }
    std::function<void(Painter&)> handler;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!handler)
            return;
        QPainter p(this);
        Painter painter(p);
        handler(painter);
    }
};

ViewCanvas::ViewCanvas(QWidget* parent) : area_(new Area(parent)) {}
ViewCanvas::~ViewCanvas() = default;

void ViewCanvas::SetPaintHandler(std::function<void(Painter&)> handler) { area_->handler = std::move(handler); }

void ViewCanvas::Invalidate()
{
    QPointer<QWidget> area(area_);
    PostToGui([area] {
        if (area)
            area->update();
    });
}

int ViewCanvas::ClientWidth() const
{
    return CallOnGui<int>([this] { return area_->width(); }, 0);
}
int ViewCanvas::ClientHeight() const
{
    return CallOnGui<int>([this] { return area_->height(); }, 0);
}
QWidget* ViewCanvas::Widget() { return area_; }

}  // namespace zel::ui

/*
 * Gives a Painter over a QPainter for BGR colours and bottom-up greyscale images. ViewCanvas owns
 * a raw Area widget whose paintEvent calls the paint handler and whose mouse events become
 * MouseEvent values. Invalidate posts the repaint, and the size queries run through CallOnGui, so
 * workers may call both; the handlers run on the GUI thread.
 */
#include "view_canvas.h"

#include "gui_thread.h"
#include "text.h"

#include <QFont>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QWheelEvent>
#include <QWidget>

namespace zel::ui {

namespace {
// Red sits in the low byte and blue in the third: 0x00FF0000 is blue, 0x000000FF is red.
QColor FromBgr(std::uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }
}  // namespace

int Painter::Width() const { return p_.device() ? p_.device()->width() : 0; }
int Painter::Height() const { return p_.device() ? p_.device()->height() : 0; }

void Painter::FillRect(int x, int y, int w, int h, std::uint32_t bgr) { p_.fillRect(x, y, w, h, FromBgr(bgr)); }

void Painter::DrawOutline(int x, int y, int w, int h, std::uint32_t bgr, int penWidth)
{
    p_.save();
    QPen pen(FromBgr(bgr));
    // save and restore keep this pen and brush local, so later drawing starts from the earlier
    // state.
    pen.setWidth(penWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    p_.setPen(pen);
    p_.setBrush(Qt::NoBrush);
    p_.drawRect(x, y, w, h);
    p_.restore();
}

void Painter::SetFont(std::string_view family, int pixelHeight)
{
    QFont font(ToQ(family));
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Normal);
    font.setPixelSize(pixelHeight);
    p_.setFont(font);
}

void Painter::DrawText(int x, int y, std::string_view text, std::uint32_t bgr)
{
    p_.setPen(FromBgr(bgr));
    // QPainter places text by its baseline; adding the ascent makes y the top of the text.
    p_.drawText(QPoint(x, y + p_.fontMetrics().ascent()), ToQ(text));
}

void Painter::DrawGrey8(const std::uint8_t* bits, int width, int height, int stride, int dx, int dy, int dw, int dh)
{
    // No data, a stride shorter than a row, or an empty source or target draws nothing.
    if (!bits || width <= 0 || height <= 0 || stride < width || dw <= 0 || dh <= 0)
        return;
    // The rows are stored bottom-up: the image as stored is the picture
    // upside down, turned the right way up in a copy.
    const QImage stored(bits, width, height, stride, QImage::Format_Grayscale8);
    // mirrored makes the flipped copy that is drawn, scaled into the dw by dh rectangle at dx, dy.
    p_.drawImage(QRect(dx, dy, dw, dh), stored.mirrored(false, true));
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
    std::function<void(const MouseEvent&)> mouse;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!handler)
            return;
        QPainter p(this);
        Painter painter(p);
        handler(painter);
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton)
            Report(MouseAction::LeftDown, e);
        else if (e->button() == Qt::RightButton)
            Report(MouseAction::RightDown, e);
    }
    // Every release reports ButtonUp, whichever button was let go.
    void mouseReleaseEvent(QMouseEvent* e) override { Report(MouseAction::ButtonUp, e); }
    void mouseMoveEvent(QMouseEvent* e) override { Report(MouseAction::Move, e); }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton)
            Report(MouseAction::LeftDoubleClick, e);
    }
    void wheelEvent(QWheelEvent* e) override
    {
        if (!mouse)
            return;
        MouseEvent m;
        m.action = MouseAction::Wheel;
        m.x = static_cast<int>(e->position().x());
        m.y = static_cast<int>(e->position().y());
        m.wheelDelta = e->angleDelta().y();
        mouse(m);
    }

private:
    void Report(MouseAction action, QMouseEvent* e)
    {
        if (!mouse)
            return;
        MouseEvent m;
        m.action = action;
        m.x = static_cast<int>(e->position().x());
        m.y = static_cast<int>(e->position().y());
        m.leftHeld = (e->buttons() & Qt::LeftButton) != 0;
        m.rightHeld = (e->buttons() & Qt::RightButton) != 0;
        mouse(m);
    }
};

ViewCanvas::ViewCanvas(QWidget* parent) : area_(new Area(parent)) {}
ViewCanvas::~ViewCanvas() = default;

void ViewCanvas::SetPaintHandler(std::function<void(Painter&)> handler) { area_->handler = std::move(handler); }
void ViewCanvas::SetMouseHandler(std::function<void(const MouseEvent&)> handler) { area_->mouse = std::move(handler); }

void ViewCanvas::SetCursor(CursorShape shape)
{
    switch (shape) {
    case CursorShape::Arrow: area_->unsetCursor(); break;
    case CursorShape::Pan: area_->setCursor(Qt::ClosedHandCursor); break;
    case CursorShape::WindowLevel: area_->setCursor(Qt::SizeAllCursor); break;
    }
}

void ViewCanvas::Invalidate()
{
    // The QPointer turns null if the Area is destroyed before the queued call runs, so the update
    // is skipped.
    QPointer<QWidget> area(area_);
    PostToGui([area] {
        if (area)
            area->update();
    });
}

int ViewCanvas::ClientWidth() const
{
    // Off the GUI thread this waits for the answer; during shutdown it returns 0.
    return CallOnGui<int>([this] { return area_->width(); }, 0);
}
int ViewCanvas::ClientHeight() const
{
    return CallOnGui<int>([this] { return area_->height(); }, 0);
}
QWidget* ViewCanvas::Widget() { return area_; }

}  // namespace zel::ui

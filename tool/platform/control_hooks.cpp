/*
 * Implements the chart and edit hooks as Qt event filters whose parent is the control they watch,
 * so Qt deletes them with the control. A chart's filter keeps the DrawList and the three mouse
 * callbacks. On each paint it renders the list into a fresh RGB32 image and copies it onto the
 * widget, and it consumes all mouse events. An edit's hook is found again by object name, so the
 * character filter and the focus handler share one hook per edit. ChartHook reaches its filter
 * through a QPointer, which turns null once the control is gone.
 */
#include "control_hooks.h"

#include "text.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace zel::ui {

namespace {

// Unpacks 0x00BBGGRR with the low byte as red: 0x0000FF gives pure red and 0xFF0000 pure blue.
QColor FromBgr(std::uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

QFont PictureFont(const DrawList& picture)
{
    QFont font;
    const QString family = ToQ(picture.fontFamily);
    // Falls back to the generic sans-serif family when the name is empty or not installed; the
    // style hint lets Qt substitute a real sans-serif face.
    if (!family.isEmpty() && QFontDatabase::hasFamily(family)) {
        font.setFamily(family);
    } else {
        font.setFamily(QStringLiteral("sans-serif"));
        font.setStyleHint(QFont::SansSerif);
    }
    font.setPointSizeF(picture.fontPoints);
    return font;
}

// Renders the picture the way the original chart was drawn: no smoothing,
// pens one pixel wide.
QImage Render(const DrawList& picture, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(FromBgr(picture.background));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setFont(PictureFont(picture));
    for (const DrawOp& op : picture.ops) {
        if (op.kind == DrawOp::Kind::Line) {
            QPen pen(FromBgr(op.bgr));
            pen.setWidth(1);
            pen.setStyle(op.dashed ? Qt::DashLine : Qt::SolidLine);
            p.setPen(pen);
            p.drawLine(QLineF(op.x1, op.y1, op.x2, op.y2));
        } else {
            p.setPen(FromBgr(op.bgr));
            // The rectangle starts at the text's corner and has the image's full size, so only the
            // image's own edges limit the text.
            p.drawText(QRectF(op.x1, op.y1, size.width(), size.height()), Qt::AlignLeft | Qt::AlignTop,
                       ToQ(op.text));
        }
    }
    return image;
}

bool PassesUnfiltered(const QKeyEvent& e)
{
    switch (e.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape: return true;
    default: return e.text().isEmpty();
    }
}

}  // namespace

class ChartHook::Filter : public QObject {
public:
    explicit Filter(QWidget* target) : QObject(target), target_(target) {}

    DrawList picture;
    std::function<void(const ChartMouse&)> down, up, move;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != target_)
            return false;
        switch (event->type()) {
        case QEvent::Paint: {
            const QImage image = Render(picture, target_->size());
            QPainter p(target_);
            p.drawImage(0, 0, image);
            // Returning true stops the widget's own paint handler from drawing over the picture.
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            const QPoint pos = e->position().toPoint();
            // For a release, buttons() already excludes the released button, so releasing the left
            // button reports leftHeld false; inside lets callers tell drags that leave the
            // control.
            ChartMouse m{pos.x(), pos.y(), (e->buttons() & Qt::LeftButton) != 0, target_->rect().contains(pos)};
            if (event->type() == QEvent::MouseMove) {
                if (move)
                    move(m);
            } else if (e->button() == Qt::LeftButton) {
                auto& fn = event->type() == QEvent::MouseButtonPress ? down : up;
                if (fn)
                    fn(m);
            }
            return true;
        }
        default: return false;
        }
    }

private:
    QWidget* target_;
};

struct ChartHook::Impl {
    QPointer<Filter> filter;
};

ChartHook::ChartHook(ControlRegistry& registry, int id, int width, int height) : impl_(std::make_unique<Impl>())
{
    QWidget* w = registry.Widget(id);
    if (!w)
        return;
    w->setFixedSize(width, height);
    w->setMouseTracking(true);
    // The widget is the filter's QObject parent, so the filter dies with the widget, and the
    // QPointer in Impl then reads null.
    impl_->filter = new Filter(w);
    w->installEventFilter(impl_->filter);
}

ChartHook::~ChartHook()
{
    // The QPointer check avoids deleting a filter that the control already destroyed along with
    // itself.
    if (Filter* f = impl_->filter.data())
        delete f;  // removes itself from the control
}

void ChartHook::SetPicture(DrawList picture)
{
    if (Filter* f = impl_->filter.data()) {
        f->picture = std::move(picture);
        // update() schedules a repaint rather than painting now, so several SetPicture calls in a
        // row lead to one paint.
        static_cast<QWidget*>(f->parent())->update();
    }
}

void ChartHook::OnButtonDown(std::function<void(const ChartMouse&)> fn)
{
    if (impl_->filter)
        impl_->filter->down = std::move(fn);
}

void ChartHook::OnButtonUp(std::function<void(const ChartMouse&)> fn)
{
    if (impl_->filter)
        impl_->filter->up = std::move(fn);
}

void ChartHook::OnMove(std::function<void(const ChartMouse&)> fn)
{
    if (impl_->filter)
        impl_->filter->move = std::move(fn);
}

void ChartHook::SetResizeCursor(bool on)
{
    if (Filter* f = impl_->filter.data()) {
        auto* w = static_cast<QWidget*>(f->parent());
        if (on)
            w->setCursor(Qt::SizeHorCursor);
        else
            w->unsetCursor();
    }
}

namespace {

// Character filter and focus handler of one edit, owned by the edit.
class EditHook : public QObject {
public:
    explicit EditHook(QLineEdit* edit) : QObject(edit), edit_(edit)
    {
        setObjectName(kName);
        edit->installEventFilter(this);
    }

    static EditHook* Of(ControlRegistry& registry, int id)
    {
        auto* edit = qobject_cast<QLineEdit*>(registry.Widget(id));
        if (!edit)
            return nullptr;
        // The hook is looked up by object name among direct children, so a second Set call reuses
        // it instead of stacking filters; dynamic_cast rejects an unrelated child with that name.
        if (auto* hook = dynamic_cast<EditHook*>(edit->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly)))
            return hook;
        return new EditHook(edit);
    }

    std::function<bool(std::string_view, int, char32_t)> accept;
    std::function<void()> focusOut;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != edit_)
            return false;
        if (event->type() == QEvent::KeyPress && accept) {
            auto* e = static_cast<QKeyEvent*>(event);
            if (PassesUnfiltered(*e))
                return false;
            const std::string text = FromQ(edit_->text());
            // Every code point of the key's text is tested against the edit's text and caret as
            // they were before the key; one refused character drops the whole key press.
            for (char32_t ch : e->text().toUcs4())
                if (!accept(text, edit_->cursorPosition(), ch))
                    return true;  // dropped
            return false;
        }
        if (event->type() == QEvent::FocusOut && focusOut)
            focusOut();
        return false;
    }

private:
    static inline const QString kName = QStringLiteral("zelEditHook");
    QLineEdit* edit_;
};

}  // namespace

void SetEditCharFilter(ControlRegistry& registry, int id,
                       std::function<bool(std::string_view text, int caret, char32_t ch)> accept)
{
    if (EditHook* hook = EditHook::Of(registry, id))
        hook->accept = std::move(accept);
}

void SetEditFocusOutHandler(ControlRegistry& registry, int id, std::function<void()> fn)
{
    if (EditHook* hook = EditHook::Of(registry, id))
        hook->focusOut = std::move(fn);
}

}  // namespace zel::ui

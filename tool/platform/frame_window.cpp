#include "frame_window.h"

#include "dialog_builder.h"
#include "gui_thread.h"
#include "text.h"
#include "view_canvas.h"
#include "visible_children.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace zel::ui {

// The main window's own class, so that the accessibility factory below is
// asked for it before Qt's own one for main windows.
class MainFrameWidget : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;
};

namespace {

// Assistive technology sees the main window's bars and areas that are shown:
// the hidden toolbar stays out of the tree, as hidden controls do.
QAccessibleInterface* MainWindowFactory(const QString&, QObject* object)
{
    if (auto* w = qobject_cast<MainFrameWidget*>(object))
        return new VisibleChildren(w, QAccessible::Window);
    return nullptr;
}

}  // namespace

class FrameWindow::Window : public MainFrameWidget {
public:
    std::function<bool()>* close_handler = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (close_handler && *close_handler && !(*close_handler)())
            event->ignore();
        else
            event->accept();
    }
};

namespace {

// A panel whose height does not follow its width (groups in fixed columns)
// keeps its controls at their natural size: never squeezed (a list would cut
// its entries), the scroll area scrolls instead.
class PanelContent : public QWidget {
public:
    using QWidget::QWidget;
    QSize minimumSizeHint() const override { return hasHeightForWidth() ? QWidget::minimumSizeHint() : sizeHint(); }
};

// The panel takes the width its groups need to fit the window's height (they
// flow into as many columns as that needs), and never more than two thirds
// of the window: the picture keeps at least a third. Only where even that is
// too small (a short, narrow screen) does the panel scroll.
class PanelScroll : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    // Follows the size of the window the panel is docked in.
    void Watch(QWidget* window)
    {
        window_ = window;
        window->installEventFilter(this);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        FitWidth();
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool handled = QScrollArea::eventFilter(watched, event);
        // Controls that grew or appeared (lists filled, controls shown at
        // start-up), or a window of another size.
        if ((watched == widget() && event->type() == QEvent::LayoutRequest) ||
            (watched == window_ && event->type() == QEvent::Resize))
            FitWidth();
        return handled;
    }

private:
    void FitWidth()
    {
        QWidget* content = widget();
        if (content == nullptr || window_ == nullptr || height() <= 0)
            return;
        // What is left of the window when the picture has its third and the
        // separator beside the panel its room.
        const int separator = window_->style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, window_);
        const int cap = std::max(window_->width() - (window_->width() + 2) / 3 - separator, 100);
        const int height = this->height() - 2 * frameWidth();
        int width = FlowingWidth(content, height, cap);
        if (width <= 0)
            width = std::min(content->sizeHint().width(), cap);
        // Too low even at that width: room for the scroll bar. Where the
        // panel fits, no scroll bar: one left from a lower window would take
        // the width the panel needs, and the panel would never fit again.
        const int needed = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
        const bool fits = needed <= height;
        setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        if (!fits)
            width = std::min(width + verticalScrollBar()->sizeHint().width(), cap);
        width += 2 * frameWidth();
        if (width != this->width() || minimumWidth() != maximumWidth())
            setFixedWidth(width);
    }

    QWidget* window_ = nullptr;
};

}  // namespace

FrameWindow::FrameWindow() : window_(nullptr), canvas_(nullptr)
{
    static const bool factory = [] {
        QAccessible::installFactory(&MainWindowFactory);
        return true;
    }();
    (void)factory;
    window_ = new Window;
    window_->close_handler = &close_handler_;
    canvas_ = new ViewCanvas(window_);
    window_->setCentralWidget(canvas_->Widget());
    window_->setStatusBar(new QStatusBar);
}

FrameWindow::~FrameWindow()
{
    panel_.reset();
    delete window_;
    delete canvas_;
}

void FrameWindow::SetTitle(std::string_view title) { window_->setWindowTitle(ToQ(title)); }
std::string FrameWindow::Title() const { return FromQ(window_->windowTitle()); }

QAction* FrameWindow::MakeAction(int id, const char* text)
{
    auto it = actions_.find(id);
    if (it != actions_.end())
        return it->second;
    auto* action = new QAction(text ? ToQ(text) : QString(), window_);
    action->setData(id);
    QObject::connect(action, &QAction::triggered, [this, id] { Dispatch(id); });
    actions_[id] = action;
    return action;
}

void FrameWindow::Dispatch(int id)
{
    if (command_handler_)
        command_handler_(id);
}

void FrameWindow::BuildMenu(std::span<const MenuItemDef> items)
{
    QMenu* popup = nullptr;
    for (const MenuItemDef& item : items) {
        if (item.level == 0) {
            popup = window_->menuBar()->addMenu(ToQ(item.text ? item.text : ""));
            menus_.push_back(popup);
            QObject::connect(popup, &QMenu::aboutToShow, [this] {
                if (idle_handler_)
                    idle_handler_();
            });
            continue;
        }
        if (!popup)
            continue;
        if (!item.text) {
            popup->addSeparator();
            continue;
        }
        popup->addAction(MakeAction(item.id, item.text));
    }
}

void FrameWindow::SetAccelerators(std::span<const AcceleratorDef> keys)
{
    for (const AcceleratorDef& key : keys) {
        QAction* action = MakeAction(key.id, nullptr);
        QList<QKeySequence> list = action->shortcuts();
        list << QKeySequence(QString::fromLatin1(key.keys));
        action->setShortcuts(list);
        action->setShortcutContext(Qt::WindowShortcut);
        window_->addAction(action);  // the keys work with or without a menu entry
    }
}

void FrameWindow::CreateToolbar(std::span<const ToolbarButtonDef> buttons, const char* moreName)
{
    toolbar_ = window_->addToolBar(QString());
    toolbar_->setObjectName(QStringLiteral("toolbar128"));
    toolbar_->setMovable(true);
    for (const ToolbarButtonDef& button : buttons) {
        if (button.id == 0) {
            toolbar_->addSeparator();
            continue;
        }
        // A button takes its command's text from the menu; a command with
        // no menu entry has its own, so no button goes unnamed.
        QAction* action = MakeAction(button.id, nullptr);
        if (action->text().isEmpty() && button.name != nullptr)
            action->setText(ToQ(button.name));
        toolbar_->addAction(action);
    }
    // The button that shows the buttons a narrow window cannot.
    if (auto* more = toolbar_->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")); more && moreName)
        more->setAccessibleName(ToQ(moreName));
}

void FrameWindow::ShowToolbar(bool on)
{
    if (toolbar_)
        toolbar_->setVisible(on);
}

bool FrameWindow::ToolbarShown() const { return toolbar_ && !toolbar_->isHidden(); }

void FrameWindow::SetRecentFiles(const std::vector<std::string>& files, int first_id)
{
    auto placeholder = actions_.find(first_id);
    if (placeholder == actions_.end())
        return;
    QAction* first = placeholder->second;
    if (!first->property("zelPlaceholder").isValid())
        first->setProperty("zelPlaceholder", first->text());
    for (QAction* extra : recent_actions_) {
        actions_.erase(extra->data().toInt());
        delete extra;
    }
    recent_actions_.clear();

    if (files.empty()) {
        first->setText(first->property("zelPlaceholder").toString());
        return;
    }
    auto entry_text = [](std::size_t i, const std::string& path) {
        QString p = ToQ(path);
        p.replace(QLatin1Char('&'), QStringLiteral("&&"));
        return QStringLiteral("&%1 %2").arg(i + 1).arg(p);
    };
    first->setText(entry_text(0, files[0]));
    QMenu* menu = nullptr;
    for (QMenu* m : menus_)
        if (m->actions().contains(first))
            menu = m;
    if (!menu)
        return;
    // The other entries follow the first one in the same menu.
    const QList<QAction*> list = menu->actions();
    const qsizetype at = list.indexOf(first);
    QAction* before = at + 1 < list.size() ? list[at + 1] : nullptr;
    for (std::size_t i = 1; i < files.size(); ++i) {
        const int id = first_id + static_cast<int>(i);
        QAction* a = MakeAction(id, nullptr);
        a->setText(entry_text(i, files[i]));
        menu->insertAction(before, a);
        recent_actions_.push_back(a);
    }
}

void FrameWindow::SetStatusPanes(std::span<const StatusPane> panes)
{
    QStatusBar* bar = window_->statusBar();
    for (QLabel* pane : panes_) {
        bar->removeWidget(pane);
        delete pane;
    }
    panes_.clear();
    // Panes run from the left; the pane of width 0 takes the rest and the
    // panes after it keep to the right edge. A pane is at least its width and
    // wider when its text needs it (the widths suit a smaller font than ours).
    bool after_stretch = false;
    for (const StatusPane& pane : panes) {
        auto* label = new QLabel;
        label->setObjectName(QStringLiteral("pane%1").arg(pane.id));
        if (pane.width <= 0) {
            bar->addWidget(label, 1);
            after_stretch = true;
        } else {
            label->setMinimumWidth(pane.width);
            if (after_stretch)
                bar->addPermanentWidget(label);
            else
                bar->addWidget(label);
        }
        panes_.push_back(label);
    }
}

int FrameWindow::PaneCount() const { return static_cast<int>(panes_.size()); }

void FrameWindow::SetPaneText(int index, std::string_view text)
{
    RunOnGui([&] {
        if (index >= 0 && index < static_cast<int>(panes_.size()))
            panes_[static_cast<std::size_t>(index)]->setText(ToQ(text));
    });
}

std::string FrameWindow::PaneText(int index) const
{
    return CallOnGui<std::string>([&]() -> std::string {
        if (index < 0 || index >= static_cast<int>(panes_.size()))
            return {};
        return FromQ(panes_[static_cast<std::size_t>(index)]->text());
    }, {});
}

ControlRegistry& FrameWindow::DockPanelRight(const DialogTemplate& tmpl)
{
    panel_ = std::make_unique<ControlRegistry>(tmpl.title ? tmpl.title : "panel");
    auto* dock = new QDockWidget(window_);
    dock->setObjectName(QStringLiteral("panel%1").arg(tmpl.id));
    dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    dock->setTitleBarWidget(new QWidget(dock));  // docked for good: no title bar

    auto* content = new PanelContent;
    content->setObjectName(QStringLiteral("dialog%1").arg(tmpl.id));
    BuildControls(content, tmpl, *panel_);

    auto* scroll = new PanelScroll(dock);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    dock->setWidget(scroll);
    window_->addDockWidget(Qt::RightDockWidgetArea, dock);
    scroll->Watch(window_);
    return *panel_;
}

bool FrameWindow::HasAction(int id) const { return actions_.count(id) != 0; }

std::vector<int> FrameWindow::ActionIds() const
{
    std::vector<int> ids;
    for (const auto& [id, action] : actions_)
        ids.push_back(id);
    return ids;
}

void FrameWindow::EnableAction(int id, bool on)
{
    if (auto it = actions_.find(id); it != actions_.end())
        it->second->setEnabled(on);
}

void FrameWindow::CheckAction(int id, bool on)
{
    if (auto it = actions_.find(id); it != actions_.end()) {
        it->second->setCheckable(true);
        it->second->setChecked(on);
    }
}

bool FrameWindow::IsActionEnabled(int id) const
{
    auto it = actions_.find(id);
    return it != actions_.end() && it->second->isEnabled();
}

bool FrameWindow::IsActionChecked(int id) const
{
    auto it = actions_.find(id);
    return it != actions_.end() && it->second->isChecked();
}

std::string FrameWindow::ActionText(int id) const
{
    auto it = actions_.find(id);
    return it == actions_.end() ? std::string{} : FromQ(it->second->text());
}

std::vector<std::string> FrameWindow::MenuTitles() const
{
    std::vector<std::string> titles;
    for (const QMenu* m : menus_)
        titles.push_back(FromQ(m->title()));
    return titles;
}

void FrameWindow::TriggerAction(int id)
{
    if (auto it = actions_.find(id); it != actions_.end())
        it->second->trigger();  // does nothing while disabled
}

void FrameWindow::SetIdleHandler(std::function<void()> fn, int interval_ms)
{
    idle_handler_ = std::move(fn);
    auto* timer = new QTimer(window_);
    QObject::connect(timer, &QTimer::timeout, [this] {
        if (idle_handler_)
            idle_handler_();
    });
    timer->start(interval_ms);
}

ViewCanvas& FrameWindow::Canvas() { return *canvas_; }

void FrameWindow::ShowMaximized()
{
    // Without a window manager "maximised" means nothing: take the screen too.
    if (QScreen* screen = window_->screen())
        window_->setGeometry(screen->availableGeometry());
    window_->showMaximized();
    // The panel takes its width from the height it gets, which takes another
    // pass of the layout or two: settle them before the view reads its size.
    for (int pass = 0; pass < 4; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}
void FrameWindow::Close() { window_->close(); }
QWidget* FrameWindow::Widget() { return window_; }

}  // namespace zel::ui

#include "frame_window.moc"

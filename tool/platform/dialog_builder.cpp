#include "dialog_builder.h"

#include "flow_plan.h"
#include "text.h"
#include "visible_children.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <vector>

namespace zel::ui {

namespace {

// Edits and lists ask for room for about six characters, so that the panel
// stays narrow; the grid widens them where there is space.
constexpr int kFieldChars = 6;

class FieldEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    QSize sizeHint() const override
    {
        QSize s = QLineEdit::sizeHint();
        s.setWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) * kFieldChars + 12);
        return s;
    }
};

// Push buttons as wide as their text, like the buttons of a dense dialog,
// instead of the style's wider minimum.
class TextButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    QSize sizeHint() const override
    {
        QSize s = QPushButton::sizeHint();
        s.setWidth(std::max(fontMetrics().horizontalAdvance(text()) + 18, 36));
        return s;
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

// Lists as wide as their longest entry: a layout short of room squeezes
// other controls (or the panel scrolls), never a list's text.
class FullCombo : public QComboBox {
public:
    using QComboBox::QComboBox;
    QSize minimumSizeHint() const override { return sizeHint(); }
};

// Text boxes start small; the layout gives them the room left over.
template <class Box>
class SmallBox : public Box {
public:
    using Box::Box;
    QSize sizeHint() const override { return QSize(150, 90); }
};

// The log asks for a whole page line: a line of 32 bytes (96 characters after
// the "发送电文：[ " of the first) fits without scrolling. Where there is
// less room it still shows a readable part of a line and a few lines.
class LogBox : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    QSize sizeHint() const override { return QSize(Chars(110), Lines(6)); }
    QSize minimumSizeHint() const override { return QSize(Chars(40), Lines(5)); }

private:
    int Frame() const { return 2 * frameWidth() + 2 * static_cast<int>(document()->documentMargin()); }
    int Chars(int n) const { return fontMetrics().horizontalAdvance(QString(n, QLatin1Char('0'))) + Frame(); }
    int Lines(int n) const { return fontMetrics().lineSpacing() * n + Frame(); }
};

QWidget* MakeWidget(const ControlDef& def)
{
    const QString text = def.text ? ToQ(def.text) : QString();
    switch (def.kind) {
    case Ctl::Label: {
        auto* label = new QLabel(text);
        label->setTextFormat(Qt::PlainText);
        return label;
    }
    case Ctl::Button: return new TextButton(text);
    case Ctl::PushCheck: {
        auto* b = new TextButton(text);
        b->setCheckable(true);
        return b;
    }
    case Ctl::CheckBox: return new QCheckBox(text);
    case Ctl::Radio: return new QRadioButton(text);  // exclusive among its siblings
    case Ctl::Edit: {
        auto* e = new FieldEdit(text);
        if (def.limit > 0)
            e->setMaxLength(def.limit);
        return e;
    }
    case Ctl::LogEdit: {
        auto* e = new LogBox;
        e->setReadOnly(true);
        e->setLineWrapMode(QPlainTextEdit::NoWrap);
        // Page dumps line up in columns.
        e->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        e->setPlainText(text);
        return e;
    }
    case Ctl::Combo: {
        auto* c = new FullCombo;
        // As wide as the longest entry (also entries added later), never
        // narrower than a field.
        c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        c->setMinimumContentsLength(kFieldChars);
        if (def.items)
            c->addItems(ToQ(def.items).split(QLatin1Char('\n')));
        c->setCurrentIndex(def.select);
        return c;
    }
    case Ctl::Progress: {
        auto* p = new QProgressBar;
        p->setRange(0, 100);
        p->setValue(0);
        p->setTextVisible(false);
        return p;
    }
    case Ctl::RichEdit: {
        auto* e = new SmallBox<QTextEdit>;
        e->setReadOnly(true);
        e->setPlainText(text);
        return e;
    }
    case Ctl::Picture: {
        auto* p = new QLabel;
        p->setFrameShape(QFrame::Box);
        p->setAlignment(Qt::AlignCenter);
        p->setMinimumSize(100, 100);
        return p;
    }
    case Ctl::Group: break;
    }
    return nullptr;
}

void ApplyStyle(QWidget* w, const ControlDef& def)
{
    if (def.style & kDisabled)
        w->setEnabled(false);
    if (def.style & kChecked)
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            b->setChecked(true);
    if (def.style & kHidden)
        w->setHidden(true);
    if (def.id != 0)
        w->setObjectName(QStringLiteral("id%1").arg(def.id));
    if (def.name != nullptr)
        w->setAccessibleName(ToQ(def.name));
}

}  // namespace

// The containers of built controls show assistive technology only the
// children that are not hidden, so a hidden control is not announced. They
// are classes of their own so that the accessibility factory below is asked
// for them before Qt's own one for plain widgets and group boxes.
class ControlsPane : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};
class ControlsGroup : public QGroupBox {
    Q_OBJECT
public:
    using QGroupBox::QGroupBox;
};

namespace {

QAccessibleInterface* VisibleTreeFactory(const QString&, QObject* object)
{
    if (auto* group = qobject_cast<ControlsGroup*>(object))
        return new VisibleChildren(group, QAccessible::Grouping);
    if (auto* pane = qobject_cast<ControlsPane*>(object))
        return new VisibleChildren(pane, QAccessible::Pane);
    return nullptr;
}

void InstallVisibleTree()
{
    static const bool installed = [] {
        QAccessible::installFactory(&VisibleTreeFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace

namespace {

// Gap between the groups of a flowing panel, and the margins inside them
// (with 4 between cells across and 2 down): tighter than a dialog's, so that
// the whole panel fits a laptop screen.
constexpr int kFlowGap = 3;
constexpr QMargins kFlowMargins(4, 1, 4, 2);

// The groups of a flowing table in their order, in as many columns as the
// height asks for, and the stretching group in the room left (flow_plan.h).
// The height it needs depends on its width.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent) : QLayout(parent)
    {
        setContentsMargins(0, 0, 0, 0);
        setSpacing(kFlowGap);
    }
    ~FlowLayout() override
    {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem* item) override { groups_.push_back(item); }
    void SetFill(QWidget* w)
    {
        addChildWidget(w);
        delete fill_;
        fill_ = new QWidgetItem(w);
        invalidate();
    }
    int count() const override { return static_cast<int>(groups_.size()) + (fill_ ? 1 : 0); }
    QLayoutItem* itemAt(int index) const override
    {
        if (index >= 0 && index < static_cast<int>(groups_.size()))
            return groups_[static_cast<std::size_t>(index)];
        return index == static_cast<int>(groups_.size()) ? fill_ : nullptr;
    }
    QLayoutItem* takeAt(int index) override
    {
        QLayoutItem* item = nullptr;
        if (index >= 0 && index < static_cast<int>(groups_.size())) {
            item = groups_[static_cast<std::size_t>(index)];
            groups_.erase(groups_.begin() + index);
        } else if (index == static_cast<int>(groups_.size())) {
            std::swap(item, fill_);
        }
        if (item)
            invalidate();
        return item;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal | Qt::Vertical; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        if (width != hfw_width_) {
            hfw_width_ = width;
            hfw_height_ = FlowHeight(Sizes(), Fill(), width, spacing());
        }
        return hfw_height_;
    }
    // Natural size: as wide as the stretching group asks, as low as that
    // width allows.
    QSize sizeHint() const override
    {
        const int width = std::max(Fill().wantWidth, Widest());
        return QSize(width, heightForWidth(width));
    }
    // Narrow enough for the widest group; the height follows the width.
    QSize minimumSize() const override { return QSize(std::max(Fill().minWidth, Widest()), 0); }
    void invalidate() override
    {
        hfw_width_ = -1;
        QLayout::invalidate();
    }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        const std::vector<FlowSize> sizes = Sizes();
        const FlowPlan plan = PlanFlow(sizes, Fill(), rect.width(), rect.height(), spacing());
        std::size_t k = 0;
        for (QLayoutItem* item : groups_) {
            if (item->isEmpty())
                continue;
            const FlowRect& r = plan.boxes[k++];
            item->setGeometry(QRect(rect.x() + r.x, rect.y() + r.y, r.width, r.height));
        }
        if (fill_)
            fill_->setGeometry(
                QRect(rect.x() + plan.fill.x, rect.y() + plan.fill.y, plan.fill.width, plan.fill.height));
    }

    // The width wanted to fit in height (at most maxWidth).
    int WidthFor(int height, int maxWidth) const
    {
        return FlowWidth(Sizes(), Fill(), height, maxWidth, spacing());
    }

private:
    std::vector<FlowSize> Sizes() const
    {
        std::vector<FlowSize> sizes;
        for (QLayoutItem* item : groups_) {
            if (item->isEmpty())
                continue;
            const QSize hint = item->sizeHint().expandedTo(item->minimumSize());
            sizes.push_back({hint.width(), hint.height()});
        }
        return sizes;
    }
    FlowFill Fill() const
    {
        if (!fill_ || fill_->isEmpty())
            return {};
        const QSize min = fill_->minimumSize();
        return {min.width(), std::max(min.width(), fill_->sizeHint().width()), min.height()};
    }
    int Widest() const
    {
        int widest = 0;
        for (const FlowSize& s : Sizes())
            widest = std::max(widest, s.width);
        return widest;
    }

    std::vector<QLayoutItem*> groups_;
    QLayoutItem* fill_ = nullptr;
    mutable int hfw_width_ = -1;
    mutable int hfw_height_ = 0;
};

}  // namespace

int FlowingWidth(QWidget* parent, int height, int maxWidth)
{
    for (auto* pane : parent->findChildren<ControlsPane*>(Qt::FindDirectChildrenOnly))
        if (auto* flow = dynamic_cast<FlowLayout*>(pane->layout()))
            return flow->WidthFor(height, maxWidth);
    return 0;
}

void BuildControls(QWidget* parent, const DialogTemplate& tmpl, ControlRegistry& registry)
{
    InstallVisibleTree();
    auto* outer = new QVBoxLayout(parent);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* pane = new ControlsPane;
    outer->addWidget(pane);
    const bool flowing = tmpl.arrange == Arrange::Flow;
    FlowLayout* flow = flowing ? new FlowLayout(pane) : nullptr;
    QVBoxLayout* rows = nullptr;
    QHBoxLayout* row = nullptr;
    if (!flowing) {
        rows = new QVBoxLayout(pane);
        rows->setContentsMargins(0, 0, 0, 0);
        row = new QHBoxLayout;
        rows->addLayout(row);
    }
    std::map<int, QVBoxLayout*> columns;
    auto column = [&](int index) {
        auto& c = columns[index];
        if (!c) {
            c = new QVBoxLayout;
            row->addLayout(c, 1);
        }
        return c;
    };

    QGridLayout* grid = nullptr;
    std::map<int, QWidget*> by_id;
    std::vector<std::pair<QLabel*, int>> buddies;

    for (const ControlDef& def : tmpl.controls) {
        if (def.kind == Ctl::Group) {
            auto* box = new ControlsGroup(def.text ? ToQ(def.text) : QString());
            grid = new QGridLayout(box);
            if (flowing) {
                grid->setContentsMargins(kFlowMargins);
                grid->setHorizontalSpacing(4);
                grid->setVerticalSpacing(2);
                if (def.style & kStretch)
                    flow->SetFill(box);
                else
                    flow->addWidget(box);
            } else {
                grid->setContentsMargins(6, 4, 6, 6);
                grid->setHorizontalSpacing(6);
                grid->setVerticalSpacing(3);
                column(def.col)->addWidget(box, (def.style & kStretch) ? 1 : 0);
            }
            ApplyStyle(box, def);
            if (def.id != 0)
                registry.Add(def.id, box, Ctl::Group);
            continue;
        }
        if (!grid) {  // controls before any group: one plain grid
            auto* plain = new ControlsPane;
            grid = new QGridLayout(plain);
            grid->setContentsMargins(0, 0, 0, 0);
            if (flowing)
                flow->addWidget(plain);
            else
                column(0)->addWidget(plain);
        }
        QWidget* w = MakeWidget(def);
        if (!w)
            continue;
        grid->addWidget(w, def.row, def.col, 1, def.colSpan);
        if (def.style & kStretch)
            grid->setRowStretch(def.row, 1);
        ApplyStyle(w, def);
        if (def.id != 0) {
            registry.Add(def.id, w, def.kind);
            by_id[def.id] = w;
        }
        if (def.kind == Ctl::Label && def.buddy != 0)
            buddies.emplace_back(static_cast<QLabel*>(w), def.buddy);
    }
    for (auto& [label, target_id] : buddies) {
        auto it = by_id.find(target_id);
        if (it == by_id.end())
            continue;
        label->setBuddy(it->second);
        it->second->setAccessibleName(label->text());
        it->second->setProperty("zelLabel", QVariant::fromValue<QObject*>(label));
        if (it->second->isHidden())
            label->setHidden(true);
    }
    for (auto& [index, layout] : columns)
        layout->addStretch(0);
}

}  // namespace zel::ui

#include "dialog_builder.moc"

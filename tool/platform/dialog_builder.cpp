#include "dialog_builder.h"

#include "text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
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

// Text boxes start small; the layout gives them the room left over.
template <class Box>
class SmallBox : public Box {
public:
    using Box::Box;
    QSize sizeHint() const override { return QSize(150, 90); }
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
    case Ctl::Radio: {
        auto* r = new QRadioButton(text);
        r->setAutoExclusive(false);  // the program sets every check mark itself
        return r;
    }
    case Ctl::Edit: {
        auto* e = new FieldEdit(text);
        if (def.limit > 0)
            e->setMaxLength(def.limit);
        return e;
    }
    case Ctl::LogEdit: {
        auto* e = new SmallBox<QPlainTextEdit>;
        e->setReadOnly(true);
        e->setLineWrapMode(QPlainTextEdit::NoWrap);
        e->setPlainText(text);
        return e;
    }
    case Ctl::Combo: {
        auto* c = new QComboBox;
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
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
}

}  // namespace

void BuildControls(QWidget* parent, const DialogTemplate& tmpl, ControlRegistry& registry)
{
    auto* row = new QHBoxLayout(parent);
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
            auto* box = new QGroupBox(def.text ? ToQ(def.text) : QString());
            grid = new QGridLayout(box);
            grid->setContentsMargins(6, 4, 6, 6);
            grid->setHorizontalSpacing(6);
            grid->setVerticalSpacing(3);
            column(def.col)->addWidget(box, (def.style & kStretch) ? 1 : 0);
            ApplyStyle(box, def);
            if (def.id != 0)
                registry.Add(def.id, box, Ctl::Group);
            continue;
        }
        if (!grid) {  // controls before any group: one plain grid
            auto* plain = new QWidget;
            grid = new QGridLayout(plain);
            grid->setContentsMargins(0, 0, 0, 0);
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

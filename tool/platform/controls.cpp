/*
 * Keeps one window's widgets in a map from numeric id to widget and kind, and offers getters and
 * setters addressed by id. Add connects each widget's user signals to Raise, which passes them to
 * the handler set through SetNotifyHandler; the setters block signals or change values through
 * calls that emit no user signal, so the handler sees only what the user did. Look-ups and changes
 * of the map and the widgets go through CallOnGui or RunOnGui. Ids with an attached TextStore take
 * their text from the store instead of the widget. A destroyed widget drops its own entry.
 */
#include "controls.h"

#include "gui_thread.h"
#include "text.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>

namespace zel::ui {

Q_LOGGING_CATEGORY(lcControls, "zel.ui.controls")

namespace {

// Sets a check mark as the program does: without signals, and on a radio
// button without the exclusivity that is the user's (so any mark may be set,
// all of a group's off included).
void SetMark(QAbstractButton* b, bool on)
{
    // Blocking signals keeps the toggled handlers connected in Add from raising a notification or
    // undoing this mark.
    const QSignalBlocker block(b);
    // An auto-exclusive button that is its group's checked one ignores setChecked(false), so
    // exclusivity is switched off for the call and then restored.
    const bool exclusive = b->autoExclusive();
    b->setAutoExclusive(false);
    b->setChecked(on);
    b->setAutoExclusive(exclusive);
}

}  // namespace

ControlRegistry::ControlRegistry(std::string window_name)
    : name_(std::move(window_name)), guard_(std::make_unique<QObject>())
{
}

ControlRegistry::~ControlRegistry() = default;

void ControlRegistry::Add(int id, QWidget* widget, Ctl kind)
{
    controls_[id] = Entry{widget, kind};
    QObject::connect(widget, &QObject::destroyed, guard_.get(), [this, id, widget] {
        auto it = controls_.find(id);
        if (it != controls_.end() && it->second.widget == widget)
            controls_.erase(it);
    });
    // Only what the user does is reported: clicked, activated and textEdited
    // are not emitted by the program's own setters, and the program sets
    // check marks with the signals blocked. A checkable button reports its
    // toggle, whatever made it (mouse, keyboard or the "toggle" action of
    // assistive technology, which does not click), once.
    switch (kind) {
    case Ctl::Button:
        QObject::connect(static_cast<QAbstractButton*>(widget), &QAbstractButton::clicked, guard_.get(),
                         [this, id] { Raise(id, Notify::Clicked); });
        break;
    case Ctl::CheckBox:
        QObject::connect(static_cast<QAbstractButton*>(widget), &QAbstractButton::toggled, guard_.get(),
                         [this, id] { Raise(id, Notify::Clicked); });
        break;
    case Ctl::PushCheck:
        // The check mark belongs to the program: undo the user's toggle.
        QObject::connect(static_cast<QAbstractButton*>(widget), &QAbstractButton::toggled, guard_.get(),
                         [this, id, widget](bool checked) {
                             // Example: a click turns an unchecked push-check to checked; this
                             // handler sets it back to unchecked with signals blocked, so there is
                             // no second toggled, and reports Clicked once; the handler decides
                             // the mark through SetCheck.
                             SetMark(static_cast<QAbstractButton*>(widget), !checked);
                             Raise(id, Notify::Clicked);
                         });
        break;
    case Ctl::Radio:
        // The marks belong to the program here too. Choosing a radio button
        // first unchecks the sibling that was checked (it gets its mark
        // back), then checks the one chosen (undone, and reported); the
        // handler or the next update pass sets the marks.
        QObject::connect(static_cast<QAbstractButton*>(widget), &QAbstractButton::toggled, guard_.get(),
                         [this, id, widget](bool checked) {
                             SetMark(static_cast<QAbstractButton*>(widget), !checked);
                             // Choosing B while A is checked first gives toggled(false) for A,
                             // which restores A's mark and reports nothing, then toggled(true) for
                             // B, which unchecks B and reports B once.
                             if (checked)
                                 Raise(id, Notify::Clicked);
                         });
        break;
    case Ctl::Combo:
        QObject::connect(static_cast<QComboBox*>(widget), &QComboBox::activated, guard_.get(),
                         [this, id] { Raise(id, Notify::SelChange); });
        break;
    case Ctl::Edit:
        QObject::connect(static_cast<QLineEdit*>(widget), &QLineEdit::textEdited, guard_.get(),
                         [this, id] { Raise(id, Notify::EditChange); });
        break;
    default:
        break;
    }
}

const ControlRegistry::Entry* ControlRegistry::Find(int id) const
{
    auto it = controls_.find(id);
    if (it == controls_.end()) {
        // Every accessor treats this null as an unknown id, doing nothing or returning its
        // default, and the warning names the window.
        qCWarning(lcControls, "%s: no control %d", name_.c_str(), id);
        return nullptr;
    }
    return &it->second;
}

void ControlRegistry::Raise(int id, Notify code) const
{
    // With no handler set, user actions are dropped.
    if (handler_)
        handler_(id, code);
}

// The map changes only on the GUI thread, so every look-up runs there too.
bool ControlRegistry::Has(int id) const
{
    return CallOnGui<bool>([&] { return controls_.count(id) != 0; }, false);
}

Ctl ControlRegistry::Kind(int id) const
{
    return CallOnGui<Ctl>([&] {
        const Entry* e = Find(id);
        // An unknown id reads as Label.
        return e ? e->kind : Ctl::Label;
    }, Ctl::Label);
}

std::vector<int> ControlRegistry::Ids() const
{
    return CallOnGui<std::vector<int>>([&] {
        std::vector<int> ids;
        ids.reserve(controls_.size());
        for (const auto& [id, entry] : controls_)
            ids.push_back(id);
        return ids;
    }, {});
}

QWidget* ControlRegistry::Widget(int id) const
{
    return CallOnGui<QWidget*>([&] {
        const Entry* e = Find(id);
        return e ? e->widget : nullptr;
    }, nullptr);
}

std::string ControlRegistry::GetText(int id) const
{
    // The store is consulted before any GUI hop, so an attached id never reads the widget, even if
    // the widget was removed.
    if (auto it = stores_.find(id); it != stores_.end())
        return it->second->Text();
    return CallOnGui<std::string>([&]() -> std::string {
        const Entry* e = Find(id);
        if (!e)
            return {};
        QWidget* w = e->widget;
        switch (e->kind) {
        case Ctl::Group: return FromQ(static_cast<QGroupBox*>(w)->title());
        case Ctl::Label:
        case Ctl::Picture: return FromQ(static_cast<QLabel*>(w)->text());
        case Ctl::Button:
        case Ctl::PushCheck:
        case Ctl::CheckBox:
        case Ctl::Radio: return FromQ(static_cast<QAbstractButton*>(w)->text());
        case Ctl::Edit: return FromQ(static_cast<QLineEdit*>(w)->text());
        case Ctl::LogEdit: return FromQ(static_cast<QPlainTextEdit*>(w)->toPlainText());
        case Ctl::Combo: return FromQ(static_cast<QComboBox*>(w)->currentText());
        case Ctl::RichEdit: return FromQ(static_cast<QTextEdit*>(w)->toPlainText());
        // A progress bar reads as its value in decimal, e.g. 42 gives "42"; SetText leaves it
        // unchanged, so its text can only be read.
        case Ctl::Progress: return std::to_string(static_cast<QProgressBar*>(w)->value());
        }
        return {};
    }, std::string{});
}

void ControlRegistry::SetText(int id, std::string_view text)
{
    if (auto it = stores_.find(id); it != stores_.end()) {
        it->second->Replace(text);
        return;
    }
    RunOnGui([&] {
        const Entry* e = Find(id);
        if (!e)
            return;
        QWidget* w = e->widget;
        const QString t = ToQ(text);
        switch (e->kind) {
        case Ctl::Group: static_cast<QGroupBox*>(w)->setTitle(t); break;
        case Ctl::Label:
        case Ctl::Picture: static_cast<QLabel*>(w)->setText(t); break;
        case Ctl::Button:
        case Ctl::PushCheck:
        case Ctl::CheckBox:
        case Ctl::Radio: static_cast<QAbstractButton*>(w)->setText(t); break;
        case Ctl::Edit: static_cast<QLineEdit*>(w)->setText(t); break;
        case Ctl::LogEdit: static_cast<QPlainTextEdit*>(w)->setPlainText(t); break;
        case Ctl::Combo: {
            auto* c = static_cast<QComboBox*>(w);
            const QSignalBlocker block(c);
            // findText needs an exact match and returns -1 otherwise, so text not in the list
            // clears the selection instead of adding an entry.
            c->setCurrentIndex(c->findText(t));
            break;
        }
        case Ctl::RichEdit: static_cast<QTextEdit*>(w)->setPlainText(t); break;
        case Ctl::Progress: break;
        }
    });
}

bool ControlRegistry::IsChecked(int id) const
{
    return CallOnGui<bool>([&] {
        const Entry* e = Find(id);
        // The cast, not the kind, decides: every button kind answers, and any other widget reads
        // as unchecked.
        auto* b = e ? qobject_cast<QAbstractButton*>(e->widget) : nullptr;
        return b != nullptr && b->isChecked();
    }, false);
}

void ControlRegistry::SetCheck(int id, bool on)
{
    RunOnGui([&] {
        const Entry* e = Find(id);
        // Exclusivity is off during SetMark, so checking one radio button leaves its siblings as
        // they are; the caller sets or clears each mark.
        if (auto* b = e ? qobject_cast<QAbstractButton*>(e->widget) : nullptr)
            SetMark(b, on);
    });
}

namespace {
QComboBox* ComboOf(const QWidget* w) { return qobject_cast<QComboBox*>(const_cast<QWidget*>(w)); }
}  // namespace

int ControlRegistry::GetCurSel(int id) const
{
    return CallOnGui<int>([&] {
        const Entry* e = Find(id);
        QComboBox* c = e ? ComboOf(e->widget) : nullptr;
        return c ? c->currentIndex() : -1;
    }, -1);
}

void ControlRegistry::SetCurSel(int id, int index)
{
    RunOnGui([&] {
        const Entry* e = Find(id);
        if (QComboBox* c = e ? ComboOf(e->widget) : nullptr) {
            const QSignalBlocker block(c);
            // An index outside the list, e.g. 5 in a three-entry list, clears the selection
            // instead of keeping the old one.
            c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
        }
    });
}

int ControlRegistry::SelectString(int id, std::string_view prefix)
{
    return CallOnGui<int>([&] {
        const Entry* e = Find(id);
        QComboBox* c = e ? ComboOf(e->widget) : nullptr;
        if (!c)
            return -1;
        const QString p = ToQ(prefix);
        for (int i = 0; i < c->count(); ++i) {
            // The first case-insensitive match wins: prefix "co" over "Alpha", "COM1", "com2"
            // selects index 1.
            if (c->itemText(i).startsWith(p, Qt::CaseInsensitive)) {
                const QSignalBlocker block(c);
                c->setCurrentIndex(i);
                return i;
            }
        }
        return -1;
    }, -1);
}

void ControlRegistry::ResetContent(int id)
{
    RunOnGui([&] {
        const Entry* e = Find(id);
        if (QComboBox* c = e ? ComboOf(e->widget) : nullptr) {
            const QSignalBlocker block(c);
            c->clear();
        }
    });
}

void ControlRegistry::AddString(int id, std::string_view text)
{
    RunOnGui([&] {
        const Entry* e = Find(id);
        if (QComboBox* c = e ? ComboOf(e->widget) : nullptr) {
            const QSignalBlocker block(c);
            // Adding to an empty combo box makes its new first entry current; restoring the saved
            // index, -1 in that case, keeps the selection unchanged.
            const int keep = c->currentIndex();
            c->addItem(ToQ(text));
            c->setCurrentIndex(keep);  // adding never selects, as in a list box
        }
    });
}

int ControlRegistry::GetCount(int id) const
{
    return CallOnGui<int>([&] {
        const Entry* e = Find(id);
        QComboBox* c = e ? ComboOf(e->widget) : nullptr;
        return c ? c->count() : 0;
    }, 0);
}

std::string ControlRegistry::GetLBText(int id, int index) const
{
    return CallOnGui<std::string>([&]() -> std::string {
        const Entry* e = Find(id);
        QComboBox* c = e ? ComboOf(e->widget) : nullptr;
        // For an index outside the list, itemText gives an empty string.
        return c ? FromQ(c->itemText(index)) : std::string{};
    }, std::string{});
}

void ControlRegistry::Enable(int id, bool on)
{
    RunOnGui([&] {
        if (const Entry* e = Find(id))
            e->widget->setEnabled(on);
    });
}

bool ControlRegistry::IsEnabled(int id) const
{
    return CallOnGui<bool>([&] {
        const Entry* e = Find(id);
        return e != nullptr && e->widget->isEnabled();
    }, false);
}

void ControlRegistry::Show(int id, bool on)
{
    RunOnGui([&] {
        if (const Entry* e = Find(id)) {
            // The label comes from the "zelLabel" property, which is a QObject pointer stored on
            // the widget; a widget without one changes alone.
            e->widget->setVisible(on);
            // A label that names the control follows it.
            if (auto* label = qobject_cast<QLabel*>(e->widget->property("zelLabel").value<QObject*>()))
                label->setVisible(on);
        }
    });
}

bool ControlRegistry::IsShown(int id) const
{
    return CallOnGui<bool>([&] {
        const Entry* e = Find(id);
        return e != nullptr && !e->widget->isHidden();
    }, false);
}

void ControlRegistry::SetRichText(int id, std::string_view text, const RichTextFormat& format)
{
    RunOnGui([&] {
        const Entry* e = Find(id);
        auto* edit = e ? qobject_cast<QTextEdit*>(e->widget) : nullptr;
        if (!edit)
            return;
        edit->setPlainText(ToQ(text));
        QTextCharFormat cf;
        cf.setFontFamilies({ToQ(format.face)});
        // Twips are twentieths of a point: the default 200 gives 10.0 points.
        cf.setFontPointSize(format.twips / 20.0);
        // The red byte is the lowest: 0x000000FF gives QColor(255, 0, 0), and 0x00FF0000 gives
        // blue.
        cf.setForeground(QColor(format.bgr & 0xFF, (format.bgr >> 8) & 0xFF, (format.bgr >> 16) & 0xFF));
        cf.setFontWeight(format.bold ? QFont::Bold : QFont::Normal);
        // A cursor selecting the whole document applies the format to the text just set.
        QTextCursor all(edit->document());
        all.select(QTextCursor::Document);
        all.setCharFormat(cf);
        // Text typed after the end takes the same format.
        edit->setCurrentCharFormat(cf);
    });
}

bool ControlRegistry::SetPictureFile(int id, std::string_view path)
{
    // The flag is written inside the GUI call and read after RunOnGui returns, which holds because
    // a calling worker waits for the call to finish.
    bool shown = false;
    RunOnGui([&] {
        const Entry* e = Find(id);
        // The kind is checked as well as the cast because plain labels are QLabels too; only
        // Picture controls take images.
        auto* label = e && e->kind == Ctl::Picture ? qobject_cast<QLabel*>(e->widget) : nullptr;
        if (!label)
            return;
        QImage image;
        // On a failed load the method returns before touching the label, so any earlier picture
        // stays.
        if (!image.load(ToQ(path)))
            return;
        label->setAlignment(Qt::AlignCenter);
        label->setPixmap(QPixmap::fromImage(image));
        shown = true;
    });
    return shown;
}

bool ControlRegistry::HasPicture(int id) const
{
    bool has = false;
    RunOnGui([&] {
        const Entry* e = Find(id);
        auto* label = e && e->kind == Ctl::Picture ? qobject_cast<QLabel*>(e->widget) : nullptr;
        // A label with no pixmap set returns a null pixmap, so a Picture control that never loaded
        // an image reads false.
        has = label && !label->pixmap().isNull();
    });
    return has;
}

void ControlRegistry::SetLimitText(int id, int max_chars)
{
    RunOnGui([&] {
        const Entry* e = Find(id);
        // A limit of zero or less sets 32767, the default maximum length of QLineEdit.
        if (auto* edit = e ? qobject_cast<QLineEdit*>(e->widget) : nullptr)
            edit->setMaxLength(max_chars > 0 ? max_chars : 32767);
    });
}

void ControlRegistry::SetRange(int id, int low, int high)
{
    RunOnGui([&] {
        const Entry* e = Find(id);
        // QProgressBar adjusts its value to fit the new range.
        if (auto* bar = e ? qobject_cast<QProgressBar*>(e->widget) : nullptr)
            bar->setRange(low, high);
    });
}

void ControlRegistry::SetPos(int id, int pos)
{
    RunOnGui([&] {
        const Entry* e = Find(id);
        // A value outside the bar's range leaves the bar unchanged, e.g. 150 on a 0..100 bar.
        if (auto* bar = e ? qobject_cast<QProgressBar*>(e->widget) : nullptr)
            bar->setValue(pos);
    });
}

}  // namespace zel::ui

/*
 * Implements three Prompters. DialogPrompter shows Qt message boxes and file dialogs.
 * GuiThreadPrompter runs an inner prompter's calls on the GUI thread through CallOnGui and
 * RunOnGui. ScriptedPrompter answers from test queues and records every question. CancellingAnswer
 * supplies the answer for a box closed without a listed button, a question dropped during
 * shutdown, or an empty script queue.
 */
#include "prompts.h"

#include "gui_thread.h"
#include "text.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace zel::ui {

std::string ConvertFileFilter(std::string_view filter)
{
    const QStringList parts = ToQ(filter).split(QLatin1Char('|'));
    QStringList out;
    // Parts are read in pairs, a description and then its patterns; an odd trailing part is
    // ignored. Example: "Images|*.BMP;*.png||" splits into "Images", "*.BMP;*.png", "" and "",
    // giving "Images (*.BMP *.bmp *.png *.PNG)". The empty description then stops the loop.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString desc = parts[i].trimmed();
        if (desc.isEmpty())
            break;  // the "||" that ends the list
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString t = p.trimmed();
            // The lower and upper forms make the entry match both letter cases; contains keeps
            // each form once.
            for (const QString& v : {t, t.toLower(), t.toUpper()})
                if (!patterns.contains(v))
                    patterns << v;
        }
        // Qt reads the patterns from the last "(...)" of the entry.
        out << desc + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return FromQ(out.join(QStringLiteral(";;")));
}

MsgAnswer CancellingAnswer(MsgButtons buttons)
{
    switch (buttons) {
    case MsgButtons::Ok: return MsgAnswer::Ok;
    case MsgButtons::OkCancel: return MsgAnswer::Cancel;
    case MsgButtons::YesNo: return MsgAnswer::No;
    }
    // Reached only for a value outside the three enumerators.
    return MsgAnswer::Cancel;
}

// ---- Qt dialogs -------------------------------------------------------------

DialogPrompter::DialogPrompter(std::string caption, QWidget* parent) : caption_(std::move(caption)), parent_(parent) {}

MsgAnswer DialogPrompter::Message(std::string_view text, MsgButtons buttons, std::string_view caption)
{
    QMessageBox box(parent_);
    // An empty caption falls back to the one given at construction.
    box.setWindowTitle(ToQ(caption.empty() ? std::string_view(caption_) : caption));
    box.setText(ToQ(text));
    switch (buttons) {
    case MsgButtons::Ok:
        box.setIcon(QMessageBox::Warning);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MsgButtons::OkCancel:
        box.setIcon(QMessageBox::Warning);
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MsgButtons::YesNo:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Ok: return MsgAnswer::Ok;
    case QMessageBox::Yes: return MsgAnswer::Yes;
    case QMessageBox::No: return MsgAnswer::No;
    case QMessageBox::Cancel: return MsgAnswer::Cancel;
    // Any other result code maps to the cancelling answer for these buttons.
    default: return CancellingAnswer(buttons);
    }
}

std::optional<std::string> DialogPrompter::OpenFile(std::string_view title, std::string_view filter)
{
    const QString path = QFileDialog::getOpenFileName(parent_, ToQ(title), QString(), ToQ(ConvertFileFilter(filter)));
    // QFileDialog returns an empty string when cancelled, which becomes nullopt.
    if (path.isEmpty())
        return std::nullopt;
    return FromQ(path);
}

std::optional<std::string> DialogPrompter::SaveFile(std::string_view title, std::string_view filter,
                                                    std::string_view suggested)
{
    // The dialog asks before it overwrites an existing file.
    const QString path =
        QFileDialog::getSaveFileName(parent_, ToQ(title), ToQ(suggested), ToQ(ConvertFileFilter(filter)));
    if (path.isEmpty())
        return std::nullopt;
    return FromQ(path);
}

std::optional<std::string> DialogPrompter::PickFolder(std::string_view title)
{
    const QString path = QFileDialog::getExistingDirectory(parent_, ToQ(title));
    if (path.isEmpty())
        return std::nullopt;
    return FromQ(path);
}

// ---- GUI-thread forwarder ----------------------------------------------------

MsgAnswer GuiThreadPrompter::Message(std::string_view text, MsgButtons buttons, std::string_view caption)
{
    // If the call is dropped during shutdown, the fallback makes it read as a cancel. The captured
    // views stay valid because RunOnGui blocks until the lambda has run.
    return CallOnGui<MsgAnswer>([&] { return inner_.Message(text, buttons, caption); }, CancellingAnswer(buttons));
}

// The answer travels as a plain string and a flag: the optional itself trips
// a false uninitialised-use warning of the compiler here.
namespace {
std::optional<std::string> AskPath(const std::function<std::optional<std::string>()>& ask)
{
    std::string path;
    bool chosen = false;
    // If RunOnGui drops the call, chosen stays false and the caller sees nullopt, as for a
    // cancelled picker.
    RunOnGui([&] {
        if (std::optional<std::string> p = ask()) {
            path = std::move(*p);
            chosen = true;
        }
    });
    if (!chosen)
        return std::nullopt;
    return path;
}
}  // namespace

std::optional<std::string> GuiThreadPrompter::OpenFile(std::string_view title, std::string_view filter)
{
    return AskPath([&] { return inner_.OpenFile(title, filter); });
}

std::optional<std::string> GuiThreadPrompter::SaveFile(std::string_view title, std::string_view filter,
                                                       std::string_view suggested)
{
    return AskPath([&] { return inner_.SaveFile(title, filter, suggested); });
}

std::optional<std::string> GuiThreadPrompter::PickFolder(std::string_view title)
{
    return AskPath([&] { return inner_.PickFolder(title); });
}

// ---- scripted answers --------------------------------------------------------

void ScriptedPrompter::QueueAnswer(MsgAnswer answer)
{
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

void ScriptedPrompter::QueuePath(std::optional<std::string> path)
{
    std::lock_guard lock(mutex_);
    paths_.push_back(std::move(path));
}

std::vector<ScriptedPrompter::Asked> ScriptedPrompter::History() const
{
    std::lock_guard lock(mutex_);
    return history_;
}

std::vector<std::string> ScriptedPrompter::Messages() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const Asked& a : history_)
        if (a.kind == Kind::Message)
            texts.push_back(a.text);
    return texts;
}

void ScriptedPrompter::ClearHistory()
{
    std::lock_guard lock(mutex_);
    history_.clear();
}

MsgAnswer ScriptedPrompter::Message(std::string_view text, MsgButtons buttons, std::string_view)
{
    std::lock_guard lock(mutex_);
    history_.push_back(Asked{Kind::Message, std::string(text), buttons, {}, {}});
    // The question is recorded before the queue is checked, so it appears in History even when
    // unanswered.
    if (answers_.empty())
        return CancellingAnswer(buttons);
    const MsgAnswer a = answers_.front();
    answers_.pop_front();
    return a;
}

std::optional<std::string> ScriptedPrompter::NextPath(Asked asked)
{
    std::lock_guard lock(mutex_);
    history_.push_back(std::move(asked));
    // All three pickers pop from one shared queue, so a test must queue paths in the order the
    // pickers are asked.
    if (paths_.empty())
        return std::nullopt;
    std::optional<std::string> p = std::move(paths_.front());
    paths_.pop_front();
    return p;
}

std::optional<std::string> ScriptedPrompter::OpenFile(std::string_view title, std::string_view filter)
{
    // Pickers have no buttons; Ok only fills the field.
    return NextPath(Asked{Kind::OpenFile, std::string(title), MsgButtons::Ok, std::string(filter), {}});
}

std::optional<std::string> ScriptedPrompter::SaveFile(std::string_view title, std::string_view filter,
                                                      std::string_view suggested)
{
    return NextPath(
        Asked{Kind::SaveFile, std::string(title), MsgButtons::Ok, std::string(filter), std::string(suggested)});
}

std::optional<std::string> ScriptedPrompter::PickFolder(std::string_view title)
{
    return NextPath(Asked{Kind::PickFolder, std::string(title), MsgButtons::Ok, {}, {}});
}

}  // namespace zel::ui

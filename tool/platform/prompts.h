// Message boxes and file pickers behind zel::Prompter: the Qt dialogs, a
// forwarder that carries a worker's question over to the GUI thread, and a
// scripted prompter for tests.
#pragma once

#include "ui_api.h"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace zel::ui {

// Converts a filter of the form "desc(*.a)|*.a|desc2|*.b;*.c||" into Qt's
// ";;"-separated form; patterns match both letter cases.
std::string ConvertFileFilter(std::string_view filter);

// The Qt dialogs. Call on the GUI thread (wrap in GuiThreadPrompter for workers).
class DialogPrompter : public Prompter {
public:
    // caption: the title of message boxes that do not name their own.
    explicit DialogPrompter(std::string caption, QWidget* parent = nullptr);
    void SetParent(QWidget* parent) { parent_ = parent; }

    MsgAnswer Message(std::string_view text, MsgButtons buttons = MsgButtons::Ok,
                      std::string_view caption = {}) override;
    std::optional<std::string> OpenFile(std::string_view title, std::string_view filter) override;
    std::optional<std::string> SaveFile(std::string_view title, std::string_view filter,
                                        std::string_view suggested) override;
    std::optional<std::string> PickFolder(std::string_view title) override;

private:
    std::string caption_;
    QWidget* parent_;
};

// Forwards every question to inner on the GUI thread; a worker waits for the
// answer there. When the GUI is shutting down the question is not asked and
// the answer is the cancelling one.
class GuiThreadPrompter : public Prompter {
public:
    explicit GuiThreadPrompter(Prompter& inner) : inner_(inner) {}

    MsgAnswer Message(std::string_view text, MsgButtons buttons = MsgButtons::Ok,
                      std::string_view caption = {}) override;
    std::optional<std::string> OpenFile(std::string_view title, std::string_view filter) override;
    std::optional<std::string> SaveFile(std::string_view title, std::string_view filter,
                                        std::string_view suggested) override;
    std::optional<std::string> PickFolder(std::string_view title) override;

private:
    Prompter& inner_;
};

// The answer a prompt gets when the user closes it: OK for an OK box, Cancel
// or No for the others.
MsgAnswer CancellingAnswer(MsgButtons buttons);

// Answers from queues filled by a test and records every question.
class ScriptedPrompter : public Prompter {
public:
    enum class Kind { Message, OpenFile, SaveFile, PickFolder };
    struct Asked {
        Kind kind;
        std::string text;  // message text or dialog title
        MsgButtons buttons = MsgButtons::Ok;
        std::string filter;
        std::string suggested;
    };

    void QueueAnswer(MsgAnswer answer);
    void QueuePath(std::optional<std::string> path);  // nullopt: cancelled
    std::vector<Asked> History() const;
    std::vector<std::string> Messages() const;  // texts of the message boxes asked
    void ClearHistory();

    // When a queue is empty: a message gets its cancelling answer, a picker nullopt.
    MsgAnswer Message(std::string_view text, MsgButtons buttons = MsgButtons::Ok,
                      std::string_view caption = {}) override;
    std::optional<std::string> OpenFile(std::string_view title, std::string_view filter) override;
    std::optional<std::string> SaveFile(std::string_view title, std::string_view filter,
                                        std::string_view suggested) override;
    std::optional<std::string> PickFolder(std::string_view title) override;

private:
    std::optional<std::string> NextPath(Asked asked);

    mutable std::mutex mutex_;
    std::deque<MsgAnswer> answers_;
    std::deque<std::optional<std::string>> paths_;
    std::vector<Asked> history_;
};

}  // namespace zel::ui

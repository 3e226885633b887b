/*
 * Keeps appended text in a mutex-guarded buffer and mirrors it into a QPlainTextEdit on the GUI
 * thread. Writers on any thread change the buffer and then call ScheduleSync, which either syncs
 * at once or posts one queued Sync. Sync appends only the bytes beyond shown_bytes_, or clears and
 * redraws when generation_ has moved. The shared alive_ flag lets late queued calls skip a
 * destroyed PanelLog.
 */
#include "log.h"

#include "gui_thread.h"
#include "text.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>

namespace zel::ui {

PanelLog::PanelLog(std::size_t max_bytes)
    : max_bytes_(max_bytes < 1024 ? 1024 : max_bytes), alive_(std::make_shared<std::atomic<bool>>(true))
{
}

PanelLog::~PanelLog() { alive_->store(false); }

void PanelLog::Attach(ControlRegistry& registry, int id)
{
    edit_ = qobject_cast<QPlainTextEdit*>(registry.Widget(id));
    if (edit_)
        QObject::connect(edit_, &QObject::destroyed, [this, alive = alive_] {
            if (alive->load())
                edit_ = nullptr;
        });
    registry.AttachStore(id, this);
    // A generation that cannot match makes this first Sync clear the edit and write the whole
    // buffer.
    shown_generation_ = ~0u;
    Sync();
}

void PanelLog::Append(std::string_view text)
{
    {
        std::lock_guard lock(mutex_);
        buffer_.append(text);
        if (buffer_.size() > max_bytes_) {
            // Keep the newer half, starting at a line.
            std::size_t cut = buffer_.size() - max_bytes_ / 2;
            const std::size_t nl = buffer_.find('\n', cut);
            cut = nl == std::string::npos ? cut : nl + 1;
            buffer_.erase(0, cut);
            // Text was removed from the front, so shown_bytes_ no longer lines up; the bump forces
            // Sync to redraw.
            ++generation_;
        }
    }
    ScheduleSync();
}

void PanelLog::Clear()
{
    {
        std::lock_guard lock(mutex_);
        buffer_.clear();
        ++generation_;
    }
    ScheduleSync();
}

std::string PanelLog::Text() const
{
    std::lock_guard lock(mutex_);
    return buffer_;
}

void PanelLog::Replace(std::string_view text)
{
    {
        std::lock_guard lock(mutex_);
        buffer_.assign(text);
        ++generation_;
    }
    ScheduleSync();
}

void PanelLog::ScheduleSync()
{
    if (IsGuiThread()) {
        Sync();
        return;
    }
    if (sync_pending_.exchange(true))
        return;  // one queued update covers every append before it runs
    PostToGui([this, alive = alive_] {
        if (alive->load())
            Sync();
    });
}

void PanelLog::Sync()
{
    // The flag is cleared before reading the buffer, so an append that lands during Sync posts a
    // fresh update rather than being lost.
    sync_pending_.store(false);
    if (!edit_)
        return;
    std::string delta;
    bool restart = false;
    {
        std::lock_guard lock(mutex_);
        if (shown_generation_ != generation_ || shown_bytes_ > buffer_.size()) {
            restart = true;
            shown_bytes_ = 0;
            shown_generation_ = generation_;
        }
        delta = buffer_.substr(shown_bytes_);
        shown_bytes_ = buffer_.size();
    }
    // The edit shows lines; the buffer keeps the "\r\n" of every text.
    QString shown = ToQ(delta);
    shown.remove(QLatin1Char('\r'));
    if (restart)
        edit_->clear();
    if (!shown.isEmpty()) {
        QTextCursor end(edit_->document());
        end.movePosition(QTextCursor::End);
        end.insertText(shown);
    }
    edit_->moveCursor(QTextCursor::End);
    edit_->ensureCursorVisible();
}

}  // namespace zel::ui

// The running log: a buffer holding the exact texts appended (with their own
// "\r\n"), which tests read, mirrored into a multi-line edit of a window.
// Append and Clear may be called from any thread and never wait for the GUI.
#pragma once

#include "controls.h"
#include "ui_api.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

class QPlainTextEdit;

namespace zel::ui {

class PanelLog : public LogSink, public TextStore {
public:
    // The buffer keeps at most max_bytes; beyond that the oldest lines go.
    explicit PanelLog(std::size_t max_bytes = 4u << 20);
    ~PanelLog() override;

    // Mirrors the log into the multi-line edit id of registry (GUI thread).
    void Attach(ControlRegistry& registry, int id);

    void Append(std::string_view text) override;
    void Clear() override;

    std::string Text() const override;
    void Replace(std::string_view text) override;

private:
    void ScheduleSync();
    void Sync();  // GUI thread: brings the edit up to date with the buffer

    mutable std::mutex mutex_;
    std::string buffer_;
    unsigned generation_ = 0;  // changes whenever text is removed
    std::size_t max_bytes_;

    // GUI thread only.
    QPlainTextEdit* edit_ = nullptr;
    unsigned shown_generation_ = ~0u;
    std::size_t shown_bytes_ = 0;
    std::atomic<bool> sync_pending_{false};
    std::shared_ptr<std::atomic<bool>> alive_;
};

}  // namespace zel::ui

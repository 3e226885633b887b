// A window timer: calls its handler every interval on the GUI thread until it
// is stopped or destroyed. Create, start, stop and destroy it on the GUI thread.
#pragma once

#include <functional>
#include <memory>

class QTimer;

namespace zel::ui {

class IntervalTimer {
public:
    IntervalTimer();
    ~IntervalTimer();
    IntervalTimer(const IntervalTimer&) = delete;
    IntervalTimer& operator=(const IntervalTimer&) = delete;

    // (Re)starts the timer; the handler replaces any earlier one.
    void Start(int interval_ms, std::function<void()> handler);
    void Stop();
    bool Active() const;
    int IntervalMs() const;

private:
    std::unique_ptr<QTimer> timer_;
    std::function<void()> handler_;
};

}  // namespace zel::ui

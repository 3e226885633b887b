/*
 * Wraps a QTimer held by unique_ptr. The timeout connection is made once in the constructor and
 * calls whichever handler Start last stored, so restarting swaps the handler without reconnecting.
 */
#include "interval_timer.h"

#include <QTimer>

namespace zel::ui {

IntervalTimer::IntervalTimer() : timer_(std::make_unique<QTimer>())
{
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        if (handler_)
            handler_();
    });
}

IntervalTimer::~IntervalTimer() = default;

void IntervalTimer::Start(int interval_ms, std::function<void()> handler)
{
    handler_ = std::move(handler);
    timer_->start(interval_ms);
}

void IntervalTimer::Stop() { timer_->stop(); }
bool IntervalTimer::Active() const { return timer_->isActive(); }
int IntervalTimer::IntervalMs() const { return timer_->interval(); }

}  // namespace zel::ui

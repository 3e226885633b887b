// The export layer's first come, first served lock.
#include "match/exports/export_lock.h"

void FairLock::lock()
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> hold(mutex_);
    if (depth_ > 0 && owner_ == self) {
        ++depth_;
        return;
    }
    const uint64_t ticket = next_ticket_++;
    // The ticket before this one is served only once its holder released
    // the lock, so the lock is free when this ticket comes up.
    turn_.wait(hold, [&] { return serving_ == ticket; });
    owner_ = self;
    depth_ = 1;
}

void FairLock::unlock() noexcept
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (--depth_ > 0)
            return;
        owner_ = std::thread::id();
        ++serving_;
    }
    // Every waiter looks at the ticket served; only its holder goes on.
    turn_.notify_all();
}

size_t FairLock::waiting() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return size_t(next_ticket_ - serving_) - (depth_ > 0 ? 1 : 0);
}

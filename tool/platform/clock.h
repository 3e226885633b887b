// Monotonic milliseconds and sleeps: the real clock, and an instant one for
// tests whose sleeps only move its time on.
#pragma once

#include "ui_api.h"

#include <atomic>
#include <cstdint>

namespace zel::ui {

class SteadyClock : public Clock {
public:
    std::uint64_t NowMs() override;
    void SleepMs(unsigned ms) override;
};

class InstantClock : public Clock {
public:
    std::uint64_t NowMs() override { return now_.load(); }
    void SleepMs(unsigned ms) override { now_.fetch_add(ms); }
    std::uint64_t SleptMs() const { return now_.load(); }

private:
    std::atomic<std::uint64_t> now_{0};
};

}  // namespace zel::ui

/*
 * Real Clock on std::chrono::steady_clock: NowMs counts from an unspecified epoch, so only
 * differences matter; SleepMs blocks the caller.
 */
#include "clock.h"

#include <chrono>
#include <thread>

namespace zel::ui {

std::uint64_t SteadyClock::NowMs()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SteadyClock::SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace zel::ui

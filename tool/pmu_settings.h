// Process-wide state of the register configuration (".pmu" files).
#pragma once

#include <atomic>

namespace zel {

// 1 when the register configuration is to be loaded again before the next
// send (set at start and whenever the sensor shape changes).
extern std::atomic<int> PmuAutoLoadPending;

}  // namespace zel

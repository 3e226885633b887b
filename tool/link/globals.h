// Process-wide run state shared by the module link, the view and its workers.
#pragma once

#include <atomic>

namespace zel {

// 0 at start, 1 while the capture worker runs, 2 when a stop is requested or
// the tool is idle. A failed transfer sets it to 2, which stops a running
// capture.
extern std::atomic<int> CaptureState;

// Set by the start buttons, read by the capture worker: 1 capture, 2 enrol,
// 3 verify, 4 image collection.
extern std::atomic<int> TestMode;

}  // namespace zel

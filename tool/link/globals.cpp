/*
 * Storage for the two shared run-state atomics, both zero at start.
 */
#include "globals.h"

namespace zel {
std::atomic<int> CaptureState{0};
std::atomic<int> TestMode{0};
}  // namespace zel

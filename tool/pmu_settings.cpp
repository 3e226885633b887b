#include "pmu_settings.h"

namespace zel {

std::atomic<int> PmuAutoLoadPending{1};

}  // namespace zel

// One GUI application per test process (headless), and the warnings our own
// code wrote through Qt's logging ("zel.*" categories): a GUI test fails on them.
#pragma once

#include <string>
#include <vector>

namespace zeltest {

std::vector<std::string> OwnWarnings();
void ClearOwnWarnings();

// Serves the GUI thread's pending events.
void ProcessEvents();

}  // namespace zeltest

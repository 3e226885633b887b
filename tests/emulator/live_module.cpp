// The emulated module for the real program: loaded with LD_PRELOAD beside
// the emulator (scripts/run --emulated), it installs the module model at
// load, so that settings, power, captures and calibration tables answer as
// a module does, frames carry a sensor's fixed pattern and noise, and a
// finger touches the sensor now and then, so that touch runs play out.
#include "module_model.h"

namespace {

// A finger every few seconds of polling: away for 300 status queries, on
// the sensor for one, gone again for 100.
constexpr int kAwayQueries = 300;
constexpr int kGoneQueries = 100;

struct LiveModule {
    LiveModule()
    {
        // Never destroyed: the program's last transfers may come during exit.
        auto* model = new zelemu::ModuleModel;
        model->Install();
        // Frames as a sensor gives them: fixed pattern and temporal noise.
        model->Frames().SetSensor(true);
        model->ScriptFinger({{false, kAwayQueries}, {true, 1}, {false, kGoneQueries}}, true);
    }
};

const LiveModule g_live_module;

}  // namespace

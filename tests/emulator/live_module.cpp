// The emulated module for the real program: loaded with LD_PRELOAD beside
// the emulator (scripts/run --emulated), it installs the module model at
// load, so that settings, power, captures and calibration tables answer as
// a module does, frames carry a sensor's fixed pattern and noise, and a
// finger touches the sensor now and then, so that touch runs play out.
//
// What covers the sensor comes from the file "emulated-cover" in the folder
// the program runs in, read before every capture: "dark" (the black box),
// "bright" (the box with the reflecting glass), anything else or no file:
// nothing. So an automatic-gain run by hand can follow its two boxes.
#include <fstream>
#include <string>

#include "module_model.h"

namespace {

// A finger every few seconds of polling: away for 300 status queries, on
// the sensor for one, gone again for 100.
constexpr int kAwayQueries = 300;
constexpr int kGoneQueries = 100;

zelemu::ModuleModel::Cover CoverFromFile()
{
    std::ifstream in("emulated-cover");
    std::string word;
    in >> word;
    if (word == "dark")
        return zelemu::ModuleModel::Cover::Dark;
    if (word == "bright")
        return zelemu::ModuleModel::Cover::Bright;
    return zelemu::ModuleModel::Cover::Open;
}

struct LiveModule {
    LiveModule()
    {
        // Never destroyed: the program's last transfers may come during exit.
        auto* model = new zelemu::ModuleModel;
        model->Install();
        // Frames as a sensor gives them: fixed pattern and temporal noise.
        model->Frames().SetSensor(true);
        model->ScriptFinger({{false, kAwayQueries}, {true, 1}, {false, kGoneQueries}}, true);
        // Captures look at the cover first. A whole frame comes in chunks:
        // the first one decides.
        zelemu::SetCommandHandler(0xEC, 0x03, [model](const zelemu::Page& p) -> std::optional<std::vector<zelemu::Page>> {
            if (p[3] == 1)
                model->SetCover(CoverFromFile());
            return model->Frames().AnswerWholeFrame(p, model->State().currentUa);
        });
        zelemu::SetCommandHandler(0xEC, 0x04, [model](const zelemu::Page& p) -> std::optional<std::vector<zelemu::Page>> {
            model->SetCover(CoverFromFile());
            return model->Frames().AnswerWindow(p, model->State().currentUa);
        });
    }
};

const LiveModule g_live_module;

}  // namespace

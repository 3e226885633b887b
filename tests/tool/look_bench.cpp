// ZelView against the emulated module with the test bench's library calls
// answered by a stand-in: one enrol step on the current frame, run from a
// worker thread as the capture worker runs it, so that the result box, the
// template count and the log show what an enrol run shows. For looking at
// the result box by eye, e.g. under Xvfb with a screenshot.
//
//   look_bench [--fail] [--seconds N]
// --fail: the library refuses the frame (a red result).
#include <cstdlib>
#include <cstring>
#include <thread>

#include <QTimer>

#include "app.h"
#include "application.h"
#include "bench_state.h"
#include "emulator/module_model.h"
#include "gui_thread.h"
#include "res/resource.h"
#include "scripted_library.h"
#include "view.h"

int main(int argc, char** argv)
{
    bool fail = false;
    int seconds = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fail") == 0)
            fail = true;
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
    }

    zel::ui::GuiApplication gui(argc, argv);
    zelemu::Reset();
    zelemu::ModuleModel model;
    model.Install();
    zeltest::ScriptedLibrary library;
    library.QueueEnroll({fail ? 1025 : 0});

    CZelViewApp app;
    if (!app.InitInstance())
        return 1;
    CZelViewView& view = *app.View();
    view.SetFingerLibrary(&library);
    view.Panel().SetText(IDC_COVERAGE_THRESHOLD, "-1");
    QTimer::singleShot(500, [&] {
        zel::EnrollStepCount = 0;
        std::thread worker([&] { view.EnrollStep(); });
        zel::ui::JoinPumping(worker);
    });
    if (seconds > 0)
        QTimer::singleShot(seconds * 1000, [&] { gui.Quit(); });
    const int code = gui.Exec();
    app.ExitInstance();
    return code;
}

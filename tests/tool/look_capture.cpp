// ZelView against the emulated module with its frames: starts the program as
// usual, then captures one frame from a worker thread as the capture worker
// does (whole frame, or window with --part) and shows it. For looking at the
// display by eye, e.g. under Xvfb with a screenshot.
//
//   look_capture [model index 0..8] [--part] [--open] [--seconds N]
// --open shows the dialog "打开图像" after the capture.
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <QTimer>

#include "app.h"
#include "application.h"
#include "emulator/module_model.h"
#include "gui_thread.h"
#include "models.h"
#include "res/resource.h"
#include "view.h"

int main(int argc, char** argv)
{
    int type = 0;
    bool part = false;
    bool open = false;
    int seconds = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--part") == 0)
            part = true;
        else if (std::strcmp(argv[i], "--open") == 0)
            open = true;
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else
            type = std::atoi(argv[i]);
    }

    zel::ui::GuiApplication gui(argc, argv);
    zelemu::Reset();
    zelemu::ModuleModel model;
    model.Install();

    CZelViewApp app;
    if (!app.InitInstance())
        return 1;
    CZelViewView& view = *app.View();
    // The model and pattern chosen as on the panel.
    view.Panel().SetCurSel(IDC_MODEL, type);
    view.SelectModel();
    if (part) {
        view.Panel().SetCurSel(IDC_CAPTURE_PATTERN, zel::kPatternPart);
        view.ApplyCapturePattern();
    }
    view.SetOverlayText(std::string("emulated ") + (part ? "window" : "whole-frame") + " capture");
    QTimer::singleShot(500, [&] {
        std::thread worker([&] {
            const bool ok = part ? view.CaptureFrameWithCurrent(1480, type) : view.CaptureFrame(1480, type);
            if (ok)
                view.Redisplay();
        });
        zel::ui::JoinPumping(worker);
        if (open)
            view.OpenRawFile();
    });
    if (seconds > 0)
        QTimer::singleShot(seconds * 1000, [&] { gui.Quit(); });
    const int code = gui.Exec();
    app.ExitInstance();
    return code;
}

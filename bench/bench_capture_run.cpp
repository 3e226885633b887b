// A continuous capture run as the operator starts it, against the emulated
// module with no bus latency: the program (headless), the Capture button, N
// whole frames through capture, correction, the per-frame pipeline, the
// display and the working files, until the run unlocks the controls. The
// sensor is kept powered ("不下电"), so no power command comes between the
// frames, and the clock's sleeps (the 100 ms before each power command) are
// instant: what is measured is the tool's own work and the transfers.
// Reports frames per second (wall clock, the run's set-up included) and the
// process's CPU time per frame (all threads, the emulated module's included),
// for TQA (512 x 250) and TQE (640 x 1340).
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <ctime>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "app.h"
#include "application.h"
#include "clock.h"
#include "emulator/emulator.h"
#include "emulator/module_model.h"
#include "globals.h"
#include "mainfrm.h"
#include "res/resource.h"
#include "rightbar.h"
#include "view.h"

namespace {

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Serves the GUI thread as the program's event loop does until done() holds.
void RunEventLoopUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    poll.start(2);
    loop.exec();
}

// The program in a start folder of its own, on the emulated module.
class Station {
public:
    Station()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zel_bench_XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            folder_ = pattern;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
        zelemu::Reset();
        model_.Install();
        AppServices services;
        services.prompter = &prompts_;
        services.clock = &clock_;
        services.settingsFile = (folder_ / "zelview.ini").string();
        services.showWindow = false;
        ok_ = app_.InitInstance(services);
    }
    ~Station()
    {
        app_.ExitInstance();
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(folder_, ec);
    }
    bool Ok() const { return ok_; }

    void Prepare(int modelIndex)
    {
        CZelViewView& view = *app_.View();
        view.Panel().SetCurSel(IDC_MODEL, modelIndex);
        view.SelectModel();
        view.Panel().SetCurSel(IDC_GAIN_MODE, 0);  // no calibration files needed
        view.Panel().SetCheck(IDC_KEEP_POWER, true);
    }

    // One run of `frames` frames; false when it did not capture them all.
    bool Run(int frames)
    {
        CZelViewView& view = *app_.View();
        view.Panel().SetText(IDC_FRAME_TOTAL, std::to_string(frames));
        view.OnCapture();
        RunEventLoopUntil([&] { return !view.WorkerRunning(); });
        return view.Panel().GetText(IDC_LOG).find("Frame" + std::to_string(frames) + " capture successfully") !=
               std::string::npos;
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path previous_;
    zelemu::ModuleModel model_;
    zel::ui::ScriptedPrompter prompts_;
    zel::ui::InstantClock clock_;
    CZelViewApp app_;
    bool ok_ = false;
};

Station* g_station = nullptr;

void BM_ContinuousRun(benchmark::State& state)
{
    const int modelIndex = static_cast<int>(state.range(0));
    const int frames = static_cast<int>(state.range(1));
    g_station->Prepare(modelIndex);
    double cpu = 0;
    std::int64_t captured = 0;
    for (auto _ : state) {
        const double cpu0 = ProcessCpuSeconds();
        if (!g_station->Run(frames)) {
            state.SkipWithError("the run did not capture every frame");
            return;
        }
        cpu += ProcessCpuSeconds() - cpu0;
        captured += frames;
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(captured), benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_frame"] = captured > 0 ? 1000.0 * cpu / static_cast<double>(captured) : 0.0;
    state.SetLabel(zel::ModelRowAt(modelIndex).name);
}

// TQA: 100 frames a run; TQE: 20.
BENCHMARK(BM_ContinuousRun)->Args({0, 100})->Args({4, 20})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    zel::ui::GuiApplication gui(argc, argv);
    benchmark::Initialize(&argc, argv);
    Station station;
    if (!station.Ok())
        return 1;
    g_station = &station;
    benchmark::RunSpecifiedBenchmarks();
    g_station = nullptr;
    benchmark::Shutdown();
    return 0;
}

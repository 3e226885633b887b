#include "gui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>

namespace zel::ui {

namespace {
std::atomic<bool> g_shutting_down{false};
}

bool IsGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

void RunOnGui(const std::function<void()>& fn)
{
    if (IsGuiThread()) {
        fn();
        return;
    }
    if (g_shutting_down.load())
        return;
    // A blocking queued call: the worker sleeps until the GUI thread has run
    // fn. If the application object goes away first, Qt releases the caller.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

void PostToGui(std::function<void()> fn)
{
    if (IsGuiThread()) {
        fn();
        return;
    }
    if (g_shutting_down.load())
        return;
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

void WaitPumping(const std::function<bool()>& done)
{
    const bool serve = QCoreApplication::instance() != nullptr && IsGuiThread();
    while (!done()) {
        if (serve)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!done())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void JoinPumping(std::thread& worker)
{
    if (!worker.joinable())
        return;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The worker cannot signal its end by itself, so a helper thread joins it.
    std::thread joiner([&worker, finished] {
        worker.join();
        finished->store(true);
    });
    WaitPumping([&] { return finished->load(); });
    joiner.join();
}

void BeginShutdown() { g_shutting_down.store(true); }
void EndShutdown() { g_shutting_down.store(false); }
bool ShuttingDown() { return g_shutting_down.load(); }

}  // namespace zel::ui

#include "view_worker.h"

#include "gui_thread.h"

namespace zel {

void ViewWorker::Start(std::function<void(const std::atomic<bool>& stop)> fn)
{
    Join();
    stop_.store(false);
    running_.store(true);
    thread_ = std::thread([this, fn = std::move(fn)] {
        fn(stop_);
        running_.store(false);
    });
}

// Waits for the run's end flag rather than joining from a helper thread, so
// that a handler entered again while the GUI thread waits here (all on the
// GUI thread) can wait for the same run too.
void ViewWorker::Join()
{
    ui::WaitPumping([this] { return !running_.load(); });
    if (thread_.joinable())
        thread_.join();  // the procedure has returned: this ends at once
}

void ViewWorker::StopAndJoin()
{
    stop_.store(true);
    Join();
}

}  // namespace zel

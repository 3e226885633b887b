/*
 * Runs one procedure at a time on its own thread: Start joins any earlier run first, and the
 * procedure polls the stop flag StopAndJoin sets.
 */
#include "view_worker.h"

#include "gui_thread.h"

namespace zel {

void ViewWorker::Start(std::function<void(const std::atomic<bool>& stop)> fn)
{
    // Assigning to a still-joinable std::thread would terminate the program, so the earlier run
    // must end first.
    Join();
    stop_.store(false);
    running_.store(true);
    thread_ = std::thread([this, fn = std::move(fn)] {
        fn(stop_);
        running_.store(false);
    });
}

void ViewWorker::Join() { ui::JoinPumping(thread_); }

void ViewWorker::StopAndJoin()
{
    stop_.store(true);
    Join();
}

}  // namespace zel

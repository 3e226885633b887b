// A worker thread owned by the view: one run at a time, asked to stop through
// its flag and joined while the GUI thread keeps serving the calls the worker
// hands to it. The destructor stops and joins a run still going, so nothing
// the worker uses goes away under it.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace zel {

class ViewWorker {
public:
    ViewWorker() = default;
    ~ViewWorker() { StopAndJoin(); }
    ViewWorker(const ViewWorker&) = delete;
    ViewWorker& operator=(const ViewWorker&) = delete;

    // Waits for a previous run to end, then runs fn on a new thread; fn
    // should end soon after the flag it is given becomes true.
    void Start(std::function<void(const std::atomic<bool>& stop)> fn);
    // Waits for the run to end by itself.
    void Join();
    // Asks the run to stop and waits for it.
    void StopAndJoin();
    bool Running() const { return running_.load(); }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
};

}  // namespace zel

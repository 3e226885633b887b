// Threads that the view starts and does not wait for while it runs, but
// joins before it goes away: each runs to its end by itself (it has no stop
// request to obey). Finished threads are joined when the next one starts,
// the others by JoinAll. GUI thread only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class OwnedThreads {
public:
    OwnedThreads() = default;
    ~OwnedThreads() { JoinAll(); }
    OwnedThreads(const OwnedThreads&) = delete;
    OwnedThreads& operator=(const OwnedThreads&) = delete;

    void Start(std::function<void()> fn);
    // Waits for every thread, serving the GUI thread's events meanwhile (a
    // thread may be waiting for the GUI), also for threads started while it
    // waits.
    void JoinAll();
    // Threads started and not yet joined.
    std::size_t Count() const { return threads_.size(); }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Entry> threads_;
};

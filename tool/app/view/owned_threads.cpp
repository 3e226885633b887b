#include "owned_threads.h"

#include "gui_thread.h"

void OwnedThreads::Start(std::function<void()> fn)
{
    // The finished ones are only leaving their thread: joining them is at once.
    std::erase_if(threads_, [](Entry& e) {
        if (!e.done->load())
            return false;
        e.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back(Entry{std::thread([fn = std::move(fn), done] {
                                 fn();
                                 done->store(true);
                             }),
                             done});
}

void OwnedThreads::JoinAll()
{
    // Events served while waiting may start another thread: take the list
    // out before waiting, and go again until it stays empty.
    while (!threads_.empty()) {
        std::vector<Entry> waiting = std::move(threads_);
        threads_.clear();
        for (Entry& e : waiting)
            zel::ui::JoinPumping(e.thread);
    }
}

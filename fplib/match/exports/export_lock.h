// The export layer's lock: callers are served in the order they asked, and
// the thread holding it may take it again.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

// A first come, first served lock over a mutex. Each thread that asks for
// it draws a ticket and waits until the ticket is served, so a thread that
// has just released it goes behind those already waiting instead of taking
// it straight back (a plain mutex lets it, and a thread calling in a loop
// then keeps the others out for as long as it runs). The holder asks again
// without a ticket: it only counts how deep it is, and the lock passes on
// when the last of its releases comes. std::lock_guard and std::unique_lock
// hold it (lock and unlock, the standard's BasicLockable).
class FairLock {
public:
    FairLock() = default;
    FairLock(const FairLock&) = delete;
    FairLock& operator=(const FairLock&) = delete;

    // Waits for this thread's turn, or goes on at once when this thread
    // holds the lock already. Throws std::system_error only when the
    // underlying mutex does.
    void lock();
    // Undoes one lock() of the holding thread; the last one serves the next
    // ticket.
    void unlock() noexcept;
    // How many threads wait for their turn, the holder not counted.
    size_t waiting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    uint64_t next_ticket_ = 0;  // the ticket the next asking thread draws
    uint64_t serving_ = 0;      // the ticket that holds the lock or is next to take it
    std::thread::id owner_;     // the holder, none while free
    uint32_t depth_ = 0;        // the holder's locks not yet undone
};

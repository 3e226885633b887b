// Carrying work over to the GUI thread. Widgets may only be touched there: a
// worker thread that reads or writes a control, or asks a prompt, hands the
// call to the GUI thread and waits for it; the GUI thread never waits for a
// worker except through WaitPumping, which keeps serving those calls.
#pragma once

#include <functional>
#include <thread>

namespace zel::ui {

// True on the thread that runs the GUI (or when there is no GUI at all).
bool IsGuiThread();

// Runs fn on the GUI thread and returns when it has run. On the GUI thread it
// runs at once. After BeginShutdown a worker's call is dropped (fn does not
// run) so that no worker can hang on a GUI that no longer serves events.
void RunOnGui(const std::function<void()>& fn);

// Same, for a call with a result; fallback is returned when the call is dropped.
template <class R, class F>
R CallOnGui(F&& fn, R fallback)
{
    R result = std::move(fallback);
    RunOnGui([&] { result = fn(); });
    return result;
}

// Queues fn for the GUI thread without waiting (runs at once on the GUI thread).
void PostToGui(std::function<void()> fn);

// On the GUI thread: serves events until done() is true. Use it to wait for a
// worker that may itself be waiting for the GUI thread.
void WaitPumping(const std::function<bool()>& done);

// Joins a worker thread while serving the GUI thread's events.
void JoinPumping(std::thread& worker);

// From now on calls of workers into the GUI are dropped (the window is going away).
void BeginShutdown();
// Undoes BeginShutdown (a new GUI session, e.g. the next test).
void EndShutdown();
bool ShuttingDown();

}  // namespace zel::ui

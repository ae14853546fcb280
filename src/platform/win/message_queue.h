#pragma once
// The main thread's message queue: posted messages and tasks from any thread, WM_QUIT, the
// thread's timers, and the wait for the next of them on the desktop's clock.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <variant>

#include "system/clock.h"
#include "win/timer_list.h"
#include "windows.h"

namespace tavrel::win {

class MessageQueue {
  public:
    using Task = std::function<void()>;

    // `idle` runs on the main thread whenever the queue has nothing to hand out, before it waits.
    MessageQueue(Clock& clock, Task idle);

    // Any thread.
    void post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void run(Task task);
    // Wakes a main thread blocked in get so that it looks again (front-end input).
    void wake();

    void postQuit(int exitCode);
    // The user's session is over: from now on every message loop, modal ones included, gets only
    // WM_QUIT, as if the process had been ended. Nothing queued or due runs any more, so no
    // handler can act on what a dialog ended by the session's end seems to have answered.
    void endSession();
    bool sessionEnded() const;

    // The next message, waiting for one; false on WM_QUIT. A task runs inside and gives WM_NULL.
    bool get(MSG& msg);

    UINT_PTR setTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC callback);
    // A WM_TIMER is made only when the queue is read, so killing the timer also ends its tick.
    bool killTimer(HWND hwnd, UINT_PTR id);
    void killTimersOf(HWND hwnd);
    // When the earliest timer falls due; TimePoint::max() when there is none.
    Clock::TimePoint nextTimerDue() const;

    DWORD tickCount() const;

    // Test support: true while the main thread waits in get with nothing to do.
    bool waitIdle(std::chrono::milliseconds realTimeout);

  private:
    using Entry = std::variant<MSG, Task>;

    MSG quitMessage() const;

    Clock& clock_;
    Task idle_;

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable wakeup_;
    std::condition_variable idleChanged_;
    std::deque<Entry> queue_;
    TimerList timers_;
    bool quitPosted_ = false;
    bool sessionEnded_ = false;
    int quitCode_ = 0;
    bool waiting_ = false;
};

}  // namespace tavrel::win

#pragma once
// The thread's timers. A timer's WM_TIMER is made when the queue is read and finds it due, so
// a timer killed before then never ticks again. Not synchronised: the message queue guards it.

#include <optional>
#include <vector>

#include "system/clock.h"
#include "windows.h"

namespace tavrel::win {

class TimerList {
  public:
    struct Tick {
        HWND hwnd;
        UINT_PTR id;
        TIMERPROC callback;
    };

    // Sets the timer anew when it exists: due one period from now.
    void set(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC callback, Clock::TimePoint now);
    bool kill(HWND hwnd, UINT_PTR id);
    void killAllOf(HWND hwnd);

    // The earliest timer due by `now`, whose next tick is then one period from now.
    std::optional<Tick> takeDue(Clock::TimePoint now);
    bool anyDue(Clock::TimePoint now) const;
    // TimePoint::max() when there is none.
    Clock::TimePoint nextDue() const;

  private:
    struct Timer {
        HWND hwnd;
        UINT_PTR id;
        UINT elapse;
        TIMERPROC callback;
        Clock::TimePoint due;
    };
    std::vector<Timer> timers_;
};

}  // namespace tavrel::win

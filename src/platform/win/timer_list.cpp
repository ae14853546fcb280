/*
 * Keeps the timers as a plain list matched by window and id, each with its period and next due
 * time. The queue waits on anyDue and nextDue, and takes one tick at a time with takeDue.
 */
#include "win/timer_list.h"

#include <algorithm>

namespace tavrel::win {

void TimerList::set(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC callback, Clock::TimePoint now) {
    const Timer timer{hwnd, id, elapse, callback, now + std::chrono::milliseconds(elapse)};
    auto same = [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; };
    if (auto it = std::find_if(timers_.begin(), timers_.end(), same); it != timers_.end())
        *it = timer;
    else
        timers_.push_back(timer);
}

bool TimerList::kill(HWND hwnd, UINT_PTR id) {
    return std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }) > 0;
}

void TimerList::killAllOf(HWND hwnd) {
    std::erase_if(timers_, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
}

std::optional<TimerList::Tick> TimerList::takeDue(Clock::TimePoint now) {
    // Only a strictly earlier time wins, so among timers due at the same time the one first in the
    // list ticks.
    Timer* due = nullptr;
    for (Timer& timer : timers_)
        if (timer.due <= now && (!due || timer.due < due->due)) due = &timer;
    if (!due) return std::nullopt;
    // The next tick counts from the time read, not from the old due time, so a late read brings no
    // burst of catch-up ticks.
    due->due = now + std::chrono::milliseconds(due->elapse);
    return Tick{due->hwnd, due->id, due->callback};
}

bool TimerList::anyDue(Clock::TimePoint now) const {
    return std::any_of(timers_.begin(), timers_.end(),
                       [&](const Timer& t) { return t.due <= now; });
}

Clock::TimePoint TimerList::nextDue() const {
    Clock::TimePoint next = Clock::TimePoint::max();
    for (const Timer& timer : timers_) next = std::min(next, timer.due);
    return next;
}

}  // namespace tavrel::win

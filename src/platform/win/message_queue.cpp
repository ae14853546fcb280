/*
 * Any thread appends posted MSGs and tasks to one deque under mutex_, clears waiting_ and notifies
 * wakeup_, while get drains them on the reading thread. get chooses in a fixed order: an ended
 * session, then queued entries, then a posted quit, then one due timer, then the idle task, and
 * only then a wait. waiting_ and idleChanged_ let waitIdle see when get is blocked with nothing to
 * do.
 */
#include "win/message_queue.h"

#include <cstdint>

namespace tavrel::win {

MessageQueue::MessageQueue(Clock& clock, Task idle) : clock_(clock), idle_(std::move(idle)) {}

void MessageQueue::post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg{hwnd, message, wParam, lParam, tickCount(), POINT{0, 0}};
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(msg);
        waiting_ = false;
    }
    wakeup_.notify_all();
}

void MessageQueue::run(Task task) {
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(std::move(task));
        waiting_ = false;
    }
    wakeup_.notify_all();
}

void MessageQueue::wake() {
    {
        std::lock_guard lock(mutex_);
        waiting_ = false;
    }
    wakeup_.notify_all();
}

void MessageQueue::postQuit(int exitCode) {
    std::lock_guard lock(mutex_);
    // The quit is only flagged: get hands it out once the deque is empty, so entries queued before
    // or after it are still delivered first.
    quitPosted_ = true;
    quitCode_ = exitCode;
}

void MessageQueue::endSession() {
    {
        std::lock_guard lock(mutex_);
        sessionEnded_ = true;
        // A session's end always reports exit code 0, replacing any code postQuit stored.
        quitCode_ = 0;
        waiting_ = false;
    }
    wakeup_.notify_all();
}

bool MessageQueue::sessionEnded() const {
    std::lock_guard lock(mutex_);
    return sessionEnded_;
}

MSG MessageQueue::quitMessage() const {
    return MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, tickCount(), {0, 0}};
}

bool MessageQueue::get(MSG& msg) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (sessionEnded_) {
            msg = quitMessage();
            // sessionEnded_ is never cleared, so every later call returns this WM_QUIT as well.
            return false;
        }
        if (!queue_.empty()) {
            Entry entry = std::move(queue_.front());
            queue_.pop_front();
            if (auto* task = std::get_if<Task>(&entry)) {
                // The lock is released before the task runs, so the task can post, run or set
                // timers itself without blocking on mutex_.
                lock.unlock();
                (*task)();
                // The task may have ended a modal loop: let the caller's loop look again.
                msg = MSG{nullptr, WM_NULL, 0, 0, tickCount(), {0, 0}};
                return true;
            }
            msg = std::get<MSG>(entry);
            return true;
        }
        if (quitPosted_) {
            // Cleared so that the quit is handed out once; a loop that re-posts it makes the next
            // get return it again.
            quitPosted_ = false;
            msg = quitMessage();
            return false;
        }
        if (auto tick = timers_.takeDue(clock_.now())) {
            // Only one due tick per call; wParam carries the timer id and lParam the TIMERPROC.
            msg = MSG{tick->hwnd,  WM_TIMER,   tick->id, reinterpret_cast<LPARAM>(tick->callback),
                      tickCount(), POINT{0, 0}};
            return true;
        }
        lock.unlock();
        idle_();
        lock.lock();
        if (!queue_.empty()) continue;

        const Clock::TimePoint next = timers_.nextDue();
        waiting_ = true;
        idleChanged_.notify_all();
        clock_.waitUntil(lock, wakeup_, next);
        waiting_ = false;
    }
}

UINT_PTR MessageQueue::setTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC callback) {
    std::lock_guard lock(mutex_);
    timers_.set(hwnd, id, elapse, callback, clock_.now());
    return id;
}

bool MessageQueue::killTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard lock(mutex_);
    return timers_.kill(hwnd, id);
}

void MessageQueue::killTimersOf(HWND hwnd) {
    std::lock_guard lock(mutex_);
    timers_.killAllOf(hwnd);
}

Clock::TimePoint MessageQueue::nextTimerDue() const {
    std::lock_guard lock(mutex_);
    return timers_.nextDue();
}

DWORD MessageQueue::tickCount() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now()).count();
    // Going through uint64_t and then DWORD keeps the low 32 bits, so the count wraps as
    // GetTickCount does: 2^32 + 5 ms reads as 5.
    return static_cast<DWORD>(static_cast<std::uint64_t>(ms));
}

bool MessageQueue::waitIdle(std::chrono::milliseconds realTimeout) {
    std::unique_lock lock(mutex_);
    return idleChanged_.wait_for(lock, realTimeout, [&] {
        return waiting_ && queue_.empty() && !quitPosted_ && !sessionEnded_ &&
               !timers_.anyDue(clock_.now());
    });
}

}  // namespace tavrel::win

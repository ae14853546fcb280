/*
 * Two clocks behind one interface: MonotonicClock measures steady time from its construction and
 * runs alarms on a thread started by the first alarm, while VirtualClock holds time still until
 * advance() or advanceTo() moves it. Both keep alarms in a map ordered by deadline and then by id,
 * so alarms with equal deadlines run in the order they were set. On the virtual clock, threads
 * blocked in waitUntil() are registered by mutex and condition variable so that setNow() can wake
 * them.
 */
#include "system/clock.h"

#include <algorithm>
#include <ctime>

namespace tavrel {

MonotonicClock::MonotonicClock() : start_(std::chrono::steady_clock::now()) {}

// stopping_ is set under the mutex before notifying, so the alarm thread cannot miss it between
// its check and its wait; the join happens only if an alarm ever started the thread.
MonotonicClock::~MonotonicClock() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

Clock::TimePoint MonotonicClock::now() const {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start_);
}

std::int64_t MonotonicClock::wallTime() const {
    return static_cast<std::int64_t>(std::time(nullptr));
}

void MonotonicClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                               TimePoint deadline) {
    if (deadline == TimePoint::max()) {
        cv.wait(lock);
        return;
    }
    cv.wait_until(lock, start_ + deadline);
}

void MonotonicClock::sleepUntil(TimePoint deadline) {
    std::this_thread::sleep_until(start_ + deadline);
}

Clock::AlarmId MonotonicClock::setAlarm(TimePoint deadline, std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    const AlarmId id = nextId_++;
    alarms_.emplace(std::pair{deadline, id}, std::move(callback));
    if (!thread_.joinable()) thread_ = std::thread([this] { alarmThread(); });
    changed_.notify_all();
    return id;
}

void MonotonicClock::cancelAlarm(AlarmId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(alarms_, [id](const auto& entry) { return entry.first.second == id; });
}

void MonotonicClock::alarmThread() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (alarms_.empty()) {
            changed_.wait(lock);
            continue;
        }
        auto first = alarms_.begin();
        // Every wake goes back to the top of the loop, so a new earlier alarm, a cancel or a
        // spurious wake is handled by re-reading the map.
        if (now() < first->first.first) {
            changed_.wait_until(lock, start_ + first->first.first);
            continue;
        }
        auto callback = std::move(first->second);
        alarms_.erase(first);
        // The callback runs without the lock so it may set or cancel alarms itself; its entry is
        // already erased, so cancelling it at that point finds nothing.
        lock.unlock();
        callback();
        lock.lock();
    }
}

VirtualClock::VirtualClock(TimePoint start, std::int64_t wallStart)
    : now_(start), start_(start), wallStart_(wallStart) {}

Clock::TimePoint VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::int64_t VirtualClock::wallTime() const {
    std::lock_guard lock(mutex_);
    return wallStart_ + std::chrono::duration_cast<std::chrono::seconds>(now_ - start_).count();
}

void VirtualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             TimePoint deadline) {
    {
        std::lock_guard own(mutex_);
        if (now_ >= deadline) return;
        // Registered before the wait so that setNow() can notify this condition variable; removed
        // afterwards by matching the same mutex and cv pair.
        waiters_.push_back({lock.mutex(), &cv});
    }
    // The advancing thread takes the waiter's mutex before notifying, and we hold it until
    // wait() releases it, so a move of time between the check above and the wait is not lost.
    cv.wait(lock);
    std::lock_guard own(mutex_);
    auto it = std::find_if(waiters_.begin(), waiters_.end(),
                           [&](const Waiter& w) { return w.cv == &cv && w.mutex == lock.mutex(); });
    if (it != waiters_.end()) waiters_.erase(it);
}

void VirtualClock::sleepUntil(TimePoint deadline) {
    std::unique_lock lock(mutex_);
    sleepers_.wait(lock, [&] { return now_ >= deadline; });
}

Clock::AlarmId VirtualClock::setAlarm(TimePoint deadline, std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    const AlarmId id = nextId_++;
    alarms_.emplace(std::pair{deadline, id}, std::move(callback));
    return id;
}

void VirtualClock::cancelAlarm(AlarmId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(alarms_, [id](const auto& entry) { return entry.first.second == id; });
}

Clock::TimePoint VirtualClock::nextAlarm() const {
    std::lock_guard lock(mutex_);
    return alarms_.empty() ? TimePoint::max() : alarms_.begin()->first.first;
}

void VirtualClock::setNow(TimePoint t) {
    std::vector<Waiter> waiters;
    {
        std::lock_guard lock(mutex_);
        // Time never goes backward: a target before now_ leaves it as is. Waiters are copied so
        // their mutexes are taken without holding mutex_.
        now_ = std::max(now_, t);
        waiters = waiters_;
    }
    sleepers_.notify_all();
    for (const Waiter& w : waiters) {
        std::lock_guard lock(*w.mutex);
        w.cv->notify_all();
    }
}

void VirtualClock::advance(Duration by, const std::function<void()>& onStep) {
    advanceTo(now() + by, onStep);
}

void VirtualClock::advanceTo(TimePoint target, const std::function<void()>& onStep) {
    for (;;) {
        std::function<void()> callback;
        TimePoint at;
        {
            std::lock_guard lock(mutex_);
            // One alarm is taken at a time under the lock and run unlocked, so a callback that
            // adds an earlier alarm still has it found on the next turn. Alarms due exactly at
            // `target` run before time is set there.
            if (!alarms_.empty() && alarms_.begin()->first.first <= target) {
                auto first = alarms_.begin();
                at = first->first.first;
                callback = std::move(first->second);
                alarms_.erase(first);
            }
        }
        if (!callback) break;
        setNow(at);
        callback();
        if (onStep) onStep();
    }
    setNow(target);
    if (onStep) onStep();
}

}  // namespace tavrel

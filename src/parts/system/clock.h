#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrel {

// The one source of time for the platform and the parts: monotonic time in real runs,
// a virtual clock that tests advance. Time is counted from the clock's own start.
class Clock {
  public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = Duration;  // since the clock's start

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;

    // Local wall-clock time in seconds since the epoch, as time() gives it.
    virtual std::int64_t wallTime() const = 0;

    // Called with `lock` held on `mutex`. Returns when `cv` is notified, spuriously, or when the
    // clock has reached `deadline`. The caller re-checks its own condition.
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           TimePoint deadline) = 0;

    // Blocks the calling thread until the clock reaches `deadline`. On the virtual clock a
    // thread that sleeps stays asleep until a test advances time that far.
    virtual void sleepUntil(TimePoint deadline) = 0;

    // Runs `callback` once the clock reaches `deadline`. Real clock: on a timer thread of its own.
    // Virtual clock: on the thread that advances time, in deadline order. Returns an id for cancel.
    using AlarmId = std::uint64_t;
    virtual AlarmId setAlarm(TimePoint deadline, std::function<void()> callback) = 0;
    virtual void cancelAlarm(AlarmId id) = 0;

    virtual bool isVirtual() const = 0;
};

class MonotonicClock final : public Clock {
  public:
    MonotonicClock();
    ~MonotonicClock() override;

    TimePoint now() const override;
    std::int64_t wallTime() const override;
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   TimePoint deadline) override;
    void sleepUntil(TimePoint deadline) override;
    AlarmId setAlarm(TimePoint deadline, std::function<void()> callback) override;
    void cancelAlarm(AlarmId id) override;
    bool isVirtual() const override { return false; }

  private:
    void alarmThread();

    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::pair<TimePoint, AlarmId>, std::function<void()>> alarms_;
    AlarmId nextId_ = 1;
    bool stopping_ = false;
    std::thread thread_;  // started with the first alarm
};

// Time stands still until advance() moves it. Waiters on any thread wake as it moves; alarms
// run on the advancing thread, each at its own deadline, in order.
class VirtualClock final : public Clock {
  public:
    explicit VirtualClock(TimePoint start = TimePoint{0}, std::int64_t wallStart = 1'018'000'000);

    TimePoint now() const override;
    std::int64_t wallTime() const override;
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   TimePoint deadline) override;
    void sleepUntil(TimePoint deadline) override;
    AlarmId setAlarm(TimePoint deadline, std::function<void()> callback) override;
    void cancelAlarm(AlarmId id) override;
    bool isVirtual() const override { return true; }

    // Moves time forward by `by`, stopping at every alarm on the way to run it. `onStep` runs
    // after each stop (alarm or the end), so a caller can let other threads settle there.
    void advance(Duration by, const std::function<void()>& onStep = {});
    void advanceTo(TimePoint target, const std::function<void()>& onStep = {});

    // The earliest pending alarm, or nullopt-like TimePoint::max() when there is none.
    TimePoint nextAlarm() const;

  private:
    struct Waiter {
        std::mutex* mutex;
        std::condition_variable* cv;
    };
    void setNow(TimePoint t);

    mutable std::mutex mutex_;
    std::condition_variable sleepers_;
    TimePoint now_;
    TimePoint start_;
    std::int64_t wallStart_;
    std::map<std::pair<TimePoint, AlarmId>, std::function<void()>> alarms_;
    std::vector<Waiter> waiters_;
    AlarmId nextId_ = 1;
};

}  // namespace tavrel

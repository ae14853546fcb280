/*
 * Tests VirtualClock, whose time moves only when advance is called. Each advance runs every alarm
 * whose deadline it passes, in deadline order, and now() reads each alarm's own deadline while it
 * runs. Threads waiting on the clock wake as it moves, and wall time counts whole virtual seconds
 * from a given start.
 */
#include "system/clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tavrel {
namespace {

using namespace std::chrono_literals;

// Alarms are set out of order, and the 20 ms one is cancelled before any time passes.
TEST(VirtualClock, RunsAlarmsInDeadlineOrderAtTheirOwnTime) {
    VirtualClock clock;
    std::vector<std::pair<int, Clock::TimePoint>> fired;
    clock.setAlarm(Clock::TimePoint{30ms}, [&] { fired.push_back({3, clock.now()}); });
    clock.setAlarm(Clock::TimePoint{10ms}, [&] { fired.push_back({1, clock.now()}); });
    const auto cancelled = clock.setAlarm(Clock::TimePoint{20ms}, [&] {
        fired.push_back({2, clock.now()});
    });
    clock.cancelAlarm(cancelled);

    // Advancing to 25 ms fires only the 10 ms alarm, whose now() is 10 ms, and leaves the clock at
    // 25 ms.
    clock.advance(25ms);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0], (std::pair{1, Clock::TimePoint{10ms}}));
    EXPECT_EQ(clock.now(), Clock::TimePoint{25ms});

    // The clock now reaches 30 ms, firing the remaining alarm; the cancelled one never ran.
    clock.advance(5ms);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[1].first, 3);
}

// Each tick re-arms 10 ms later; within one 100 ms advance, alarms at 10, 20 and on to 100 all
// run, which makes 10.
TEST(VirtualClock, AlarmSetFromAnAlarmWithinTheSameAdvanceRuns) {
    VirtualClock clock;
    int ticks = 0;
    std::function<void()> tick = [&] {
        ++ticks;
        clock.setAlarm(clock.now() + 10ms, tick);
    };
    clock.setAlarm(Clock::TimePoint{10ms}, tick);
    clock.advance(100ms);
    EXPECT_EQ(ticks, 10);
}

TEST(VirtualClock, WaiterOnAnotherThreadWakesWhenTimeReachesItsDeadline) {
    VirtualClock clock;
    std::mutex mutex;
    std::condition_variable cv;
    bool woke = false;
    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        // waitUntil may return before the deadline, so the loop checks now() again each time.
        while (clock.now() < Clock::TimePoint{50ms})
            clock.waitUntil(lock, cv, Clock::TimePoint{50ms});
        woke = true;
    });
    // Time moves in steps; the waiter only leaves once it has reached the deadline.
    for (int i = 0; i < 10; ++i) clock.advance(5ms);
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(VirtualClock, WallTimeFollowsVirtualSeconds) {
    // The second argument is the wall time at the start; 1999 ms holds one whole second, so 1000 +
    // 1 = 1001.
    VirtualClock clock(Clock::TimePoint{0}, 1000);
    clock.advance(1999ms);
    EXPECT_EQ(clock.wallTime(), 1001);
}

}  // namespace
}  // namespace tavrel

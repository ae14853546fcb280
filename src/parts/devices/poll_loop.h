#pragma once

// The driver under a provider that reads a device through file descriptors.

#include "system/clock.h"

#include <functional>
#include <memory>
#include <vector>

namespace tavrel::devices {

// Runs a provider's non-blocking step whenever there may be work. On a real clock the loop has a
// thread of its own that blocks in poll() on the step's descriptors until one is readable or the
// step's deadline comes; a step with no descriptor waits through the clock itself, so that a
// clock that paces its waits paces the loop. On a VirtualClock no thread is made: an alarm runs
// the step every `tick` (and at the step's deadline) on the thread that advances time, so a test
// that writes into a descriptor and advances the clock sees the step run there, at a known time.
class PollLoop {
  public:
    struct Wait {
        std::vector<int> fds;                                 // negative entries are ignored
        Clock::TimePoint deadline = Clock::TimePoint::max();  // run the step again by then
    };
    // Does whatever work is ready without blocking, and says what to wait for next.
    using Step = std::function<Wait()>;

    PollLoop(Clock& clock, Clock::Duration tick, Step step);
    ~PollLoop();
    PollLoop(const PollLoop&) = delete;
    PollLoop& operator=(const PollLoop&) = delete;

    // The first step runs at once on a real clock, at the next advance of a VirtualClock.
    void start();
    // No step runs after this returns, and none is running unless stop() is called from within
    // one (then that step finishes, and the loop drops the step function after it). Any thread.
    void stop();
    // Makes a waiting loop run its step now: at once on a real clock, at the present time of a
    // VirtualClock (in the advance under way, or the next). Any thread.
    void wake();
    // On a VirtualClock, runs the step here and now, unless one is running (as wake() otherwise);
    // for the thread that advances the clock, so that what the step does comes before what that
    // thread does next. On a real clock, wake().
    void runNow();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace tavrel::devices

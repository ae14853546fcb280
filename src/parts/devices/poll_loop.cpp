/*
 * Drives a PollLoop's step in one of two ways. On a real clock it uses its own thread, which
 * blocks in poll() on the step's descriptors plus a wake pipe. On a VirtualClock it uses a chain
 * of alarms, each running the step and setting the next. State is held by shared_ptr and captured
 * by the thread and every alarm, so it outlives the PollLoop while any of them can still run. One
 * mutex guards the flags, but the step always runs unlocked; begin() and end() bracket it so
 * stop() can wait on `idle` until no step runs.
 */
#include "devices/poll_loop.h"

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace tavrel::devices {

struct PollLoop::State : std::enable_shared_from_this<PollLoop::State> {
    State(Clock& c, Clock::Duration t, Step s) : clock(c), tick(t), step(std::move(s)) {
        // If the pipe cannot be made both ends stay -1: wakeLocked() skips the write and poll()
        // ignores the negative entry, so a wake during a blocked poll() is then seen only when a
        // descriptor is ready or the deadline comes.
        if (::pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
    }
    ~State() {
        for (int fd : wakePipe)
            if (fd >= 0) ::close(fd);
    }

    // Marks a step in progress; false once stopped.
    bool begin(std::unique_lock<std::mutex>& lock) {
        // A missing step counts as stopped too, since end() and stop() clear it and an empty
        // function must not be called.
        if (stopped || !step) return false;
        running = true;
        runner = std::this_thread::get_id();
        return true;
    }
    // Ends a step; drops the step function once stopped, so whatever it holds is released here,
    // outside the step, even when the step itself asked the loop to stop.
    void end(std::unique_lock<std::mutex>& lock) {
        running = false;
        if (stopped) {
            // Moved out under the lock but destroyed with it released, so destructors of whatever
            // the step captured may lock the mutex again.
            Step done = std::move(step);
            step = nullptr;
            lock.unlock();
            done = nullptr;
            lock.lock();
        }
        idle.notify_all();
    }

    Wait runStep(std::unique_lock<std::mutex>& lock) {
        // The step runs as a copy with the lock released so other threads can wake() or stop()
        // meanwhile; the copy is dropped before relocking, so nothing it holds is destroyed under
        // the mutex.
        Step current = step;
        lock.unlock();
        Wait wait = current();
        current = nullptr;
        lock.lock();
        return wait;
    }

    // Clearing `woken` before the step means only wakes that arrive during this step force an
    // immediate re-run.
    void onAlarm() {
        std::unique_lock lock(mutex);
        alarm = 0;
        woken = false;
        if (!begin(lock)) return;
        const Wait wait = runStep(lock);
        end(lock);
        if (stopped) return;
        const Clock::TimePoint now = clock.now();
        Clock::TimePoint next = now + tick;
        // The next alarm is one tick on, or the step's deadline if sooner, but never in the past.
        // Example: tick 5 ms, now 100 ms, deadline 102 ms gives 102 ms; a deadline of 90 ms gives
        // 100 ms.
        if (wait.deadline < next) next = std::max(wait.deadline, now);
        if (woken) next = now;
        alarm = clock.setAlarm(next, [self = shared_from_this()] { self->onAlarm(); });
    }

    void run() {
        std::unique_lock lock(mutex);
        while (begin(lock)) {
            woken = false;
            Wait wait = runStep(lock);
            end(lock);
            if (stopped) break;
            // A wake that came during the step means there may already be work, so the step runs
            // again without waiting.
            if (woken) continue;
            std::vector<pollfd> fds;
            for (int fd : wait.fds)
                if (fd >= 0) fds.push_back({fd, POLLIN, 0});
            if (fds.empty()) {
                // wakeLocked() notifies `wakened`, which ends this wait early.
                waitOnClock(lock, wait.deadline);
                continue;
            }
            lock.unlock();
            // The wake pipe's read end is polled alongside the step's descriptors so wake() and
            // stop() can interrupt a blocked poll().
            fds.push_back({wakePipe[0], POLLIN, 0});
            int timeout = -1;
            if (wait.deadline != Clock::TimePoint::max()) {
                const auto left = wait.deadline - clock.now();
                // Remaining time is rounded up to whole milliseconds so poll() does not return
                // before the deadline; 2.3 ms left gives 3, a past deadline gives 0.
                timeout = left <= Clock::Duration::zero()
                              ? 0
                              : static_cast<int>(
                                    std::chrono::ceil<std::chrono::milliseconds>(left).count());
            }
            ::poll(fds.data(), fds.size(), timeout);
            char drain[64];
            // The pipe is non-blocking, so this reads until it is empty and the next poll() blocks
            // again.
            while (::read(wakePipe[0], drain, sizeof drain) > 0) {
            }
            lock.lock();
        }
        lock.unlock();
    }

    void waitOnClock(std::unique_lock<std::mutex>& lock, Clock::TimePoint deadline) {
        // Loops because waitUntil may return before any of these holds; it leaves on a wake, a
        // stop or the deadline.
        while (!woken && !stopped && clock.now() < deadline)
            clock.waitUntil(lock, wakened, deadline);
    }

    // Caller holds the mutex. Reaches each way a loop may be waiting: the clock wait, the poll
    // pipe, and a pending VirtualClock alarm.
    void wakeLocked() {
        woken = true;
        wakened.notify_all();
        if (wakePipe[1] >= 0) {
            const char byte = 1;
            [[maybe_unused]] auto written = ::write(wakePipe[1], &byte, 1);
        }
        // An alarm running the step now notices `woken` itself.
        if (clock.isVirtual() && alarm && !stopped) {
            // A pending alarm is moved to the present time; onAlarm clears `alarm` before running
            // the step, so no alarm is pending then.
            clock.cancelAlarm(alarm);
            alarm = clock.setAlarm(clock.now(), [self = shared_from_this()] { self->onAlarm(); });
        }
    }

    Clock& clock;
    const Clock::Duration tick;
    std::mutex mutex;
    std::condition_variable idle;
    std::condition_variable wakened;
    bool woken = false;
    Step step;
    bool started = false;
    bool stopped = false;
    bool running = false;
    std::thread::id runner;
    Clock::AlarmId alarm = 0;
    std::thread thread;
    int wakePipe[2] = {-1, -1};
};

PollLoop::PollLoop(Clock& clock, Clock::Duration tick, Step step)
    : state_(std::make_shared<State>(clock, tick, std::move(step))) {}

// Stopping here ensures no step runs after the PollLoop is gone.
PollLoop::~PollLoop() {
    stop();
}

void PollLoop::start() {
    std::lock_guard lock(state_->mutex);
    // A stopped loop cannot be started again.
    if (state_->started || state_->stopped) return;
    state_->started = true;
    if (state_->clock.isVirtual()) {
        state_->alarm =
            state_->clock.setAlarm(state_->clock.now(), [self = state_] { self->onAlarm(); });
    } else {
        state_->thread = std::thread([self = state_] { self->run(); });
    }
}

// The first call sets `stopped` and cancels the alarm; every call still wakes the loop and waits
// for a running step.
void PollLoop::stop() {
    std::unique_lock lock(state_->mutex);
    if (!state_->stopped) {
        state_->stopped = true;
        if (state_->alarm) state_->clock.cancelAlarm(state_->alarm);
        state_->alarm = 0;
    }
    state_->wakeLocked();
    // Waiting for `running` to clear from within the step would never end; then end() drops the
    // step function once the step returns.
    const bool own = state_->running && state_->runner == std::this_thread::get_id();
    if (!own) {
        state_->idle.wait(lock, [&] { return !state_->running; });
        Step done = std::move(state_->step);
        state_->step = nullptr;
        lock.unlock();
        done = nullptr;
    } else {
        lock.unlock();
    }
    if (state_->thread.joinable()) {
        // A stop from the loop's own thread cannot join itself, so it detaches; the thread then
        // leaves run() because `stopped` is set.
        if (state_->thread.get_id() == std::this_thread::get_id())
            state_->thread.detach();
        else
            state_->thread.join();
    }
}

void PollLoop::wake() {
    std::lock_guard lock(state_->mutex);
    state_->wakeLocked();
}

void PollLoop::runNow() {
    std::unique_lock lock(state_->mutex);
    // The step runs here only when a VirtualClock has an alarm pending and no step is running;
    // otherwise this is a wake.
    if (!state_->clock.isVirtual() || state_->running || !state_->alarm) {
        state_->wakeLocked();
        return;
    }
    // The pending alarm is cancelled first so the step does not run twice; onAlarm sets the next
    // one.
    state_->clock.cancelAlarm(state_->alarm);
    state_->alarm = 0;
    lock.unlock();
    state_->onAlarm();
}

}  // namespace tavrel::devices

// Time on the bus: cycles of 125 us counted on a time source, and the actions due at given
// times (udev's changes, late AV/C answers, the scenario's timeline) taken in order among them.

#include "bus.h"

#include <algorithm>
#include <ctime>

namespace tavrel::testing::vfw::detail {
namespace {

// Orders the heap so that the std heap functions keep the earliest action at the front: an earlier
// `at` wins, and on equal times the lower `order` wins, so actions due at the same moment run in
// the order they were added.
bool later(const TimedAction& a, const TimedAction& b) {
    return a.at != b.at ? a.at > b.at : a.order > b.order;
}

Nanos monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return Nanos{static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec};
}

}  // namespace

Nanos Bus::sourceNow() const {
    return source_ ? source_() : monotonicNow();
}

// The origin is fixed on the first call, so bus time is zero at first use; callers must hold
// mutex_, as now does.
Nanos Bus::busTime() {
    if (!originSet_) {
        origin_ = sourceNow();
        originSet_ = true;
    }
    return sourceNow() - origin_;
}

Nanos Bus::now() {
    Lock lock(mutex_);
    return busTime();
}

void Bus::at(Nanos when, std::function<void()> action) {
    Lock lock(mutex_);
    actions_.push_back(TimedAction{when, actionOrder_++, std::move(action), true});
    std::push_heap(actions_.begin(), actions_.end(), later);
    startThreadIfNeeded();
}

// Takes no lock and starts no thread, so it is for code already holding mutex_; its actions are
// not external and run with the lock held.
void Bus::schedule(Nanos delay, std::function<void()> action) {
    actions_.push_back(TimedAction{busTime() + delay, actionOrder_++, std::move(action)});
    std::push_heap(actions_.begin(), actions_.end(), later);
}

void Bus::pump() {
    Lock lock(mutex_);
    pumpLocked(lock);
}

void Bus::pumpLocked(Lock& lock) {
    // pumping_ stops a nested pump: an action that pumps, or another thread pumping while an
    // external action has the lock released, returns at once.
    if (pumping_) return;
    pumping_ = true;
    const Nanos target = busTime();
    // With 125 us cycles and a target of 300 us, lastCycle is 2, so cycles 0, 1 and 2 each run
    // once, as the loop below is inclusive.
    const auto lastCycle = static_cast<std::uint64_t>(std::max<std::int64_t>(0, target / kCycle));
    // External actions run with the lock released so that they can call Bus methods that lock;
    // anything they add while due is still picked up by the same loop.
    auto runDue = [this, &lock](Nanos until) {
        while (!actions_.empty() && actions_.front().at <= until) {
            std::pop_heap(actions_.begin(), actions_.end(), later);
            TimedAction action = std::move(actions_.back());
            actions_.pop_back();
            if (action.external) {
                lock.unlock();
                action.run();
                lock.lock();
            } else {
                action.run();
            }
        }
    };
    while (cycle_ <= lastCycle) {
        // Actions due by the start of a cycle run before the devices send in that cycle.
        runDue(kCycle * static_cast<std::int64_t>(cycle_));
        for (auto& [id, device] : devices_)
            if (device->onBus()) deviceCycle(*device);
        ++cycle_;
    }
    runDue(target);
    pumping_ = false;
}

void Bus::setTimeSource(TimeSource source) {
    Lock lock(mutex_);
    stopThread(lock);
    // The bus's time goes on from where it stands, on the new source's clock.
    const Nanos standing = kCycle * static_cast<std::int64_t>(cycle_);
    source_ = std::move(source);
    // The origin is moved back by the elapsed cycles so that busTime resumes at cycle_ times
    // kCycle.
    origin_ = sourceNow() - standing;
    originSet_ = true;
    startThreadIfNeeded();
}

void Bus::startThreadIfNeeded() {
    // With a set time source no thread runs, and time moves only when pump is called; with no
    // devices and no actions there is nothing to drive.
    if (source_ || thread_.joinable()) return;
    if (devices_.empty() && actions_.empty()) return;
    threadStop_ = false;
    thread_ = std::thread([this] { threadMain(); });
}

void Bus::stopThread(Lock& lock) {
    if (!thread_.joinable()) return;
    threadStop_ = true;
    threadWake_.notify_all();
    // The lock is released for the join, as threadMain needs mutex_ to see threadStop_ and leave.
    lock.unlock();
    thread_.join();
    lock.lock();
    threadStop_ = false;
}

void Bus::threadMain() {
    Lock lock(mutex_);
    while (!threadStop_) {
        pumpLocked(lock);
        // Wakes every 2 ms, or when notified, to catch the bus up to the time source.
        threadWake_.wait_for(lock, std::chrono::milliseconds(2));
    }
}

}  // namespace tavrel::testing::vfw::detail

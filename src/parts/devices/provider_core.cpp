/*
 * Keeps a provider's listener and the clock alarms it has set, and silences both once end() is
 * called. Every alarm goes through at(), whose callback holds only a weak pointer and checks
 * alive(), so an alarm firing after end() or after the core is freed does nothing.
 */
#include "devices/provider_core.h"

namespace tavrel::devices {

namespace {
// Alarms long run are forgotten in batches, so that the list stays short however long a
// provider lives; cancelling an alarm that has run does nothing.
constexpr std::size_t kMostAlarms = 64;
}  // namespace

std::shared_ptr<ProviderCore> ProviderCore::create(Clock& clock) {
    // Built with new because the constructor is private; owning it by shared_ptr is what lets at()
    // use weak_from_this().
    return std::shared_ptr<ProviderCore>(new ProviderCore(clock));
}

void ProviderCore::setListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void ProviderCore::notifyChange() {
    at(clock_.now(), [this] { tellListener(); });
}

void ProviderCore::tellListener() {
    std::function<void()> notify;
    {
        std::lock_guard lock(mutex_);
        if (!alive_) return;
        // Copied under the lock and called outside it, so the listener may call back into the
        // core.
        notify = listener_;
    }
    if (notify) notify();
}

void ProviderCore::at(Clock::TimePoint when, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    if (!alive_) return;
    alarms_.push_back(clock_.setAlarm(when, [weak = weak_from_this(), action = std::move(action)] {
        const auto self = weak.lock();
        if (self && self->alive()) action();
    }));
    // Example: pushing the 65th id erases the oldest 32, leaving 33.
    if (alarms_.size() > kMostAlarms)
        alarms_.erase(alarms_.begin(), alarms_.begin() + kMostAlarms / 2);
}

bool ProviderCore::alive() const {
    std::lock_guard lock(mutex_);
    return alive_;
}

void ProviderCore::end() {
    std::vector<Clock::AlarmId> alarms;
    {
        std::lock_guard lock(mutex_);
        alive_ = false;
        listener_ = nullptr;
        alarms.swap(alarms_);
    }
    // Cancelled outside the lock; an alarm already running still sees alive() false and skips its
    // action.
    for (auto id : alarms) clock_.cancelAlarm(id);
}

}  // namespace tavrel::devices

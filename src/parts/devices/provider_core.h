#pragma once

// What every camera provider keeps alike: the change listener, the alarms that carry changes to
// it on the clock's alarm thread, and whether the provider is still there to be heard from.

#include "system/clock.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrel::devices {

class ProviderCore : public std::enable_shared_from_this<ProviderCore> {
  public:
    static std::shared_ptr<ProviderCore> create(Clock& clock);
    ProviderCore(const ProviderCore&) = delete;
    ProviderCore& operator=(const ProviderCore&) = delete;

    Clock& clock() const { return clock_; }

    void setListener(std::function<void()> listener);
    // The listener hears of a change on the clock's alarm thread, at the clock's present time,
    // whichever thread noticed it.
    void notifyChange();
    // The same at once, for a caller already on the clock's alarm thread.
    void tellListener();
    // Runs `action` on the clock's alarm thread at `when`, unless the provider is gone by then.
    void at(Clock::TimePoint when, std::function<void()> action);

    bool alive() const;
    // The provider is going: no alarm of its runs, and the listener is not called, after this.
    void end();

  private:
    explicit ProviderCore(Clock& clock) : clock_(clock) {}

    Clock& clock_;
    mutable std::mutex mutex_;
    bool alive_ = true;
    std::function<void()> listener_;
    std::vector<Clock::AlarmId> alarms_;
};

}  // namespace tavrel::devices

#pragma once

// Pairs the virtual FireWire bus with a test's VirtualClock: the bus takes the clock's time and
// is pumped by an alarm every `period` on the thread that advances the clock, so that packets,
// udev's changes and late answers arrive at known virtual times, in step with the providers'
// own steps on that thread.

#include "system/clock.h"
#include "virtual_firewire.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace tavrel::testing::vfw {

class VirtualClockPump {
  public:
    explicit VirtualClockPump(VirtualClock& clock,
                              Clock::Duration period = std::chrono::milliseconds(1))
        : clock_(clock), period_(period), state_(std::make_shared<State>()) {
        bus().setTimeSource([&clock] { return clock.now(); });
        arm();
    }
    ~VirtualClockPump() {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopped = true;
            clock_.cancelAlarm(state_->alarm);
        }
        bus().setTimeSource({});
    }
    VirtualClockPump(const VirtualClockPump&) = delete;
    VirtualClockPump& operator=(const VirtualClockPump&) = delete;

  private:
    struct State {
        std::mutex mutex;
        bool stopped = false;
        Clock::AlarmId alarm = 0;
    };

    void arm() {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return;
        state_->alarm = clock_.setAlarm(clock_.now() + period_, [this, state = state_] {
            {
                std::lock_guard stateLock(state->mutex);
                if (state->stopped) return;
            }
            bus().pump();
            arm();
        });
    }

    VirtualClock& clock_;
    Clock::Duration period_;
    std::shared_ptr<State> state_;
};

}  // namespace tavrel::testing::vfw

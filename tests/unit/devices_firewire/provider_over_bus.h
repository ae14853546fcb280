#pragma once

// What the tests of the provider over the virtual FireWire bus share: the bus on a virtual clock,
// a provider on the real libraries, and a sink that tells the frames of a loop apart.

#include "devices/built_in_pattern.h"
#include "devices/firewire/firewire_provider.h"
#include "virtual_clock_pump.h"
#include "virtual_firewire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>

namespace tavrel::devices::fwtest {

using namespace std::chrono_literals;
namespace vfw = testing::vfw;

constexpr int kLoop = 4;

// The first frames of the built-in pattern, which differ from one another: what a camcorder
// sends in a loop, and a deck's tape.
inline std::vector<std::uint8_t> loopOf(media::DvSystem system) {
    auto frames = builtInTestPattern(system);
    EXPECT_TRUE(frames.ok());
    if (!frames.ok()) return {};
    return {frames->begin(),
            frames->begin() + static_cast<std::ptrdiff_t>(kLoop * media::frameSize(system))};
}

// Frames as they arrive, by their place in the loop (-1: not one of its frames whole).
struct Sink : FrameSink {
    explicit Sink(std::vector<std::uint8_t> frames = {}) : loop(std::move(frames)) {}
    void onFrame(std::span<const std::uint8_t> frame, Clock::TimePoint) override {
        int number = -1;
        for (int i = 0; i < kLoop && number < 0; ++i)
            if ((i + 1) * frame.size() <= loop.size() &&
                std::equal(frame.begin(), frame.end(), loop.begin() + i * frame.size()))
                number = i;
        std::lock_guard lock(mutex);
        numbers.push_back(number);
    }
    void onDeviceLost() override {
        std::lock_guard lock(mutex);
        ++lost;
    }
    std::vector<int> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(numbers, {});
    }
    const std::vector<std::uint8_t> loop;
    std::mutex mutex;
    std::vector<int> numbers;
    int lost = 0;
};

// Breaks in the loop's order; a frame not whole is one too.
inline int gapsIn(const std::vector<int>& numbers) {
    int gaps = 0;
    for (std::size_t i = 0; i < numbers.size(); ++i)
        if (numbers[i] < 0 || (i > 0 && numbers[i] != (numbers[i - 1] + 1) % kLoop)) ++gaps;
    return gaps;
}

inline std::string idOf(std::uint64_t guid) {
    char id[32];
    std::snprintf(id, sizeof id, "fw:%016llx", static_cast<unsigned long long>(guid));
    return id;
}

class ProviderOverBus : public ::testing::Test {
  protected:
    void SetUp() override {
        vfw::bus().clear();
        vfw::bus().setUdevDelay(20ms);
        changes = 0;
        std::lock_guard lock(mutex);
        reports.clear();
    }
    void TearDown() override {
        provider.reset();
        vfw::bus().clear();
    }

    void create(FirewireOptions options = {}) {
        provider = FirewireProvider::create(
            firewire::makeSystemIeee1394(), clock,
            [this](const std::string& message) {
                std::lock_guard lock(mutex);
                reports.push_back(message);
            },
            options);
        provider->setChangeListener([this] { ++changes; });
    }
    void run(Clock::Duration duration) {
        for (Clock::Duration t{}; t < duration; t += 5ms) clock.advance(5ms);
    }
    bool listed(std::uint64_t guid) const {
        for (const auto& d : provider->devices())
            if (d.id == idOf(guid)) return true;
        return false;
    }
    int reportsWith(const std::string& text) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(reports.begin(), reports.end(), [&](auto& r) {
            return r.find(text) != std::string::npos;
        }));
    }
    // A call that waits for the bus (an AV/C answer after INTERIM) made while time runs: the
    // clock moves on only while the call has not returned for a while, so that the deck's tape
    // does not run far ahead of what the call waits for.
    template <typename Call>
    auto whileTimeRuns(Call call) {
        auto result = std::async(std::launch::async, call);
        while (result.wait_for(20ms) != std::future_status::ready) clock.advance(5ms);
        return result.get();
    }

    VirtualClock clock;
    vfw::VirtualClockPump pump{clock};
    std::unique_ptr<FirewireProvider> provider;
    std::mutex mutex;
    std::vector<std::string> reports;
    std::atomic<int> changes{0};  // the list of devices changed, as its listener heard
};

}  // namespace tavrel::devices::fwtest

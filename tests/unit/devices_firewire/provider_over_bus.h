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
#include <source_location>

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

// A deck's tape: the loop over and over.
inline std::vector<std::uint8_t> tapeOf(media::DvSystem system, int loops) {
    std::vector<std::uint8_t> tape;
    const auto loop = loopOf(system);
    for (int i = 0; i < loops; ++i) tape.insert(tape.end(), loop.begin(), loop.end());
    return tape;
}

// A camcorder that sends the loop, so that its frames can be told apart.
inline vfw::DeviceDescription loopingCamcorder(media::DvSystem system = media::DvSystem::Ntsc) {
    vfw::DeviceDescription description = vfw::dvCamcorder(system == media::DvSystem::Pal);
    description.stream = loopOf(system);
    return description;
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

// A device as it is described where it is announced: "Sony DCR-TRV900 (camera, GUID ...)".
inline std::string describedAs(const std::string& name, const std::string& type,
                               std::uint64_t guid) {
    return name + " (" + type + ", GUID " + idOf(guid).substr(3) + ")";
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
    // The device's stream into the sink; null where it does not open, which fails the test with
    // the reason.
    std::unique_ptr<CameraStream> open(std::uint64_t guid, FrameSink& sink) {
        auto opened = provider->open(idOf(guid), sink);
        if (!opened.ok()) {
            ADD_FAILURE() << opened.error().message;
            return nullptr;
        }
        return std::move(opened).value();
    }

    // A second of a stream: at least `least` frames came, whole and in the loop's order.
    std::vector<int> expectASecondInOrder(Sink& sink, std::size_t least) {
        run(1s);
        auto frames = sink.taken();
        EXPECT_GE(frames.size(), least);
        EXPECT_EQ(gapsIn(frames), 0);
        return frames;
    }

    // A camcorder sending the loop, listed, its stream open into the sink and past its first
    // frames, and what the listener heard until then forgotten; the stream is null where any of
    // that failed the test.
    struct Streaming {
        vfw::DeviceId camcorder = 0;
        std::uint64_t guid = 0;
        std::unique_ptr<CameraStream> stream;
    };
    Streaming streamingCamcorder(Sink& sink) {
        Streaming streaming;
        streaming.camcorder = vfw::bus().add(loopingCamcorder());
        streaming.guid = vfw::bus().guid(streaming.camcorder);
        create();
        run(1s);
        const bool isListed = listed(streaming.guid);
        EXPECT_TRUE(isListed) << "the camcorder is not listed";
        if (!isListed) return streaming;
        streaming.stream = open(streaming.guid, sink);
        if (!streaming.stream) return streaming;
        run(500ms);
        sink.taken();
        changes = 0;
        return streaming;
    }

    // A second of the device's stream, into a sink that knows no loop: a second's frames, none
    // dropped. Fails the test fatally where the stream does not open (ASSERT_NO_FATAL_FAILURE).
    void expectASecondOfFrames(std::uint64_t guid) {
        Sink sink;
        auto stream = open(guid, sink);
        ASSERT_TRUE(stream);
        run(1s);
        EXPECT_GE(sink.taken().size(), 27u);
        EXPECT_EQ(stream->counters().dropped, 0u);
    }

    // A case of a table run on a bus and a provider of its own, as if it were a test of its own:
    // made first in the case's scope, so that its streams end before its provider does.
    class OwnBus {
      public:
        OwnBus(ProviderOverBus& test, const std::string& name,
               std::source_location where = std::source_location::current())
            : test_(test), trace_(where.file_name(), static_cast<int>(where.line()), name) {
            test_.SetUp();
        }
        ~OwnBus() { test_.TearDown(); }
        OwnBus(const OwnBus&) = delete;
        OwnBus& operator=(const OwnBus&) = delete;

      private:
        ProviderOverBus& test_;
        ::testing::ScopedTrace trace_;
    };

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

// The provider and the deck through the real libraw1394, librom1394 and libiec61883, over the
// virtual FireWire bus at the kernel's interface: devices found, streams received with their
// losses counted, bus resets followed, for root and for a user who may open only the device's
// node.

#include "devices/built_in_pattern.h"
#include "devices/firewire/avc_deck.h"
#include "devices/firewire/firewire_provider.h"
#include "virtual_clock_pump.h"
#include "virtual_firewire.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace tavrel::devices {
namespace {

using namespace std::chrono_literals;
namespace vfw = testing::vfw;

constexpr int kLoop = 4;

// The first frames of the built-in pattern, which differ from one another: what a camcorder
// sends in a loop, and a deck's tape.
std::vector<std::uint8_t> loopOf(media::DvSystem system) {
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
int gapsIn(const std::vector<int>& numbers) {
    int gaps = 0;
    for (std::size_t i = 0; i < numbers.size(); ++i)
        if (numbers[i] < 0 || (i > 0 && numbers[i] != (numbers[i - 1] + 1) % kLoop)) ++gaps;
    return gaps;
}

std::string idOf(std::uint64_t guid) {
    char id[32];
    std::snprintf(id, sizeof id, "fw:%016llx", static_cast<unsigned long long>(guid));
    return id;
}

class ProviderOverBus : public ::testing::Test {
  protected:
    void SetUp() override {
        vfw::bus().clear();
        vfw::bus().setUdevDelay(20ms);
    }
    void TearDown() override {
        provider.reset();
        vfw::bus().clear();
    }

    void create() {
        provider = FirewireProvider::create(firewire::makeSystemIeee1394(), clock,
                                            [this](const std::string& message) {
                                                std::lock_guard lock(mutex);
                                                reports.push_back(message);
                                            });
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
};

TEST_F(ProviderOverBus, ACamcorderSwitchedOnIsFoundStreamedAndFollowedThroughResetsAndLosses) {
    struct Case {
        const char* name;
        vfw::User user;
        bool pal;
    };
    for (const Case& c :
         {Case{"root, 525-60", vfw::User::Root, false}, Case{"root, 625-50", vfw::User::Root, true},
          Case{"a user in video", vfw::User::VideoMember, false}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        vfw::bus().setUser(c.user);
        create();
        run(100ms);
        EXPECT_TRUE(provider->devices().empty());
        // Switched on after the start: its node is made, and given to group video a moment later.
        const auto system = c.pal ? media::DvSystem::Pal : media::DvSystem::Ntsc;
        vfw::DeviceDescription description = vfw::dvCamcorder(c.pal);
        description.stream = loopOf(system);
        const vfw::DeviceId camcorder = vfw::bus().add(description);
        const std::uint64_t guid = vfw::bus().guid(camcorder);
        run(1s);
        ASSERT_TRUE(listed(guid));
        EXPECT_EQ(provider->devices().front().system,
                  c.pal ? media::DvSystem::Pal : media::DvSystem::Ntsc);

        Sink sink(loopOf(system));
        auto stream = provider->open(idOf(guid), sink);
        ASSERT_TRUE(stream.ok()) << stream.error().message;
        run(1s);
        auto frames = sink.taken();
        EXPECT_GE(frames.size(), c.pal ? 23u : 27u);
        EXPECT_EQ(gapsIn(frames), 0);
        EXPECT_EQ((*stream)->counters().dropped, 0u);

        // A run of lost packets a frame and a half long: two or three frames lost, none spliced.
        vfw::bus().loseNextPackets(camcorder, 400);
        run(1s);
        const int last = frames.back();
        frames = sink.taken();
        frames.insert(frames.begin(), last);
        EXPECT_EQ(gapsIn(frames), 1)
            << ::testing::PrintToString(frames) << " dropped " << (*stream)->counters().dropped
            << " lost " << vfw::bus().counters(camcorder).packetsLost;
        EXPECT_GE((*stream)->counters().dropped, 2u);
        EXPECT_LE((*stream)->counters().dropped, 3u);

        // A reset that renumbers the nodes: the stream goes on.
        vfw::bus().busReset({.renumber = true});
        run(1500ms);
        frames = sink.taken();
        EXPECT_GE(frames.size(), c.pal ? 30u : 36u);
        EXPECT_TRUE(listed(guid));
        EXPECT_EQ(sink.lost, 0);

        // Switched off: the stream ends, the device is gone from the list.
        vfw::bus().setPowered(camcorder, false);
        run(3s);
        EXPECT_EQ(sink.lost, 1);
        EXPECT_FALSE(listed(guid));
        stream->reset();
        TearDown();
    }
}

TEST_F(ProviderOverBus, AnHdvCamcorderIsReportedOnceAndNeverListed) {
    vfw::bus().add(vfw::hdvCamcorder());
    create();
    run(3s);
    EXPECT_TRUE(provider->devices().empty());
    EXPECT_EQ(reportsWith("sends HDV"), 1);
    vfw::bus().busReset();
    run(1s);
    EXPECT_EQ(reportsWith("sends HDV"), 1);
}

TEST_F(ProviderOverBus, AWatchHandsTheChannelToTheRecordingAndTakesItBack) {
    std::vector<std::uint8_t> tape;
    for (int i = 0; i < 60; ++i) {
        const auto loop = loopOf(media::DvSystem::Ntsc);
        tape.insert(tape.end(), loop.begin(), loop.end());
    }
    const vfw::DeviceId deck = vfw::bus().add(vfw::dvDeck(false, tape));
    const std::uint64_t guid = vfw::bus().guid(deck);
    create();
    run(1s);
    ASSERT_TRUE(listed(guid)) << "a deck with its tape stopped is listed after a moment";
    vfw::bus().press(deck, vfw::Button::Play);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Sink sink(loopOf(media::DvSystem::Ntsc));
        auto stream = provider->open(idOf(guid), sink);
        ASSERT_TRUE(stream.ok()) << stream.error().message;
        run(1s);
        const auto frames = sink.taken();
        EXPECT_GE(frames.size(), 27u);
        EXPECT_EQ(gapsIn(frames), 0);
        // Stopped and played again within seconds: the watch hears it, and the next recording
        // gets the channel.
        vfw::bus().press(deck, vfw::Button::Stop);
        run(3s);
        EXPECT_EQ(sink.lost, 1);
        stream->reset();
        vfw::bus().press(deck, vfw::Button::Play);
        run(300ms);
        EXPECT_TRUE(listed(guid));
    }
    EXPECT_EQ(vfw::bus().receiversRefused(), 0);
}

TEST_F(ProviderOverBus, TheDeckObeysItsTransportCommandsWhateverItsAnswersAre) {
    // Ten seconds of tape, wound at the speed of play from its middle: no command meets its end.
    vfw::DeviceDescription description = vfw::dvDeck(false, vfw::syntheticDvFrames(false, 300));
    description.windSpeed = 1;
    description.tapePosition = 150;
    const vfw::DeviceId deck = vfw::bus().add(description);
    run(100ms);
    struct Case {
        vfw::AvcAnswers answers;
        bool obeys;
        const char* error;
    };
    for (const Case& c :
         {Case{vfw::AvcAnswers::Normal, true, ""}, Case{vfw::AvcAnswers::InterimFirst, true, ""},
          Case{vfw::AvcAnswers::Rejected, false, "refused"},
          Case{vfw::AvcAnswers::NotImplemented, false, "does not do it"},
          Case{vfw::AvcAnswers::Silent, false, "did not answer"}}) {
        SCOPED_TRACE(static_cast<int>(c.answers));
        vfw::bus().press(deck, vfw::Button::Stop);
        auto opened = firewire::AvcDeck::open(firewire::makeSystemIeee1394(), std::nullopt);
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        auto& avc = **opened;
        EXPECT_EQ(avc.guid(), vfw::bus().guid(deck));
        EXPECT_EQ(avc.type(), DeviceType::Vcr);
        vfw::bus().setAvcAnswers(deck, c.answers, 300ms);
        auto played = whileTimeRuns([&] { return avc.play(); });
        EXPECT_EQ(played.ok(), c.obeys);
        if (!played.ok()) {
            EXPECT_NE(played.error().message.find(c.error), std::string::npos);
        }
        EXPECT_EQ(vfw::bus().transportState(deck),
                  c.obeys ? vfw::Transport::Playing : vfw::Transport::Stopped);
        vfw::bus().setAvcAnswers(deck, vfw::AvcAnswers::Normal);
        auto state = whileTimeRuns([&] { return avc.state(); });
        ASSERT_TRUE(state.ok()) << state.error().message;
        EXPECT_EQ(*state, c.obeys ? TransportState::Playing : TransportState::Stopped);
    }
    // After a reset that renumbers, the deck is found again by its unique id.
    auto opened = firewire::AvcDeck::open(firewire::makeSystemIeee1394(), std::nullopt);
    ASSERT_TRUE(opened.ok());
    vfw::bus().busReset({.renumber = true});
    run(100ms);
    for (auto [command, expected] :
         {std::pair{&TapeDeck::rewind, TransportState::Rewinding},
          std::pair{&TapeDeck::fastForward, TransportState::FastForwarding},
          std::pair{&TapeDeck::stop, TransportState::Stopped}}) {
        auto done = whileTimeRuns([&] { return ((**opened).*command)(); });
        ASSERT_TRUE(done.ok()) << done.error().message;
        auto state = whileTimeRuns([&] { return (**opened).state(); });
        ASSERT_TRUE(state.ok());
        EXPECT_EQ(*state, expected);
    }
}

}  // namespace
}  // namespace tavrel::devices

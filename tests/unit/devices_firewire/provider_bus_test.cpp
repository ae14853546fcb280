// The provider and the deck through the real libraw1394, librom1394 and libiec61883, over the
// virtual FireWire bus at the kernel's interface: devices found, streams received with their
// losses counted, bus resets followed, for root and for a user who may open only the device's
// node.

#include "devices/built_in_pattern.h"
#include "devices/firewire/avc_deck.h"
#include "devices/firewire/firewire_provider.h"
#include "provider_over_bus.h"

#include <gtest/gtest.h>

#include <functional>
#include <atomic>
#include <future>
#include <mutex>

namespace tavrel::devices {
namespace {

using namespace std::chrono_literals;
namespace vfw = testing::vfw;
using namespace fwtest;

TEST_F(ProviderOverBus, ACamcorderSwitchedOnIsFoundStreamedAndFollowedThroughResetsAndLosses) {
    struct Case {
        const char* name;
        vfw::User user;
        bool pal;
    };
    for (const Case& c :
         {Case{"root, 525-60", vfw::User::Root, false}, Case{"root, 625-50", vfw::User::Root, true},
          Case{"a user in video", vfw::User::VideoMember, false}}) {
        const OwnBus own(*this, c.name);
        vfw::bus().setUser(c.user);
        create();
        run(100ms);
        EXPECT_TRUE(provider->devices().empty());
        // Switched on after the start: its node is made, and given to group video a moment later.
        const auto system = c.pal ? media::DvSystem::Pal : media::DvSystem::Ntsc;
        const vfw::DeviceId camcorder = vfw::bus().add(loopingCamcorder(system));
        const std::uint64_t guid = vfw::bus().guid(camcorder);
        run(1s);
        ASSERT_TRUE(listed(guid));
        EXPECT_EQ(provider->devices().front().system,
                  c.pal ? media::DvSystem::Pal : media::DvSystem::Ntsc);

        Sink sink(loopOf(system));
        auto stream = open(guid, sink);
        ASSERT_TRUE(stream);
        auto frames = expectASecondInOrder(sink, c.pal ? 23u : 27u);
        EXPECT_EQ(stream->counters().dropped, 0u);

        // A run of lost packets a frame and a half long: two or three frames lost, none spliced.
        vfw::bus().loseNextPackets(camcorder, 400);
        run(1s);
        const int last = frames.back();
        frames = sink.taken();
        frames.insert(frames.begin(), last);
        EXPECT_EQ(gapsIn(frames), 1)
            << ::testing::PrintToString(frames) << " dropped " << stream->counters().dropped
            << " lost " << vfw::bus().counters(camcorder).packetsLost;
        EXPECT_GE(stream->counters().dropped, 2u);
        EXPECT_LE(stream->counters().dropped, 3u);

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
    const vfw::DeviceId deck =
        vfw::bus().add(vfw::dvDeck(false, tapeOf(media::DvSystem::Ntsc, 60)));
    const std::uint64_t guid = vfw::bus().guid(deck);
    create();
    run(1s);
    vfw::bus().press(deck, vfw::Button::Play);
    run(300ms);
    ASSERT_TRUE(listed(guid));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Sink sink(loopOf(media::DvSystem::Ntsc));
        auto stream = open(guid, sink);
        ASSERT_TRUE(stream);
        expectASecondInOrder(sink, 27u);
        // Stopped and played again within seconds: the watch hears it, and the next recording
        // gets the channel.
        vfw::bus().press(deck, vfw::Button::Stop);
        run(3s);
        EXPECT_EQ(sink.lost, 1);
        stream.reset();
        vfw::bus().press(deck, vfw::Button::Play);
        run(300ms);
        EXPECT_TRUE(listed(guid));
    }
    EXPECT_EQ(vfw::bus().receiversRefused(), 0);
}

// A deck on with its tape stopped sends nothing: a recording that starts when a device comes
// would get no frame, so it is there once it plays; a capture that plays the deck itself has it
// listed at once, and its stream waits for the tape however long the deck takes to start.
TEST_F(ProviderOverBus, AStoppedDeckIsListedWhenItPlaysOrAtOnceForWhoStartsIt) {
    for (const bool listQuiet : {false, true}) {
        const OwnBus own(*this, listQuiet ? "listed quiet" : "listed when heard");
        const vfw::DeviceId deck =
            vfw::bus().add(vfw::dvDeck(false, tapeOf(media::DvSystem::Ntsc, 60)));
        const std::uint64_t guid = vfw::bus().guid(deck);
        FirewireOptions options;
        options.listQuiet = listQuiet;
        create(options);
        run(1s);
        EXPECT_EQ(listed(guid), listQuiet);
        Sink sink(loopOf(media::DvSystem::Ntsc));
        std::unique_ptr<CameraStream> stream;
        if (listQuiet) {
            stream = open(guid, sink);
            ASSERT_TRUE(stream);
        }
        // Long past the signal's time, the tape still stands.
        run(5s);
        EXPECT_EQ(listed(guid), listQuiet);
        EXPECT_EQ(sink.lost, 0);
        vfw::bus().press(deck, vfw::Button::Play);
        run(300ms);
        EXPECT_TRUE(listed(guid));
        if (!listQuiet) {
            stream = open(guid, sink);
            ASSERT_TRUE(stream);
        }
        expectASecondInOrder(sink, 27u);
        // Stopped after it played: gone once the signal has been missing for its time.
        vfw::bus().press(deck, vfw::Button::Stop);
        run(3s);
        EXPECT_EQ(sink.lost, 1);
        EXPECT_FALSE(listed(guid));
    }
}

// A receiver that takes a second over one frame (a disk slow for a moment) loses none: the
// kernel keeps the packets meanwhile, and the frames follow in order.
TEST_F(ProviderOverBus, AConsumerStalledForASecondLosesNoFrame) {
    // The bus may run ahead of the clock: a second goes by on it within one frame's delivery.
    std::atomic<std::int64_t> ahead{0};
    vfw::bus().setTimeSource([&] { return clock.now() + std::chrono::nanoseconds(ahead.load()); });
    vfw::bus().add(loopingCamcorder());
    create();
    run(1s);
    ASSERT_EQ(provider->devices().size(), 1u);
    struct Stalling : Sink {
        using Sink::Sink;
        void onFrame(std::span<const std::uint8_t> frame, Clock::TimePoint time) override {
            if (stall) std::exchange(stall, {})();
            Sink::onFrame(frame, time);
        }
        std::function<void()> stall;
    } sink(loopOf(media::DvSystem::Ntsc));
    sink.stall = [&] {
        ahead += std::chrono::nanoseconds(1s).count();
        vfw::bus().pump();
    };
    auto stream = provider->open(provider->devices().front().id, sink);
    ASSERT_TRUE(stream.ok()) << stream.error().message;
    run(100ms);
    const auto frames = sink.taken();
    EXPECT_GE(frames.size(), 31u);
    EXPECT_EQ(gapsIn(frames), 0);
    EXPECT_EQ((*stream)->counters().dropped, 0u);
    stream->reset();
}

// A unit that answers no AV/C command (neither SUBUNIT INFO nor OUTPUT SIGNAL MODE) is listed
// once it sends DV, its type undetermined.
TEST_F(ProviderOverBus, AUnitThatAnswersNoAvcIsListedWhenItSendsDv) {
    const vfw::DeviceId camcorder = vfw::bus().add(vfw::dvCamcorder());
    vfw::bus().setAvcAnswers(camcorder, vfw::AvcAnswers::Silent);
    create();
    run(1s);
    ASSERT_TRUE(listed(vfw::bus().guid(camcorder)));
    EXPECT_EQ(provider->devices().front().type, DeviceType::Unknown);
    EXPECT_EQ(provider->devices().front().system, media::DvSystem::Ntsc);
}

// A converter box (neither tape nor camera) sends only while it is fed a picture: listened to
// until then, even by a caller that lists quiet devices, and listed once it sends DV.
TEST_F(ProviderOverBus, AConverterBoxIsListedOnceItSendsDv) {
    for (const bool listQuiet : {false, true}) {
        const OwnBus own(*this, listQuiet ? "listing quiet devices" : "listing devices heard");
        vfw::DeviceDescription description = vfw::dvConverter();
        description.vendor = "Canopus";
        description.model = "ADVC";
        const vfw::DeviceId converter = vfw::bus().add(description);
        const std::uint64_t guid = vfw::bus().guid(converter);
        FirewireOptions options;
        options.listQuiet = listQuiet;
        create(options);
        run(3s);
        EXPECT_FALSE(listed(guid));
        vfw::bus().feed(converter, true);
        run(300ms);
        ASSERT_TRUE(listed(guid));
        EXPECT_EQ(reportsWith("FireWire: found " + describedAs("Canopus ADVC", "unknown", guid)),
                  1);
        ASSERT_NO_FATAL_FAILURE(expectASecondOfFrames(guid));
        EXPECT_EQ(vfw::bus().receiversRefused(), 0);
    }
}

// Two camcorders under the one friendly name: each told apart where it is announced, and one
// chosen by its unique id.
TEST_F(ProviderOverBus, DevicesAreToldApartAndOneIsChosenByItsGuid) {
    for (const bool choose : {false, true}) {
        const OwnBus own(*this, choose ? "one chosen" : "both");
        const vfw::DeviceId first = vfw::bus().add(vfw::dvCamcorder());
        vfw::DeviceDescription description = vfw::dvCamcorder(true);
        description.vendor = "Sony";
        description.model = "DCR-TRV900";
        const vfw::DeviceId second = vfw::bus().add(description);
        const std::uint64_t firstGuid = vfw::bus().guid(first);
        const std::uint64_t secondGuid = vfw::bus().guid(second);
        FirewireOptions options;
        if (choose) options.guid = secondGuid;
        create(options);
        run(1s);
        const auto devices = provider->devices();
        ASSERT_EQ(devices.size(), choose ? 1u : 2u);
        EXPECT_EQ(listed(firstGuid), !choose);
        EXPECT_TRUE(listed(secondGuid));
        const std::string secondName = describedAs("Sony DCR-TRV900", "camera", secondGuid);
        for (const auto& d : devices) {
            EXPECT_EQ(d.friendlyName, "Microsoft DV Camera and VCR");
            if (d.id == idOf(secondGuid)) {
                EXPECT_EQ(d.description, secondName);
                EXPECT_EQ(d.system, media::DvSystem::Pal);
            }
        }
        EXPECT_EQ(reportsWith("FireWire: found " + secondName), 1);
        EXPECT_EQ(reportsWith("FireWire: found "), choose ? 1 : 2);
        EXPECT_EQ(reportsWith("choose one with TAVREL_CAMERA=firewire:"), choose ? 0 : 2);
        Sink sink;
        EXPECT_EQ(provider->open(idOf(firstGuid), sink).ok(), !choose);
    }
}

// What stands between the user and a camcorder is said once, with what to do about it; once it
// is out of the way, the camcorder is found.
TEST_F(ProviderOverBus, EachObstacleIsExplainedOnceWithWhatToDo) {
    struct Case {
        const char* name;
        bool stack;
        bool device;
        vfw::User user;
        bool justMade;  // the device's node not yet given its group by udev at the start
        std::vector<std::string> says;
        std::function<void()> cleared;
    };
    const Case cases[] = {
        {"no FireWire stack",
         false,
         true,
         vfw::User::Root,
         false,
         {"no FireWire stack", "sudo modprobe firewire-ohci"},
         [] { vfw::bus().setStackLoaded(true); }},
        {"a user in no group",
         true,
         true,
         vfw::User::NoGroup,
         false,
         {"no permission to open /dev/fw0 (group root), /dev/fw1 (group video)",
          "sudo adduser $USER video", "log in again"},
         [] { vfw::bus().setUser(vfw::User::VideoMember); }},
        // Said again once udev has given the node its group: first it looks like nothing is on.
        {"a user in no group, the camcorder just switched on",
         true,
         true,
         vfw::User::NoGroup,
         true,
         {"no permission to open /dev/fw0 (group root), /dev/fw1 (group video)"},
         [] { vfw::bus().setUser(vfw::User::VideoMember); }},
        {"the group joined since this login began",
         true,
         true,
         vfw::User::VideoSinceLogin,
         false,
         {"/dev/fw1", "log out and in again", "newgrp video"},
         [] { vfw::bus().setUser(vfw::User::VideoMember); }},
        {"no device on: only the controller's own node",
         true,
         false,
         vfw::User::VideoMember,
         false,
         {"no DV device is on the bus", "switch it on"},
         [] { vfw::bus().add(vfw::dvCamcorder()); }},
    };
    for (const Case& c : cases) {
        const OwnBus own(*this, c.name);
        vfw::bus().setStackLoaded(c.stack);
        vfw::bus().setUser(c.user);
        if (c.device) vfw::bus().add(vfw::dvCamcorder());
        if (!c.justMade) run(100ms);  // udev has given the device's node its group
        create();
        run(3 * FirewireProvider::kPortCheckWithEvents);
        EXPECT_TRUE(provider->devices().empty());
        {
            std::lock_guard lock(mutex);
            ASSERT_EQ(reports.size(), c.justMade ? 2u : 1u) << ::testing::PrintToString(reports);
            for (const auto& words : c.says)
                EXPECT_NE(reports.back().find(words), std::string::npos)
                    << words << ": " << reports.back();
        }
        c.cleared();
        run(FirewireProvider::kPortCheckWithEvents + 1s);
        EXPECT_EQ(provider->devices().size(), 1u);
        EXPECT_EQ(reportsWith("FireWire: found "), 1);
    }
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

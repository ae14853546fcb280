// The provider over the virtual FireWire bus as buses change under it: several controllers, one
// plugged in, taken out or broken; devices joining, switching mode or output, bursts of resets;
// devices it must leave alone; nodes it may not open.

#include "provider_over_bus.h"

namespace tavrel::devices {
namespace {

using namespace fwtest;

const DeviceInfo* find(const std::vector<DeviceInfo>& devices, std::uint64_t guid) {
    for (const auto& d : devices)
        if (d.id == idOf(guid)) return &d;
    return nullptr;
}

TEST_F(ProviderOverBus, ListsTheDvDevicesOfEveryController) {
    const int second = vfw::bus().addController();
    vfw::DeviceDescription camcorder = vfw::dvCamcorder();
    camcorder.vendor = "Sony";
    camcorder.model = "DCR-TRV900";
    const std::uint64_t camcorderGuid = vfw::bus().guid(vfw::bus().add(camcorder));
    vfw::bus().add(vfw::audioInterface());
    vfw::DeviceDescription deck = vfw::dvDeck(true, tapeOf(media::DvSystem::Pal, 30));
    deck.controller = second;
    const vfw::DeviceId deckId = vfw::bus().add(deck);
    const std::uint64_t deckGuid = vfw::bus().guid(deckId);
    vfw::bus().press(deckId, vfw::Button::Play);
    create();
    run(1s);

    const auto devices = provider->devices();
    ASSERT_EQ(devices.size(), 2u);
    const DeviceInfo* c = find(devices, camcorderGuid);
    const DeviceInfo* d = find(devices, deckGuid);
    ASSERT_TRUE(c && d);
    EXPECT_EQ(c->type, DeviceType::Camera);
    EXPECT_EQ(c->system, media::DvSystem::Ntsc);
    EXPECT_EQ(d->type, DeviceType::Vcr);
    EXPECT_EQ(d->system, media::DvSystem::Pal);
    for (const auto& device : devices) EXPECT_EQ(device.friendlyName, kDvFriendlyName);
    const std::string camcorderName = describedAs("Sony DCR-TRV900", "camera", camcorderGuid);
    const std::string deckName = describedAs("Tavrel Virtual DV Deck", "VCR", deckGuid);
    EXPECT_EQ(c->description, camcorderName);
    EXPECT_EQ(d->description, deckName);
    EXPECT_EQ(reportsWith("FireWire: found " + camcorderName), 1);
    EXPECT_EQ(reportsWith("FireWire: found " + deckName), 1);
    EXPECT_EQ(reportsWith("TAVREL_CAMERA=firewire:" + idOf(camcorderGuid).substr(3)), 1);

    // The deck's frames come through its own controller.
    Sink sink(loopOf(media::DvSystem::Pal));
    auto stream = open(deckGuid, sink);
    ASSERT_TRUE(stream);
    expectASecondInOrder(sink, 23u);
    stream.reset();

    run(10s);
    EXPECT_EQ(reportsWith("FireWire: found "), 2);
    std::lock_guard lock(mutex);
    EXPECT_EQ(reports.size(), 2u) << ::testing::PrintToString(reports);
}

// A controller plugged in is seen at once where the system tells of new nodes, else at the next
// look at the ports; taken out, its devices go and their streams end.
TEST_F(ProviderOverBus, AControllerPluggedInIsSeenAndOneTakenOutLosesItsDevices) {
    for (const bool notices : {true, false}) {
        const OwnBus own(*this, notices ? "the system tells of nodes" : "no notice of nodes");
        if (!notices) vfw::bus().failNextDevWatches(1);
        create();
        run(500ms);
        EXPECT_TRUE(provider->devices().empty());

        const int card = vfw::bus().addController();
        vfw::DeviceDescription deck = vfw::dvDeck(false, tapeOf(media::DvSystem::Ntsc, 60));
        deck.controller = card;
        const vfw::DeviceId deckId = vfw::bus().add(deck);
        const std::uint64_t guid = vfw::bus().guid(deckId);
        vfw::bus().press(deckId, vfw::Button::Play);
        run(50ms + FirewireProvider::kFirstListen);
        EXPECT_EQ(listed(guid), notices);
        run(FirewireProvider::kPortCheck);
        ASSERT_TRUE(listed(guid));
        EXPECT_EQ(changes, 1);

        Sink sink(loopOf(media::DvSystem::Ntsc));
        auto stream = open(guid, sink);
        ASSERT_TRUE(stream);
        run(500ms);
        EXPECT_GE(sink.taken().size(), 12u);
        vfw::bus().removeController(card);
        run(FirewireProvider::kResetSettle + 500ms);
        EXPECT_EQ(sink.lost, 1);
        EXPECT_FALSE(listed(guid));
        EXPECT_EQ(changes, 2);
    }
}

// A controller whose nodes will not open leaves the one that works alone: its stream goes on, its
// devices are asked nothing again; once it opens, its devices come.
TEST_F(ProviderOverBus, ABrokenControllerLeavesTheWorkingOneAlone) {
    const int second = vfw::bus().addController();
    const vfw::DeviceId camcorderId = vfw::bus().add(loopingCamcorder());
    vfw::DeviceDescription deck = vfw::dvDeck(false, tapeOf(media::DvSystem::Ntsc, 60));
    deck.controller = second;
    const vfw::DeviceId deckId = vfw::bus().add(deck);
    vfw::bus().setControllerBroken(second, true);
    create();
    run(1s);
    ASSERT_TRUE(listed(vfw::bus().guid(camcorderId)));
    EXPECT_FALSE(listed(vfw::bus().guid(deckId)));
    Sink sink(loopOf(media::DvSystem::Ntsc));
    auto stream = open(vfw::bus().guid(camcorderId), sink);
    ASSERT_TRUE(stream);
    run(100ms);
    sink.taken();
    const auto avc = vfw::bus().counters(camcorderId).avcCommands;
    const int files = vfw::bus().openFiles();
    changes = 0;

    run(3 * FirewireProvider::kPortCheckWithEvents);
    auto frames = sink.taken();
    EXPECT_GE(frames.size(), 3u * 10 * 29);
    EXPECT_EQ(gapsIn(frames), 0);
    EXPECT_EQ(sink.lost, 0);
    EXPECT_EQ(vfw::bus().counters(camcorderId).avcCommands, avc);
    EXPECT_EQ(vfw::bus().openFiles(), files);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(reportsWith("FireWire: found "), 1);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(reports.size(), 1u) << ::testing::PrintToString(reports);
    }

    vfw::bus().setControllerBroken(second, false);
    vfw::bus().press(deckId, vfw::Button::Play);
    run(FirewireProvider::kPortCheckWithEvents + 1s);
    EXPECT_TRUE(listed(vfw::bus().guid(deckId)));
    EXPECT_EQ(changes, 1);
    frames = sink.taken();
    EXPECT_EQ(gapsIn(frames), 0);
    EXPECT_EQ(sink.lost, 0);
    stream.reset();
}

// A recording goes on over a connection to the device's output plug, or over its broadcast
// channel where the device refuses every connection; either way the provider leaves the device
// and the controller as it found them.
TEST_F(ProviderOverBus, StreamsOverAConnectionOrTheBroadcastChannel) {
    for (const bool refuses : {false, true}) {
        const OwnBus own(*this, refuses ? "every connection refused" : "connected");
        vfw::DeviceDescription description = loopingCamcorder();
        description.refusesConnections = refuses;
        const vfw::DeviceId camcorder = vfw::bus().add(description);
        const std::uint64_t guid = vfw::bus().guid(camcorder);
        create();
        // Past the time a watch that heard the device waits to be taken over.
        run(5s);
        ASSERT_TRUE(listed(guid));
        const int idle = vfw::bus().openFiles();

        Sink sink(loopOf(media::DvSystem::Ntsc));
        auto stream = open(guid, sink);
        ASSERT_TRUE(stream);
        EXPECT_EQ(vfw::bus().outputChannel(camcorder) == 63, refuses);
        EXPECT_EQ((vfw::bus().outputPlug(camcorder) & 0x3f000000) != 0, !refuses);
        run(1s);
        // Three packets in a row hold data of one frame or two.
        vfw::bus().loseNextPackets(camcorder, 3);
        run(1s);
        const auto frames = sink.taken();
        EXPECT_GE(frames.size(), 55u);
        EXPECT_EQ(gapsIn(frames), 1);
        EXPECT_GE(stream->counters().dropped, 1u);
        EXPECT_LE(stream->counters().dropped, 2u);

        stream.reset();
        run(100ms);
        EXPECT_EQ(vfw::bus().outputPlug(camcorder) & 0x3f000000, 0u);
        EXPECT_EQ(vfw::bus().openFiles(), idle);
        EXPECT_EQ(sink.lost, 0);
        EXPECT_EQ(vfw::bus().receiversRefused(), 0);
    }
}

// Another device joins and the nodes are numbered anew; the camcorder is switched to VCR; then it
// is unplugged: the recording follows it through the first two, and hears of the third once the
// bus has settled.
TEST_F(ProviderOverBus, BusResetsFollowTheDeviceAndReportItsDeparture) {
    Sink sink(loopOf(media::DvSystem::Ntsc));
    auto [camcorder, guid, stream] = streamingCamcorder(sink);
    ASSERT_TRUE(stream);

    const int phy = vfw::bus().phyId(camcorder);
    const vfw::DeviceId deck = vfw::bus().add(vfw::dvDeck());
    vfw::bus().busReset({.renumber = true});
    EXPECT_NE(vfw::bus().phyId(camcorder), phy);
    run(1s);
    auto frames = sink.taken();
    EXPECT_GE(frames.size(), 25u);
    EXPECT_LE(gapsIn(frames), 1) << "the frame the reset cut in two at most";
    EXPECT_LE(stream->counters().dropped, 1u);
    // The deck, stopped, is not listed until it plays.
    EXPECT_EQ(provider->devices().size(), 1u);
    vfw::bus().press(deck, vfw::Button::Play);
    run(FirewireProvider::kFirstListen);
    EXPECT_TRUE(listed(vfw::bus().guid(deck)));
    EXPECT_EQ(changes, 1);

    vfw::bus().switchToVcr(camcorder, true);
    run(300ms);
    const auto devices = provider->devices();
    ASSERT_TRUE(find(devices, guid));
    EXPECT_EQ(find(devices, guid)->type, DeviceType::Vcr);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(sink.lost, 0);
    EXPECT_GE(sink.taken().size(), 6u);

    vfw::bus().unplug(camcorder);
    run(100ms);
    EXPECT_EQ(sink.lost, 0);
    EXPECT_TRUE(listed(guid));
    run(FirewireProvider::kResetSettle + 3s);
    EXPECT_EQ(sink.lost, 1);
    EXPECT_FALSE(listed(guid));
    EXPECT_EQ(changes, 3);
    ASSERT_EQ(provider->devices().size(), 1u);
    EXPECT_EQ(provider->devices().front().id, idOf(vfw::bus().guid(deck)));
    stream.reset();
}

TEST_F(ProviderOverBus, ABurstOfResetsDuringARecordingLeavesOneUnbrokenStream) {
    struct Case {
        const char* name;
        int resets;
        Clock::Duration apart;
        bool plugged;  // a device plugged in first: the camcorder's node id changes
        bool cycled;   // the camcorder itself is off the bus until the last reset
        int romReadsMeetingResets;
        // The lock that restores the connection meets yet another reset: it fails, and the
        // connection is restored (or made anew) after that reset.
        bool lockMeetsReset;
    };
    const Case cases[] = {
        {"one reset", 1, 0ms, false, false, 0, false},
        {"a device plugged in", 6, 40ms, true, false, 0, false},
        {"reads meet newer resets", 3, 100ms, true, false, 4, false},
        {"the camcorder itself resets", 4, 150ms, false, true, 0, false},
        {"the connection is made anew", 2, 50ms, false, false, 0, true},
    };
    for (const Case& c : cases) {
        const OwnBus own(*this, c.name);
        Sink sink(loopOf(media::DvSystem::Ntsc));
        auto [camcorder, guid, stream] = streamingCamcorder(sink);
        ASSERT_TRUE(stream);

        vfw::bus().resetOnNextRomReads(c.romReadsMeetingResets);
        vfw::bus().resetOnNextPlugLocks(c.lockMeetsReset ? 1 : 0);
        for (int r = 0; r < c.resets; ++r) {
            if (r == 0 && c.plugged) {
                vfw::bus().add(vfw::audioInterface());
                vfw::bus().busReset({.renumber = true});
            } else if (r == 0 && c.cycled) {
                vfw::bus().setPowered(camcorder, false);
            } else if (r == c.resets - 1 && c.cycled) {
                vfw::bus().setPowered(camcorder, true);
            } else {
                vfw::bus().busReset();
            }
            run(c.apart);
            EXPECT_TRUE(listed(guid));
        }
        run(500ms);
        sink.taken();
        run(1s);
        const auto frames = sink.taken();
        EXPECT_GE(frames.size(), 28u);
        EXPECT_EQ(gapsIn(frames), 0);
        EXPECT_EQ(sink.lost, 0);
        EXPECT_TRUE(listed(guid));
        EXPECT_EQ(changes, 0);
        // Over the connection restored, not the broadcast channel the device falls back to.
        EXPECT_NE(vfw::bus().outputPlug(camcorder) & 0x3f000000, 0u);
        EXPECT_NE(vfw::bus().outputChannel(camcorder), 63);
        if (c.lockMeetsReset) {
            // The connection made, the restoring lock that failed, the one after it.
            EXPECT_GE(vfw::bus().counters(camcorder).plugLocks, 3);
        }
    }
}

// An HDV camcorder is said once and never listed; its output switched to DV in its menu (no bus
// reset says so), it is there at once.
TEST_F(ProviderOverBus, ACamcorderSendingHdvIsListedOnceItsOutputIsDv) {
    for (const bool atStart : {true, false}) {
        const OwnBus own(*this, atStart ? "there at the start" : "plugged in later");
        vfw::DeviceDescription description = vfw::hdvCamcorder();
        description.vendor = "Sony";
        description.model = "HDR-HC3";
        vfw::DeviceId camcorder = 0;
        if (atStart) camcorder = vfw::bus().add(description);
        create();
        if (!atStart) {
            run(500ms);
            camcorder = vfw::bus().add(description);
        }
        const std::uint64_t guid = vfw::bus().guid(camcorder);
        run(3s);
        EXPECT_FALSE(listed(guid));
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(reportsWith("HDV is not supported; switch the camera's output to DV"), 1);
        EXPECT_EQ(reportsWith("FireWire: found "), 0);

        vfw::bus().switchToHdv(camcorder, false);
        run(500ms);
        ASSERT_TRUE(listed(guid));
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(reportsWith("FireWire: found " + describedAs("Sony HDR-HC3", "camera", guid)), 1);
        ASSERT_NO_FATAL_FAILURE(expectASecondOfFrames(guid));
        EXPECT_EQ(reportsWith("HDV is not supported"), 1);
    }
}

// A sound card is an AV/C unit with an audio subunit: never asked for a connection, where a
// device with neither tape nor camera (a converter box) is listened to.
TEST_F(ProviderOverBus, ASoundCardIsNeverAskedForAConnection) {
    const vfw::DeviceId soundCard = vfw::bus().add(vfw::audioInterface());
    const vfw::DeviceId converter = vfw::bus().add(vfw::dvConverter());
    create();
    run(2s);
    EXPECT_TRUE(provider->devices().empty());
    EXPECT_EQ(vfw::bus().counters(soundCard).plugLocks, 0);
    EXPECT_GT(vfw::bus().counters(converter).plugLocks, 0);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(reports.empty()) << ::testing::PrintToString(reports);
}

// A user in video, the device's node given a group the system has no name for (a rule naming a
// group not made here): said once, pointing at that node.
TEST_F(ProviderOverBus, ANodeOfAGroupWithoutANameIsExplainedOnce) {
    vfw::bus().setUser(vfw::User::VideoMember);
    vfw::bus().setNodeGroup(54321);
    vfw::bus().add(vfw::dvCamcorder());
    run(100ms);
    create();
    run(3 * FirewireProvider::kPortCheckWithEvents);
    EXPECT_TRUE(provider->devices().empty());
    std::lock_guard lock(mutex);
    ASSERT_EQ(reports.size(), 1u) << ::testing::PrintToString(reports);
    for (const std::string words : {"no permission to open /dev/fw0 (group root), /dev/fw1. Join",
                                    "adduser $USER video", "ls -l /dev/fw1"})
        EXPECT_NE(reports[0].find(words), std::string::npos) << words << ": " << reports[0];
}

}  // namespace
}  // namespace tavrel::devices

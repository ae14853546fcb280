// The provider's own pieces (the frame assembler, the hand-over to a slow receiver, the reading of
// SUBUNIT INFO and of the options), and the provider's cases that the virtual bus beside the tests
// does not model, over the fake behind Ieee1394: several controllers, one that goes or will not
// open, a device that refuses every connection (the broadcast channel), a burst of resets that
// meets reads and reconnections, a camcorder switching between camera and VCR or from HDV to DV,
// a sound card on the bus, and a node whose group has no name. Everything else runs through the
// real libraries in provider_bus_test.cpp.

#include "devices/firewire/dv_assembler.h"
#include "devices/firewire/firewire_provider.h"
#include "devices/firewire/frame_handoff.h"
#include "devices/built_in_pattern.h"
#include "fake_ieee1394.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace tavrel::devices {
namespace {

using namespace std::chrono_literals;
using firewire::DvAssembler;
using firewire::FakeIeee1394;
using firewire::FakeNode;
using firewire::FrameHandoff;
using firewire::subunitPages;
using media::DvSystem;
using Bytes = std::vector<std::uint8_t>;
using Packets = std::vector<FakeIeee1394::Packet>;

constexpr int kTape = 4, kCamera = 7, kTuner = 5, kAudio = 1, kDisc = 3;

const Bytes& pattern(DvSystem system) {
    static std::map<DvSystem, Bytes> made;
    auto& bytes = made[system];
    if (bytes.empty()) {
        auto frames = builtInTestPattern(system);
        EXPECT_TRUE(frames.ok());
        if (frames.ok())
            bytes.assign(frames->begin(), frames->begin() + 4 * media::frameSize(system));
    }
    return bytes;
}
Bytes frameOf(DvSystem system, int i) {
    const std::size_t size = media::frameSize(system);
    const auto begin = pattern(system).begin() + static_cast<std::ptrdiff_t>(i * size);
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(size));
}

// Frame i of the pattern as a device sends it: six DIF blocks to a packet, in frame order.
Packets packetsOf(DvSystem system, int i) {
    const Bytes frame = frameOf(system, i);
    Packets packets;
    for (std::size_t at = 0; at < frame.size(); at += 480)
        packets.push_back({Bytes(frame.begin() + static_cast<std::ptrdiff_t>(at),
                                 frame.begin() + static_cast<std::ptrdiff_t>(at + 480)),
                           0});
    return packets;
}
Packets concat(std::initializer_list<Packets> parts) {
    Packets all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
// Removes `count` packets from `at` on, telling the next packet how many were lost, as the CIP
// data block counter tells it.
Packets lose(Packets packets, std::size_t at, std::size_t count) {
    packets.erase(packets.begin() + static_cast<std::ptrdiff_t>(at),
                  packets.begin() + static_cast<std::ptrdiff_t>(at + count));
    if (at < packets.size()) packets[at].lostBefore = static_cast<unsigned>(count);
    return packets;
}

TEST(DvAssembler, AssemblesRecordedPacketSequencesAndCountsWhatWasLost) {
    const DvSystem ntsc = DvSystem::Ntsc;
    const Packets f0 = packetsOf(ntsc, 0), f1 = packetsOf(ntsc, 1), f2 = packetsOf(ntsc, 2),
                  f3 = packetsOf(ntsc, 3);
    // A frame cut short: the device stopped sending it partway (a tape's end, a mode change).
    Packets truncated(f1.begin(), f1.begin() + 100);
    struct Case {
        const char* name;
        Packets packets;
        std::vector<int> delivered;  // pattern frames expected whole, in order
        std::uint64_t dropped;
    };
    const Case cases[] = {
        {"clean", concat({f0, f1, f2}), {0, 1, 2}, 0},
        {"starts mid-frame", concat({Packets(f3.begin() + 50, f3.end()), f0, f1}), {0, 1}, 0},
        {"one packet lost mid-frame", lose(concat({f0, f1, f2}), 250 + 120, 1), {0, 2}, 1},
        {"a truncated frame", concat({f0, truncated, f2}), {0, 2}, 1},
        {"the packet with a frame's start lost", lose(concat({f0, f1, f2}), 250, 1), {0, 2}, 1},
        {"a whole frame lost between two", lose(concat({f0, f1, f2}), 250, 250), {0, 2}, 1},
        // The blocks after the gap fill the very places the lost ones left: not a whole frame.
        {"a frame's worth lost across a frame start",
         lose(concat({f0, f1, f2, f3}), 250 + 120, 250),
         {0, 3},
         2},
        {"two frames' worth lost across three", lose(concat({f0, f1, f2, f3}), 400, 500), {0}, 3},
        {"PAL", concat({packetsOf(DvSystem::Pal, 0), packetsOf(DvSystem::Pal, 1)}), {0, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> out;
        DvAssembler assembler(
            [&](std::span<const std::uint8_t> f) { out.emplace_back(f.begin(), f.end()); });
        for (const auto& p : c.packets) assembler.packet(p.payload, p.lostBefore);
        const DvSystem system = std::string(c.name) == "PAL" ? DvSystem::Pal : ntsc;
        ASSERT_EQ(out.size(), c.delivered.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_TRUE(out[i] == frameOf(system, c.delivered[i])) << "frame " << i;
        EXPECT_EQ(assembler.delivered(), c.delivered.size());
        EXPECT_EQ(assembler.dropped(), c.dropped);
    }
}

TEST(DvAssembler, AnInterruptedFrameIsDropped) {
    std::vector<Bytes> out;
    DvAssembler assembler(
        [&](std::span<const std::uint8_t> f) { out.emplace_back(f.begin(), f.end()); });
    const Packets f0 = packetsOf(DvSystem::Ntsc, 0);
    for (std::size_t i = 0; i < 200; ++i) assembler.packet(f0[i].payload, 0);
    assembler.interrupt();
    // The rest of that frame after the reset does not make it whole again.
    for (std::size_t i = 200; i < f0.size(); ++i) assembler.packet(f0[i].payload, 0);
    for (const auto& p : packetsOf(DvSystem::Ntsc, 1)) assembler.packet(p.payload, 0);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(assembler.dropped(), 1u);
    EXPECT_EQ(assembler.delivered(), 1u);
}

// A receiver that holds on to the first frame until the test lets it go, as a busy disk would.
class StallingSink : public FrameSink {
  public:
    void onFrame(std::span<const std::uint8_t> f, Clock::TimePoint) override {
        std::unique_lock lock(mutex);
        if (taken.empty()) {
            stalled = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        taken.push_back(f[0]);
        changed.notify_all();
    }
    void onDeviceLost() override {
        std::lock_guard lock(mutex);
        lostAfter = taken.size();
        changed.notify_all();
    }
    void waitUntil(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        changed.wait(lock, done);
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool stalled = false;
    bool released = false;
    std::vector<std::uint8_t> taken;
    std::optional<std::size_t> lostAfter;
};

TEST(FrameHandoff, AStalledReceiverHoldsUpNoOneAndGetsEveryFrameInOrder) {
    struct Case {
        const char* name;
        std::size_t capacity;
        int pushed;    // frames after the one the receiver holds
        int accepted;  // of those, the ones that found room
    };
    const Case cases[] = {
        {"a second of frames waits", 60, 30, 30},
        {"beyond the queue frames are lost", 4, 6, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonotonicClock clock;
        StallingSink sink;
        FrameHandoff handoff(clock, sink, c.capacity);
        const std::uint8_t first = 0;
        ASSERT_TRUE(handoff.push({&first, 1}, clock.now()));
        sink.waitUntil([&] { return sink.stalled; });
        int accepted = 0;
        for (int i = 1; i <= c.pushed; ++i) {
            const auto byte = static_cast<std::uint8_t>(i);
            if (handoff.push({&byte, 1}, clock.now())) ++accepted;
        }
        EXPECT_EQ(accepted, c.accepted);
        handoff.lost();
        sink.release();
        sink.waitUntil([&] { return sink.lostAfter.has_value(); });
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(c.accepted) + 1);
        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i] = static_cast<std::uint8_t>(i);
        EXPECT_EQ(sink.taken, expected);
        EXPECT_EQ(sink.lostAfter, expected.size());
    }
}

TEST(FirewireDeviceType, FromSubunitInfo) {
    struct Case {
        const char* name;
        std::optional<std::vector<int>> subunits;  // nullopt: the unit did not answer
        std::optional<DeviceType> type;
    };
    const Case cases[] = {
        {"camcorder in camera mode", std::vector{kTape, kCamera}, DeviceType::Camera},
        {"camera only", std::vector{kCamera}, DeviceType::Camera},
        {"camcorder in VCR mode or a deck", std::vector{kTape}, DeviceType::Vcr},
        {"deck with a tuner", std::vector{kTape, kTuner}, DeviceType::MediaController},
        {"tape and disc recorder", std::vector{kDisc, kTape}, DeviceType::MediaController},
        {"audio interface", std::vector{kAudio}, std::nullopt},
        {"no subunits", std::vector<int>{}, std::nullopt},
        {"no answer", std::nullopt, DeviceType::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::array<std::uint32_t, 8>> table;
        if (c.subunits) table = subunitPages(*c.subunits);
        EXPECT_EQ(deviceTypeFromSubunits(table ? &*table : nullptr), c.type);
    }
    // Entries on a later page count too.
    auto later = subunitPages({});
    later[3] = 0xff'ff'ff'00 | (kCamera << 3);
    EXPECT_EQ(deviceTypeFromSubunits(&later), DeviceType::Camera);
}

class Sink : public FrameSink {
  public:
    void onFrame(std::span<const std::uint8_t> f, Clock::TimePoint time) override {
        frames.emplace_back(f.begin(), f.end());
        times.push_back(time);
        if (onEach) onEach();
    }
    void onDeviceLost() override { ++lost; }
    std::vector<Bytes> frames;
    std::vector<Clock::TimePoint> times;
    std::function<void()> onEach;
    int lost = 0;

    Clock::Duration longestGap() const {
        Clock::Duration gap{};
        for (std::size_t i = 1; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
        return gap;
    }
};

constexpr std::uint64_t kCamcorderGuid = 0x0080'88'0301'2345'67ULL;
constexpr std::uint64_t kDeckGuid = 0x0000'85'0000'abcd'efULL;

// Two ports: a camcorder, a disk and an audio interface on the first, a PAL deck on the second.
class FirewireProviderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        changes = 0;
        playing = 0;
        sending = nullptr;
        reports.clear();
        announced.clear();
        auto owned = std::make_unique<FakeIeee1394>();
        bus = owned.get();
        FakeIeee1394::Port first;
        first.local = firewire::kLocalBus | 2;
        first.nodes[firewire::kLocalBus | 0] =
            FakeNode{kCamcorderGuid, true,   subunitPages({kTape, kCamera}),
                     0x0c2078'00,    "Sony", "DCR-TRV900"};
        first.nodes[firewire::kLocalBus | 1] = FakeNode{0x1111, false, std::nullopt};  // SBP-2 disk
        first.nodes[firewire::kLocalBus | 3] = FakeNode{0x2222, true, subunitPages({kAudio})};
        FakeIeee1394::Port second;
        second.nodes[firewire::kLocalBus | 1] =
            FakeNode{kDeckGuid, true, subunitPages({kTape}), 0x0c2078'80};  // SD 625-50
        bus->ports = {first, second};
        owned_ = std::move(owned);
    }
    void create() {
        // The fake's devices send only when a test plays them: the quiet ones are listed too.
        options.listQuiet = true;
        provider = FirewireProvider::create(
            std::move(owned_), clock,
            [this](const std::string& m) {
                (m.starts_with("FireWire: found ") ? announced : reports).push_back(m);
            },
            options);
        provider->setChangeListener([this] { ++changes; });
        // Devices new on the bus are listened to before they are listed: a test begins once
        // those there at the start are, with the connections the listening took left out.
        for (Clock::Duration t{}; t < FirewireProvider::kFirstListen; t += 10ms) {
            if (sending) sending();
            clock.advance(10ms);
        }
        changes = 0;
        listenedAtStart = std::move(bus->connects);
        bus->connects.clear();
        bus->disconnects.clear();
        bus->channelsReceived.clear();
    }

    // The camcorder sends frame after frame on `channel` for `duration`, as a tape plays.
    void play(Clock::Duration duration, int channel = 5) {
        for (Clock::Duration t{}; t < duration; t += kFrameTime) {
            bus->send(0, channel, packetsOf(DvSystem::Ntsc, playing++ % 4));
            clock.advance(kFrameTime);
        }
    }
    bool listed(std::uint64_t guid) const {
        char id[32];
        std::snprintf(id, sizeof id, "fw:%016llx", static_cast<unsigned long long>(guid));
        for (const auto& d : provider->devices())
            if (d.id == id) return true;
        return false;
    }
    static constexpr Clock::Duration kFrameTime = 33ms;

    VirtualClock clock;
    FirewireOptions options;
    int playing = 0;
    FakeIeee1394* bus = nullptr;
    std::unique_ptr<FirewireProvider> provider;
    std::vector<std::string> reports;    // what went wrong
    std::vector<std::string> announced;  // devices found
    std::vector<FakeIeee1394::Connection> listenedAtStart;
    std::function<void()> sending;  // what the devices send while they are first listened to
    int changes = 0;

  private:
    std::unique_ptr<FakeIeee1394> owned_;
};

TEST_F(FirewireProviderTest, ListsTheDvDevicesOfEveryPort) {
    create();
    const auto devices = provider->devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].id, "fw:0080880301234567");
    EXPECT_EQ(devices[0].type, DeviceType::Camera);
    EXPECT_EQ(devices[0].system, DvSystem::Ntsc);
    EXPECT_EQ(devices[1].id, "fw:0000850000abcdef");
    EXPECT_EQ(devices[1].type, DeviceType::Vcr);
    EXPECT_EQ(devices[1].system, DvSystem::Pal);
    for (const auto& d : devices) EXPECT_EQ(d.friendlyName, "Microsoft DV Camera and VCR");
    EXPECT_EQ(devices[0].description, "Sony DCR-TRV900 (camera, GUID 0080880301234567)");
    EXPECT_EQ(devices[1].description, "a DV device (VCR, GUID 0000850000abcdef)");
    EXPECT_TRUE(reports.empty());
    // Under one friendly name, each is told apart where it is reported.
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_NE(announced[0].find("Sony DCR-TRV900 (camera, GUID 0080880301234567)"),
              std::string::npos);
    EXPECT_NE(announced[0].find("TAVREL_CAMERA=firewire:0080880301234567"), std::string::npos);
    EXPECT_NE(announced[1].find("a DV device (VCR, GUID 0000850000abcdef)"), std::string::npos);
    clock.advance(10s);
    EXPECT_EQ(announced.size(), 2u);
}

TEST_F(FirewireProviderTest, StreamsFramesOverAConnectionOrTheBroadcastChannel) {
    for (int connectChannel : {5, -1}) {
        SCOPED_TRACE(connectChannel);
        SetUp();
        bus->connectChannel = connectChannel;
        create();
        const std::size_t idle = bus->liveHandles();
        Sink sink;
        auto stream = provider->open("fw:0080880301234567", sink);
        ASSERT_TRUE(stream.ok()) << stream.error().message;
        const int channel = connectChannel >= 0 ? connectChannel : firewire::kBroadcastChannel;
        ASSERT_EQ(bus->connects.size(), 1u);
        EXPECT_EQ(bus->connects[0].output, firewire::kLocalBus | 0);
        EXPECT_EQ(bus->connects[0].input, firewire::kLocalBus | 2);
        EXPECT_EQ(bus->channelsReceived, std::vector{channel});

        bus->send(0, channel,
                  lose(concat({packetsOf(DvSystem::Ntsc, 0), packetsOf(DvSystem::Ntsc, 1),
                               packetsOf(DvSystem::Ntsc, 2)}),
                       300, 1));
        bus->send(0, channel + 1, packetsOf(DvSystem::Ntsc, 3));  // another device's channel
        clock.advance(10ms);
        ASSERT_EQ(sink.frames.size(), 2u);
        EXPECT_TRUE(sink.frames[1] == frameOf(DvSystem::Ntsc, 2));
        EXPECT_EQ((*stream)->counters().delivered, 2u);
        EXPECT_EQ((*stream)->counters().dropped, 1u);

        stream.value().reset();
        EXPECT_EQ(bus->disconnects.size(), connectChannel >= 0 ? 1u : 0u);
        EXPECT_EQ(bus->liveHandles(), idle);
        EXPECT_EQ(sink.lost, 0);
        // The provider owns the fake bus; the next round sets up a fresh one.
        provider.reset();
    }
}

TEST_F(FirewireProviderTest, BusResetsFollowTheDeviceAndReportItsDeparture) {
    create();
    Sink sink;
    auto stream = provider->open("fw:0080880301234567", sink);
    ASSERT_TRUE(stream.ok());
    const Packets f0 = packetsOf(DvSystem::Ntsc, 0);

    // Another node joins: node ids move, the camcorder is found again and its connection
    // restored; the frame the reset cut in two is dropped.
    auto& port = bus->ports[0];
    auto camcorder = port.nodes.extract(firewire::kLocalBus | 0);
    camcorder.key() = firewire::kLocalBus | 4;
    port.nodes.insert(std::move(camcorder));
    port.nodes[firewire::kLocalBus | 0] = FakeNode{0x3333, true, subunitPages({kTape})};
    bus->send(0, 5, Packets(f0.begin(), f0.begin() + 100));
    bus->resetBus(0);
    bus->send(0, 5, concat({Packets(f0.begin() + 100, f0.end()), packetsOf(DvSystem::Ntsc, 1)}));
    clock.advance(10ms);
    ASSERT_EQ(bus->reconnects.size(), 1u);
    EXPECT_EQ(bus->reconnects[0].output, firewire::kLocalBus | 4);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_TRUE(sink.frames[0] == frameOf(DvSystem::Ntsc, 1));
    EXPECT_EQ((*stream)->counters().dropped, 1u);
    // The new deck too, once it has been listened to.
    EXPECT_EQ(provider->devices().size(), 2u);
    clock.advance(FirewireProvider::kFirstListen);
    EXPECT_EQ(provider->devices().size(), 3u);
    EXPECT_EQ(changes, 1);

    // Switched to VCR mode: the camera subunit goes, with a reset.
    port.nodes[firewire::kLocalBus | 4].subunits = subunitPages({kTape});
    bus->resetBus(0);
    clock.advance(100ms);
    for (const auto& d : provider->devices()) {
        if (d.id == "fw:0080880301234567") {
            EXPECT_EQ(d.type, DeviceType::Vcr);
        }
    }
    EXPECT_TRUE(listed(kCamcorderGuid));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(sink.lost, 0);
    changes = 1;

    // Unplugged: once the resets have settled, the device list changes and the stream hears it
    // is lost, once.
    const std::size_t disconnects = bus->disconnects.size();  // the new deck's listening
    port.nodes.erase(firewire::kLocalBus | 4);
    bus->resetBus(0);
    clock.advance(10ms);
    EXPECT_EQ(sink.lost, 0);
    EXPECT_EQ(provider->devices().size(), 3u);
    clock.advance(FirewireProvider::kResetSettle);
    EXPECT_EQ(sink.lost, 1);
    EXPECT_EQ(changes, 2);
    ASSERT_EQ(provider->devices().size(), 2u);
    EXPECT_EQ(provider->devices()[0].id, "fw:0000000000003333");
    bus->send(0, 5, packetsOf(DvSystem::Ntsc, 2));
    clock.advance(10ms);
    EXPECT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.lost, 1);
    stream.value().reset();
    EXPECT_EQ(bus->disconnects.size(), disconnects);  // nothing left to disconnect from
}

TEST_F(FirewireProviderTest, AControllerThatGoesAwayLosesItsDevices) {
    create();
    Sink sink;
    auto stream = provider->open("fw:0000850000abcdef", sink);
    ASSERT_TRUE(stream.ok());
    bus->breakPort(1);
    bus->ports.pop_back();
    clock.advance(10ms);
    EXPECT_EQ(sink.lost, 1);
    EXPECT_EQ(provider->devices().size(), 1u);
    EXPECT_EQ(changes, 1);
}

TEST_F(FirewireProviderTest, ABurstOfResetsDuringARecordingLeavesOneUnbrokenStream) {
    struct Case {
        const char* name;
        int resets;
        Clock::Duration apart;
        bool renumbered;         // a device plugged in: the camcorder's node id changes
        bool absentMeanwhile;    // the camcorder itself is missing until the last reset
        int readsMeetingResets;  // reads that fail because yet another reset came
        int reconnectFailures;   // the old connection cannot be restored
    };
    const Case cases[] = {
        {"one reset", 1, 0ms, false, false, 0, 0},
        {"a device plugged in", 6, 40ms, true, false, 0, 0},
        {"reads meet newer resets", 3, 100ms, true, false, 4, 0},
        {"the camcorder itself resets", 4, 150ms, true, true, 0, 0},
        {"the connection is made anew", 2, 50ms, false, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        create();
        Sink sink;
        auto stream = provider->open("fw:0080880301234567", sink);
        ASSERT_TRUE(stream.ok());
        play(500ms);
        auto& port = bus->ports[0];
        const Clock::TimePoint burstStart = clock.now();
        for (int r = 0; r < c.resets; ++r) {
            if (r == 0 && c.renumbered) {
                auto camcorder = port.nodes.extract(firewire::kLocalBus | 0);
                camcorder.key() = firewire::kLocalBus | 4;
                port.nodes.insert(std::move(camcorder));
                port.nodes[firewire::kLocalBus | 0] = FakeNode{0x3333, false, std::nullopt};
            }
            if (r == 0 && c.absentMeanwhile) port.nodes.erase(firewire::kLocalBus | 4);
            if (r == c.resets - 1 && c.absentMeanwhile)
                port.nodes[firewire::kLocalBus | 5] =
                    FakeNode{kCamcorderGuid, true, subunitPages({kTape, kCamera})};
            bus->resetsDuringReads = r == 0 ? c.readsMeetingResets : 0;
            bus->reconnectFailures = r == 0 ? c.reconnectFailures : 0;
            bus->resetBus(0);
            if (r + 1 < c.resets) {
                if (!c.absentMeanwhile) play(c.apart);
                clock.advance(c.absentMeanwhile ? c.apart : 0ms);
            }
            EXPECT_TRUE(listed(kCamcorderGuid));
        }
        const Clock::Duration burst = clock.now() - burstStart;
        play(1s);
        EXPECT_EQ(sink.lost, 0);
        EXPECT_TRUE(listed(kCamcorderGuid));
        EXPECT_EQ(changes, 0);
        EXPECT_GE(sink.frames.size(), 40u);
        EXPECT_LE(sink.longestGap(), burst + 3 * kFrameTime);
        EXPECT_FALSE(bus->reconnects.empty());
        EXPECT_EQ(bus->connects.size(), c.reconnectFailures ? 2u : 1u);
        stream.value().reset();
        provider.reset();
    }
}

TEST(FirewireOptionsTest, ParsesTheChoiceOfDeviceAndTheSignalSetting) {
    struct Case {
        const char* text;
        bool ok;
        std::optional<std::uint64_t> guid;
        Clock::Duration signal;
    };
    const Case cases[] = {
        {"", true, std::nullopt, 2s},
        {"0080880301234567", true, kCamcorderGuid, 2s},
        {"fw:0000850000abcdef,signal=5", true, kDeckGuid, 5s},
        {"signal=0.5", true, std::nullopt, 500ms},
        {"signal=0", false, std::nullopt, 2s},
        {"signal=x", false, std::nullopt, 2s},
        {"00808803012345678", false, std::nullopt, 2s},
        {"camera", false, std::nullopt, 2s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseFirewireOptions(c.text);
        ASSERT_EQ(parsed.ok(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(parsed.value().guid, c.guid);
        EXPECT_EQ(parsed.value().signalTimeout, c.signal);
    }
}

TEST_F(FirewireProviderTest, ACamcorderSendingHdvIsNeverListedUntilItSendsDv) {
    Bytes ts(2 * 192, 0xff);
    ts[4] = ts[192 + 4] = 0x47;
    const auto sendHdv = [&] { bus->send(0, 5, Packets(8, FakeIeee1394::Packet{ts, 0})); };
    for (bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "there at the start" : "plugged in later");
        SetUp();
        auto camcorder = bus->ports[0].nodes.extract(firewire::kLocalBus | 0);
        if (atStart) {
            bus->ports[0].nodes.insert(std::move(camcorder));
            sending = sendHdv;
        }
        create();
        if (!atStart) {
            bus->ports[0].nodes.insert(std::move(camcorder));
            bus->resetBus(0);
        }
        // However long it sends HDV, it is not there for the program to record from.
        for (int i = 0; i < 300; ++i) {
            sendHdv();
            clock.advance(10ms);
        }
        EXPECT_FALSE(listed(kCamcorderGuid));
        EXPECT_EQ(changes, 0);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find("HDV is not supported; switch the camera's output to DV"),
                  std::string::npos);
        EXPECT_EQ(announced.size(), 1u) << "the deck alone";
        // Switched to DV: there, and told of.
        play(200ms);
        EXPECT_TRUE(listed(kCamcorderGuid));
        EXPECT_EQ(changes, 1);
        ASSERT_EQ(announced.size(), 2u);
        EXPECT_NE(announced[1].find("Sony DCR-TRV900 (camera, GUID 0080880301234567)"),
                  std::string::npos);
        provider.reset();
    }
}

TEST_F(FirewireProviderTest, ABrokenPortLeavesTheWorkingOneAlone) {
    bus->brokenPorts = {1};
    create();
    EXPECT_TRUE(listed(kCamcorderGuid));
    EXPECT_FALSE(listed(kDeckGuid));
    Sink sink;
    auto stream = provider->open("fw:0080880301234567", sink);
    ASSERT_TRUE(stream.ok());
    const int setPorts = bus->setPortCalls;
    const int avc = bus->avcCommands;
    const std::size_t handles = bus->liveHandles();
    play(5 * FirewireProvider::kPortCheck);
    EXPECT_EQ(sink.lost, 0);
    EXPECT_EQ(bus->setPortCalls - setPorts, 5);  // the broken port, tried once a check
    EXPECT_EQ(bus->avcCommands, avc);
    EXPECT_EQ(bus->liveHandles(), handles);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(reports.empty());

    bus->brokenPorts.clear();
    play(FirewireProvider::kPortCheck);
    EXPECT_TRUE(listed(kDeckGuid));
    EXPECT_EQ(changes, 1);
    play(200ms);
    EXPECT_EQ(sink.lost, 0);
}

// A sound card is an AV/C unit with an audio subunit: never asked for a connection, though a
// device with neither tape nor camera (a converter box) is listened to.
TEST_F(FirewireProviderTest, ASoundCardIsNeverAskedForAConnection) {
    constexpr firewire::NodeId kConverterNode = firewire::kLocalBus | 5;
    bus->ports[0].nodes[kConverterNode] =
        FakeNode{0x0000'4c'0000'0077'77ULL, true, subunitPages({}), 0, "Canopus", "ADVC"};
    create();
    const auto connected = [&](firewire::NodeId node) {
        return std::any_of(listenedAtStart.begin(), listenedAtStart.end(),
                           [&](const FakeIeee1394::Connection& c) { return c.output == node; });
    };
    EXPECT_TRUE(connected(kConverterNode));
    EXPECT_FALSE(connected(firewire::kLocalBus | 3));
}

TEST_F(FirewireProviderTest, AControllerPluggedInIsSeenAtOnceWhereTheSystemTellsOfNodes) {
    for (bool events : {true, false}) {
        SCOPED_TRACE(events ? "node events" : "polling");
        SetUp();
        auto port = bus->ports[0];
        bus->ports.clear();
        bus->nodeEvents = events;
        create();
        EXPECT_TRUE(provider->devices().empty());
        clock.advance(500ms);
        // A card with a camcorder on it: udev makes its node and the camcorder's.
        bus->ports.push_back(port);
        bus->nodes = {{"/dev/fw0", true, "video"}, {"/dev/fw1", true, "video"}};
        bus->nodesChanged = events;
        clock.advance(50ms + FirewireProvider::kFirstListen);
        EXPECT_EQ(listed(kCamcorderGuid), events);
        clock.advance(FirewireProvider::kPortCheck);
        EXPECT_TRUE(listed(kCamcorderGuid));
        EXPECT_EQ(changes, 1);
        provider.reset();
    }
}

// A node whose group has no name in the group database.
TEST_F(FirewireProviderTest, ANodeOfAGroupWithoutANameIsExplainedOnce) {
    bus->ports.clear();
    bus->nodes = {{"/dev/fw1", false, ""}};
    create();
    clock.advance(3 * FirewireProvider::kPortCheck);
    EXPECT_TRUE(provider->devices().empty());
    ASSERT_EQ(reports.size(), 1u);
    for (const std::string words : {"/dev/fw1", "adduser $USER video", "ls -l /dev/fw1"})
        EXPECT_NE(reports[0].find(words), std::string::npos) << words;
}

}  // namespace
}  // namespace tavrel::devices

// The provider's own pieces: the frame assembler, the hand-over to a slow receiver, the reading of
// SUBUNIT INFO and of the options. The provider itself runs through the real libraries over the
// virtual FireWire bus (provider_bus_test.cpp, provider_bus_topology_test.cpp).

#include "devices/firewire/dv_assembler.h"
#include "devices/firewire/firewire_provider.h"
#include "devices/firewire/frame_handoff.h"
#include "devices/built_in_pattern.h"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>

namespace tavrel::devices {
namespace {

using namespace std::chrono_literals;
using firewire::DvAssembler;
using firewire::FrameHandoff;
using media::DvSystem;
using Bytes = std::vector<std::uint8_t>;
// An isochronous packet's payload as the receiver hands it on, and the data packets lost before
// it by the data block counter.
struct Packet {
    Bytes payload;
    unsigned lostBefore = 0;
};
using Packets = std::vector<Packet>;

// One SUBUNIT INFO page listing `types` (AV/C subunit types, id 0), the other pages empty.
std::array<std::uint32_t, 8> subunitPages(std::vector<int> types) {
    std::array<std::uint32_t, 8> table;
    table.fill(0xffffffff);
    for (std::size_t i = 0; i < types.size(); ++i) {
        const int shift = 24 - 8 * static_cast<int>(i);
        table[0] &= ~(0xffu << shift);
        table[0] |= static_cast<std::uint32_t>(types[i] << 3) << shift;
    }
    return table;
}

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

constexpr std::uint64_t kCamcorderGuid = 0x0080'88'0301'2345'67ULL;
constexpr std::uint64_t kDeckGuid = 0x0000'85'0000'abcd'efULL;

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

}  // namespace
}  // namespace tavrel::devices

// Sync recording from a FireWire camcorder whose tape stops and plays again: the end of the
// signal ends the recording and brings the end action, and the signal's return a new file.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "devices/firewire/firewire_provider.h"
#include "devices/built_in_pattern.h"
#include "fake_ieee1394.h"
#include "program_driver.h"
#include "recording_probe.h"
#include "res/resource.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using devices::firewire::FakeIeee1394;
using devices::firewire::FakeNode;
using devices::firewire::kLocalBus;
using media::DvSystem;

constexpr std::uint64_t kGuid = 0x0080'88'0301'2345'67ULL;
const std::string kStandby = "notice: power: standby requested (log only)";

int countLines(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

// A camcorder alone on a one-port bus, its tape played frame by frame by the test.
class Camcorder {
  public:
    Camcorder(ProgramDriver& program, devices::FirewireOptions options) : program_(program) {
        auto bus = std::make_unique<FakeIeee1394>();
        bus_ = bus.get();
        FakeIeee1394::Port port;
        port.local = kLocalBus | 1;
        port.nodes[kLocalBus | 0] =
            FakeNode{kGuid,       true,   devices::firewire::subunitPages({4, 7}),
                     0x0c2078'00, "Sony", "DCR-TRV900"};
        bus_->ports = {port};
        auto frames = devices::builtInTestPattern(DvSystem::Ntsc);
        EXPECT_TRUE(frames.ok());
        if (frames.ok())
            pattern_.assign(frames->begin(), frames->begin() + 4 * media::kNtscFrameSize);
        // The provider's notices reach the front end through the program's queue, as in main.
        program.useCameraProvider(devices::FirewireProvider::create(
            std::move(bus), program.clock(),
            [&program](const std::string& text) {
                program.desktop().run([&program, text] { program.frontEnd().notice(text); });
            },
            options));
    }

    // The tape plays for `length`: a frame's packets at every frame time.
    void play(std::chrono::milliseconds length) {
        for (auto t = 0ms; t < length; t += kFrameTime) {
            const std::size_t size = media::kNtscFrameSize;
            const std::size_t at = (sent_++ % 4) * size;
            std::vector<FakeIeee1394::Packet> packets;
            for (std::size_t block = 0; block < size; block += 480)
                packets.push_back({std::vector<std::uint8_t>(pattern_.begin() + at + block,
                                                             pattern_.begin() + at + block + 480),
                                   0});
            bus_->send(0, bus_->connectChannel, packets);
            program_.advance(kFrameTime);
        }
    }
    // The frames sent since the last call.
    int sent() { return static_cast<int>(std::exchange(sent_, 0)); }

    static constexpr std::chrono::milliseconds kFrameTime{33};

  private:
    ProgramDriver& program_;
    FakeIeee1394* bus_ = nullptr;
    std::vector<std::uint8_t> pattern_;
    std::size_t sent_ = 0;
};

TEST(FirewireSyncRec, TheTapeStoppingForLongerThanTheSignalSettingEndsTheRecordingUntilItPlays) {
    struct Case {
        const char* name;
        std::optional<double> signal;  // seconds; nullopt: the default
        std::chrono::milliseconds pause;
        bool ends;
    };
    const Case cases[] = {
        {"a pause within the default", std::nullopt, 1500ms, false},
        {"the tape stops, default setting", std::nullopt, 2500ms, true},
        {"a longer setting rides out the pause", 5.0, 3000ms, false},
        {"a shorter setting", 1.0, 1500ms, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramDriver program;
        program.writeSettings("[SYNC_REC]\nENABLE=1\nWAIT_REC=0\nEND_OPTION=2\nWAIT_STANDBY=3\n");
        devices::FirewireOptions options;
        if (c.signal)
            options.signalTimeout = std::chrono::duration_cast<Clock::Duration>(
                std::chrono::duration<double>(*c.signal));
        Camcorder camcorder(program, options);
        program.start();
        EXPECT_EQ(program.title(), "SyncRec Waiting...");
        camcorder.play(2000ms);
        const auto lines = program.lines();
        EXPECT_EQ(countLines(lines,
                             "notice: FireWire: found Sony DCR-TRV900 (camera, GUID "
                             "0080880301234567) as \"Microsoft DV Camera and VCR\"."),
                  1);
        ASSERT_EQ(program.recordings().size(), 1u);

        program.advance(c.pause);
        EXPECT_EQ(program.modal().has_value(), c.ends) << "the end action's countdown";
        camcorder.play(c.ends ? 0ms : 1000ms);
        const int firstPart = camcorder.sent();
        if (c.ends) {
            // The countdown runs out, and the end action follows on the log power backend.
            program.advance(3s);
            EXPECT_FALSE(program.modal());
            EXPECT_EQ(countLines(program.lines(), kStandby), 1);
            EXPECT_EQ(program.title(), "SyncRec Waiting...");
            // The tape plays again: a new file.
            camcorder.play(2000ms);
        }
        program.press(IDM_STOP);
        program.advance(100ms);
        const auto files = program.recordings();
        ASSERT_EQ(files.size(), c.ends ? 2u : 1u);
        EXPECT_EQ(countLines(program.lines(), kStandby), c.ends ? 1 : 0);
        // The first frames are heard while the camcorder is listened to before it is listed,
        // so the first file begins a little after the tape.
        const Probe first = probe(files[0]);
        EXPECT_LE(first.videoFrames, firstPart);
        EXPECT_GE(first.videoFrames, firstPart - 10);
        if (c.ends) {
            EXPECT_GE(probe(files[1]).videoFrames, camcorder.sent() - 10);
        }
    }
}

}  // namespace
}  // namespace tavrel::testing

// Sync recording from a device on the virtual FireWire bus, through the real libraries: one that
// begins to send after the program started (a camcorder switched on, a deck that was on with its
// tape stopped and is played) is recorded until it stops sending, every frame it sent meanwhile
// in the file; a deck that stands still starts no recording and no end action.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "devices/built_in_pattern.h"
#include "devices/firewire/firewire_provider.h"
#include "printed_lines.h"
#include "program_driver.h"
#include "recording_probe.h"
#include "res/resource.h"
#include "virtual_clock_pump.h"
#include "virtual_firewire.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

int standbys(ProgramDriver& program) {
    return count(program.lines(), kStandby);
}

TEST(FirewireSyncRecOverBus, ADeviceIsRecordedFromWhenItSendsUntilItStops) {
    auto frames = devices::builtInTestPattern(media::DvSystem::Ntsc);
    ASSERT_TRUE(frames.ok());
    const std::vector<std::uint8_t> loop(frames->begin(),
                                         frames->begin() + 4 * media::kNtscFrameSize);
    struct Case {
        const char* name;
        // Puts the device on the bus at the start; then makes it send, and stop sending.
        std::function<vfw::DeviceId()> add;
        std::function<void(vfw::DeviceId&)> begin;
        std::function<void(vfw::DeviceId)> end;
    };
    const Case cases[] = {
        {"a camcorder switched on after the start", [] { return -1; },
         [&](vfw::DeviceId& id) {
             vfw::DeviceDescription description = vfw::dvCamcorder();
             description.stream = loop;
             id = vfw::bus().add(description);
         },
         [](vfw::DeviceId id) { vfw::bus().setPowered(id, false); }},
        {"a deck on with its tape stopped, played later",
         [&] {
             std::vector<std::uint8_t> tape;
             for (int i = 0; i < 100; ++i) tape.insert(tape.end(), loop.begin(), loop.end());
             return vfw::bus().add(vfw::dvDeck(false, tape));
         },
         [](vfw::DeviceId& id) { vfw::bus().press(id, vfw::Button::Play); },
         [](vfw::DeviceId id) { vfw::bus().press(id, vfw::Button::Stop); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vfw::bus().clear();
        vfw::bus().setUdevDelay(20ms);
        vfw::bus().setUser(vfw::User::VideoMember);
        {
            ProgramDriver program;
            program.writeSettings(
                "[SYNC_REC]\nENABLE=1\nWAIT_REC=0\nEND_OPTION=2\nWAIT_STANDBY=3\n");
            vfw::VirtualClockPump pump(program.clock());
            vfw::DeviceId device = c.add();
            program.useCameraProvider(devices::FirewireProvider::create(
                devices::firewire::makeSystemIeee1394(), program.clock(),
                [&program](const std::string& text) {
                    program.desktop().queue().run(
                        [&program, text] { program.frontEnd().notice(text); });
                }));
            program.start();
            // Long past the signal's time and the end action's countdown: nothing to record, so
            // nothing recorded and nothing ended.
            program.advance(6000ms);
            EXPECT_EQ(program.title(), "SyncRec Waiting...");
            EXPECT_TRUE(program.recordings().empty());
            EXPECT_FALSE(program.modal());
            EXPECT_EQ(standbys(program), 0);

            c.begin(device);
            program.advance(3000ms);
            ASSERT_EQ(program.recordings().size(), 1u);
            c.end(device);
            const auto sent = vfw::bus().counters(device).framesStarted;
            // The signal's end (two seconds), then the end action's countdown.
            program.advance(2500ms);
            program.advance(3000ms);
            EXPECT_EQ(standbys(program), 1);
            program.press(IDM_STOP);
            program.advance(100ms);
            const auto files = program.recordings();
            ASSERT_EQ(files.size(), 1u);
            // The device is heard before it is listed and the recording starts: the file holds
            // the frames from then on, none lost.
            const Probe recorded = probe(files[0]);
            EXPECT_GE(recorded.videoFrames, sent - 30) << sent;
            EXPECT_LE(recorded.videoFrames, sent);
        }
        vfw::bus().clear();
    }
}

// A deck's tape stopped for longer than the signal setting ends the recording and brings the end
// action; played again, it makes a new file. A shorter stop is ridden out in the same file.
TEST(FirewireSyncRecOverBus, TheTapeStoppingForLongerThanTheSignalSettingEndsTheRecording) {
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
        vfw::bus().clear();
        {
            ProgramDriver program;
            program.writeSettings(
                "[SYNC_REC]\nENABLE=1\nWAIT_REC=0\nEND_OPTION=2\nWAIT_STANDBY=3\n");
            vfw::VirtualClockPump pump(program.clock());
            const vfw::DeviceId deck =
                vfw::bus().add(vfw::dvDeck(false, vfw::syntheticDvFrames(false, 900)));
            devices::FirewireOptions options;
            if (c.signal)
                options.signalTimeout = std::chrono::duration_cast<Clock::Duration>(
                    std::chrono::duration<double>(*c.signal));
            program.useCameraProvider(devices::FirewireProvider::create(
                devices::firewire::makeSystemIeee1394(), program.clock(),
                [&program](const std::string& text) {
                    program.desktop().queue().run(
                        [&program, text] { program.frontEnd().notice(text); });
                },
                options));
            program.start();
            program.advance(1000ms);
            const auto framesSent = [&] { return vfw::bus().counters(deck).framesStarted; };
            vfw::bus().press(deck, vfw::Button::Play);
            program.advance(2000ms);
            const auto lines = program.lines();
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [](const std::string& line) {
                                        return line.starts_with("notice: FireWire: found ");
                                    }),
                      1);
            ASSERT_EQ(program.recordings().size(), 1u);

            vfw::bus().press(deck, vfw::Button::Stop);
            program.advance(c.pause);
            EXPECT_EQ(program.modal().has_value(), c.ends) << "the end action's countdown";
            if (!c.ends) {
                vfw::bus().press(deck, vfw::Button::Play);
                program.advance(1000ms);
            }
            const auto firstPart = framesSent();
            if (c.ends) {
                // The countdown runs out, and the end action follows on the log power backend.
                program.advance(3s);
                EXPECT_FALSE(program.modal());
                EXPECT_EQ(standbys(program), 1);
                EXPECT_EQ(program.title(), "SyncRec Waiting...");
                // The tape plays again: a new file.
                vfw::bus().press(deck, vfw::Button::Play);
                program.advance(2000ms);
            }
            program.press(IDM_STOP);
            program.advance(100ms);
            const auto secondPart = framesSent() - firstPart;
            const auto files = program.recordings();
            ASSERT_EQ(files.size(), c.ends ? 2u : 1u);
            EXPECT_EQ(standbys(program), c.ends ? 1 : 0);
            // The first frames are heard while the deck is listened to before it is listed, so
            // each file begins a little after its stretch of tape.
            const Probe first = probe(files[0]);
            EXPECT_LE(first.videoFrames, firstPart);
            EXPECT_GE(first.videoFrames, firstPart - 10);
            if (c.ends) {
                EXPECT_GE(probe(files[1]).videoFrames, secondPart - 10);
                EXPECT_LE(probe(files[1]).videoFrames, secondPart);
            }
        }
        vfw::bus().clear();
    }
}

}  // namespace
}  // namespace tavrel::testing

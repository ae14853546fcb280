// Sync recording from a camcorder on the virtual FireWire bus, through the real libraries: one
// switched on after the program started is recorded until it is switched off, every frame it sent
// meanwhile in the file.

#include <gtest/gtest.h>

#include "devices/built_in_pattern.h"
#include "devices/firewire/firewire_provider.h"
#include "program_driver.h"
#include "recording_probe.h"
#include "res/resource.h"
#include "virtual_clock_pump.h"
#include "virtual_firewire.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

TEST(FirewireSyncRecOverBus, ACamcorderSwitchedOnAfterTheStartIsRecordedUntilItIsSwitchedOff) {
    vfw::bus().clear();
    vfw::bus().setUdevDelay(20ms);
    vfw::bus().setUser(vfw::User::VideoMember);
    {
        ProgramDriver program;
        program.writeSettings("[SYNC_REC]\nENABLE=1\nWAIT_REC=0\nEND_OPTION=2\nWAIT_STANDBY=3\n");
        vfw::VirtualClockPump pump(program.clock());
        program.useCameraProvider(devices::FirewireProvider::create(
            devices::firewire::makeSystemIeee1394(), program.clock(),
            [&program](const std::string& text) {
                program.desktop().run([&program, text] { program.frontEnd().notice(text); });
            }));
        program.start();
        program.advance(1000ms);
        EXPECT_EQ(program.title(), "SyncRec Waiting...");
        EXPECT_TRUE(program.recordings().empty());

        vfw::DeviceDescription description = vfw::dvCamcorder();
        auto frames = devices::builtInTestPattern(media::DvSystem::Ntsc);
        ASSERT_TRUE(frames.ok());
        description.stream.assign(frames->begin(), frames->begin() + 4 * media::kNtscFrameSize);
        const vfw::DeviceId camcorder = vfw::bus().add(description);
        program.advance(3000ms);
        ASSERT_EQ(program.recordings().size(), 1u);
        vfw::bus().setPowered(camcorder, false);
        const auto sent = vfw::bus().counters(camcorder).framesStarted;
        // The signal's end (two seconds), then the end action's countdown.
        program.advance(2500ms);
        program.advance(3000ms);
        program.press(IDM_STOP);
        program.advance(100ms);
        const auto files = program.recordings();
        ASSERT_EQ(files.size(), 1u);
        // The camcorder is heard before it is listed and the recording starts: the file holds
        // the frames from then on, none lost.
        const Probe recorded = probe(files[0]);
        EXPECT_GE(recorded.videoFrames, sent - 30) << sent;
        EXPECT_LE(recorded.videoFrames, sent);
    }
    vfw::bus().clear();
}

}  // namespace
}  // namespace tavrel::testing

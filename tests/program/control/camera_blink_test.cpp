// A camera that goes and comes back several times within one tick of a countdown (a loose
// cable, a writer that reconnects) is recorded once it stays, and no blink leaves a file of its
// own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "devices/sim/sim_camera.h"
#include "printed_lines.h"
#include "program_driver.h"
#include "recording_probe.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

struct Blink {
    const char* name;
    const char* settings;
    const char* commandLine;
    const char* schedule;  // as TAVREL_CAMERA=sim:schedule=... takes it
    double cameraEnds;     // seconds: when the returning camera goes for good
    int recordings;        // in all, the returning camera's the last
    int returningFrames;   // about: from its recording's start to cameraEnds
};

// The record countdown opens at 1 s and ticks at 2 s; an end action's countdown opens when the
// first stay ends at 6 s (3 s for /q) and ticks a second later. Every return below falls
// between the opening and the first tick.
const Blink kCases[] = {
    // Called off at the tick, the record countdown opens again (3 s) for the camera as it is.
    {"record countdown, two returns", "[SYNC_REC]\nENABLE=1\nEND_OPTION=0\nWAIT_REC=3\n", "",
     "1-1.5,1.6-1.7,1.8-14", 14, 1, 270},
    {"record countdown, four returns", "[SYNC_REC]\nENABLE=1\nEND_OPTION=0\nWAIT_REC=3\n", "",
     "1-1.2,1.3-1.4,1.5-1.6,1.7-1.8,1.9-14", 14, 1, 270},
    // Called off at the tick, the end action gives way to a recording at once (WAIT_REC=0) or
    // after the record countdown (3 s).
    {"quit countdown, two returns",
     "[SYNC_REC]\nENABLE=1\nEND_OPTION=1\nWAIT_REC=0\nWAIT_QUIT=30\n", "", "1-6,6.1-6.2,6.3-14", 14,
     2, 210},
    {"quit countdown, four returns",
     "[SYNC_REC]\nENABLE=1\nEND_OPTION=1\nWAIT_REC=0\nWAIT_QUIT=30\n", "",
     "1-6,6.1-6.2,6.3-6.4,6.5-6.6,6.7-14", 14, 2, 210},
    {"quit countdown, record countdown, two returns",
     "[SYNC_REC]\nENABLE=1\nEND_OPTION=1\nWAIT_REC=3\nWAIT_QUIT=30\n", "", "1-6,6.1-6.2,6.3-14", 14,
     2, 120},
    {"standby countdown, two returns",
     "[SYNC_REC]\nENABLE=1\nEND_OPTION=2\nWAIT_REC=0\nWAIT_STANDBY=30\n", "", "1-6,6.1-6.2,6.3-14",
     14, 2, 210},
    {"standby countdown, four returns",
     "[SYNC_REC]\nENABLE=1\nEND_OPTION=2\nWAIT_REC=3\nWAIT_STANDBY=30\n", "",
     "1-6,6.1-6.2,6.3-6.4,6.5-6.6,6.7-14", 14, 2, 120},
    {"power-off countdown, two returns",
     "[SYNC_REC]\nENABLE=1\nEND_OPTION=4\nWAIT_REC=3\nWAIT_POWEROFF=30\n", "", "1-6,6.1-6.2,6.3-14",
     14, 2, 120},
    {"power-off countdown, four returns",
     "[SYNC_REC]\nENABLE=1\nEND_OPTION=4\nWAIT_REC=0\nWAIT_POWEROFF=30\n", "",
     "1-6,6.1-6.2,6.3-6.4,6.5-6.6,6.7-14", 14, 2, 210},
    // An unattended run records at once: each return used to start a file of its own.
    {"/q, two returns", "[SYNC_REC]\nWAIT_QUIT=30\n", "/q", "1-3,3.1-3.2,3.3-9", 9, 2, 150},
    {"/q, four returns", "[SYNC_REC]\nWAIT_QUIT=30\n", "/q", "1-3,3.1-3.2,3.3-3.4,3.5-3.6,3.7-9", 9,
     2, 150},
};

TEST(CameraBlink, TheReturningCameraIsRecordedOnceAndNoBlinkLeavesAFile) {
    for (const Blink& c : kCases) {
        SCOPED_TRACE(c.name);
        ProgramDriver program;
        program.writeSettings(c.settings);
        auto options = devices::parseSimCameraOptions(std::string("schedule=") + c.schedule);
        ASSERT_TRUE(options) << options.error().message;
        program.useCamera(false, options.value());
        program.start(c.commandLine);
        program.advance(std::chrono::milliseconds(static_cast<int>(c.cameraEnds * 1000) + 1000));

        const auto files = program.recordings();
        ASSERT_EQ(files.size(), static_cast<std::size_t>(c.recordings));
        for (const auto& file : files) EXPECT_GT(probe(file).videoFrames, 1) << file;
        EXPECT_NEAR(probe(files.back()).videoFrames, c.returningFrames, 4);
        const auto lines = program.lines();
        EXPECT_EQ(countSaying(lines, "power:"), 0)
            << "the camera's return called the end action off";
        EXPECT_FALSE(program.finished());
    }
}

}  // namespace
}  // namespace tavrel::testing

// The end actions once the camera has gone, and the countdowns before them.

#include <gtest/gtest.h>

#include <algorithm>

#include "control/countdown.h"
#include "state/app_state.h"
#include "printed_lines.h"
#include "program_driver.h"
#include "res/resource.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

TEST(EndActions, EachOptionActsAfterItsCountdownOrAtOnce) {
    struct Case {
        int option;
        bool closes;
        int standby;
        int powerOff;
    };
    // Each row gives END_OPTION, whether the program then closes, and how many standby and
    // power-off lines follow. Options 2 and 3 both put the system on standby, while 0, 5 and -1 do
    // nothing.
    const Case cases[] = {
        {0, false, 0, 0}, {1, true, 0, 0},  {2, false, 1, 0},  {3, false, 1, 0},
        {4, true, 0, 1},  {5, false, 0, 0}, {-1, false, 0, 0},
    };
    for (const Case& c : cases) {
        // The same wait is written for quit, standby and power off, so whichever option is chosen
        // uses it.
        for (int wait : {0, 3}) {
            SCOPED_TRACE(::testing::Message() << "END_OPTION=" << c.option << ", wait " << wait);
            ProgramDriver program;
            program.writeSettings("[SYNC_REC]\nENABLE=1\nEND_OPTION=" + std::to_string(c.option) +
                                  "\nWAIT_QUIT=" + std::to_string(wait) +
                                  "\nWAIT_STANDBY=" + std::to_string(wait) +
                                  "\nWAIT_POWEROFF=" + std::to_string(wait) + "\n");
            program.start();
            // Posting IDM_DEVICE_GONE stands for the camera's loss without any camera.
            program.desktop().queue().post(reinterpret_cast<HWND>(program.mainWindow()->id),
                                           WM_COMMAND, IDM_DEVICE_GONE, 0);
            program.settle();
            // A countdown shows only when there is a wait and the option does something: option 3
            // with wait 3 counts down, while option 5 with wait 3 does not.
            const bool counts = wait > 0 && (c.closes || c.standby || c.powerOff);
            EXPECT_EQ(program.modal().has_value(), counts);
            if (counts) {
                // At 2999 ms the countdown is still up and nothing has acted. The last millisecond
                // ends it.
                program.advance(std::chrono::milliseconds(wait * 1000 - 1));
                EXPECT_TRUE(program.modal());
                EXPECT_EQ(count(program.lines(), kStandby), 0);
                program.advance(1ms);
            }
            EXPECT_FALSE(program.modal());
            EXPECT_EQ(count(program.lines(), kStandby), c.standby);
            EXPECT_EQ(count(program.lines(), kPowerOff), c.powerOff);
            // Only options 1 and 4 close the program, and they close it with exit code 0.
            EXPECT_EQ(program.finished(), c.closes);
            if (c.closes) {
                EXPECT_EQ(program.exitCode(), 0);
            }
        }
    }
}

TEST(EndActions, ACancelledEndActionLeavesTheProgramWaiting) {
    ProgramDriver program;
    // Without WAIT_POWEROFF the file's default wait applies, and it still brings a countdown that
    // can be cancelled.
    program.writeSettings("[SYNC_REC]\nENABLE=1\nEND_OPTION=4\n");
    program.start();
    program.desktop().queue().post(reinterpret_cast<HWND>(program.mainWindow()->id), WM_COMMAND,
                                   IDM_DEVICE_GONE, 0);
    program.settle();
    program.click(IDC_WAIT_CANCEL);
    // Sixty seconds is far past the countdown, yet nothing acts once it is cancelled.
    program.advance(60s);
    EXPECT_FALSE(program.finished());
    EXPECT_EQ(count(program.lines(), kPowerOff), 0);
    EXPECT_EQ(program.title(), "SyncRec Waiting...");
}

TEST(EndActions, AfterStandbyTheProgramGoesOnWaiting) {
    ProgramDriver program;
    // "/s" chooses standby with a wait of 0, so standby comes at once on the camera's loss.
    program.start("/s");
    program.desktop().queue().post(reinterpret_cast<HWND>(program.mainWindow()->id), WM_COMMAND,
                                   IDM_DEVICE_GONE, 0);
    program.settle();
    EXPECT_EQ(count(program.lines(), kStandby), 1);
    EXPECT_FALSE(program.finished());
    // No settings file is written by this run.
    EXPECT_FALSE(program.readSettings());
}

TEST(EndActions, ASecondEventWhileACalledOffCountdownIsStillUpWaitsForItToEnd) {
    ProgramDriver program;
    // With a 10 s quit wait, a fresh countdown is still showing one tick later.
    program.writeSettings("[SYNC_REC]\nENABLE=1\nEND_OPTION=1\nWAIT_QUIT=10\n");
    program.start();
    const HWND main = reinterpret_cast<HWND>(program.mainWindow()->id);
    program.desktop().queue().post(main, WM_COMMAND, IDM_DEVICE_GONE, 0);
    program.settle();
    ASSERT_TRUE(program.modal());
    // The camera comes back (the countdown is called off) and goes again before the next tick.
    program.desktop().queue().post(main, WM_COMMAND, IDM_DEVICE_READY, 0);
    program.desktop().queue().post(main, WM_COMMAND, IDM_DEVICE_GONE, 0);
    program.settle();
    int dialogs = 0;
    for (const auto& line : program.lines())
        if (line.rfind("dialog: Wait...", 0) == 0) ++dialogs;
    EXPECT_EQ(dialogs, 1) << "no second countdown inside the first";
    program.advance(1000ms);
    // The called-off countdown has ended; the held-back loss is handled in full afterwards. The
    // arrival the countdown handed back is out of date by then (the camera is gone) and dropped.
    EXPECT_FALSE(program.finished());
    EXPECT_TRUE(program.modal());
}

// The camera goes and comes back within one tick of the record countdown: the countdown is
// called off and starts again, and the end action's countdown never shows.
TEST(EndActions, ACameraThatFlickersDuringTheRecordCountdownNeverBringsTheEndAction) {
    ProgramDriver program;
    // The record countdown is 5 s, and the quit countdown is 30 s so that it would still be up if
    // it were wrongly shown.
    program.writeSettings("[SYNC_REC]\nENABLE=1\nEND_OPTION=1\nWAIT_REC=5\nWAIT_QUIT=30\n");
    program.useCamera(true);
    program.start();
    // The camera is already present at start, so the record countdown is up at once.
    ASSERT_TRUE(program.modal());
    program.advance(1200ms);
    program.camera(false);
    program.advance(300ms);
    // The camera is gone from 1.2 s to 1.5 s, and the record countdown starts again from 1.5 s,
    // ending near 6.5 s.
    program.camera(true);
    program.advance(3s);
    for (const auto& line : program.lines())
        EXPECT_EQ(line.find("プログラム終了"), std::string::npos) << line;
    // At 4.5 s the restarted countdown is still up. Five seconds later it has run out and started
    // the recording.
    ASSERT_TRUE(program.modal());
    program.advance(5s);
    EXPECT_FALSE(program.modal());
    EXPECT_EQ(program.recordings().size(), 1u);
    EXPECT_FALSE(program.finished());
}

}  // namespace
}  // namespace tavrel::testing

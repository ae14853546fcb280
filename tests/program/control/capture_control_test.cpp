// Preview, record and stop, and the sync-recording sequence, with the simulated camera coming
// and going on the virtual clock.

#include <gtest/gtest.h>

#include "capture/capture_graph.h"
#include "control/countdown.h"
#include "state/app_state.h"
#include "dbt.h"
#include "win/device_notify.h"
#include "printed_lines.h"
#include "program_driver.h"
#include "recording_probe.h"
#include "res/resource.h"
#include "text_pattern.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

// With /q and the camera present, recording starts at once; 10 s at 30 frames per second is 300
// frames, and after the camera goes, the 2 s exit countdown ends the run with code 0.
TEST(CaptureControl, ACommandLineStartWithTheCameraThereRecordsAtOnceAndEndsWhenItGoes) {
    ProgramDriver program;
    program.writeSettings("[SYNC_REC]\nWAIT_QUIT=2\n");
    program.useCamera(true);
    program.start("/q");
    EXPECT_EQ(program.title(), "Tavrel");
    EXPECT_EQ(g_nGraphMode, GRAPH_DV_TO_FILE);
    program.advance(10s);
    EXPECT_EQ(program.status(1), "Capt 300 frames (0 drop)  0: 0:10");

    program.camera(false);
    EXPECT_EQ(program.title(), "SyncRec Waiting...");
    ASSERT_TRUE(program.modal()) << "the exit countdown";
    program.advance(2s);
    EXPECT_EQ(program.exitCode(), 0);

    const auto files = program.recordings();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(testsupport::matchesWhole(files[0].filename().string(), "DV_\\d{8}_\\d{6}\\.avi"));
    const Probe recorded = probe(files[0]);
    EXPECT_EQ(recorded.videoFrames, 300);
    EXPECT_NEAR(recorded.duration, 10.0, 0.05);
    EXPECT_TRUE(recorded.hasAudio);
    // The settings read back unchanged, so this run wrote nothing to the file.
    EXPECT_EQ(program.readSettings(), "[SYNC_REC]\nWAIT_QUIT=2\n");
}

// With sync recording off, the camera's arrival brings up the toolbar and a preview, and no file
// is written.
TEST(CaptureControl, WithSyncRecordingOffTheCamerasArrivalPreviews) {
    ProgramDriver program;
    program.useCamera(false);
    program.start();
    EXPECT_EQ(program.title(), "Waiting...");
    EXPECT_FALSE(program.toolbarVisible());

    program.camera(true);
    EXPECT_EQ(program.title(), "Tavrel");
    EXPECT_TRUE(program.toolbarVisible());
    EXPECT_EQ(program.status(1), "Preview Only");
    EXPECT_EQ(program.status(2), "Cam Mode");
    EXPECT_TRUE(program.recordings().empty());

    // Its loss with sync recording off starts nothing: the program waits again.
    program.camera(false);
    program.advance(5s);
    EXPECT_EQ(program.title(), "Waiting...");
    EXPECT_FALSE(program.modal());
}

// The 5 s record countdown runs for 2 s before the camera goes; one more second reaches its tick,
// where it gives way to the 3 s standby countdown, which logs the standby request exactly once.
TEST(CaptureControl, TheCameraLostDuringTheRecordCountdownRunsTheEndAction) {
    ProgramDriver program;
    program.writeSettings("[SYNC_REC]\nENABLE=1\nEND_OPTION=2\nWAIT_REC=5\nWAIT_STANDBY=3\n");
    program.useCamera(true);
    program.start();
    ASSERT_TRUE(program.modal());
    program.advance(2s);
    program.camera(false);
    program.advance(1s);
    // The record countdown was called off at its tick; the standby countdown took its place.
    ASSERT_TRUE(program.modal());
    program.advance(3s);
    EXPECT_EQ(count(program.lines(), "notice: power: standby requested (log only)"), 1);
    EXPECT_TRUE(program.recordings().empty());
    EXPECT_FALSE(program.finished());
}

// The 10 s exit countdown is open when the camera returns at 5 s; at the next tick WAIT_REC=0
// starts a new file at once, and 4 s later that file has 120 frames.
TEST(CaptureControl, TheCameraBackDuringTheExitCountdownRecordsAgainIntoANewFile) {
    ProgramDriver program;
    program.writeSettings("[SYNC_REC]\nENABLE=1\nEND_OPTION=1\nWAIT_REC=0\nWAIT_QUIT=10\n");
    program.useCamera(true);
    program.start();
    program.advance(3s);
    program.camera(false);
    ASSERT_TRUE(program.modal());
    program.advance(2s);
    program.camera(true);
    program.advance(1s);
    EXPECT_FALSE(program.modal());
    EXPECT_FALSE(program.finished());
    program.advance(4s);
    EXPECT_EQ(g_nGraphMode, GRAPH_DV_TO_FILE);
    EXPECT_EQ(program.recordings().size(), 2u);
    EXPECT_EQ(program.status(1), "Capt 120 frames (0 drop)  0: 0: 4");
}

// With reportChanges off, the camera's arrival goes unnoticed and the title stays "SyncRec
// Waiting..."; only the reported capture interface binds the camera, and nothing starts.
TEST(CaptureControl, ACaptureInterfaceArrivingBindsTheCameraWithoutStartingAnything) {
    ProgramDriver program;
    program.writeSettings("[SYNC_REC]\nENABLE=1\n");
    program.useCamera(false, {}, /*reportChanges=*/false);
    program.start();
    program.camera(true);
    EXPECT_EQ(program.title(), "SyncRec Waiting...");

    win::reportCaptureInterfaceArrived("\\\\?\\sim#dv");
    program.settle();
    EXPECT_EQ(program.title(), "Tavrel");
    EXPECT_EQ(program.status(1), "");
    EXPECT_FALSE(program.modal());
    EXPECT_TRUE(program.recordings().empty());
}

TEST(CaptureControl, RecordWhileRecordingStartsANewFileAndTheClockAgain) {
    ProgramDriver program;
    program.useCamera(true);
    program.start();
    program.press(IDM_RECORD);
    // Record is grayed while recording; the command still comes from the sync sequence.
    program.advance(3s);
    // The toolbar's Record is grayed, so the command is posted to the main window directly; after
    // 3 s the first file has 90 frames, and the second has 60 after 2 s more.
    program.desktop().queue().post(reinterpret_cast<HWND>(program.mainWindow()->id), WM_COMMAND,
                                   IDM_RECORD, 0);
    program.advance(2s);
    EXPECT_EQ(program.recordings().size(), 2u);
    EXPECT_EQ(program.status(1), "Capt 60 frames (0 drop)  0: 0: 2");
    program.press(IDM_STOP);
    EXPECT_EQ(program.status(1), "Stop");
    const auto files = program.recordings();
    EXPECT_EQ(probe(files[0]).videoFrames, 90);
    EXPECT_EQ(probe(files[1]).videoFrames, 60);
}

// Two recordings that start within the same second get the same stamped name, so the second is
// expected to take a "_2" suffix.
TEST(CaptureControl, TwoRecordingsInOneSecondLeaveTwoFilesAndTheTemplateAsItWas) {
    ProgramDriver program;
    program.useCamera(true);
    program.start();
    for (int i = 0; i < 2; ++i) {
        program.press(IDM_RECORD);
        program.advance(300ms);
        program.press(IDM_STOP);
    }

    const auto files = program.recordings();
    ASSERT_EQ(files.size(), 2u);
    const std::string first = files[0].filename().string();
    EXPECT_TRUE(testsupport::matchesWhole(first, "DV_\\d{8}_\\d{6}\\.avi")) << first;
    EXPECT_EQ(files[1].filename().string(), first.substr(0, first.size() - 4) + "_2.avi");
    for (const auto& file : files) EXPECT_GT(probe(file).videoFrames, 0) << file;

    program.closeBox();
    EXPECT_EQ(program.exitCode(), 0);
    const auto settings = program.readSettings();
    ASSERT_TRUE(settings);
    // The saved PATH holds the first file's name, and OFFSET is stored next to it.
    EXPECT_NE(settings->find("PATH=c:\\" + first + "\nOFFSET=6\n"), std::string::npos) << *settings;
}

TEST(CaptureControl, TheCaptureLineKeepsCountingAcrossTheWrapOfTheTickCount) {
    // The clock starts 2.5 s before 0xFFFFFFFF ms, so the 5 s recording crosses the wrap of a
    // 32-bit millisecond count and must still read 150 frames and 0:0:5.
    ProgramDriver program(Clock::TimePoint{std::chrono::milliseconds(0xFFFFFFFFull - 2500)});
    program.useCamera(true);
    program.start();
    program.press(IDM_RECORD);
    program.advance(5s);
    EXPECT_EQ(program.status(1), "Capt 150 frames (0 drop)  0: 0: 5");
}

// A record command that arrives after the camera has gone finds no capture filter to tear down,
// and says so in a message box. The window closed while the box is up takes the graph with it;
// what the command does after the box must not reach for it.
TEST(CaptureControl, TheWindowClosedWhileATeardownFailureIsShownEndsTheProgramCleanly) {
    // With no camera, the posted Record command shows a "TAVREL" message box; WM_CLOSE arrives
    // while that box is up, and the run must still end with code 0.
    ProgramDriver program;
    program.useCamera(false);
    program.start();
    program.desktop().queue().run([] { PostMessageA(g_hwndMain, WM_COMMAND, IDM_RECORD, 0); });
    program.settle();
    const auto box = program.modal();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, "TAVREL");
    program.desktop().queue().run([] { PostMessageA(g_hwndMain, WM_CLOSE, 0, 0); });
    program.settle();
    EXPECT_EQ(program.exitCode(), 0);
}

// After 2 s of recording, EC_COMPLETE and EC_USERABORT stop with "Stop"; EC_ERRORABORT leaves the
// status frozen at 2 s and 60 frames; EC_DEVICE_LOST for a filter outside the graph is ignored, so
// counting reaches 3 s and 90 frames.
TEST(CaptureControl, GraphEventsStopOrAreIgnoredAsTheirCodeSays) {
    struct Case {
        LONG code;
        bool anotherFilter;
        const char* status;  // after the event
        bool timerStops;
    };
    const Case cases[] = {
        {EC_COMPLETE, false, "Stop", true},
        {EC_USERABORT, false, "Stop", true},
        {EC_ERRORABORT, false, "Capt 60 frames (0 drop)  0: 0: 2", true},
        {EC_DEVICE_LOST, true, "Capt 90 frames (0 drop)  0: 0: 3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ProgramDriver program;
        program.useCamera(true);
        program.start();
        program.press(IDM_RECORD);
        program.advance(2s);
        // The notification is raised on the window's queue through the graph's IMediaEventSink,
        // the way the graph itself raises its events.
        program.desktop().queue().run([&c] {
            IMediaEventSink* sink = nullptr;
            g_pGraph->m_pFilterGraph->QueryInterface(IID_IMediaEventSink,
                                                     reinterpret_cast<void**>(&sink));
            ASSERT_TRUE(sink);
            IBaseFilter* other = nullptr;
            // A new splitter that is not in the graph is passed as the event's filter, so
            // EC_DEVICE_LOST names a filter other than the capture filter.
            if (c.anotherFilter) {
                CoCreateInstance(CLSID_DVSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                 reinterpret_cast<void**>(&other));
            }
            // The event keeps the reference on the filter; FreeEventParams lets it go.
            sink->Notify(c.code, reinterpret_cast<LONG_PTR>(other), 0);
            sink->Release();
        });
        program.settle();
        program.advance(1s);
        EXPECT_EQ(program.status(1), c.status);
        EXPECT_EQ(program.title(), "Tavrel");
    }
}

}  // namespace
}  // namespace tavrel::testing

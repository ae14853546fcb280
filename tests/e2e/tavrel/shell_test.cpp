// The program's start and end as a person or a session manager brings them about.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "file_contents.h"
#include "running_program.h"

namespace tavrel::e2e {
namespace {

TEST(Shell, InterruptActsAsTheCloseBoxAndSavesTheSettings) {
    TempFolder folder;
    RunningProgram program(folder.path(), {});
    ASSERT_TRUE(program.waitFor("title: Waiting...")) << program.output();
    program.signal(SIGINT);
    EXPECT_EQ(program.wait(), 0) << program.output();
    const std::string settings = testsupport::readText(folder.path() / "TAVREL.ini");
    EXPECT_NE(settings.find("[WINDOW]\nTOP=0\nLEFT=0\n[FILE]\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("WAIT_POWEROFF=30\n"), std::string::npos) << settings;
}

// Settings that cannot be written are not lost without a word: once, naming the file and the
// reason, as a notice and on standard error. (A folder in the settings file's place fails even
// for root, who may write any folder.)
TEST(Shell, SettingsThatCannotBeSavedAreSaidOnce) {
    TempFolder folder;
    std::filesystem::create_directory(folder.path() / "TAVREL.ini");
    RunningProgram program(folder.path(), {});
    ASSERT_TRUE(program.waitFor("title: Waiting...")) << program.output();
    program.signal(SIGINT);
    EXPECT_EQ(program.wait(), 0) << program.output();
    const std::string said = "settings not saved: cannot read " +
                             (folder.path() / "TAVREL.ini").string() + ": Is a directory";
    for (const std::string where : {"notice: ", "tavrel: "}) {
        const auto lines = std::count(program.lines().begin(), program.lines().end(), where + said);
        EXPECT_EQ(lines, 1) << where << "\n" << program.output();
    }
}

// A closing terminal (SIGHUP) ends the session as SIGTERM does.
TEST(Shell, TheEndOfTheSessionEndsTheProgramWithoutSavingTheSettings) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempFolder folder;
        RunningProgram program(folder.path(), {});
        ASSERT_TRUE(program.waitFor("title: Waiting...")) << program.output();
        program.signal(signal);
        EXPECT_EQ(program.wait(), 0) << program.output();
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "TAVREL.ini"));
    }
}

// True once the process has a handler for `signal` (its SigCgt in /proc), false at the timeout.
bool catches(pid_t pid, int signal, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (!line.starts_with("SigCgt:")) continue;
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            if (mask & (1ull << (signal - 1))) return true;
        }
        std::this_thread::yield();
    }
    return false;
}

// A signal as soon as the process can take one, long before its window is up, is handled as
// any later one, and a camera that is there is not recorded.
TEST(Shell, ASignalInTheFirstMomentsIsHandledAsLaterOnes) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        TempFolder folder;
        RunningProgram program(folder.path(), {"/q"},
                               {{"TAVREL_CAMERA", "sim"}, {"TAVREL_DRIVE_C", folder.path()}});
        ASSERT_TRUE(catches(program.pid(), signal, std::chrono::seconds(10)));
        program.signal(signal);
        EXPECT_EQ(program.wait(), 0) << program.output();
        if (signal != SIGINT) {
            for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
                EXPECT_NE(entry.path().extension(), ".avi") << entry.path();
        }
    }
}

// Ended in the middle of a countdown, the program neither records nor acts, and ends cleanly
// while the camera's stream thread is still about.
TEST(Shell, TheEndOfTheSessionDuringACountdownStartsNothing) {
    struct Case {
        const char* name;
        const char* camera;
        const char* countdown;
    };
    const Case cases[] = {
        {"record", "sim:schedule=0.5-60", "録画開始まで"},
        {"standby", "sim:schedule=0.5-1", "スタンバイまで"},
    };
    const std::string settings =
        "[SYNC_REC]\nENABLE=1\nEND_OPTION=2\nWAIT_REC=30\nWAIT_STANDBY=30\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        std::ofstream(folder.path() / "TAVREL.ini", std::ios::binary) << settings;
        RunningProgram program(folder.path(), {},
                               {{"TAVREL_CAMERA", c.camera}, {"TAVREL_DRIVE_C", folder.path()}});
        ASSERT_TRUE(program.waitFor(c.countdown)) << program.output();
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 0) << program.output();
        EXPECT_EQ(testsupport::readText(folder.path() / "TAVREL.ini"), settings);
        EXPECT_EQ(program.output().find("power:"), std::string::npos) << program.output();
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            EXPECT_NE(entry.path().extension(), ".avi") << entry.path();
    }
}

// A camera file that is not DV is looked through a little at a time, so that File Exit and the
// end of the session are heard while it is.
TEST(Shell, APipeCameraOnAHugeFileThatIsNotDvLetsTheProgramEnd) {
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "File Exit");
        TempFolder folder;
        const auto tape = folder.path() / "zeros.dv";
        std::ofstream(tape).close();
        std::filesystem::resize_file(tape, std::uintmax_t{20} << 30);  // sparse: no disk used
        RunningProgram program(folder.path(), {}, {{"TAVREL_CAMERA", "pipe:" + tape.string()}});
        ASSERT_TRUE(program.waitFor("title: Waiting...")) << program.output();
        ASSERT_TRUE(program.waitFor("notice: pipe:" + tape.string() + " is not DV"))
            << program.output();
        if (bySignal)
            program.signal(SIGTERM);
        else
            program.send("menu exit");
        // Bounded for a loaded machine (a sanitizer's build beside other builds has taken more
        // than five seconds); looking through the whole file takes minutes.
        EXPECT_EQ(program.wait(std::chrono::seconds(20)), 0) << program.output();
        EXPECT_EQ(std::count_if(program.lines().begin(), program.lines().end(),
                                [](const std::string& line) {
                                    return line.find("is not DV") != std::string::npos;
                                }),
                  1)
            << "said once: " << program.output();
    }
}

TEST(Shell, ASecondInstanceEndsAtOnceAndTouchesNoFile) {
    TempFolder folder;
    RunningProgram first(folder.path(), {});
    ASSERT_TRUE(first.waitFor("title: Waiting...")) << first.output();

    RunningProgram second(folder.path(), {});
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(second.output(), "");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "TAVREL.ini"));

    first.send("close");
    EXPECT_EQ(first.wait(), 0) << first.output();
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "TAVREL.ini"));
}

TEST(Shell, TheEndOfStandardInputChangesNothing) {
    TempFolder folder;
    RunningProgram program(folder.path(), {"/q"});
    ASSERT_TRUE(program.waitFor("title: SyncRec Waiting...")) << program.output();
    program.closeInput();
    EXPECT_EQ(program.wait(std::chrono::milliseconds(300)), -2000);
    program.signal(SIGINT);
    EXPECT_EQ(program.wait(), 0) << program.output();
    // A command-line run never writes its settings.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "TAVREL.ini"));
}

}  // namespace
}  // namespace tavrel::e2e

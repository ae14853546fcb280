// Tavrel driven by scripts: commands from a file or a pipe, the environment checked at start,
// --help and --version, and an end that no reader of standard input can spoil.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>

#include "file_contents.h"
#include "running_program.h"
#include "tavrel_build.h"

namespace tavrel::e2e {
namespace {

using namespace std::chrono_literals;

// Scans every line the program has printed so far and answers true at the first one that begins
// with `start`. It returns false when none does, including when nothing has been printed yet.
bool hasLineStarting(const RunningProgram& program, const std::string& start) {
    for (const auto& line : program.lines())
        if (line.starts_with(start)) return true;
    return false;
}

// Resident memory in kB, from /proc.
long residentKilobytes(pid_t pid) {
    // The VmRSS line reads "VmRSS:", then padding, then a count in kB. std::stol skips the padding
    // left after the six-character prefix. The function returns -1 when no such line is read, as
    // when the status file cannot be opened.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

TEST(Scripting, AScriptFromAFileRunsAsIfTypedSlowly) {
    TempFolder folder;
    const auto script = folder.path() / "script.txt";
    // Each line of the script is one command, read from the file as if typed. "save c:\trip.avi"
    // and the sync rec dialog leave traces the settings file is checked for below.
    std::ofstream(script) << "menu about\n"
                             "enter\n"
                             "menu set output file header\n"
                             "save c:\\trip.avi\n"
                             "menu sync rec\n"
                             "click syncrec\n"
                             "enter\n"
                             "help\n"
                             "close\n";
    // The script file is passed as the program's standard input. TAVREL_DRIVE_C maps drive C to
    // the temporary folder, so the saved name and TAVREL.ini both land there.
    RunningProgram program(folder.path(), {},
                           {{"TAVREL_CAMERA", "none"}, {"TAVREL_DRIVE_C", folder.path()}}, script);
    EXPECT_EQ(program.wait(), 0) << program.output();
    // Lines beginning "? " are the program's complaints about its input (as "? line too long"
    // below), so any such line means some script command was not taken.
    EXPECT_FALSE(hasLineStarting(program, "? ")) << program.output();
    EXPECT_TRUE(hasLineStarting(program, "save dialog closed")) << program.output();
    EXPECT_TRUE(hasLineStarting(program, "commands: preview | stop | record | camera on|off"))
        << program.output();
    // Ending with "close" writes the settings file. It must hold the header name from the save
    // dialog and ENABLE=1 from the sync rec dialog.
    const std::string settings = testsupport::readText(folder.path() / "TAVREL.ini");
    EXPECT_NE(settings.find("trip"), std::string::npos) << settings;
    EXPECT_NE(settings.find("ENABLE=1"), std::string::npos) << settings;
}

TEST(Scripting, AValueTheProgramDoesNotUnderstandEndsItAtOnce) {
    TempFolder folder;
    const auto file = folder.path() / "a-file";
    std::ofstream(file) << "not a folder";
    struct Case {
        std::map<std::string, std::string> environment;
        std::vector<std::string> said;
    };
    // The expected text depends on which parts the build holds. The last case sets two bad values
    // and expects both named, so checking goes on past the first bad value. The sim:file case
    // expects only the missing file's complaint.
    const Case cases[] = {
        {{{"TAVREL_FRONTEND", "headles"}},
         {"TAVREL_FRONTEND=\"headles\"", build::kGtk ? "gtk, headless" : "it may be: headless"}},
        {{{"TAVREL_CAMERA", "simm"}},
         {"TAVREL_CAMERA=\"simm\"",
          build::kFirewire ? "none, firewire[:GUID][,signal=SECONDS], sim[:OPTIONS], pipe:PATH"
                           : "none, sim[:OPTIONS], pipe:PATH"}},
        {{{"TAVREL_CAMERA", "firewire:signal=soon"}},
         {"TAVREL_CAMERA=\"firewire:signal=soon\"",
          build::kFirewire ? "signal=SECONDS" : "without FireWire cameras"}},
        {{{"TAVREL_CAMERA", "sim:pall"}}, {"TAVREL_CAMERA=\"sim:pall\"", "\"pall\"", "ntsc, pal"}},
        {{{"TAVREL_CAMERA", "sim:file=" + (folder.path() / "none.dv").string()}},
         {"none.dv is not a file"}},
        {{{"TAVREL_CAMERA", "pipe:"}}, {"TAVREL_CAMERA=\"pipe:\"", "no PATH"}},
        {{{"TAVREL_POWER", "sytemd"}}, {"TAVREL_POWER=\"sytemd\"", "systemd, log"}},
        {{{"TAVREL_DRIVE_C", file.string()}},
         {"TAVREL_DRIVE_C=\"" + file.string() + "\"", "not a folder"}},
        {{{"TAVREL_DRIVE_D", (folder.path() / "gone").string()}},
         {"TAVREL_DRIVE_D=", "no such folder"}},
        {{{"TAVREL_DRIVE_CC", folder.path().string()}}, {"TAVREL_DRIVE_CC=", "names no drive"}},
        {{{"TAVREL_POWER", "off"}, {"TAVREL_CAMERA", "usb"}},
         {"TAVREL_POWER=\"off\"", "TAVREL_CAMERA=\"usb\""}},
    };
    for (const Case& c : cases) {
        // std::map orders its keys, so for the two-variable case the trace shows TAVREL_CAMERA,
        // not TAVREL_POWER.
        SCOPED_TRACE(c.environment.begin()->first + "=" + c.environment.begin()->second);
        RunningProgram program(folder.path(), {"/q"}, c.environment);
        // It ends as soon as it has loaded; on a loaded machine that alone may take seconds.
        EXPECT_EQ(program.wait(), 2) << program.output();
        for (const std::string& words : c.said)
            EXPECT_NE(program.output().find(words), std::string::npos) << words << "\n"
                                                                       << program.output();
        // No "window:" line may appear, so the refusal comes before anything is shown.
        EXPECT_EQ(program.output().find("window:"), std::string::npos) << program.output();
    }
}

// A build without the window or without FireWire refuses them by name at start, saying what it
// holds, rather than running without what was asked for.
TEST(Scripting, APartLeftOutOfTheBuildIsRefusedAtStart) {
    TempFolder folder;
    struct Case {
        bool built;
        std::map<std::string, std::string> environment;
        std::string said;
    };
    const Case cases[] = {
        {build::kGtk, {{"TAVREL_FRONTEND", "gtk"}, {"DISPLAY", ":0"}}, "without the GTK window"},
        {build::kFirewire, {{"TAVREL_CAMERA", "firewire"}}, "without FireWire cameras"},
        {build::kFirewire,
         {{"TAVREL_CAMERA", "firewire:0123456789abcdef"}},
         "without FireWire cameras"},
    };
    // Counts the cases whose part this build lacks. Only those cases run, and with none the test
    // reports itself skipped rather than passing having checked nothing.
    int leftOut = 0;
    for (const Case& c : cases) {
        if (c.built) continue;
        ++leftOut;
        SCOPED_TRACE(c.environment.begin()->first + "=" + c.environment.begin()->second);
        RunningProgram program(folder.path(), {"/q"}, c.environment);
        EXPECT_EQ(program.wait(), 2) << program.output();
        // Both the refusal and the build's own list of parts must appear, so the message says what
        // the build holds.
        for (const std::string& words : {c.said, std::string(build::kBuiltParts)})
            EXPECT_NE(program.output().find(words), std::string::npos) << words << "\n"
                                                                       << program.output();
        EXPECT_EQ(program.output().find("window:"), std::string::npos) << program.output();
    }
    if (!leftOut) GTEST_SKIP() << "this build holds every part";
}

TEST(Scripting, HelpAndVersionAloneAnswerAndAnythingMoreStartsAnUnattendedRun) {
    TempFolder folder;
    // -h as well: as an unattended run it would carry out the saved end action.
    for (const char* asked : {"--help", "-h"}) {
        SCOPED_TRACE(asked);
        RunningProgram help(folder.path(), {asked});
        EXPECT_EQ(help.wait(), 0) << help.output();
        // What the build holds, its front ends and its cameras on lines of their own.
        const std::string parts = build::kBuiltParts;
        // kBuiltParts is split at its first "; ": the front ends up to and including the ';', the
        // cameras after the space. For a list "a, b; c, d" that gives "a, b;" and "c, d".
        const std::string frontEnds = parts.substr(0, parts.find("; ") + 1);
        const std::string cameras = parts.substr(parts.find("; ") + 2);
        for (const std::string& words :
             {std::string("usage: tavrel"), std::string("/q"), std::string("TAVREL_CAMERA"),
              std::string("TAVREL_DRIVE_X"), std::string("TAVREL_HEADLESS_PICTURES"), frontEnds,
              cameras})
            EXPECT_NE(help.output().find(words), std::string::npos) << words;
        // Within a terminal's 80 columns, but for the settings file's path, alone on its line.
        const std::string settingsLine = "  " + folder.path().string() + "/TAVREL.ini";
        const auto lines = help.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), settingsLine), lines.end())
            << help.output();
        for (const std::string& line : lines) {
            if (line != settingsLine) {
                EXPECT_LE(line.size(), 80u) << line;
            }
        }
    }
    {
        RunningProgram version(folder.path(), {"--version"});
        EXPECT_EQ(version.wait(), 0) << version.output();
        // The whole output must be exactly one line, built from the TAVREL_VERSION macro the test
        // is compiled with.
        EXPECT_EQ(version.output(), "tavrel " TAVREL_VERSION "\n");
    }
    // Neither --help nor --version creates the settings file.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "TAVREL.ini"));

    // --help followed by anything is not a help request: the run starts unattended, reaches the
    // SyncRec waiting title, and SIGINT then ends it with status 0.
    RunningProgram unattended(folder.path(), {"--help", "/n"}, {{"TAVREL_CAMERA", "none"}});
    ASSERT_TRUE(unattended.waitFor("title: SyncRec Waiting...")) << unattended.output();
    unattended.signal(SIGINT);
    EXPECT_EQ(unattended.wait(), 0) << unattended.output();
}

// A controller polls while an unattended run ends by itself: the reader of standard input must
// neither outlive what it reaches nor hold up the end.
TEST(Scripting, CommandsArrivingWhileAnUnattendedRunExitsDoNoHarm) {
    // Commands are sent to a program that may already have exited. Ignoring SIGPIPE makes such a
    // write fail instead of killing the test process.
    signal(SIGPIPE, SIG_IGN);
    // Ten runs, because whether a command lands just before, during or after the exit changes from
    // run to run.
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        TempFolder folder;
        // Written before the start so the run reads it. The loop below expects the run to end by
        // itself after "camera off".
        std::ofstream(folder.path() / "TAVREL.ini") << "[SYNC_REC]\nWAIT_QUIT=0\n";
        // The camera comes and goes when the run is ready for it, however slow its start.
        RunningProgram program(folder.path(), {"/q"},
                               {{"TAVREL_CAMERA", "sim:off"}, {"TAVREL_DRIVE_C", folder.path()}});
        ASSERT_TRUE(program.waitFor("title: SyncRec Waiting...")) << program.output();
        program.send("camera on");
        ASSERT_TRUE(program.waitFor("status 1: Capt")) << program.output();
        program.send("camera off");
        // -2000 is what wait returns while the program is still running. The loop sends "show"
        // every 5 ms until the exit or 30 s pass; if the deadline comes first, code stays -2000
        // and the check below fails with the output.
        int code = -2000;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (code == -2000 && std::chrono::steady_clock::now() < deadline) {
            program.send("show");
            code = program.wait(5ms);
        }
        EXPECT_EQ(code, 0) << program.output();
    }
}

TEST(Scripting, InputWithoutALineEndKeepsMemoryBounded) {
    TempFolder folder;
    // /dev/zero as standard input supplies NUL bytes with no line end ever.
    RunningProgram program(folder.path(), {}, {{"TAVREL_CAMERA", "none"}}, "/dev/zero");
    ASSERT_TRUE(program.waitFor("? line too long")) << program.output();
    // Memory is taken once the first complaint is out. The two-second wait that follows, during
    // which zeros keep arriving, must not see a further complaint.
    const long before = residentKilobytes(program.pid());
    EXPECT_FALSE(program.waitFor("? line too long", 2s));
    const long after = residentKilobytes(program.pid());
    // A positive figure shows /proc was read (-1 otherwise). The growth over the two seconds must
    // stay under 8 * 1024 kB, that is 8 MiB.
    EXPECT_GT(before, 0);
    EXPECT_LT(after - before, 8 * 1024) << before << " kB, then " << after << " kB";
    program.signal(SIGINT);
    EXPECT_EQ(program.wait(), 0) << program.output();
}

}  // namespace
}  // namespace tavrel::e2e

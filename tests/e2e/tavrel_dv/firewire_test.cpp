// tavrel-dv capture and deck against a deck on the virtual FireWire bus, preloaded into the tool:
// the real libraw1394, librom1394 and libiec61883 under it, a tape played at the real pace, a bus
// reset that renumbers the nodes and a run of lost packets mid-tape, AV/C answers that come
// INTERIM first; as root and as a user who may open only the deck's node. A worn stretch that
// reads differently on every play, mended by going back for it.

#include "media/dv/dv_frame.h"
#include "tool_support.h"
#include "text_pattern.h"

#include <algorithm>
#include <csignal>
#include <cstring>

namespace {

using namespace tavrel_dv_test;

// The tool with the bus under it, described by `scenario`. In a sanitized build the sanitizer's
// runtime comes first in the preload, and LeakSanitizer overlooks libraw1394's own leak.
std::string onBus(const std::string& scenarioFile, const std::string& args) {
    return "LD_PRELOAD=" TAVREL_VFW_PRELOAD " LSAN_OPTIONS=" TAVREL_VFW_LSAN_OPTIONS
           " TAVREL_VFW_SCENARIO=" +
           scenarioFile + " " + tool(args);
}

std::int64_t framesIn(const fs::path& dir) {
    std::int64_t frames = 0;
    for (const auto& e : fs::directory_iterator(dir))
        frames += static_cast<std::int64_t>(fs::file_size(e.path()) / kFrame);
    return frames;
}

TEST_F(TavrelDv, CaptureFromADeckOnFirewireTakesTheWholeTapeThroughResetsAndLosses) {
    // Five seconds of tape, the deck standing near its end: rewinding takes longer than the
    // signal may be missing from a stream that is under way.
    const Ran made = run(tool("generate " + path("tape.dv") + " --seconds 5 --recordings 1"));
    ASSERT_EQ(made.status, 0) << made.out;
    struct Case {
        const char* user;
        int lostPackets;  // 400: two or three frames; 12000: a second and a half of silence
        std::int64_t fewestKept;
    };
    for (const Case c :
         {Case{"root", 400, 146}, Case{"video", 400, 146}, Case{"video", 12000, 102}}) {
        const std::string user = c.user;
        SCOPED_TRACE(user + ", " + std::to_string(c.lostPackets) + " packets lost");
        const fs::path out = dir_ / ("out-" + user + "-" + std::to_string(c.lostPackets));
        fs::create_directories(out);
        std::ofstream(path("scenario"))
            << "user " << user << "\n"
            << "device deck dv-deck dv=" << path("tape.dv") << " position=140 wind-speed=2\n"
            << "avc deck interim\n"
            << "at 4 reset renumber\n"
            << "at 5.5 lose deck " << c.lostPackets << "\n";
        const Ran ran = run(onBus(path("scenario"),
                                  "capture --format dv --rewind --until end "
                                  "firewire " +
                                      out.string()));
        // A transfer that lost frames finishes with the status that says so.
        ASSERT_TRUE(ran.status == 0 || ran.status == 3) << ran.out;
        // 150 frames on the tape: the run of 400 lost packets takes two or three, the reset may
        // take the frame it came in. (The scenario's times count from the tool's start: on a
        // machine so loaded that the tape has not begun to play five and a half seconds after it,
        // the loss falls before the tape and takes nothing.)
        const std::int64_t frames = framesIn(out);
        // However long the silence, the time code says it is a loss inside the one recording.
        EXPECT_EQ(
            std::ranges::count_if(fs::directory_iterator(out), fs::directory_iterator(),
                                  [](const auto& e) { return e.path().extension() == ".dv"; }),
            1)
            << ran.out;
        EXPECT_GE(frames, c.fewestKept) << ran.out;
        EXPECT_LE(frames, 150) << ran.out;
        EXPECT_NE(ran.out.find("time code 00:00:00;00 to 00:00:04;29"), std::string::npos)
            << ran.out;
        const auto missing =
            tavrel::testsupport::firstMatch(ran.out, R"((\d+) missing from the stream)");
        ASSERT_TRUE(missing) << ran.out;
        EXPECT_EQ(std::stoll((*missing)[1]) + frames, 150) << ran.out;
        EXPECT_EQ(ran.status, std::stoll((*missing)[1]) > 0 ? 3 : 0) << ran.out;
        EXPECT_NE(ran.out.find("ended: the deck stopped at the end of the tape"), std::string::npos)
            << ran.out;
    }
}

TEST_F(TavrelDv, DeckCommandsDriveTheDeckOnFirewire) {
    const Ran made = run(tool("generate " + path("tape.dv") + " --seconds 5 --recordings 1"));
    ASSERT_EQ(made.status, 0) << made.out;
    std::ofstream(path("scenario"))
        << "user video\n"
        << "device deck dv-deck dv=" << path("tape.dv") << " position=60\n"
        << "avc deck interim\n";
    const std::string scenario = path("scenario");
    for (const char* command : {"play", "stop", "rewind", "ff", "pause"}) {
        const Ran ran = run(onBus(scenario, std::string("deck ") + command));
        EXPECT_EQ(ran.status, 0) << command << ": " << ran.out;
    }
    const Ran status = run(onBus(scenario, "deck status"));
    ASSERT_EQ(status.status, 0) << status.out;
    EXPECT_NE(status.out.find("(VCR)"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("transport: stopped"), std::string::npos) << status.out;
}

std::int64_t figure(const std::string& text, const std::string& pattern) {
    const auto m = tavrel::testsupport::firstMatch(text, pattern);
    return m ? std::stoll((*m)[1]) : -1;
}

// Eight seconds of tape in `dir` whose frames 100 to 129 lose 2 % of their picture blocks on
// every play, others each time, on a deck described in `dir`/scenario; the folder for the files.
fs::path putAWornTapeOnTheBus(const fs::path& dir) {
    const Ran made =
        run(tool("generate " + (dir / "tape.dv").string() + " --seconds 8 --recordings 1"));
    EXPECT_EQ(made.status, 0) << made.out;
    std::ofstream(dir / "scenario")
        << "device deck dv-deck dv=" << (dir / "tape.dv").string() << " worn=100-129:0.02\n"
        << "avc deck interim\n";
    fs::create_directories(dir / "out");
    return dir / "out";
}

TEST_F(TavrelDv, CaptureWithPassesGoesBackForAWornStretchAndKeepsTheMergedFrames) {
    // One pass damages all thirty worn frames, three leave one in a hundred or so.
    const fs::path out = putAWornTapeOnTheBus(dir_);
    const Ran ran = run(onBus(path("scenario"),
                              "capture --format dv --rewind --until end "
                              "--passes 3 firewire " +
                                  out.string()));
    ASSERT_TRUE(ran.status == 0 || ran.status == 3) << ran.out;

    // What each pass read, and what the merge of them left.
    const std::int64_t first = figure(ran.out, R"(pass 1: 240 frames, (\d+) damaged)");
    EXPECT_EQ(first, 30) << ran.out;
    std::vector<std::int64_t> again;
    for (const char* pass : {"2", "3"}) {
        again.push_back(
            figure(ran.out, std::string("pass ") + pass +
                                R"(: back for 1 stretch, \d+ frames read again, (\d+) of)"));
        EXPECT_EQ(again.back(), 30) << ran.out;
    }
    const std::int64_t left =
        figure(ran.out, R"(3 passes: \d+ frames? repaired, (\d+) still damaged)");
    const std::int64_t repaired = figure(ran.out, R"(3 passes: (\d+) frames? repaired)");
    ASSERT_GE(left, 0) << ran.out;
    EXPECT_LT(left, std::min({first, again[0], again[1]})) << ran.out;
    EXPECT_EQ(repaired, 30) << ran.out;
    EXPECT_EQ(ran.status, left > 0 ? 3 : 0) << ran.out;

    // The file against the clean tape, block by block: every block the tape's, or a picture block
    // whose status says it was lost in every pass; only such frames are counted damaged.
    fs::path file;
    for (const auto& e : fs::directory_iterator(out))
        if (e.path().extension() == ".dv") file = e.path();
    const auto bytes = readBytes(file);
    const auto tape = readBytes(path("tape.dv"));
    ASSERT_EQ(bytes.size(), tape.size()) << ran.out;
    std::int64_t damaged = 0;
    for (std::size_t f = 0; f < bytes.size() / kFrame; ++f) {
        bool frameDamaged = false;
        for (std::size_t b = 0; b < kFrame / 80; ++b) {
            const std::size_t at = f * kFrame + b * 80;
            if (std::memcmp(&bytes[at], &tape[at], 80) == 0) continue;
            const bool lost = (bytes[at] >> 5) == 4 && (bytes[at + 3] >> 4) != 0;
            EXPECT_TRUE(lost && f >= 100 && f <= 129) << "frame " << f << " block " << b;
            frameDamaged = true;
        }
        damaged += frameDamaged;
    }
    EXPECT_EQ(damaged, left);
    const auto sidecar = readBytes(file.string() + ".tavrel.json");
    const std::string report(sidecar.begin(), sidecar.end());
    EXPECT_EQ(figure(report, R"("frames_repaired": (\d+))"), repaired) << report;
    EXPECT_EQ(figure(report, R"("frames_damaged_in_every_pass": (\d+))"), left) << report;
    EXPECT_NE(report.find("\"file\": \"pass 3\""), std::string::npos) << report;
    // The passes' own folder is gone.
    for (const auto& e : fs::directory_iterator(out))
        EXPECT_EQ(e.path().filename().string().find(".tavrel-passes"), std::string::npos);
}

// Runs `command` (VARIABLE=VALUE... PROGRAM ARGS) in place of a shell, sends it SIGINT once a line
// of its output holds `cue`, and gives back its status and output.
Ran interruptedAt(const std::string& command, const std::string& cue) {
    int out[2];
    if (::pipe(out) != 0) return {-1, "pipe"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        ::execl("/bin/sh", "sh", "-c", ("exec env " + command).c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    bool sent = false;
    char chunk[4096];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(n));
        if (!sent && text.find(cue) != std::string::npos) {
            ::kill(pid, SIGINT);
            sent = true;
        }
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST_F(TavrelDv, CtrlCWhileGoingBackLeavesTheFileOfWhatWasRead) {
    const fs::path out = putAWornTapeOnTheBus(dir_);
    const Ran ran = interruptedAt(onBus(path("scenario"),
                                        "capture --format dv --rewind "
                                        "--passes 3 firewire " +
                                            out.string()),
                                  "pass 2: going back");
    ASSERT_TRUE(ran.status == 0 || ran.status == 3) << ran.out;
    // The whole first pass, whatever the second had mended of it by then, every frame whole.
    fs::path file;
    for (const auto& e : fs::directory_iterator(out)) {
        EXPECT_EQ(e.path().filename().string().find(".tavrel-passes"), std::string::npos);
        if (e.path().extension() == ".dv") file = e.path();
    }
    const auto bytes = readBytes(file);
    ASSERT_EQ(bytes.size(), 240 * kFrame) << ran.out;
    for (std::size_t f = 0; f < 240; ++f)
        EXPECT_TRUE(tavrel::media::parseFrame({&bytes[f * kFrame], kFrame})) << f;
    EXPECT_TRUE(fs::exists(file.string() + ".tavrel.json")) << ran.out;
    EXPECT_NE(ran.out.find("pass 1: 240 frames, 30 damaged"), std::string::npos) << ran.out;
}

TEST_F(TavrelDv, CapturePassesWithoutADeckIsRefusedInWords) {
    std::ofstream(path("scenario")) << "device cam dv-camcorder\n";
    struct Case {
        const char* source;
        const char* why;
    };
    for (const Case& c : {Case{"-", "a pipe or a file"}, Case{"firewire", "camera mode"}}) {
        SCOPED_TRACE(c.source);
        const Ran ran = run(onBus(path("scenario"), std::string("capture --passes 2 ") + c.source +
                                                        " " + dir_.string() + " < /dev/null"));
        EXPECT_EQ(ran.status, 2) << ran.out;
        EXPECT_NE(ran.out.find("--passes reads the tape again"), std::string::npos) << ran.out;
        EXPECT_NE(ran.out.find(c.why), std::string::npos) << ran.out;
    }
}

}  // namespace

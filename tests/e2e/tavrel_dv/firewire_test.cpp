// tavrel-dv capture and deck against a deck on the virtual FireWire bus, preloaded into the tool:
// the real libraw1394, librom1394 and libiec61883 under it, a tape played at the real pace, a bus
// reset that renumbers the nodes and a run of lost packets mid-tape, AV/C answers that come
// INTERIM first; as root and as a user who may open only the deck's node.

#include "tool_support.h"

#include <algorithm>
#include <regex>

namespace {

using namespace tavrel_dv_test;

constexpr std::size_t kFrame = 120000;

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
        std::smatch missing;
        ASSERT_TRUE(
            std::regex_search(ran.out, missing, std::regex(R"((\d+) missing from the stream)")))
            << ran.out;
        EXPECT_EQ(std::stoll(missing[1]) + frames, 150) << ran.out;
        EXPECT_EQ(ran.status, std::stoll(missing[1]) > 0 ? 3 : 0) << ran.out;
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

}  // namespace

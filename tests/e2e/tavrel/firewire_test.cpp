// Tavrel itself with a camcorder on the virtual FireWire bus, preloaded into the program: the real
// libraw1394, librom1394 and libiec61883 under it, the camcorder switched on after the start and
// recorded by sync recording, a bus reset that renumbers the nodes followed mid-recording, the file
// read by FFmpeg's libraries.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "ffmpeg_reader.h"
#include "running_program.h"
#include "text_pattern.h"

namespace tavrel::e2e {
namespace {

using namespace std::chrono_literals;

// The bus's control FIFO, made as the library loads, takes scenario lines while the program runs.
// Held open for reading and writing, it never blocks us, and keeps what was written until the
// bus reads it, however the program fares.
class BusControl {
  public:
    explicit BusControl(const std::filesystem::path& fifo)
        : fd_(::open(fifo.c_str(), O_RDWR | O_CLOEXEC)) {}
    ~BusControl() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool say(const std::string& line) {
        const std::string text = line + "\n";
        return fd_ >= 0 &&
               ::write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

  private:
    int fd_;
};

// The counts of the last "Capt N frames (D drop)" status line, -1 before the first.
struct Captured {
    int frames = -1;
    int drops = -1;
};
Captured captured(const RunningProgram& program) {
    static const std::string capt = R"(status 1: Capt (\d+) frames \((\d+) drop\))";
    Captured last;
    for (const auto& line : program.lines())
        if (const auto found = testsupport::firstMatch(line, capt))
            last = {std::stoi((*found)[1]), std::stoi((*found)[2])};
    return last;
}

// Waits, in real time, until the status shows at least `frames` captured.
bool waitForFrames(RunningProgram& program, int frames) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (captured(program).frames < frames) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        program.waitFor("status 1: Capt ", 1s);
    }
    return true;
}

TEST(Firewire, ACamcorderSwitchedOnAfterTheStartIsRecordedThroughABusReset) {
    TempFolder folder;
    std::ofstream(folder.path() / "TAVREL.ini", std::ios::binary)
        << "[SYNC_REC]\nENABLE=1\nEND_OPTION=0\nWAIT_REC=0\n";
    // Real DV pictures and sound, which the camcorder sends in a loop.
    const auto loop = folder.path() / "loop.dv";
    const std::string generate = TAVREL_DV_BINARY " generate " + loop.string() + " --seconds 2";
    ASSERT_EQ(std::system((generate + " >/dev/null").c_str()), 0);
    std::ofstream(folder.path() / "bus.txt")
        << "user video\n"
        << "device cam dv-camcorder dv=" << loop.string() << " unplugged\n";
    const auto fifo = folder.path() / "bus-control";
    // In a sanitized build the sanitizer's runtime comes first in the preload, and
    // LeakSanitizer overlooks libraw1394's own leak.
    RunningProgram program(folder.path(), {},
                           {{"TAVREL_CAMERA", "firewire"},
                            {"TAVREL_DRIVE_C", folder.path()},
                            {"LD_PRELOAD", TAVREL_VFW_PRELOAD},
                            {"LSAN_OPTIONS", TAVREL_VFW_LSAN_OPTIONS},
                            {"TAVREL_VFW_SCENARIO", (folder.path() / "bus.txt").string()},
                            {"TAVREL_VFW_CONTROL", fifo.string()}});
    ASSERT_TRUE(program.waitFor("title: SyncRec Waiting...")) << program.output();
    BusControl bus(fifo);
    ASSERT_TRUE(bus.say("plug cam")) << program.output();
    ASSERT_TRUE(program.waitFor("notice: FireWire: found ")) << program.output();
    ASSERT_TRUE(waitForFrames(program, 30)) << program.output();

    // A device plugged in elsewhere on the bus renumbers every node: the recording goes on.
    ASSERT_TRUE(bus.say("reset renumber"));
    const int atReset = captured(program).frames;
    ASSERT_TRUE(waitForFrames(program, atReset + 60)) << program.output();

    // Switched off: the recording ends, and the program waits for the camcorder again.
    ASSERT_TRUE(bus.say("power cam off"));
    ASSERT_TRUE(program.waitFor("title: SyncRec Waiting...")) << program.output();
    const Captured recorded = captured(program);
    program.signal(SIGINT);
    EXPECT_EQ(program.wait(), 0) << program.output();

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        if (entry.path().extension() == ".avi") files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u) << program.output();
    const auto probed = testsupport::ffprobe(files[0], {.countFrames = true});
    ASSERT_TRUE(probed.ok) << probed.errors;
    EXPECT_TRUE(probed.errors.empty()) << probed.errors;
    const auto video = probed.stream("v:0");
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.at("codec_name"), "dvvideo");
    EXPECT_FALSE(probed.stream("a:0").empty());
    // Every frame the status counted is in the file; the reset took at most the one it came in.
    // (The status is shown once a second: up to a second of frames may follow its last count.)
    const int frames = std::stoi(video.at("nb_read_frames"));
    EXPECT_GE(frames, atReset + 60);
    EXPECT_GE(frames, recorded.frames) << program.output();
    EXPECT_LE(frames, recorded.frames + 31) << program.output();
    // The reset and the switching off may each cut the frame they came in.
    EXPECT_LE(recorded.drops, 2) << program.output();
}

}  // namespace
}  // namespace tavrel::e2e

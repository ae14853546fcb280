// tavrel-dv capture as an archivist runs it: the simulated camera's tape of several recordings
// through a pipe, Ctrl+C in the middle, and a command line that is wrong.

#include "media/dv/dv_frame.h"
#include "tool_support.h"
#include "text_pattern.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>

// Passed to posix_spawn so the spawned capture inherits the test's environment.
extern char** environ;

namespace {

using namespace tavrel_dv_test;
using namespace tavrel::media;

// The captured files, without the reports and checksums beside them.
std::vector<fs::path> filesIn(const fs::path& dir) {
    // Sorting puts the files in name order. With the zero-padded date names, that is recording
    // order, so the two captures' files pair up by index.
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() != ".json" && e.path().filename() != "MD5SUMS")
            out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Zero-padded fields, as in 2001-02-03_04-05-06, so names sort in time order.
std::string nameOf(const DvDateTime& d) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d-%02d-%02d", d.year, d.month, d.day,
                  d.hour, d.minute, d.second);
    return text;
}

// "dvvideo,30 pcm_s16le": the streams, with the pictures counted.
std::string probe(const fs::path& file) {
    // A missing stream or field gives empty text, so a file without video probes as " " followed
    // by the audio codec.
    const testsupport::ProbeResult read = testsupport::ffprobe(file, {.countFrames = true});
    const testsupport::Fields video = read.stream("v"), audio = read.stream("a");
    auto field = [](const testsupport::Fields& fields, const char* key) {
        const auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    };
    return (video.empty() ? ""
                          : field(video, "codec_name") + "," + field(video, "nb_read_frames")) +
           " " + field(audio, "codec_name");
}

TEST_F(TavrelDv, CaptureMakesOneFilePerRecordingFromAPipe) {
    fs::create_directories(path("raw"));
    fs::create_directories(path("avi"));
    // Three one-second recordings are written to standard output, 90 NTSC frames in all. The
    // generator's messages are discarded so only the capture's report is checked.
    const std::string gen = tool("generate - --seconds 1 --recordings 3");
    const Ran raw = run(gen + " 2>/dev/null | " + tool("capture --format dv - " + path("raw")));
    ASSERT_EQ(raw.status, 0) << raw.out;
    EXPECT_NE(raw.out.find("3 files, 90 frames, 0 damaged"), std::string::npos) << raw.out;
    const auto parts = filesIn(path("raw"));
    ASSERT_EQ(parts.size(), 3u) << raw.out;
    std::vector<std::uint8_t> tape;
    for (const fs::path& part : parts) {
        const auto bytes = readBytes(part);
        // Each recording must become its own file of 30 whole frames.
        EXPECT_EQ(bytes.size(), 30 * kNtscFrameSize) << part;
        // Each file is named by its own first frame's recording date.
        const auto first = parseFrame(std::span(bytes.data(), kNtscFrameSize));
        ASSERT_TRUE(first.ok() && first->recorded);
        EXPECT_EQ(part.filename().string(), nameOf(*first->recorded) + ".dv");
        tape.insert(tape.end(), bytes.begin(), bytes.end());
    }
    // The three parts joined rebuild the tape for the AVI capture.
    writeBytes(path("tape.dv"), tape);

    // The same tape as type-2 AVI, from a named pipe.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // cat runs in the background to feed the named pipe while capture reads it. "{rec}" in the
    // output pattern must become the same date name the DV capture gave each recording.
    const Ran avi = run("cat " + path("tape.dv") + " > " + path("fifo") + " & " +
                        tool("capture " + path("fifo") + " " + path("avi") + "/tape_{rec}.avi"));
    ASSERT_EQ(avi.status, 0) << avi.out;
    const auto files = filesIn(path("avi"));
    ASSERT_EQ(files.size(), 3u) << avi.out;
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].filename().string(), "tape_" + parts[i].stem().string() + ".avi");
        EXPECT_EQ(probe(files[i]), "dvvideo,30 pcm_s16le") << files[i];
    }
    EXPECT_NE(avi.out.find("after a recording date"), std::string::npos) << avi.out;
}

TEST_F(TavrelDv, CtrlCFinishesTheFileBeingWritten) {
    // Three seconds gives 90 frames, of which 60 are sent.
    ASSERT_EQ(run(tool("generate " + path("in.dv") + " --seconds 3")).status, 0);
    const auto frames = readBytes(path("in.dv"));
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    const std::string binary = TAVREL_DV_BINARY, fifo = path("fifo"), out = path("cut.avi");
    const std::string log = path("log");
    char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("capture"),
                    const_cast<char*>(fifo.c_str()), const_cast<char*>(out.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The capture's standard output goes to the log, which is read after it ends.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Two seconds of the tape, the pipe kept open: the capture waits for more.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::size_t sent = 60 * kNtscFrameSize;
    ASSERT_EQ(::write(fd, frames.data(), sent), static_cast<ssize_t>(sent));
    // Wait for the capture to have read them all and begun its file.
    for (int i = 0; i < 1000; ++i) {
        int unread = 0;
        if (::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0 && fs::exists(out)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(fd);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string said = [&] {
        const auto bytes = readBytes(log);
        return std::string(bytes.begin(), bytes.end());
    }();
    EXPECT_NE(said.find("ended: interrupted"), std::string::npos) << said;
    // Whatever it had taken when Ctrl+C came is in a whole file.
    const auto taken = tavrel::testsupport::firstMatch(said, "cut.avi: ([0-9]+) frames?");
    ASSERT_TRUE(taken) << said;
    EXPECT_GT(std::stoi((*taken)[1]), 0);
    EXPECT_EQ(probe(out), "dvvideo," + (*taken)[1] + " pcm_s16le");
}

// Bytes that never form a frame, or no bytes at all, keep neither Ctrl+C nor --duration waiting.
TEST_F(TavrelDv, CtrlCAndDurationEndACaptureThatGetsNoFrame) {
    const std::string binary = TAVREL_DV_BINARY, log = path("log");
    fs::create_directories(path("out"));
    const std::string out = path("out");
    char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("capture"),
                    const_cast<char*>("-"), const_cast<char*>(out.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/zero, which never forms a frame.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/zero", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Once it is reading zeros (a megabyte taken), Ctrl+C.
    const std::string io = "/proc/" + std::to_string(pid) + "/io";
    // rchar in /proc/PID/io counts bytes the process has read. The loop waits up to 30 s for more
    // than 1 MiB, so the interrupt arrives while zeros are being read.
    for (int i = 0; i < 3000; ++i) {
        std::ifstream in(io);
        std::string key;
        long long value = 0;
        bool read = false;
        while (in >> key >> value)
            if (key == "rchar:" && value > (1 << 20)) read = true;
        if (read) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGINT);
    int status = 0;
    pid_t ended = 0;
    // Waits up to 30 s without blocking. If the capture is still alive after that, it is killed
    // with SIGKILL and reaped so no process is left behind before the test fails.
    for (int i = 0; i < 3000 && ended == 0; ++i) {
        ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "still running 30 s after Ctrl+C";
    }
    const auto said = readBytes(log);
    EXPECT_NE(std::string(said.begin(), said.end()).find("0 files, 0 frames"), std::string::npos);
    EXPECT_NE(std::string(said.begin(), said.end()).find("ended: interrupted"), std::string::npos);

    // A pipe that stays silent: --duration counts the wall clock.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // sleep holds the pipe's write end open and writes nothing, so only the wall clock can end the
    // capture after 0.3 s. The writer is then killed rather than left for its 20 s.
    const Ran silent =
        run("sleep 20 > " + path("fifo") + " 2>/dev/null & writer=$!; " +
            tool("capture --duration 0.3 " + path("fifo") + " " + out) + " 2>&1; kill $writer");
    EXPECT_NE(silent.out.find("ended: the duration asked for"), std::string::npos) << silent.out;
}

TEST_F(TavrelDv, CaptureRefusesAWrongCommandLine) {
    ASSERT_EQ(run(tool("generate " + path("in.dv") + " --seconds 0.1")).status, 0);
    const std::string in = path("in.dv");
    struct Case {
        std::string args;
        int status;
        const char* says;
    };
    // Status 2 is expected for a command line that makes no sense, and 1 for a source or
    // destination that cannot be opened.
    const Case cases[] = {
        {"", 2, "needs SOURCE"},
        {in + " " + path("{when}.avi"), 2, "unknown field {when}"},
        {in + " --until never", 2, "is not end"},
        {in + " --rewind", 2, "--rewind needs a deck"},
        {in + " " + path("x.avi") + " --format dv", 2, "say different things"},
        {in + " -", 2, "cannot be standard output"},
        {in + " --size 1K", 2, "less than one frame"},
        {path("missing.dv"), 1, "cannot open"},
        {in + " " + path("no/such/folder/x.avi"), 1, "no such folder"},
    };
    for (const Case& c : cases) {
        const Ran r = run(tool("capture " + c.args));
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
    // The only file left in dir_ is the generated in.dv, so no refused capture created anything.
    EXPECT_EQ(filesIn(dir_).size(), 1u) << "a refused capture made a file";
}

}  // namespace

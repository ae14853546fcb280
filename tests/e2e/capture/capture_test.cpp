// The built program recording from its cameras as a user runs it: unattended sync recordings
// that end with an action, a recording cut short by the user, the session or a kill, and DV fed
// through a named pipe. Every file is judged by FFmpeg's libraries as ffprobe and ffmpeg read it
// (in this process), not by our own reader.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ffmpeg_reader.h"
#include "file_contents.h"
#include "pipe_writer.h"
#include "running_program.h"
#include "shell_command.h"
#include "text_pattern.h"

namespace tavrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using WallClock = std::chrono::system_clock;

constexpr double kNtscRate = 30000.0 / 1001.0;
constexpr double kNtscSamplesPerFrame = 48000.0 / kNtscRate;  // 1601.6 at 48 kHz

using testsupport::Ran;
using testsupport::readText;
using testsupport::run;
using testsupport::writeText;

std::string quote(const fs::path& path) {
    return testsupport::shellQuoted(path.string());
}

// What `ffprobe -count_frames` finds in a file, its frames counted by decoding them all.
struct Probe {
    int status = -1;
    std::vector<std::string> codecs;
    long long videoFramesInHeader = -1;
    long long videoFramesRead = -1;
    long long audioSamplesInHeader = -1;
    double duration = -1;
    std::string errors;  // whatever ffprobe said besides its answer
};

long long number(const testsupport::Fields& fields, const std::string& key) {
    const auto it = fields.find(key);
    return it == fields.end() ? -1 : std::atoll(it->second.c_str());
}

Probe probe(const fs::path& file) {
    const testsupport::ProbeResult read = testsupport::ffprobe(file, {.countFrames = true});
    Probe result;
    result.status = read.ok ? 0 : 1;
    result.errors = read.errors;
    for (const testsupport::Fields& stream : read.streams) {
        const std::string codec = stream.count("codec_name") ? stream.at("codec_name") : "";
        result.codecs.push_back(codec);
        if (codec == "dvvideo") {
            result.videoFramesInHeader = number(stream, "nb_frames");
            result.videoFramesRead = number(stream, "nb_read_frames");
        } else {
            result.audioSamplesInHeader = number(stream, "nb_frames");
        }
    }
    if (const auto duration = read.format.find("duration"); duration != read.format.end())
        result.duration = std::atof(duration->second.c_str());
    return result;
}

// What decoding every packet of both streams said, as `ffmpeg -i FILE -f null -` would: empty
// when the file is whole. The probe has decoded them all already.
std::string decodeErrors(const Probe& probed) {
    return probed.status == 0 ? probed.errors : "failed: " + probed.errors;
}

std::vector<fs::path> avis(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".avi") found.push_back(entry.path());
    return found;
}

// The local time a DV_YYYYMMDD_HHMMSS.avi name carries; nullopt for any other name.
std::optional<WallClock::time_point> timeInName(const fs::path& file) {
    const auto m = testsupport::wholeMatch(file.filename().string(),
                                           R"(DV_(\d{4})(\d\d)(\d\d)_(\d\d)(\d\d)(\d\d)\.avi)");
    if (!m) return std::nullopt;
    std::tm local{};
    local.tm_year = std::stoi((*m)[1]) - 1900;
    local.tm_mon = std::stoi((*m)[2]) - 1;
    local.tm_mday = std::stoi((*m)[3]);
    local.tm_hour = std::stoi((*m)[4]);
    local.tm_min = std::stoi((*m)[5]);
    local.tm_sec = std::stoi((*m)[6]);
    local.tm_isdst = -1;
    return WallClock::from_time_t(std::mktime(&local));
}

double secondsBetween(WallClock::time_point a, WallClock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The frame count in the last "Capt N frames" status line seen.
long long lastCaptured(const RunningProgram& program) {
    long long frames = -1;
    for (const auto& line : program.lines())
        if (const auto m = testsupport::firstMatch(line, R"(^status 1: Capt (\d+) frames)"))
            frames = std::stoll((*m)[1]);
    return frames;
}

// Waits for a "Capt N frames" status line with N at least `frames` (the counter may run a frame
// ahead of the seconds it is shown with).
bool waitForCaptured(RunningProgram& program, long long frames) {
    while (lastCaptured(program) < frames)
        if (!program.waitFor("status 1: Capt")) return false;
    return true;
}

// A finished recording: both streams, every frame readable and counted in the header, the
// header's duration that of its frames, the sound as long as the picture, nothing ffmpeg
// stumbles over.
void expectFinishedAvi(const fs::path& file) {
    SCOPED_TRACE(file.string());
    const Probe p = probe(file);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.errors, "");
    EXPECT_EQ(p.codecs, (std::vector<std::string>{"dvvideo", "pcm_s16le"}));
    EXPECT_GT(p.videoFramesRead, 0);
    EXPECT_EQ(p.videoFramesInHeader, p.videoFramesRead);
    EXPECT_NEAR(p.duration * kNtscRate, static_cast<double>(p.videoFramesRead), 1.0);
    EXPECT_NEAR(static_cast<double>(p.audioSamplesInHeader),
                static_cast<double>(p.videoFramesRead) * kNtscSamplesPerFrame,
                kNtscSamplesPerFrame);
    EXPECT_EQ(decodeErrors(p), "");
}

std::map<std::string, std::string> environmentFor(const TempFolder& folder,
                                                  const std::string& camera) {
    return {{"TAVREL_CAMERA", camera}, {"TAVREL_DRIVE_C", folder.path().string()}};
}

// An unattended run that exits after the camera has gone: it records the camera's whole time on
// into one file named with the moment it began, and leaves the settings file as it found it.
TEST(SyncRecording, QuitRunRecordsTheCameraTimeOnAndExitsAfterTheCountdown) {
    TempFolder folder;
    const std::string settings = "[SYNC_REC]\nWAIT_QUIT=1\n";
    writeText(folder.path() / "TAVREL.ini", settings);
    RunningProgram program(folder.path(), {"/q1"}, environmentFor(folder, "sim:schedule=1-4"));

    ASSERT_TRUE(program.waitFor("title: SyncRec Waiting...")) << program.output();
    ASSERT_TRUE(program.waitFor("status 2: Cam Mode")) << program.output();
    const auto cameraOn = WallClock::now();
    ASSERT_TRUE(program.waitFor("title: SyncRec Waiting...")) << program.output();
    ASSERT_TRUE(program.waitFor("dialog: Wait...")) << program.output();
    const auto countdown = std::chrono::steady_clock::now();
    EXPECT_EQ(program.wait(), 0) << program.output();
    EXPECT_GE(std::chrono::steady_clock::now() - countdown, 500ms) << "no countdown ran";
    EXPECT_NE(program.output().find("プログラム終了まで　あと  1秒"), std::string::npos)
        << program.output();

    const auto files = avis(folder.path());
    ASSERT_EQ(files.size(), 1u);
    const auto started = timeInName(files[0]);
    ASSERT_TRUE(started) << files[0];
    EXPECT_NEAR(secondsBetween(cameraOn, *started), 0.0, 2.0) << files[0];

    const Probe p = probe(files[0]);
    EXPECT_EQ(p.codecs, (std::vector<std::string>{"dvvideo", "pcm_s16le"}));
    EXPECT_NEAR(p.duration, 3.0, 1.0);
    EXPECT_NEAR(static_cast<double>(p.videoFramesRead) / kNtscRate, 3.0, 1.0);
    EXPECT_EQ(readText(folder.path() / "TAVREL.ini"), settings);
}

// Standby is only asked for (the log backend); the machine stays up, so the program goes on
// waiting for the camera until the user ends it, and an unattended run saves no settings.
TEST(SyncRecording, StandbyRunRequestsStandbyAndGoesOnWaiting) {
    TempFolder folder;
    RunningProgram program(folder.path(), {"/s"}, environmentFor(folder, "sim:schedule=0.5-2"));

    ASSERT_TRUE(program.waitFor("status 1: Capt")) << program.output();
    ASSERT_TRUE(program.waitFor("notice: power: standby requested (log only)")) << program.output();
    EXPECT_EQ(program.wait(500ms), -2000) << program.output();
    program.send("show");
    EXPECT_TRUE(program.waitFor("title: SyncRec Waiting...")) << program.output();

    program.signal(SIGINT);
    EXPECT_EQ(program.wait(), 0) << program.output();
    const std::string all = program.output();
    const auto firstRequest = all.find("standby requested");
    EXPECT_EQ(all.find("standby requested", firstRequest + 1), std::string::npos) << all;
    EXPECT_FALSE(fs::exists(folder.path() / "TAVREL.ini"));
    ASSERT_EQ(avis(folder.path()).size(), 1u);
    expectFinishedAvi(avis(folder.path())[0]);
}

// However the program is ended while it records, short of being killed, the file is finished.
struct Ending {
    const char* name;
    std::function<void(RunningProgram&)> end;
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

class EndedWhileRecording : public ::testing::TestWithParam<Ending> {};

TEST_P(EndedWhileRecording, LeavesAFinishedFile) {
    TempFolder folder;
    RunningProgram program(folder.path(), {"/n"}, environmentFor(folder, "sim"));
    ASSERT_TRUE(waitForCaptured(program, 60)) << program.output();

    GetParam().end(program);
    EXPECT_EQ(program.wait(), 0) << program.output();

    const auto files = avis(folder.path());
    ASSERT_EQ(files.size(), 1u);
    expectFinishedAvi(files[0]);
    EXPECT_GE(probe(files[0]).videoFramesRead, lastCaptured(program));
}

INSTANTIATE_TEST_SUITE_P(
    Capture, EndedWhileRecording,
    ::testing::Values(Ending{"CloseBox", [](RunningProgram& p) { p.send("close"); }},
                      Ending{"FileExit", [](RunningProgram& p) { p.send("menu exit"); }},
                      Ending{"EndOfSession", [](RunningProgram& p) { p.signal(SIGTERM); }}),
    [](const ::testing::TestParamInfo<Ending>& test) { return std::string(test.param.name); });

// Killed, the program finishes nothing; what it had written stays readable, short of at most
// the last second of frames.
TEST(KilledWhileRecording, LeavesAFileMissingAtMostTheLastSecond) {
    TempFolder folder;
    RunningProgram program(folder.path(), {"/n"}, environmentFor(folder, "sim"));
    ASSERT_TRUE(waitForCaptured(program, 60)) << program.output();
    const auto counted = std::chrono::steady_clock::now();
    const long long countedFrames = lastCaptured(program);
    ASSERT_TRUE(waitForCaptured(program, 90)) << program.output();
    program.signal(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_EQ(program.wait(), -1000 - SIGKILL);

    // Frames captured by the kill: those of a status line, then the camera's rate. The line is
    // read a little after it was written, so the file may hold a few more.
    const double captured =
        std::max(static_cast<double>(lastCaptured(program)),
                 static_cast<double>(countedFrames) +
                     std::chrono::duration<double>(killed - counted).count() * kNtscRate);
    const auto files = avis(folder.path());
    ASSERT_EQ(files.size(), 1u);
    const Probe p = probe(files[0]);
    EXPECT_EQ(p.status, 0) << p.errors;
    EXPECT_EQ(p.codecs, (std::vector<std::string>{"dvvideo", "pcm_s16le"}));
    EXPECT_GE(static_cast<double>(p.videoFramesRead), captured - kNtscRate) << captured;
    EXPECT_LE(static_cast<double>(p.videoFramesRead), captured + kNtscRate / 4) << captured;
}

struct TimecodeRange {
    int first = -1;
    int last = -1;
};

// The first and last time codes of the file's DV frames, as frame numbers within the first
// minute, where drop-frame time code still counts every frame. ffmpeg takes the frames out as
// they are stored; `tavrel-dv info` reads the time codes of the raw DV.
TimecodeRange timecodes(const fs::path& file) {
    const fs::path raw = fs::path(file).replace_extension(".dv");
    const testsupport::Extracted copied = testsupport::ffmpegVideoCopy(file);
    if (!copied.ok) return {};
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(copied.bytes.data()),
               static_cast<std::streamsize>(copied.bytes.size()));
    const Ran ran = run(std::string(TAVREL_DV_BINARY) + " info " + quote(raw));
    const auto m = testsupport::firstMatch(
        ran.out, R"(timecode:\s+00:00:(\d\d)[;:](\d\d) - 00:00:(\d\d)[;:](\d\d))");
    if (!m) return {};
    return {std::stoi((*m)[1]) * 30 + std::stoi((*m)[2]),
            std::stoi((*m)[3]) * 30 + std::stoi((*m)[4])};
}

// The camera is there from the writer's first whole frame; the program then builds its graph
// and records, so the frames that come while it does so are not in the file. From then on every
// frame the writer wrote is, up to its last, and the writer closing the pipe is the camera going.
TEST(PipeCamera, QuitRunRecordsEveryFrameTheWriterWritesOnceTheCameraIsThere) {
    TempFolder folder;
    writeText(folder.path() / "TAVREL.ini", "[SYNC_REC]\nWAIT_QUIT=1\n");
    const fs::path fifo = folder.path() / "camera.dv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunningProgram program(folder.path(), {"/q1"}, environmentFor(folder, "pipe:" + fifo.string()));
    ASSERT_TRUE(program.waitFor("title: SyncRec Waiting...")) << program.output();

    const fs::path log = folder.path() / "generate.log";
    PipeWriter writer(TAVREL_DV_BINARY, fifo, 3, log);
    ASSERT_TRUE(program.waitFor("status 2: Cam Mode")) << program.output();
    ASSERT_EQ(writer.wait(10s), 0) << readText(log);
    EXPECT_NE(readText(log).find("-: 90 frames"), std::string::npos) << readText(log);
    ASSERT_TRUE(program.waitFor("title: SyncRec Waiting...", 3s)) << program.output();
    EXPECT_EQ(program.wait(), 0) << program.output();

    const auto files = avis(folder.path());
    ASSERT_EQ(files.size(), 1u);
    expectFinishedAvi(files[0]);
    const Probe p = probe(files[0]);
    const TimecodeRange written = timecodes(files[0]);
    EXPECT_EQ(written.last, 89);
    EXPECT_EQ(p.videoFramesRead, written.last - written.first + 1) << "a frame missing between";
    // The frames that pass while the graph is built wait for it: the first one is there too.
    EXPECT_EQ(written.first, 0);
}

}  // namespace
}  // namespace tavrel::e2e

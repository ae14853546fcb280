// `tavrel-dv to-avi`, the built binary, run as a user runs it; its files read by ffprobe's and
// ffmpeg's libraries (in this process) and by mediainfo.

#include "avi_test_support.h"
#include "dv_sound_fixture.h"
#include "system/clock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

namespace tavrel::media {
namespace {

using namespace avitest;
using namespace std::chrono_literals;

constexpr std::size_t kNtscFrame = 120000;
constexpr std::size_t kPalFrame = 144000;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs tavrel-dv with `args`, standard input from `input` (a path, or a descriptor when
// inputFd >= 0), after `beforeExec` in the child (limits, another user).
Outcome toAvi(const std::vector<std::string>& args, const std::filesystem::path& dir,
              const std::function<void()>& beforeExec = {},
              const std::filesystem::path& input = "/dev/null") {
    const auto outPath = dir / "stdout.txt";
    const auto errPath = dir / "stderr.txt";
    const pid_t child = ::fork();
    if (child == 0) {
        const int in = ::open(input.c_str(), O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (beforeExec) beforeExec();
        std::vector<char*> argv{const_cast<char*>(TAVREL_DV_BINARY), const_cast<char*>("to-avi")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    auto text = [](const std::filesystem::path& p) {
        const auto bytes = readBytes(p);
        return std::string(bytes.begin(), bytes.end());
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text(outPath),
            text(errPath)};
}

std::string contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) == std::string::npos ? "\"" + needle + "\" not in: " + haystack
                                                      : "";
}

struct ConvertCase {
    const char* name;
    bool pal;
    bool fromStdin;
};

class ToAviConverts : public testing::TestWithParam<ConvertCase> {};

TEST_P(ToAviConverts, AviHoldsTheSourceFramesAndAudio) {
    const ConvertCase& c = GetParam();
    TempDir dir;
    const auto dv = makeDv(dir.path(), c.pal, 3.0);
    const std::size_t frames = std::filesystem::file_size(dv) / (c.pal ? kPalFrame : kNtscFrame);
    const auto avi = dir / "out.avi";
    const Outcome r = c.fromStdin ? toAvi({"-", avi.string()}, dir.path(), {}, dv)
                                  : toAvi({dv.string(), avi.string()}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contains(r.out, std::to_string(frames) + " frames"), "");
    EXPECT_EQ(contains(r.out, "frames/s"), "");

    auto video = readStream(avi, "v:0");
    EXPECT_EQ(video["codec_name"], "dvvideo");
    EXPECT_EQ(video["nb_read_packets"], std::to_string(frames));
    EXPECT_EQ(video["nb_frames"], std::to_string(frames));
    EXPECT_NEAR(std::stod(video["duration"]), frames * (c.pal ? 0.04 : 1001.0 / 30000), 0.001);
    EXPECT_EQ(readStream(avi, "a:0")["codec_name"], "pcm_s16le");
    const auto source = testsupport::ffmpegAudioS16le(dv, testsupport::AudioMap::Chosen).bytes;
    EXPECT_FALSE(source.empty());
    EXPECT_TRUE(testsupport::ffmpegAudioS16le(avi, testsupport::AudioMap::All).bytes == source)
        << "the audio differs from ffmpeg's extraction of the source";
    EXPECT_EQ(run("mediainfo --Inform='Video;%Format%' " + quote(avi)).output, "DV\n");
}

INSTANTIATE_TEST_SUITE_P(, ToAviConverts,
                         testing::Values(ConvertCase{"NtscFile", false, false},
                                         ConvertCase{"PalFile", true, false},
                                         ConvertCase{"NtscStdin", false, true}),
                         [](const auto& p) { return std::string(p.param.name); });

void write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The sound of a tape whose audio comes and goes or changes its rate lasts exactly as long as
// its pictures; where it keeps the file's rate it is ffmpeg's extraction, sample for sample.
TEST(ToAviSound, LastsAsLongAsThePicturesAndKeepsTheFilesRateUntouched) {
    using dvfixture::FrameSound;
    constexpr FrameSound kNone{0, 16}, k48{48000, 16}, k441{44100, 16}, k32{32000, 12};
    struct Case {
        const char* name;
        std::function<FrameSound(int)> sound;
        int untouched;  // frames from the start whose sound is the file's own, unconverted
    };
    const Case cases[] = {
        {"the first frame without audio", [=](int i) { return i == 0 ? kNone : k48; }, 0},
        {"every fifteenth frame without", [=](int i) { return i % 15 == 0 ? kNone : k48; }, 0},
        {"48 kHz, then 32 kHz 12-bit", [=](int i) { return i < 75 ? k48 : k32; }, 75},
        {"48 kHz, then 44.1 kHz", [=](int i) { return i < 75 ? k48 : k441; }, 75},
        {"32 kHz 12-bit from the start", [=](int) { return k32; }, 150},
    };
    constexpr int kFrames = 150;
    constexpr double kFrameTime = 1001.0 / 30000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<dvfixture::FrameSound> plan;
        for (int i = 0; i < kFrames; ++i) plan.push_back(c.sound(i));
        const auto dv = dvfixture::makeDvWithSound(DvSystem::Ntsc, plan);
        const auto in = dir / "tape.dv";
        write(in, dv);
        const auto avi = dir / "out.avi";
        const Outcome r = toAvi({in.string(), avi.string()}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;

        auto audio = readStream(avi, "a:0");
        const double seconds = std::stod(audio["nb_frames"]) / std::stod(audio["sample_rate"]);
        EXPECT_NEAR(seconds, kFrames * kFrameTime, kFrameTime);
        if (c.untouched == 0) continue;
        const auto part = dir / "part.dv";
        write(part,
              std::vector<std::uint8_t>(
                  dv.begin(), dv.begin() + static_cast<std::ptrdiff_t>(c.untouched * kNtscFrame)));
        const auto source =
            testsupport::ffmpegAudioS16le(part, testsupport::AudioMap::Chosen).bytes;
        const auto written = testsupport::ffmpegAudioS16le(avi, testsupport::AudioMap::All).bytes;
        ASSERT_FALSE(source.empty());
        EXPECT_TRUE(written.size() >= source.size() &&
                    std::equal(source.begin(), source.end(), written.begin()))
            << "the stretch at the file's rate differs from ffmpeg's extraction";
    }
}

struct BadInputCase {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> spoil;  // of 10 good NTSC frames
    std::vector<int> kept;  // the source frames that must come out whole, in order
    int status;
    const char* message;  // on standard error
};

class ToAviBadInput : public testing::TestWithParam<BadInputCase> {};

// Damage is skipped as a tape deck skips it: every whole frame is kept, byte for byte, and the
// run ends with a warning (exit 3: written, but frames damaged or missing), or fails when
// nothing usable was found.
TEST_P(ToAviBadInput, KeepsEveryWholeFrameAndSaysWhatItSkipped) {
    const BadInputCase& c = GetParam();
    TempDir dir;
    static TempDir sources;
    static const auto ntsc = readBytes(makeDv(sources.path(), false, 0.34));
    const std::vector<std::uint8_t> clean(ntsc.begin(), ntsc.begin() + 10 * kNtscFrame);
    std::vector<std::uint8_t> bytes = clean;
    c.spoil(bytes);
    const auto dv = dir / "bad.dv";
    std::ofstream(dv, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto avi = dir / "out.avi";

    const Outcome r = toAvi({dv.string(), avi.string()}, dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(contains(r.err, "bad.dv"), "");
    EXPECT_EQ(contains(r.err, c.message), "");
    if (c.kept.empty()) {
        EXPECT_FALSE(std::filesystem::exists(avi));
        return;
    }
    std::string good;
    for (int i : c.kept)
        good.append(reinterpret_cast<const char*>(clean.data()) + i * kNtscFrame, kNtscFrame);
    const auto copied = testsupport::ffmpegVideoCopy(avi).bytes;
    const std::string written(copied.begin(), copied.end());
    EXPECT_EQ(written.size(), good.size());
    EXPECT_TRUE(written == good) << "the AVI's frames are not the good frames of the source";
    EXPECT_EQ(readStream(avi, "v:0")["nb_frames"], std::to_string(c.kept.size()));
}

INSTANTIATE_TEST_SUITE_P(
    , ToAviBadInput,
    testing::Values(
        BadInputCase{
            "NotDv", [](auto& b) { std::fill(b.begin(), b.end(), 0x5A); }, {}, 1, "no DV frames"},
        BadInputCase{"TruncatedLastFrame",
                     [](auto& b) { b.resize(7 * kNtscFrame + 1000); },
                     {0, 1, 2, 3, 4, 5, 6},
                     3,
                     "skipped 1000 bytes in 1 place"},
        BadInputCase{"NtscThenPal",
                     [](auto& b) {
                         static TempDir palDir;
                         static const auto pal = readBytes(makeDv(palDir.path(), true, 0.2));
                         b.resize(4 * kNtscFrame);
                         b.insert(b.end(), pal.begin(), pal.begin() + 2 * kPalFrame);
                     },
                     {0, 1, 2, 3},
                     3,
                     "2 frames from frame 4 on left out: another system"},
        // The frame's header and the two subcode blocks after it overwritten: nothing says
        // where that frame starts. (A damaged block inside a frame keeps the frame.)
        BadInputCase{"DestroyedHeaderMidFile",
                     [](auto& b) { std::fill_n(b.begin() + 5 * kNtscFrame, 3 * 80, 0xFF); },
                     {0, 1, 2, 3, 4, 6, 7, 8, 9},
                     3,
                     "before frame 5"},
        BadInputCase{"RandomBytesSplicedIn",
                     [](auto& b) {
                         std::vector<std::uint8_t> noise(5555);
                         std::uint32_t x = 12345;
                         for (auto& v : noise)
                             v = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
                         // Between frames 2 and 3, and inside frame 6 (which is then lost).
                         b.insert(b.begin() + 6 * kNtscFrame + 7000, noise.begin(), noise.end());
                         b.insert(b.begin() + 3 * kNtscFrame, noise.begin(), noise.end());
                     },
                     {0, 1, 2, 3, 4, 5, 7, 8, 9},
                     3,
                     "in 2 places"}),
    [](const auto& p) { return std::string(p.param.name); });

// A live recording: DV arriving through a pipe at the real frame rate, the converter killed
// without warning. The file must open with every frame but those of the last second.
TEST(ToAviCrash, SigkillMidwayLeavesAFileMissingAtMostTheLastSecond) {
    TempDir dir;
    const auto source = readBytes(makeDv(dir.path(), false, 1.0));
    const std::size_t sourceFrames = source.size() / kNtscFrame;
    const auto avi = dir / "live.avi";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[0], 0);
        ::close(pipeFds[1]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execl(TAVREL_DV_BINARY, TAVREL_DV_BINARY, "to-avi", "-", avi.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[0]);

    MonotonicClock clock;
    const Clock::Duration period{1'000'000'000LL * 1001 / 30000};
    constexpr int kFrames = 100;  // 3.3 seconds
    int fed = 0;
    for (; fed < kFrames; ++fed) {
        clock.sleepUntil(period * fed);
        const std::uint8_t* frame = source.data() + (fed % sourceFrames) * kNtscFrame;
        ASSERT_EQ(::write(pipeFds[1], frame, kNtscFrame), static_cast<ssize_t>(kNtscFrame));
    }
    // The last frame is in: the converter has had a frame period to take it.
    clock.sleepUntil(period * fed);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFds[1]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    auto video = readStream(avi, "v:0");
    ASSERT_EQ(video["codec_name"], "dvvideo");
    const int held = std::stoi(video["nb_frames"]);  // what the headers and indexes promise
    // A second is 30 frames; a few more may still have been in the pipe, unread, when the kill
    // came on a busy machine.
    constexpr int kUnreadSlack = 4;
    EXPECT_GE(held, fed - 31 - kUnreadSlack) << "more than the last second is missing";
    EXPECT_LE(held, fed);
    EXPECT_GE(std::stoi(video["nb_read_packets"]), held);
}

TEST(ToAviErrors, OutputThatCannotBeCreated) {
    TempDir dir;
    const auto dv = makeDv(dir.path(), false, 0.2);
    const Outcome missing =
        toAvi({dv.string(), (dir / "no/such/dir/out.avi").string()}, dir.path());
    EXPECT_NE(missing.status, 0);
    EXPECT_EQ(contains(missing.err, "no/such/dir/out.avi: No such file or directory"), "");

    std::filesystem::create_directory(dir / "locked");
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::filesystem::permissions(dv, std::filesystem::perms::all);
    const Outcome denied = toAvi({dv.string(), (dir / "locked/out.avi").string()}, dir.path(), [] {
        // As root the permission would not count: the converter runs as nobody.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
    });
    EXPECT_NE(denied.status, 0);
    EXPECT_EQ(contains(denied.err, "locked/out.avi: Permission denied"), "");
}

// A disk that fills up midway, as the file-size limit makes it for one process.
TEST(ToAviErrors, OutOfSpaceStopsWithAnErrorAndAFinishedFile) {
    TempDir dir;
    const auto dv = makeDv(dir.path(), false, 2.0);
    const std::size_t frames = std::filesystem::file_size(dv) / kNtscFrame;
    const auto avi = dir / "full.avi";
    const Outcome r = toAvi({dv.string(), avi.string()}, dir.path(), [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{3'000'000, 3'000'000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(contains(r.err, "full.avi: File too large"), "");
    auto video = readStream(avi, "v:0");
    EXPECT_EQ(video["codec_name"], "dvvideo");
    const int held = std::stoi(video["nb_read_packets"]);
    EXPECT_GT(held, 15);
    EXPECT_LT(held, static_cast<int>(frames));
    EXPECT_EQ(video["nb_frames"], std::to_string(held));
}

}  // namespace
}  // namespace tavrel::media

// The capture as its files show it: where each begins, what it is called, that every frame of
// the tape lands in exactly one, and what the tape's damage was.

#include "capture_run.h"
#include "file_contents.h"
#include "tape_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tape;
using tavrel::Clock;
using tavrel::VirtualClock;

const Recording kFirst{45, {2024, 5, 1, 14, 3, 10}, {0, 0, 0, 0, true}};
// The second time code starts at 0:0:1:15, which is where the first recording's 45 frames leave
// off at 30 time-code frames a second.
const Recording kSecond{40, {2024, 5, 1, 16, 20, 0}, {0, 0, 1, 15, true}};
// A freshly striped tape's time code starts again; the clock runs on a few seconds later.
const Recording kThird{35, {2024, 5, 1, 16, 20, 30}, {0, 0, 0, 0, true}};

class Capture : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep concurrent runs and separate tests out of each other's
        // files. Removing first clears anything left behind by an interrupted run.
        dir_ = fs::temp_directory_path() /
               ("tavrel-capture-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    CaptureOptions options(PartFile::Format format = PartFile::Format::Avi) {
        CaptureOptions o;
        o.format = format;
        o.dir = dir_;
        return o;
    }
    // lost is indexed like frames and gives how many frames went missing just before each one.
    // runCapture gets no deck, so the input alone drives the run. Files and counters are copied
    // out before the session is destroyed.
    RunResult capture(std::vector<Frame> frames, CaptureOptions o,
                      std::vector<std::int64_t> lost = {}) {
        TapeInput input(std::move(frames));
        input.lostBefore = std::move(lost);
        CaptureSession session(std::move(o), clock_);
        const RunResult result = runCapture(input, session, nullptr, RunOptions{}, RunHooks{});
        files_ = session.files();
        session_ = {session.framesWritten(), session.framesDamaged(), session.framesLost(),
                    session.framesBlank()};
        return result;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& f : files_) out.push_back(fs::path(f.path).filename().string());
        return out;
    }
    std::vector<std::int64_t> counts() const {
        std::vector<std::int64_t> out;
        for (const auto& f : files_) out.push_back(f.frames);
        return out;
    }

    fs::path dir_;
    VirtualClock clock_{Clock::TimePoint{0}, 1'700'000'000};
    std::vector<CapturedFile> files_;
    struct {
        std::int64_t written, damaged, lost, blank;
    } session_{};
};

TEST_F(Capture, ATapeBecomesOneFilePerRecordingNamedByItsDate) {
    struct Case {
        const char* name;
        std::function<std::vector<Frame>()> tape;
        std::vector<std::string> files;
        std::vector<std::int64_t> frames;
        std::int64_t blank = 0;
    };
    const Case cases[] = {
        {"three recordings, a blank stretch, a time-code restart",
         [] {
             std::vector<Frame> t = record(kFirst);
             append(t, blank(40));
             append(t, record(kSecond));
             append(t, record(kThird));
             return t;
         },
         {"2024-05-01_14-03-10.avi", "2024-05-01_16-20-00.avi", "2024-05-01_16-20-30.avi"},
         {45, 40, 35},
         40},
        {"less than a second without subcode is no blank tape: it stays in its file",
         [] {
             std::vector<Frame> t = record(kFirst);
             append(t, blank(20));
             append(t, record(kSecond));
             return t;
         },
         {"2024-05-01_14-03-10.avi", "2024-05-01_16-20-00.avi"},
         {65, 40},
         0},
        {"PAL then NTSC, the clock running on",
         [] {
             std::vector<Frame> t =
                 record({50, {2010, 1, 2, 3, 4, 5}, {0, 0, 0, 0, false}, DvSystem::Pal});
             append(t, record({30, {2010, 1, 2, 3, 4, 7}, {0, 0, 2, 0, true}}));
             return t;
         },
         {"2010-01-02_03-04-05.avi", "2010-01-02_03-04-07.avi"},
         {50, 30}},
        {"two recordings in the same second keep apart",
         [] {
             // Both recordings share a date to the second, so the second file gets the suffix _2.
             std::vector<Frame> t = record({10, {1999, 12, 31, 23, 59, 0}, {0, 0, 0, 0, true}});
             append(t, record({10, {1999, 12, 31, 23, 59, 0}, {1, 0, 0, 0, true}}));
             return t;
         },
         {"1999-12-31_23-59-00.avi", "1999-12-31_23-59-00_2.avi"},
         {10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying the directory for each case keeps names from earlier cases from forcing
        // suffixes.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const RunResult result = capture(c.tape(), options());
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(names(), c.files);
        EXPECT_EQ(counts(), c.frames);
        EXPECT_EQ(session_.blank, c.blank);
        for (const auto& f : files_) EXPECT_TRUE(f.closed) << f.path;
    }
}

TEST_F(Capture, SplittingNeverLosesOrRepeatsAFrame) {
    // Raw DV files hold just the frame bytes, so the parts joined in order must equal source byte
    // for byte.
    std::vector<Frame> tape = record({90, {2024, 5, 1, 14, 3, 0}, {0, 0, 0, 0, true}});
    append(tape, record({50, {2024, 5, 1, 18, 0, 0}, {0, 0, 3, 0, true}}));
    std::vector<std::uint8_t> source;
    for (const Frame& f : tape) source.insert(source.end(), f.begin(), f.end());
    struct Case {
        const char* name;
        std::uint64_t maxBytes;
        double maxSeconds;
        bool breaks;
        std::vector<std::int64_t> frames;
    };
    // With 25 frames and 7 bytes allowed, parts hold 25 frames: 90 splits as 25+25+25+15, and the
    // recording break restarts the count for 25+25. By size alone, all 140 frames split as
    // 40+40+40+20 across the break. Thirty frames at 29.97 a second would run past one second, so
    // parts hold 29: 90 splits as 29·3+3 and 50 as 29+21.
    const Case cases[] = {
        {"size, at breaks too", 25 * kNtscFrameSize + 7, 0, true, {25, 25, 25, 15, 25, 25}},
        {"size alone", 40 * kNtscFrameSize, 0, false, {40, 40, 40, 20}},
        {"duration (29.97 frames a second)", 0, 1.0, true, {29, 29, 29, 3, 29, 21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        CaptureOptions o = options(PartFile::Format::RawDv);
        o.maxBytes = c.maxBytes;
        o.maxSeconds = c.maxSeconds;
        o.atRecordingBreaks = c.breaks;
        // "{n}" numbers the parts, so split files never share a name.
        o.pattern = *NamePattern::parse("part_{n}");
        ASSERT_EQ(capture(tape, o).error, "");
        EXPECT_EQ(counts(), c.frames);
        std::vector<std::uint8_t> joined;
        for (const auto& f : files_) {
            const auto bytes = tavrel::testsupport::readBytes(f.path);
            // When maxBytes is 0 there is no limit, and the size is compared with itself.
            EXPECT_LE(bytes.size(), c.maxBytes ? c.maxBytes : bytes.size());
            joined.insert(joined.end(), bytes.begin(), bytes.end());
        }
        EXPECT_TRUE(joined == source) << "the parts put together are not the tape";
    }
}

TEST_F(Capture, DamageIsCountedPerFileAndLockstepFillsWhatIsMissing) {
    std::vector<Frame> first = record(kFirst);
    // Two damaged frames in the first recording and one in the second give per-file counts of 2
    // and 1, and a session total of 3.
    dropout(first[5], 3);
    dropout(first[6], 1);
    std::vector<Frame> second = record(kSecond);
    dropout(second[30], 2);
    // Frames 20 to 23 of the first recording never arrived, and the stream says so.
    std::vector<Frame> tape(first.begin(), first.begin() + 20);
    tape.insert(tape.end(), first.begin() + 24, first.end());
    append(tape, second);
    std::vector<std::int64_t> lost(tape.size(), 0);
    // The loss is reported on the first frame after the gap: four frames before index 20.
    lost[20] = 4;
    for (const bool lockstep : {false, true}) {
        SCOPED_TRACE(lockstep ? "lockstep" : "as it came");
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        CaptureOptions o = options();
        o.lockstep = lockstep;
        ASSERT_EQ(capture(tape, o, lost).error, "");
        ASSERT_EQ(files_.size(), 2u);
        EXPECT_EQ(files_[0].damaged, 2);
        EXPECT_EQ(files_[1].damaged, 1);
        EXPECT_EQ(session_.damaged, 3);
        EXPECT_EQ(files_[0].lost, 4);
        EXPECT_EQ(files_[0].filled, lockstep ? 4 : 0);
        // In step: as many frames as the time code counts from the first to the last.
        EXPECT_EQ(files_[0].frames, lockstep ? 45 : 41);
        EXPECT_EQ(files_[1].frames, 40);
    }
}

TEST_F(Capture, NamesComeFromThePatternAndNeverReplaceAFile) {
    struct Case {
        const char* pattern;
        const char* label;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"{rec}", "", {"2024-05-01_14-03-10.dv", "2024-05-01_16-20-00.dv"}},
        {"{label}_{n}_{tc}",
         "Tape 7/b",
         {"Tape 7-b_001_00-00-00-00.dv", "Tape 7-b_002_00-00-01-15.dv"}},
        {"{rec:%Y}/{rec:%m%d-%H%M}", "", {"2024/0501-1403.dv", "2024/0501-1620.dv"}},
        {"{start:%Y}_{{x}}", "", {"2023_{x}.dv", "2023_{x}_2.dv"}},
        {"taken", "", {"taken_2.dv", "taken_3.dv"}},
    };
    std::vector<Frame> tape = record(kFirst);
    append(tape, record(kSecond));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Recreated in each case, this file must come through every capture unchanged.
        std::ofstream(dir_ / "taken.dv") << "somebody's file";
        CaptureOptions o = options(PartFile::Format::RawDv);
        o.pattern = *NamePattern::parse(c.pattern);
        o.label = c.label;
        ASSERT_EQ(capture(tape, o).error, "");
        std::vector<std::string> got;
        for (const auto& f : files_) got.push_back(fs::relative(f.path, dir_).string());
        EXPECT_EQ(got, c.files);
        EXPECT_EQ(tavrel::testsupport::readText(dir_ / "taken.dv"), "somebody's file");
    }
    // The pattern parser must reject each of these: an unknown field, an unclosed brace, a stray
    // closing brace, a format on label, an empty pattern, and one ending in a folder.
    for (const char* bad : {"{when}", "{rec", "x}", "{label:%Y}", "", "dir/"})
        EXPECT_FALSE(NamePattern::parse(bad).ok()) << bad;
}

}  // namespace

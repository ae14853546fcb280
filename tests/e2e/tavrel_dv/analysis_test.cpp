// info as an analyser and split as its user, on a fixture made of the simulated camera's DV with
// the faults of a worn tape edited in.

#include "media/dv/dv_frame.h"
#include "tool_support.h"

#include <cstring>
#include <sstream>

namespace {

using namespace tavrel_dv_test;
using namespace tavrel::media;

// 120 NTSC frames with: 7 video blocks marked in error in frame 10, 5 audio error samples in
// frame 20, no time code in frame 30, frame 39's time code again in frame 40, the time code
// starting again from zero at frame 60 and the recording clock jumping at frame 90.
std::vector<std::uint8_t> makeFixture(const std::string& generated) {
    // Four seconds from the generator must come to 120 NTSC frames of kFrame bytes each. The
    // lambda views frame i as a span into `bytes`, so edits through it change the fixture itself.
    auto bytes = readBytes(generated);
    EXPECT_EQ(bytes.size(), 120 * kFrame);
    auto frame = [&](int i) { return std::span<std::uint8_t>(bytes.data() + i * kFrame, kFrame); };
    // Sets the high four bits of byte 3 of block 7 in each of the first seven DIF sequences of
    // frame 10. That is one block per sequence, giving the 7 marked blocks info reports for that
    // frame.
    for (int seq = 0; seq < 7; ++seq)
        frame(10)[seq * kDifSequenceSize + 7 * kDifBlockSize + 3] |= 0xf0;
    // Five consecutive two-byte values from offset 8 of block 6 in frame 20 become 0x80 0x00.
    // These are the 5 error samples the test expects info to count.
    for (int col = 0; col < 5; ++col) {
        frame(20)[6 * kDifBlockSize + 8 + 2 * col] = 0x80;
        frame(20)[6 * kDifBlockSize + 9 + 2 * col] = 0x00;
    }
    // In blocks 1 and 2 of all ten sequences of frame 30, six 8-byte slots start at byte 6. Any
    // slot whose first byte is 0x13 is overwritten with 0xff, leaving the frame without a time
    // code.
    for (int seq = 0; seq < 10; ++seq)
        for (int block = 1; block < 3; ++block)
            for (int slot = 0; slot < 6; ++slot) {
                std::uint8_t& pack =
                    frame(30)[seq * kDifSequenceSize + block * kDifBlockSize + 6 + 8 * slot];
                if (pack == 0x13) pack = 0xff;
            }
    // Frame 40 gets frame 39's time code, so the code repeats instead of advancing.
    writeTimecode(frame(40), *parseFrame(frame(39))->timecode);
    // Frames 60 to 119 are renumbered from 00:00:00;00. Frame 59 still carries 00:00:01;29, so
    // info sees the restart "00:00:01;29 -> 00:00:00;00" at frame 60.
    for (int i = 60; i < 120; ++i)
        writeTimecode(frame(i), advanceTimecode(DvSystem::Ntsc, {0, 0, 0, 0, true}, i - 60));
    // Frames 90 onward have their recording hour moved five ahead, wrapping at 24 (22 becomes 3).
    // This gives the second break at frame 90.
    for (int i = 90; i < 120; ++i) {
        DvDateTime dt = *parseFrame(frame(i))->recorded;
        dt.hour = (dt.hour + 5) % 24;
        writeRecordingDateTime(frame(i), dt);
    }
    return bytes;
}

// Each test starts from a freshly generated clean.dv and the worn.dv made from it. source_ keeps
// the worn bytes so split's parts can be compared with them.
class Analysis : public TavrelDv {
  protected:
    void SetUp() override {
        TavrelDv::SetUp();
        ASSERT_EQ(run(tool("generate " + path("clean.dv") + " --seconds 4")).status, 0);
        source_ = makeFixture(path("clean.dv"));
        writeBytes(path("worn.dv"), source_);
    }
    std::vector<std::uint8_t> source_;
};

TEST_F(Analysis, InfoFindsEachFaultAtItsFrameInBothForms) {
    // Written whole; 3 says frames were damaged.
    ASSERT_EQ(run(tool("to-avi " + path("worn.dv") + " " + path("worn.avi"))).status, 3);
    struct Form {
        const char* flags;
        std::vector<std::string> expected;
    };
    const Form forms[] = {
        {"",
         {"frames:    120", "breaks:    2, each a candidate scene boundary",
          "frame 60: timecode restart 00:00:01;29 -> 00:00:00;00", "frame 90: recording date ",
          "dropouts:  1 frame, 7 DIF blocks marked in error: frame 10 (7)",
          "audio errors: 1 frame, 5 error samples: frame 20 (5)", "timecode missing: frames 30\n",
          "timecode repeated: frames 40\n", "skipped:   none"}},
        {"--json",
         {"\"frames\": 120,", "\"clean\": false,",
          "{\"frame\": 60, \"kind\": \"timecode_restart\", \"from\": \"00:00:01;29\", \"to\": "
          "\"00:00:00;00\"}",
          "{\"frame\": 90, \"kind\": \"recording_date\"",
          "\"video_dropouts\": [{\"frame\": 10, \"blocks\": 7}],",
          "\"audio_errors\": [{\"frame\": 20, \"samples\": 5}],", "\"timecode_missing\": [30],",
          "\"timecode_repeated\": [40],", "\"skipped\": [],"}},
    };
    // The AVI made from worn.dv must report the same faults at the same frames as the DV file, in
    // both text and JSON.
    for (const char* file : {"worn.dv", "worn.avi"}) {
        for (const Form& form : forms) {
            SCOPED_TRACE(std::string(file) + " " + form.flags);
            const Ran r = run(tool(std::string("info ") + form.flags + " " + path(file)));
            ASSERT_EQ(r.status, 0) << r.out;
            for (const std::string& line : form.expected)
                EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
            // Checking that the JSON parses runs only where python3 is installed.
            if (std::string(form.flags) == "--json" && run("command -v python3").status == 0) {
                EXPECT_EQ(run(tool("info --json " + path(file)) + " | python3 -m json.tool").status,
                          0);
            }
        }
    }
}

// A one-second PAL DV file made by ffmpeg has none of the edited faults, so info must call it
// clean in both forms.
TEST_F(Analysis, AnFfmpegMadeFileIsReportedClean) {
    ASSERT_EQ(run("ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                  "sine=sample_rate=48000 -ac 2 -t 1 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le "
                  "-f dv " +
                  path("ffmpeg.dv"))
                  .status,
              0);
    const Ran text = run(tool("info " + path("ffmpeg.dv")));
    EXPECT_NE(text.out.find("condition: clean"), std::string::npos) << text.out;
    const Ran json = run(tool("info --json " + path("ffmpeg.dv")));
    EXPECT_NE(json.out.find("\"clean\": true"), std::string::npos) << json.out;
}

// The parts split names, in the order its report lists them, with their first frames.
std::vector<std::pair<std::string, int>> parts(const std::string& report) {
    // Keeps each report line containing ": frames ". The name is what comes before it and the
    // number what follows its 9 characters; std::stoi stops at the first non-digit, so "x.dv:
    // frames 60-89" gives ("x.dv", 60).
    std::vector<std::pair<std::string, int>> found;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(": frames ");
        if (colon != std::string::npos)
            found.emplace_back(line.substr(0, colon), std::stoi(line.substr(colon + 9)));
    }
    return found;
}

TEST_F(Analysis, SplitCutsAtTheBreaksAndLosesNoFrame) {
    // Written whole; 3 says frames were damaged.
    ASSERT_EQ(run(tool("to-avi " + path("worn.dv") + " " + path("worn.avi"))).status, 3);
    fs::create_directory(path("out"));
    for (const char* file : {"worn.dv", "worn.avi"}) {
        SCOPED_TRACE(file);
        const bool avi = std::strstr(file, ".avi");
        const Ran r = run(tool("split --dir " + path("out") + " " + path(file)));
        // Split exits with 3 as to-avi does, since the source has damaged frames.
        ASSERT_EQ(r.status, 3) << r.out;
        const auto made = parts(r.out);
        // Three parts: one from the start, and one at each break, frames 60 and 90.
        ASSERT_EQ(made.size(), 3u) << r.out;
        EXPECT_EQ(made[0].second, 0);
        EXPECT_EQ(made[1].second, 60);
        EXPECT_EQ(made[2].second, 90);
        std::string joined;
        for (const auto& [name, first] : made) {
            EXPECT_EQ(fs::path(name).extension(), avi ? ".avi" : ".dv");
            // Named by the recording date and time of its first frame.
            const auto recorded = parseFrame({source_.data() + first * kFrame, kFrame})->recorded;
            char stem[32];
            std::snprintf(stem, sizeof stem, "%04d-%02d-%02d_%02d-%02d-%02d", recorded->year,
                          recorded->month, recorded->day, recorded->hour, recorded->minute,
                          recorded->second);
            // rfind with position 0 matches only at the start, so this checks that the file name
            // begins with the date stem.
            EXPECT_EQ(fs::path(name).filename().string().rfind(stem, 0), 0u) << name;
            if (avi) {
                // For AVI parts, ffmpeg copies out the DV video frames. Joined in order, the parts
                // must equal the source byte for byte, so no frame is lost, repeated or altered.
                const auto frames = testsupport::ffmpegVideoCopy(name).bytes;
                joined.append(frames.begin(), frames.end());
            } else {
                const auto bytes = readBytes(name);
                joined.append(bytes.begin(), bytes.end());
            }
        }
        EXPECT_EQ(joined.size(), source_.size());
        EXPECT_TRUE(joined == std::string(source_.begin(), source_.end()))
            << "the parts' frames differ from the source's";
    }
    // Again into the same folder: the first run's parts stay, the new ones get _2.
    const auto first = parts(run(tool("split --dir " + path("out") + " " + path("worn.dv"))).out);
    ASSERT_EQ(first.size(), 3u);
    for (const auto& [name, frame] : first) {
        EXPECT_NE(name.find("_2.dv"), std::string::npos) << name;
        EXPECT_TRUE(fs::exists(name.substr(0, name.size() - 5) + ".dv"));
    }
}

}  // namespace

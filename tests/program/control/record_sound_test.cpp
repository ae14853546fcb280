// What the recorder writes of a tape whose sound comes and goes or changes its rate, or whose
// system changes: every frame, with sound in step with the pictures, and nothing lost.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "devices/pipe/pipe_camera.h"
#include "dv_sound_fixture.h"
#include "program_driver.h"
#include "recording_probe.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using namespace dvfixture;
using media::DvSystem;

// A FrameSound is a rate and a bit depth for one frame, and kNone, rate 0, serves the cases below
// as a frame without audio.
constexpr FrameSound kNone{0, 16};
constexpr FrameSound k48{48000, 16};
constexpr FrameSound k441{44100, 16};
constexpr FrameSound k32{32000, 12};
// One NTSC frame lasts 1001/30000 s, about 0.03337 s, so 150 frames make about 5.005 s.
constexpr double kNtscFrame = 1001.0 / 30000;

// The program records, with sync recording, a camera that plays `dv` once and goes.
std::vector<std::filesystem::path> recordTape(ProgramDriver& program,
                                              const std::vector<std::uint8_t>& dv,
                                              std::chrono::milliseconds length) {
    // The DV bytes go into a file in the program's folder, which the pipe camera then plays
    // against the program's clock, so advance() drives playback.
    const auto tape = program.folder() / "tape.dv";
    std::ofstream(tape, std::ios::binary)
        .write(reinterpret_cast<const char*>(dv.data()), static_cast<std::streamsize>(dv.size()));
    auto camera = devices::PipeCamera::create(tape, program.clock());
    EXPECT_TRUE(camera.ok());
    program.useCameraProvider(std::move(camera).value());
    // "/n" turns on sync recording with no end action, so the camera's loss ends the recording and
    // leaves the program running.
    program.start("/n");
    // Two seconds past the tape's length give the camera time to go and the files time to close
    // before they are listed.
    program.advance(length + 2s);
    return program.recordings();
}

TEST(RecordSound, TheSoundLastsAsLongAsThePicturesWhateverTheTapeCarries) {
    struct Case {
        const char* name;
        std::function<FrameSound(int)> sound;
    };
    const Case cases[] = {
        {"the first frame without audio", [](int i) { return i == 0 ? kNone : k48; }},
        {"every fifteenth frame without", [](int i) { return i % 15 == 0 ? kNone : k48; }},
        {"48 kHz, then 32 kHz 12-bit", [](int i) { return i < 75 ? k48 : k32; }},
        {"48 kHz, then 44.1 kHz", [](int i) { return i < 75 ? k48 : k441; }},
        {"32 kHz 12-bit from the start", [](int) { return k32; }},
    };
    // 150 frames at the NTSC rate take about 5.005 s, which matches the 5 s passed to recordTape.
    constexpr int kFrames = 150;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FrameSound> plan;
        for (int i = 0; i < kFrames; ++i) plan.push_back(c.sound(i));
        ProgramDriver program;
        const auto files = recordTape(program, makeDvWithSound(DvSystem::Ntsc, plan), 5s);
        ASSERT_EQ(files.size(), 1u);
        const Probe recorded = probe(files[0]);
        EXPECT_EQ(recorded.videoFrames, kFrames) << "every frame, the first one too";
        ASSERT_TRUE(recorded.hasAudio);
        // Frames without sound still count toward the audio length, which must be within one frame
        // of the pictures: 150 × 0.03337 ≈ 5.005 s, ± 0.0334 s.
        EXPECT_NEAR(recorded.audioDuration, kFrames * kNtscFrame, kNtscFrame);
    }
}

TEST(RecordSound, AChangeOfSystemGoesOnInTheNextFileWithNothingLost) {
    // Sixty NTSC frames at 48 kHz are followed by fifty PAL frames at 32 kHz, all on one tape.
    auto dv = makeDvWithSound(DvSystem::Ntsc, steadySound(60, k48));
    const auto pal = makeDvWithSound(DvSystem::Pal, steadySound(50, k32));
    dv.insert(dv.end(), pal.begin(), pal.end());
    ProgramDriver program;
    const auto files = recordTape(program, dv, 4s);
    ASSERT_EQ(files.size(), 2u);
    // The file that goes on is named after the first one's stem with "_2.avi" appended.
    EXPECT_EQ(files[1].filename().string(), files[0].stem().string() + "_2.avi");
    const Probe ntsc = probe(files[0]);
    const Probe palFile = probe(files[1]);
    EXPECT_EQ(ntsc.videoFrames, 60);
    EXPECT_EQ(ntsc.height, 480);
    // 60 × 1001/30000 ≈ 2.002 s of sound.
    EXPECT_NEAR(ntsc.audioDuration, 60 * kNtscFrame, kNtscFrame);
    EXPECT_EQ(palFile.videoFrames, 50);
    EXPECT_EQ(palFile.height, 576);
    // PAL runs at 25 frames a second, so 50 frames are 2.0 s, and 0.04 s is one PAL frame.
    EXPECT_NEAR(palFile.audioDuration, 2.0, 0.04);
    bool said = false;
    for (const auto& line : program.lines())
        said = said || line == "status 1: Recording goes on in c:\\" +
                                   files[1].filename().string() + ": the camera changed to PAL";
    EXPECT_TRUE(said) << "the status line says where the recording went on";
}

}  // namespace
}  // namespace tavrel::testing

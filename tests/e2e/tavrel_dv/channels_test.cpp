// A 12-bit tape recorded with four channels: an AVI file's one sound track takes channels 1 and
// 2, and channels 3 and 4 go beside it into a WAV file, sample for sample what FFmpeg reads as
// the raw DV's second audio stream, listed in the checksums. A tape with two channels gets none.

#include "media/dv/dv_frame.h"
#include "tool_support.h"

#include <cmath>

namespace {

using namespace tavrel_dv_test;
using namespace tavrel::media;

// The clean frames with 12-bit sound at 32 kHz: a tone in channels 1 and 2 and, with
// `fourChannels`, another in channels 3 and 4 from frame 10 on (silence before it).
std::vector<std::uint8_t> twelveBit(std::vector<std::uint8_t> dv, bool fourChannels) {
    const std::size_t frames = dv.size() / kFrame;
    std::int64_t sample = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const int samples =
            audioSamplesForFrame(DvSystem::Ntsc, 32000, static_cast<std::int64_t>(i));
        std::vector<std::int16_t> front(2 * samples), back(2 * samples);
        for (int s = 0; s < samples; ++s, ++sample) {
            const double t = static_cast<double>(sample) / 32000;
            front[2 * s] = front[2 * s + 1] = static_cast<std::int16_t>(8000 * std::sin(6283 * t));
            back[2 * s] = static_cast<std::int16_t>(i >= 10 ? 6000 * std::sin(2513 * t) : 0);
            back[2 * s + 1] = static_cast<std::int16_t>(i >= 10 ? -6000 * std::sin(3770 * t) : 0);
        }
        const DvAudioInfo info{32000, 2, 12, samples};
        const std::span frame(dv.data() + i * kFrame, kFrame);
        EXPECT_TRUE(packAudio(frame, info, front,
                              fourChannels ? std::span<const std::int16_t>(back)
                                           : std::span<const std::int16_t>())
                        .ok());
    }
    return dv;
}

struct ChannelsCommand {
    const char* name;
    const char* command;  // IN is the input, OUT the output folder
};

TEST_F(TavrelDv, TwelveBitChannelsThreeAndFourGoIntoAWavBesideTheAvi) {
    ASSERT_EQ(run(tool("generate " + path("clean.dv") + " --seconds 2")).status, 0);
    const auto clean = readBytes(path("clean.dv"));
    writeBytes(path("four.dv"), twelveBit(clean, true));
    writeBytes(path("two.dv"), twelveBit(clean, false));
    const Ran second = run("ffmpeg -v error -i " + path("four.dv") + " -map 0:a:1 -f s16le -y " +
                           path("ffmpeg34.raw"));
    ASSERT_EQ(second.status, 0) << second.out;
    const auto ffmpeg34 = readBytes(path("ffmpeg34.raw"));
    ASSERT_GT(ffmpeg34.size(), 60u * 1066 * 4);

    const ChannelsCommand cases[] = {
        {"to-avi", "to-avi IN OUT/f.avi"},
        {"capture", "capture - OUT/f.avi < IN"},
    };
    for (const ChannelsCommand& c : cases) {
        for (const bool four : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (four ? ", four channels" : ", two channels"));
            const fs::path out = dir_ / (std::string(c.name) + (four ? "-four" : "-two"));
            fs::create_directories(out);
            std::string command = c.command;
            command.replace(command.find("IN"), 2, path(four ? "four.dv" : "two.dv"));
            command.replace(command.find("OUT"), 3, out.string());
            const Ran r = run(tool(command));
            ASSERT_EQ(r.status, 0) << r.out;
            const fs::path wav = out / "f.avi.ch3-4.wav";
            const auto sidecar = readBytes(out / "f.avi.tavrel.json");
            const std::string json(sidecar.begin(), sidecar.end());
            const auto manifest = readBytes(out / "MD5SUMS");
            const std::string sums(manifest.begin(), manifest.end());
            if (!four) {
                EXPECT_FALSE(fs::exists(wav));
                EXPECT_EQ(json.find("audio_channels_3_4"), std::string::npos) << json;
                continue;
            }
            ASSERT_TRUE(fs::exists(wav)) << r.out;
            const auto bytes = readBytes(wav);
            ASSERT_GT(bytes.size(), 44u);
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
            EXPECT_TRUE(
                std::equal(bytes.begin() + 44, bytes.end(), ffmpeg34.begin(), ffmpeg34.end()))
                << (bytes.size() - 44) << " bytes of sound, FFmpeg reads " << ffmpeg34.size();
            EXPECT_NE(json.find("\"audio_channels_3_4\": \"f.avi.ch3-4.wav\""), std::string::npos)
                << json;
            EXPECT_NE(sums.find("  f.avi.ch3-4.wav\n"), std::string::npos) << sums;
            const Ran check = run("cd " + out.string() + " && md5sum -c MD5SUMS");
            EXPECT_EQ(check.status, 0) << check.out;
        }
    }
}

}  // namespace

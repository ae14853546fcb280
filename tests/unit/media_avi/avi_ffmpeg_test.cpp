// The writer's files as ffprobe, ffmpeg and mediainfo read them.

#include "media/avi/avi_writer.h"

#include "avi_test_support.h"
#include "media/dv/dv_frame.h"
#include "system/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavrel::media {
namespace {

using namespace avitest;

struct ReadCase {
    const char* name;
    bool pal;
    std::uint64_t segmentLimit;
};

class AviReadByFfmpeg : public testing::TestWithParam<ReadCase> {};

// Frames and audio from a DV file of ffmpeg's making; the audio split per frame as DV carries it.
TEST_P(AviReadByFfmpeg, StreamsFramesDurationAndContentMatchTheSource) {
    const ReadCase& c = GetParam();
    TempDir dir;
    const auto dv = makeDv(dir.path(), c.pal, 3.0);
    const auto source = readBytes(dv);
    const auto pcm = testsupport::ffmpegAudioS16le(dv, testsupport::AudioMap::Chosen).bytes;
    const std::size_t frameSize = c.pal ? kPalFrameSize : kNtscFrameSize;
    const std::size_t frames = source.size() / frameSize;
    ASSERT_GT(frames, 70u);
    const int rateNum = c.pal ? 25 : 30000, rateDen = c.pal ? 1 : 1001;

    const auto path = dir / "out.avi";
    VirtualClock clock;
    AviWriter::Options options;
    options.clock = &clock;
    options.segmentLimit = c.segmentLimit;
    auto writer =
        AviWriter::create(path, {rateNum, rateDen, 720, c.pal ? 576 : 480, 48000, 2}, options);
    ASSERT_TRUE(writer.ok()) << writer.error().message;
    std::size_t audioAt = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(
            (*writer)->writeVideo(std::span(source).subspan(i * frameSize, frameSize)).ok());
        const std::size_t end =
            i + 1 == frames ? pcm.size() : (i + 1) * 48000 * rateDen / rateNum * 4;
        ASSERT_TRUE((*writer)->writeAudio(std::span(pcm.data() + audioAt, end - audioAt)).ok());
        audioAt = end;
    }
    ASSERT_TRUE((*writer)->close().ok());

    auto video = readStream(path, "v:0");
    EXPECT_EQ(video["codec_name"], "dvvideo");
    EXPECT_EQ(video["codec_tag_string"], "dvsd");
    EXPECT_EQ(video["nb_frames"], std::to_string(frames));
    EXPECT_EQ(video["nb_read_packets"], std::to_string(frames));
    EXPECT_EQ(video["r_frame_rate"], std::to_string(rateNum) + "/" + std::to_string(rateDen));
    EXPECT_NEAR(std::stod(video["duration"]), static_cast<double>(frames) * rateDen / rateNum,
                0.001);
    auto audio = readStream(path, "a:0");
    EXPECT_EQ(audio["codec_name"], "pcm_s16le");
    EXPECT_EQ(audio["sample_rate"], "48000");
    EXPECT_EQ(audio["channels"], "2");
    EXPECT_EQ(audio["nb_frames"], std::to_string(pcm.size() / 4));  // strh dwLength: sample frames

    EXPECT_TRUE(testsupport::ffmpegAudioS16le(path, testsupport::AudioMap::All).bytes == pcm)
        << "the audio differs from ffmpeg's own extraction of the source";
    const auto copied = testsupport::ffmpegVideoCopy(path).bytes;
    EXPECT_TRUE(copied == source) << "the video differs from the source frames: " << copied.size()
                                  << " bytes for " << source.size();

    // mediainfo: DV in AVI, OpenDML once the file has more than one segment.
    const auto general =
        run("mediainfo --Inform='General;%Format%|%Format_Profile%' " + quote(path)).output;
    const auto vinfo =
        run("mediainfo --Inform='Video;%Format%|%FrameCount%' " + quote(path)).output;
    EXPECT_EQ(general.substr(0, general.find('\n')),
              std::string("AVI|") + (c.segmentLimit < source.size() ? "OpenDML" : ""));
    EXPECT_EQ(vinfo.substr(0, vinfo.find('\n')), "DV|" + std::to_string(frames));
}

INSTANTIATE_TEST_SUITE_P(, AviReadByFfmpeg,
                         testing::Values(ReadCase{"NtscOneSegment", false, std::uint64_t{1} << 30},
                                         ReadCase{"NtscSegmented", false, 2 << 20},
                                         ReadCase{"PalSegmented", true, 2 << 20}),
                         [](const auto& p) { return std::string(p.param.name); });

// Past 4 GiB, where 32-bit offsets would wrap: every frame, in order. Minutes of disk writing, so
// only when asked for (TAVREL_BIG_TESTS=1); bench/to_avi.sh runs the same through the tool.
TEST(AviBigFile, PastFourGibEveryFrameInOrder) {
    if (!std::getenv("TAVREL_BIG_TESTS"))
        GTEST_SKIP() << "set TAVREL_BIG_TESTS=1 to write a file past 4 GiB";
    TempDir dir;
    const auto dv = makeDv(dir.path(), false, 1.0);
    const auto source = readBytes(dv);
    const std::size_t sourceFrames = source.size() / kNtscFrameSize;
    const std::uint32_t frames =
        static_cast<std::uint32_t>((std::uint64_t{9} << 29) / kNtscFrameSize);  // 4.5 GiB
    const auto path = dir / "big.avi";
    auto writer = AviWriter::create(path, {}, {});
    ASSERT_TRUE(writer.ok()) << writer.error().message;
    std::vector<std::uint8_t> frame(kNtscFrameSize);
    const std::vector<std::uint8_t> silence(1602 * 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto* from = source.data() + (i % sourceFrames) * kNtscFrameSize;
        std::copy(from, from + kNtscFrameSize, frame.begin());
        stamp(frame, i);
        ASSERT_TRUE((*writer)->writeVideo(frame).ok());
        ASSERT_TRUE(
            (*writer)->writeAudio(std::span(silence).first(i % 5 ? 1602 * 4 : 1600 * 4)).ok());
    }
    ASSERT_TRUE((*writer)->close().ok());
    ASSERT_GT(std::filesystem::file_size(path), std::uint64_t{1} << 32);

    RiffFile file(path);
    EXPECT_GE(file.segments.size(), 5u);
    EXPECT_EQ(file.riffEnd, file.fileSize());
    const OdmlIndex video = readOdmlIndex(file, *file.segments[0].find("hdrl")->all("strl")[0]);
    EXPECT_EQ(video.problem, "");
    ASSERT_EQ(video.chunks.size(), frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const std::uint32_t number = stampOf(file.bytes(video.chunks[i].dataAt, kStampAt + 4));
        ASSERT_EQ(number, i) << "frame " << i;
    }

    // ffprobe: every packet, timestamps 0, 1, 2... at rising file positions.
    auto probed = testsupport::ffprobe(path, {.showPackets = true});
    const std::string videoIndex = probed.stream("v:0")["index"];
    std::uint32_t count = 0;
    long long lastPos = -1;
    for (auto& packet : probed.packets) {
        if (packet["stream_index"] != videoIndex) continue;
        ASSERT_EQ(std::stoll(packet["pts"]), count) << packet["pts"] << "," << packet["pos"];
        const long long pos = std::stoll(packet["pos"]);
        ASSERT_GT(pos, lastPos);
        lastPos = pos;
        ++count;
    }
    EXPECT_EQ(count, frames);
    EXPECT_GT(lastPos, 1LL << 32);
}

}  // namespace
}  // namespace tavrel::media

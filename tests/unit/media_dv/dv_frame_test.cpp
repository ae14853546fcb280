/*
 * Tests the DV frame layer against FFmpeg. The DvFiles fixture has FFmpeg encode a test picture
 * and two noisy tones into DV. DvStreamReader must split such files into whole frames and
 * parseFrame must read their system, audio mode, time code and date. extractAudio must yield the
 * samples FFmpeg decodes. packAudio, writeTimecode and writeRecordingDateTime must write fields
 * that both parseFrame and FFmpeg read back. The reader is also fed corrupted copies of a
 * five-frame file to check which frames come out and which byte ranges skips() reports.
 * advanceTimecode is checked on its own.
 */
#include "file_contents.h"
#include "media/dv/dv_frame.h"
#include "media/dv/dv_stream_reader.h"

#include <gtest/gtest.h>

#include "ffmpeg_fixture.h"
#include "ffmpeg_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <unistd.h>

namespace tavrel::media {
namespace {

namespace fs = std::filesystem;

using testsupport::writeBytes;

// A scratch folder per test, removed afterwards.
class DvFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder name holds the process id and the test's name, so each test has its own
        // folder.
        dir_ = fs::temp_directory_path() /
               ("tavrel-dv-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A DV file from FFmpeg's own encoder and muxer: a test picture, and different tones left and
    // right with noise so that every bit of the samples is exercised.
    fs::path ffmpegDv(DvSystem system, double seconds) {
        const fs::path out = dir_ / (system == DvSystem::Ntsc ? "ntsc.dv" : "pal.dv");
        // Video is 720 wide at the system's height and rate. Audio is two channels at 48 kHz: a 1
        // kHz tone plus noise on the left, 440 Hz minus noise on the right. It is muxed as 16-bit
        // PCM into the DV container.
        testsupport::ffmpegFile(
            out, "-f lavfi -i testsrc=size=720x" + std::to_string(pictureHeight(system)) +
                     ":rate=" + (system == DvSystem::Ntsc ? "30000/1001" : "25") +
                     " -f lavfi -i "
                     "'aevalsrc=0.6*sin(1000*2*PI*t)+0.3*random(0)|0.5*sin(440*2*PI*t)-"
                     "0.4*random(1):s=48000'"
                     " -t " +
                     std::to_string(seconds) + " -c:v dvvideo -pix_fmt " +
                     (system == DvSystem::Ntsc ? "yuv411p" : "yuv420p") + " -c:a pcm_s16le -f dv");
        return out;
    }

    // What `ffmpeg -i IN.dv -f s16le -` gives, the reference for every extraction.
    std::vector<std::uint8_t> ffmpegPcm(const fs::path& dv) {
        const auto pcm = testsupport::ffmpegAudioS16le(dv, testsupport::AudioMap::Chosen);
        EXPECT_TRUE(pcm.ok) << pcm.errors;
        return pcm.bytes;
    }

    // Our extraction of every frame of a raw DV file, as little-endian bytes.
    std::vector<std::uint8_t> ourPcm(const fs::path& dv) {
        auto reader = DvStreamReader::open(dv);
        EXPECT_TRUE(reader.ok());
        std::vector<std::uint8_t> pcm;
        // Room for the largest frame's stereo samples. extractAudio returns the number of sample
        // pairs, so n * 2 values are read.
        std::vector<std::int16_t> samples(kMaxAudioSamplesPerFrame * 2);
        for (;;) {
            auto frame = (*reader)->next();
            EXPECT_TRUE(frame.ok()) << frame.error().message;
            // An error or an empty frame ends the loop; an empty frame marks the end of the file.
            if (!frame.ok() || frame->empty()) break;
            auto n = extractAudio(*frame, samples);
            EXPECT_TRUE(n.ok());
            for (int i = 0; i < *n * 2; ++i) {
                // Low byte first, then high; the cast to uint16 keeps the shift well defined for
                // negative samples, so -2 (0xFFFE) gives FE then FF.
                pcm.push_back(static_cast<std::uint8_t>(samples[i] & 0xff));
                pcm.push_back(
                    static_cast<std::uint8_t>(static_cast<std::uint16_t>(samples[i]) >> 8));
            }
        }
        return pcm;
    }

    fs::path dir_;
};

TEST_F(DvFiles, ExtractsTheSameAudioAsFfmpegForBothSystems) {
    for (DvSystem system : {DvSystem::Ntsc, DvSystem::Pal}) {
        SCOPED_TRACE(systemName(system));
        const fs::path dv = ffmpegDv(system, 2);
        const auto expected = ffmpegPcm(dv);
        // More than a second of stereo 16-bit audio at 48 kHz, so the match below can't pass on
        // almost empty output.
        ASSERT_GT(expected.size(), 48000u * 4);
        EXPECT_TRUE(ourPcm(dv) == expected);
    }
}

TEST_F(DvFiles, ParsesSystemAndAudioOfFfmpegFrames) {
    struct Case {
        DvSystem system;
        // At 48 kHz NTSC frames carry 1600 or 1602 samples, about 1601.6 on average from 48000 ×
        // 1001 / 30000, while PAL frames carry exactly 48000 / 25 = 1920.
        std::set<int> samplesPerFrame;
    };
    for (const Case& c : {Case{DvSystem::Ntsc, {1600, 1602}}, Case{DvSystem::Pal, {1920}}}) {
        const fs::path dv = ffmpegDv(c.system, 1);
        auto reader = DvStreamReader::open(dv);
        ASSERT_TRUE(reader.ok());
        std::set<int> seen;
        int frames = 0;
        for (;;) {
            auto frame = (*reader)->next();
            ASSERT_TRUE(frame.ok()) << frame.error().message;
            if (frame->empty()) break;
            ++frames;
            auto info = parseFrame(*frame);
            ASSERT_TRUE(info.ok()) << info.error().message;
            EXPECT_EQ(info->system, c.system);
            ASSERT_TRUE(info->audio.has_value());
            EXPECT_EQ(info->audio->sampleRate, 48000);
            EXPECT_EQ(info->audio->bitsPerSample, 16);
            EXPECT_EQ(info->audio->channels, 2);
            seen.insert(info->audio->samplesInFrame);
        }
        // Every frame of the file must come out: the count equals file size over frame size.
        EXPECT_EQ(static_cast<std::uintmax_t>(frames), fs::file_size(dv) / frameSize(c.system));
        EXPECT_GE(frames, 25);
        EXPECT_EQ(seen, c.samplesPerFrame);
        // After a whole file of one system, the reader reports that system.
        EXPECT_EQ((*reader)->system(), c.system);
    }
}

// Our packer writes frames FFmpeg cannot make (32 and 44.1 kHz, 12-bit); FFmpeg must read them
// back as we do, and the samples must be the ones packed (12-bit: within its quantisation step).
TEST_F(DvFiles, PackedAudioReadsBackInFfmpegAndOurs) {
    struct Case {
        DvSystem system;
        int rate;
        int bits;
    };
    const Case cases[] = {{DvSystem::Ntsc, 48000, 16}, {DvSystem::Pal, 48000, 16},
                          {DvSystem::Ntsc, 44100, 16}, {DvSystem::Ntsc, 32000, 16},
                          {DvSystem::Ntsc, 32000, 12}, {DvSystem::Pal, 32000, 12}};
    // A fixed seed, so the packed samples are the same on every run.
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(systemName(c.system)) + " " + std::to_string(c.rate) + " " +
                     std::to_string(c.bits));
        auto frames = testsupport::readBytes(ffmpegDv(c.system, 0.5));
        const std::size_t size = frameSize(c.system);
        ASSERT_EQ(frames.size() % size, 0u);
        std::vector<std::int16_t> packed;
        for (std::size_t i = 0; i * size < frames.size(); ++i) {
            // The sample count depends on the frame index, so a frame's count at 44.1 or 32 kHz
            // can differ from its neighbours', as at 48 kHz NTSC.
            const DvAudioInfo info{
                c.rate, 2, c.bits,
                audioSamplesForFrame(c.system, c.rate, static_cast<std::int64_t>(i))};
            std::vector<std::int16_t> pcm(static_cast<std::size_t>(info.samplesInFrame) * 2);
            for (std::size_t s = 0; s < pcm.size(); ++s) {
                // Full range on the left, including the extremes; quiet on the right.
                pcm[s] = s % 2 == 0
                             ? static_cast<std::int16_t>(random())
                             : static_cast<std::int16_t>(static_cast<int>(random() % 1001) - 500);
            }
            // The first two left samples are set to the largest value and to one above the
            // smallest.
            pcm[0] = INT16_MAX;
            pcm[2] = INT16_MIN + 1;
            const std::span<std::uint8_t> frame(&frames[i * size], size);
            // Overwrites the audio of FFmpeg's frame in place, then parseFrame must report the
            // packed rate, depth and sample count.
            ASSERT_TRUE(packAudio(frame, info, pcm).ok());
            auto parsed = parseFrame(frame);
            ASSERT_TRUE(parsed.ok() && parsed->audio);
            EXPECT_EQ(parsed->audio->sampleRate, c.rate);
            EXPECT_EQ(parsed->audio->bitsPerSample, c.bits);
            EXPECT_EQ(parsed->audio->samplesInFrame, info.samplesInFrame);
            packed.insert(packed.end(), pcm.begin(), pcm.end());
        }
        const fs::path dv = dir_ / "packed.dv";
        writeBytes(dv, frames);
        const auto ours = ourPcm(dv);
        // FFmpeg's decoding and our reader must agree byte for byte on the rewritten file.
        EXPECT_TRUE(ffmpegPcm(dv) == ours);
        ASSERT_EQ(ours.size(), packed.size() * 2);
        int worst = 0;
        for (std::size_t s = 0; s < packed.size(); ++s) {
            // Rebuilds each signed sample from its two little-endian bytes.
            const auto got = static_cast<std::int16_t>(ours[2 * s] | ours[2 * s + 1] << 8);
            // The error is scaled by the sample's size, |got − packed| × 2048 / (|packed| + 512),
            // and the 512 keeps quiet samples from dividing by nearly zero. For example, an error
            // of 32 on a sample of 10000 gives 32 × 2048 / 10512 = 6, under the 12-bit limit of 8.
            worst = std::max(worst, std::abs(got - packed[s]) * 2048 / (std::abs(packed[s]) + 512));
        }
        // 16-bit is exact; 12-bit keeps about eleven bits of relative precision.
        EXPECT_LE(worst, c.bits == 16 ? 0 : 8);
    }
}

TEST(DvTimecode, AdvancesAcrossSecondsMinutesAndDroppedFrames) {
    struct Case {
        DvSystem system;
        DvTimecode start;
        std::int64_t frames;
        DvTimecode expected;
    };
    // Drop-frame NTSC skips frame numbers 00 and 01 at each new minute except every tenth. 107892
    // frames is one hour of it: 108000 less 2 numbers in each of 54 minutes. The last case wraps
    // from 23:59:59 back to zero.
    const Case cases[] = {
        {DvSystem::Pal, {0, 0, 0, 24}, 1, {0, 0, 1, 0}},
        {DvSystem::Ntsc, {0, 0, 59, 29}, 1, {0, 1, 0, 0}},                 // non-drop
        {DvSystem::Ntsc, {0, 0, 59, 29, true}, 1, {0, 1, 0, 2, true}},     // 00 and 01 skipped
        {DvSystem::Ntsc, {0, 9, 59, 29, true}, 1, {0, 10, 0, 0, true}},    // not on the tenth
        {DvSystem::Ntsc, {0, 0, 0, 0, true}, 107892, {1, 0, 0, 0, true}},  // one hour of frames
        {DvSystem::Pal, {23, 59, 59, 24}, 1, {0, 0, 0, 0}},                // wraps at midnight
    };
    for (const Case& c : cases) {
        const auto got = advanceTimecode(c.system, c.start, c.frames);
        EXPECT_EQ(got, c.expected)
            << formatTimecode(c.start) << " + " << c.frames << " = " << formatTimecode(got);
    }
}

TEST_F(DvFiles, WritesTimecodeAndRecordingDateThatParseAndFfmpegReads) {
    auto frames = testsupport::readBytes(ffmpegDv(DvSystem::Ntsc, 0.1));
    const std::span<std::uint8_t> frame(frames.data(), kNtscFrameSize);
    // The last field marks drop-frame, which formatTimecode shows with ';' before the frame
    // number.
    const DvTimecode tc{1, 2, 3, 4, true};
    const DvDateTime dt{2024, 12, 31, 23, 58, 59};
    writeTimecode(frame, tc);
    writeRecordingDateTime(frame, dt);
    auto info = parseFrame(frame);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->timecode, tc);
    EXPECT_EQ(info->recorded, dt);
    EXPECT_EQ(formatTimecode(tc), "01:02:03;04");
    EXPECT_EQ(formatDateTime(dt), "2024-12-31 23:58:59");

    const fs::path dv = dir_ / "tc.dv";
    // Only this one frame is written; ffprobe reports its time code as a format tag.
    writeBytes(dv, frame);
    auto probed = testsupport::ffprobe(dv);
    ASSERT_TRUE(probed.ok) << probed.errors;
    EXPECT_EQ(probed.format["TAG:timecode"], "01:02:03;04");
}

TEST_F(DvFiles, ReaderKeepsEveryWholeFrameAndSaysWhatItSkippedWhere) {
    const auto ntsc = testsupport::readBytes(ffmpegDv(DvSystem::Ntsc, 0.2));  // 5 frames
    const auto pal = testsupport::readBytes(ffmpegDv(DvSystem::Pal, 0.2));    // 5 frames
    ASSERT_EQ(ntsc.size(), 5 * kNtscFrameSize);
    auto badId = ntsc;
    // A block inside frame 2 has its ID byte changed to a header's. The frame still comes out, but
    // its bytes match no original, hence -1.
    badId[2 * kNtscFrameSize + 7 * kDifBlockSize] = 0x1f;  // a video block ID turned header
    auto damaged = ntsc;  // the header and the subcode blocks after it: no frame start left
    // Flips bits in the second byte of frame 2's first three blocks. The reader finds no start
    // there and reports one whole frame skipped before output frame 2.
    for (int b = 0; b < 3; ++b) damaged[2 * kNtscFrameSize + b * kDifBlockSize + 1] ^= 0x50;
    auto cut = ntsc;
    // 5000 bytes of frame 3 remain; they are reported as a skip at the tail.
    cut.resize(3 * kNtscFrameSize + 5000);
    auto mixed = ntsc;
    mixed.resize(2 * kNtscFrameSize);
    // Two NTSC frames followed by five PAL frames.
    mixed.insert(mixed.end(), pal.begin(), pal.end());
    auto spliced = ntsc;
    std::vector<std::uint8_t> noise(3333);
    std::mt19937 random(7);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    // 3333 random bytes are inserted 1000 bytes into frame 4. No frame start follows, so
    // everything from frame 4's offset to the end, one frame plus the noise, is one tail skip.
    spliced.insert(spliced.begin() + 4 * kNtscFrameSize + 1000, noise.begin(), noise.end());
    // 200000 bytes of 'x': no frame comes out and the whole file is one tail skip at offset 0.
    const std::vector<std::uint8_t> text(200000, 'x');

    struct Case {
        const char* name;
        const std::vector<std::uint8_t>& bytes;
        std::vector<int> kept;  // frames of the source that come out, in order (-1: changed)
        // In each skip, beforeFrame counts the frames already output, offset is the byte position
        // in the file, bytes is the length, and tail marks a skip running to the end.
        std::vector<DvSkip> skips;
    };
    const Case cases[] = {
        {"a block ID hit is damage inside a frame kept", badId, {0, 1, -1, 3, 4}, {}},
        {"damaged header", damaged, {0, 1, 3, 4}, {{2, 2 * kNtscFrameSize, kNtscFrameSize}}},
        {"truncated last frame", cut, {0, 1, 2}, {{3, 3 * kNtscFrameSize, 5000, true}}},
        {"noise spliced into frame 4",
         spliced,
         {0, 1, 2, 3},
         {{4, 4 * kNtscFrameSize, kNtscFrameSize + noise.size(), true}}},
        {"not DV at all", text, {}, {{0, 0, text.size(), true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir_ / "in.dv", c.bytes);
        auto reader = DvStreamReader::open(dir_ / "in.dv");
        ASSERT_TRUE(reader.ok());
        std::vector<int> kept;
        for (;;) {
            auto frame = (*reader)->next();
            ASSERT_TRUE(frame.ok()) << frame.error().message;
            if (frame->empty()) break;
            int source = -1;
            // Each output frame is matched against the five original NTSC frames to name its
            // source, or stays -1 if none matches.
            for (int i = 0; i < 5; ++i)
                if (std::equal(frame->begin(), frame->end(), ntsc.begin() + i * kNtscFrameSize))
                    source = i;
            kept.push_back(source);
        }
        EXPECT_EQ(kept, c.kept);
        ASSERT_EQ((*reader)->skips().size(), c.skips.size());
        for (std::size_t i = 0; i < c.skips.size(); ++i) {
            EXPECT_EQ((*reader)->skips()[i].beforeFrame, c.skips[i].beforeFrame);
            EXPECT_EQ((*reader)->skips()[i].offset, c.skips[i].offset);
            EXPECT_EQ((*reader)->skips()[i].bytes, c.skips[i].bytes);
            EXPECT_EQ((*reader)->skips()[i].tail, c.skips[i].tail);
        }
    }

    // A change of system is no damage: every frame comes, each of its own system.
    writeBytes(dir_ / "mixed.dv", mixed);
    auto reader = DvStreamReader::open(dir_ / "mixed.dv");
    ASSERT_TRUE(reader.ok());
    std::vector<DvSystem> systems;
    // detectSystem reads the system of each frame the reader returns.
    for (auto f = (*reader)->next(); f.ok() && !f->empty(); f = (*reader)->next())
        systems.push_back(*detectSystem(*f));
    EXPECT_EQ(systems.size(), 7u);
    EXPECT_EQ(std::count(systems.begin(), systems.end(), DvSystem::Pal), 5);
    EXPECT_TRUE((*reader)->skips().empty());
    // After reading PAL frames the reader still reports NTSC, the system of the first frames.
    EXPECT_EQ((*reader)->system(), DvSystem::Ntsc);

    // Opening a file that isn't there fails, with the file's name in the message.
    auto missing = DvStreamReader::open(dir_ / "missing.dv");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("missing.dv"), std::string::npos);
}

}  // namespace
}  // namespace tavrel::media

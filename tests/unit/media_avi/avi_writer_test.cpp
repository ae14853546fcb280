#include "media/avi/avi_writer.h"

#include "avi_test_support.h"
#include "media/dv/dv_frame.h"
#include "system/clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace tavrel::media {
namespace {

using namespace avitest;
using namespace std::chrono_literals;

// DV frames of ffmpeg's making, one NTSC and one PAL file for the whole suite, stamped with their
// number as they are handed out, and per-frame PCM carrying the same number.
class Source {
  public:
    static Source& get(bool pal) {
        static TempDir dir;
        static Source ntsc(makeDv(dir.path(), false, 1.0), kNtscFrameSize);
        static Source palSource(makeDv(dir.path(), true, 1.0), kPalFrameSize);
        return pal ? palSource : ntsc;
    }

    std::vector<std::uint8_t> frame(std::uint32_t number) const {
        const std::size_t count = bytes_.size() / frameSize_;
        const auto first =
            bytes_.begin() + static_cast<std::ptrdiff_t>((number % count) * frameSize_);
        std::vector<std::uint8_t> f(first, first + static_cast<std::ptrdiff_t>(frameSize_));
        stamp(f, number);
        return f;
    }

  private:
    Source(const std::filesystem::path& path, std::size_t frameSize)
        : bytes_(readBytes(path)), frameSize_(frameSize) {}
    std::vector<std::uint8_t> bytes_;
    std::size_t frameSize_;
};

// The samples of frame `number` at 48 kHz, 30000/1001: 1601 or 1602 a frame, so that the total
// always matches the duration. Each sample frame holds the frame number and its own index.
std::vector<std::uint8_t> audioFor(std::uint32_t number, int channels = 2, int rate = 48000,
                                   int rateNum = 30000, int rateDen = 1001) {
    auto at = [&](std::uint64_t f) { return f * rate * rateDen / rateNum; };
    const std::uint64_t samples = at(number + 1) - at(number);
    std::vector<std::uint8_t> pcm(samples * channels * 2);
    for (std::size_t i = 0; i + 4 <= pcm.size(); i += 4) {
        pcm[i] = static_cast<std::uint8_t>(number);
        pcm[i + 1] = static_cast<std::uint8_t>(number >> 8);
        pcm[i + 2] = static_cast<std::uint8_t>(i);
        pcm[i + 3] = static_cast<std::uint8_t>(i >> 8);
    }
    return pcm;
}

constexpr Clock::Duration framePeriod(int num = 30000, int den = 1001) {
    return Clock::Duration{1'000'000'000LL * den / num};
}

struct Header {
    std::uint32_t microSecPerFrame, flags, totalFrames, streams, width, height;
    std::uint32_t dmlhFrames;
    struct Stream {
        std::string type, handler;
        std::uint32_t scale, rate, length, sampleSize;
        std::vector<std::uint8_t> strf;
    };
    std::vector<Stream> streams_;
};

Header readHeader(RiffFile& file) {
    Header h{};
    const Chunk& hdrl = *file.segments.at(0).find("hdrl");
    const auto avih = file.data(*hdrl.find("avih"));
    h.microSecPerFrame = le32(&avih[0]);
    h.flags = le32(&avih[12]);
    h.totalFrames = le32(&avih[16]);
    h.streams = le32(&avih[24]);
    h.width = le32(&avih[32]);
    h.height = le32(&avih[36]);
    h.dmlhFrames = le32(file.data(*hdrl.find("odml")->find("dmlh")).data());
    for (const Chunk* strl : hdrl.all("strl")) {
        const auto strh = file.data(*strl->find("strh"));
        h.streams_.push_back({std::string(strh.begin(), strh.begin() + 4),
                              std::string(strh.begin() + 4, strh.begin() + 8), le32(&strh[20]),
                              le32(&strh[24]), le32(&strh[32]), le32(&strh[44]),
                              file.data(*strl->find("strf"))});
    }
    return h;
}

// Everything a reader needs, checked from the file alone: whole RIFF segments within the limit,
// each stream's chunks through the OpenDML indexes in the order written, counts that agree, and
// the AVI 1.0 index over exactly the first segment. Returns the video frames the file holds.
std::uint32_t checkFile(const std::filesystem::path& path, std::uint64_t segmentLimit,
                        bool withAudio = true) {
    RiffFile file(path);
    EXPECT_FALSE(file.segments.empty());
    if (file.segments.empty()) return 0;
    for (std::size_t k = 0; k < file.segments.size(); ++k) {
        const Chunk& riff = file.segments[k];
        EXPECT_EQ(riff.type, k == 0 ? "AVI " : "AVIX");
        EXPECT_LE(riff.size + 8u, segmentLimit) << "segment " << k;
    }
    const Header h = readHeader(file);
    const auto strls = file.segments[0].find("hdrl")->all("strl");
    EXPECT_EQ(strls.size(), withAudio ? 2u : 1u);

    const OdmlIndex video = readOdmlIndex(file, *strls[0]);
    EXPECT_EQ(video.problem, "");
    EXPECT_EQ(video.chunkId, "00dc");
    EXPECT_EQ(video.segmentDurations.size(), file.segments.size());
    for (std::uint32_t i = 0; i < video.chunks.size(); ++i) {
        const auto data = file.bytes(video.chunks[i].dataAt, video.chunks[i].size);
        if (stampOf(data) != i) {
            ADD_FAILURE() << "frame " << i << " holds frame " << stampOf(data);
            break;
        }
        EXPECT_TRUE(video.chunks[i].keyFrame);
    }
    const auto frames = static_cast<std::uint32_t>(video.chunks.size());
    EXPECT_EQ(h.dmlhFrames, frames);
    EXPECT_EQ(h.streams_[0].length, frames);
    std::uint64_t durations = 0;
    for (auto d : video.segmentDurations) durations += d;
    EXPECT_EQ(durations, frames);

    if (withAudio) {
        const OdmlIndex audio = readOdmlIndex(file, *strls[1]);
        EXPECT_EQ(audio.problem, "");
        EXPECT_EQ(audio.chunkId, "01wb");
        std::uint64_t bytes = 0;
        std::uint32_t previous = 0;
        for (std::size_t i = 0; i < audio.chunks.size(); ++i) {
            const auto data = file.bytes(audio.chunks[i].dataAt, 2);
            const std::uint32_t number = le16(data.data());
            EXPECT_TRUE(number == previous || number == previous + 1) << "audio chunk " << i;
            previous = number;
            bytes += audio.chunks[i].size;
        }
        EXPECT_EQ(h.streams_[1].length, bytes / 4);
    }

    // idx1: the first segment's chunks, in file order, offsets from its 'movi'.
    const Chunk& first = file.segments[0];
    const Chunk& movi = *first.find("movi");
    std::vector<const Chunk*> moviChunks;
    for (const Chunk& c : movi.children)
        if (c.id == "00dc" || c.id == "01wb") moviChunks.push_back(&c);
    std::uint32_t firstFrames = 0;
    for (const Chunk* c : moviChunks) firstFrames += c->id == "00dc";
    EXPECT_EQ(h.totalFrames, firstFrames);
    if (const Chunk* idx1 = first.find("idx1")) {
        const auto entries = file.data(*idx1);
        EXPECT_EQ(entries.size(), 16 * moviChunks.size());
        for (std::size_t i = 0; i < std::min(entries.size() / 16, moviChunks.size()); ++i) {
            const std::uint8_t* e = &entries[16 * i];
            EXPECT_EQ(std::string(e, e + 4), moviChunks[i]->id);
            EXPECT_EQ(le32(e + 4), 0x10u);  // AVIIF_KEYFRAME
            EXPECT_EQ(movi.at + 8 + le32(e + 8), moviChunks[i]->at) << "idx1 entry " << i;
            EXPECT_EQ(le32(e + 12), moviChunks[i]->size);
        }
    }
    return frames;
}

AviWriter::Options virtualOptions(VirtualClock& clock,
                                  std::uint64_t limit = std::uint64_t{1} << 30) {
    AviWriter::Options options;
    options.clock = &clock;
    options.segmentLimit = limit;
    return options;
}

AviStreamFormat ntscFormat() {
    return {};
}

TEST(AviWriter, WritesTheTypeTwoDvLayout) {
    TempDir dir;
    VirtualClock clock;
    const auto path = dir / "map.avi";
    auto writer = AviWriter::create(path, ntscFormat(), virtualOptions(clock));
    ASSERT_TRUE(writer.ok()) << writer.error().message;
    for (std::uint32_t i = 0; i < 12; ++i) {
        ASSERT_TRUE((*writer)->writeVideo(Source::get(false).frame(i)).ok());
        ASSERT_TRUE((*writer)->writeAudio(audioFor(i)).ok());
    }
    ASSERT_TRUE((*writer)->close().ok());
    EXPECT_EQ((*writer)->videoFramesWritten(), 12);

    RiffFile file(path);
    ASSERT_EQ(file.segments.size(), 1u);
    EXPECT_EQ(RiffFile::outline(file.segments[0]),
              "RIFF AVI  [LIST hdrl [avih LIST strl [strh strf indx] LIST strl [strh strf indx] "
              "LIST odml [dmlh]] "
              "LIST movi [ix00 ix01 00dc 01wb *12] idx1]");
    EXPECT_EQ(file.riffEnd, file.fileSize());
    EXPECT_EQ(checkFile(path, std::uint64_t{1} << 30), 12u);
}

struct FormatCase {
    const char* name;
    AviStreamFormat format;
    std::uint32_t microSecPerFrame;
    std::size_t frameSize;
};

class AviWriterFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(AviWriterFormats, HeadersDescribeTheStreams) {
    const FormatCase& c = GetParam();
    const AviStreamFormat& f = c.format;
    TempDir dir;
    VirtualClock clock;
    const auto path = dir / "f.avi";
    auto writer = AviWriter::create(path, f, virtualOptions(clock));
    ASSERT_TRUE(writer.ok()) << writer.error().message;
    for (std::uint32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE((*writer)->writeVideo(Source::get(f.height == 576).frame(i)).ok());
        if (f.audioChannels) {
            ASSERT_TRUE((*writer)
                            ->writeAudio(audioFor(i, f.audioChannels, f.audioSampleRate, f.rateNum,
                                                  f.rateDen))
                            .ok());
        }
    }
    ASSERT_TRUE((*writer)->close().ok());

    RiffFile file(path);
    const Header h = readHeader(file);
    EXPECT_EQ(h.microSecPerFrame, c.microSecPerFrame);
    EXPECT_EQ(h.flags & 0x10, 0x10u);  // AVIF_HASINDEX
    EXPECT_EQ(h.totalFrames, 3u);
    EXPECT_EQ(h.streams, f.audioChannels ? 2u : 1u);
    EXPECT_EQ(h.width, 720u);
    EXPECT_EQ(h.height, static_cast<std::uint32_t>(f.height));

    const Header::Stream& v = h.streams_.at(0);
    EXPECT_EQ(v.type, "vids");
    EXPECT_EQ(v.handler, "dvsd");
    EXPECT_EQ(v.scale, static_cast<std::uint32_t>(f.rateDen));
    EXPECT_EQ(v.rate, static_cast<std::uint32_t>(f.rateNum));
    EXPECT_EQ(v.length, 3u);
    ASSERT_EQ(v.strf.size(), 40u);  // BITMAPINFOHEADER
    EXPECT_EQ(le32(&v.strf[4]), 720u);
    EXPECT_EQ(le32(&v.strf[8]), static_cast<std::uint32_t>(f.height));
    EXPECT_EQ(std::string(&v.strf[16], &v.strf[20]), "dvsd");
    EXPECT_EQ(le32(&v.strf[20]), c.frameSize);

    if (f.audioChannels) {
        const Header::Stream& a = h.streams_.at(1);
        const std::uint32_t align = 2 * f.audioChannels;
        EXPECT_EQ(a.type, "auds");
        EXPECT_EQ(a.scale, align);
        EXPECT_EQ(a.rate, align * f.audioSampleRate);
        EXPECT_EQ(a.sampleSize, align);
        ASSERT_GE(a.strf.size(), 16u);    // WAVEFORMATEX
        EXPECT_EQ(le16(&a.strf[0]), 1u);  // PCM
        EXPECT_EQ(le16(&a.strf[2]), static_cast<std::uint32_t>(f.audioChannels));
        EXPECT_EQ(le32(&a.strf[4]), static_cast<std::uint32_t>(f.audioSampleRate));
        EXPECT_EQ(le32(&a.strf[8]), align * f.audioSampleRate);
        EXPECT_EQ(le16(&a.strf[12]), align);
        EXPECT_EQ(le16(&a.strf[14]), 16u);
    }
    checkFile(path, std::uint64_t{1} << 30, f.audioChannels > 0);
}

INSTANTIATE_TEST_SUITE_P(
    , AviWriterFormats,
    testing::Values(FormatCase{"Ntsc48k", {30000, 1001, 720, 480, 48000, 2}, 33367, kNtscFrameSize},
                    FormatCase{"Pal48k", {25, 1, 720, 576, 48000, 2}, 40000, kPalFrameSize},
                    FormatCase{"Ntsc32k", {30000, 1001, 720, 480, 32000, 2}, 33367, kNtscFrameSize},
                    FormatCase{"PalSilent", {25, 1, 720, 576, 48000, 0}, 40000, kPalFrameSize}),
    [](const auto& p) { return std::string(p.param.name); });

struct SegmentCase {
    const char* name;
    std::uint64_t limit;
    std::uint32_t frames;
    int audioChunksPerFrame;  // many small ones fill the standard index before the byte limit
    bool compatibilityIndex;
};

class AviWriterSegments : public testing::TestWithParam<SegmentCase> {};

TEST_P(AviWriterSegments, OpenDmlSegmentsStayWithinTheLimitAndHoldEveryFrameInOrder) {
    const SegmentCase& c = GetParam();
    TempDir dir;
    VirtualClock clock;
    const auto path = dir / "segments.avi";
    auto options = virtualOptions(clock, c.limit);
    options.compatibilityIndex = c.compatibilityIndex;
    auto writer = AviWriter::create(path, ntscFormat(), options);
    ASSERT_TRUE(writer.ok()) << writer.error().message;
    for (std::uint32_t i = 0; i < c.frames; ++i) {
        ASSERT_TRUE((*writer)->writeVideo(Source::get(false).frame(i)).ok());
        const auto pcm = audioFor(i);
        const std::size_t piece = (pcm.size() / 4 / c.audioChunksPerFrame) * 4;
        for (int k = 0; k < c.audioChunksPerFrame; ++k) {
            const std::size_t from = k * piece;
            const std::size_t to = k + 1 == c.audioChunksPerFrame ? pcm.size() : from + piece;
            ASSERT_TRUE((*writer)->writeAudio(std::span(pcm).subspan(from, to - from)).ok());
        }
        clock.advance(framePeriod());
    }
    ASSERT_TRUE((*writer)->close().ok());
    EXPECT_GT((*writer)->segments(), 2);

    RiffFile file(path);
    EXPECT_EQ(file.segments.size(), static_cast<std::size_t>((*writer)->segments()));
    EXPECT_EQ(file.riffEnd, file.fileSize());
    EXPECT_EQ(file.segments[0].find("idx1") != nullptr, c.compatibilityIndex);
    const std::string avix = RiffFile::outline(file.segments[1]);
    EXPECT_EQ(avix.substr(0, 32), "RIFF AVIX [LIST movi [ix00 ix01 ");
    EXPECT_EQ(checkFile(path, c.limit), c.frames);
}

INSTANTIATE_TEST_SUITE_P(, AviWriterSegments,
                         testing::Values(SegmentCase{"ByteLimit", 1 << 20, 40, 1, true},
                                         SegmentCase{"ByteLimitWithoutIdx1", 1 << 20, 40, 1, false},
                                         SegmentCase{"IndexFull", 1 << 20, 40, 5, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Counts the syncs asked of the file beneath.
class SyncCounter final : public AviFile {
  public:
    SyncCounter(std::unique_ptr<AviFile> file, int& syncs)
        : file_(std::move(file)), syncs_(syncs) {}
    Result<std::size_t> writeSome(std::uint64_t offset,
                                  std::span<const ConstBytes> pieces) override {
        return file_->writeSome(offset, pieces);
    }
    Result<void> truncate(std::uint64_t size) override { return file_->truncate(size); }
    Result<void> sync() override {
        ++syncs_;
        return file_->sync();
    }
    Result<void> close() override { return file_->close(); }

  private:
    std::unique_ptr<AviFile> file_;
    int& syncs_;
};

class AviWriterCrashSafety : public testing::TestWithParam<AviWriter::Options::Durability> {};

// What a SIGKILL leaves is what the file holds between two calls: the writer's buffer is lost,
// the page cache is not. At every moment, the file must read as a whole AVI with every frame
// written a checkpoint interval before, whether or not the writer syncs (for a power loss).
TEST_P(AviWriterCrashSafety, FileOnDiskAlwaysHoldsEveryFrameUpToTheLastSecond) {
    TempDir dir;
    VirtualClock clock;
    const auto path = dir / "live.avi";
    const std::uint64_t limit = 3 << 20;  // segments roll over every 25 frames or so
    auto options = virtualOptions(clock, limit);
    options.durability = GetParam();
    auto file = PosixAviFile::create(path);
    ASSERT_TRUE(file.ok());
    int syncs = 0;
    auto writer = AviWriter::create(std::make_unique<SyncCounter>(std::move(file).value(), syncs),
                                    path.string(), ntscFormat(), options);
    ASSERT_TRUE(writer.ok()) << writer.error().message;
    for (std::uint32_t i = 0; i < 150; ++i) {
        ASSERT_TRUE((*writer)->writeVideo(Source::get(false).frame(i)).ok());
        ASSERT_TRUE((*writer)->writeAudio(audioFor(i)).ok());
        clock.advance(framePeriod());
        if (i % 5 != 4) continue;
        // Frames written at least one interval ago, by the virtual clock.
        const std::uint32_t due =
            clock.now() >= 1s ? static_cast<std::uint32_t>((clock.now() - 1s) / framePeriod()) : 0;
        const std::uint32_t held = checkFile(path, limit);
        EXPECT_GE(held, due) << "after frame " << i;
        EXPECT_LE(held, i + 1);
        if (HasFailure()) break;
    }

    // The frames stop: the writer's alarm still brings the last ones to the disk in time.
    for (std::uint32_t i = 150; i < 160; ++i) {
        ASSERT_TRUE((*writer)->writeVideo(Source::get(false).frame(i)).ok());
        ASSERT_TRUE((*writer)->writeAudio(audioFor(i)).ok());
    }
    EXPECT_EQ(checkFile(path, limit), 150u);
    clock.advance(1s);
    EXPECT_EQ(checkFile(path, limit), 160u);
    EXPECT_TRUE((*writer)->close().ok()) << (*writer)->close().error().message;

    // ffmpeg reads the cut-off file too.
    const auto copy = dir / "copy.avi";
    std::filesystem::copy_file(path, copy);
    EXPECT_EQ(readStream(copy, "v:0")["nb_read_packets"], "160");
    // Two syncs a checkpoint against a power loss, or none at all.
    if (GetParam() == AviWriter::Options::Durability::PowerLoss)
        EXPECT_GE(syncs, 2 * 5);
    else
        EXPECT_EQ(syncs, 0);
}

INSTANTIATE_TEST_SUITE_P(, AviWriterCrashSafety,
                         testing::Values(AviWriter::Options::Durability::PowerLoss,
                                         AviWriter::Options::Durability::ProcessKill),
                         [](const auto& p) {
                             return p.param == AviWriter::Options::Durability::PowerLoss
                                        ? "PowerLoss"
                                        : "ProcessKill";
                         });

// A disk that fills up at `limit`: writes reaching past it stop there with ENOSPC, like a real
// full disk; what is already in the file can be rewritten.
class FullDisk final : public AviFile {
  public:
    FullDisk(std::unique_ptr<AviFile> file, std::uint64_t limit)
        : file_(std::move(file)), limit_(limit) {}
    Result<std::size_t> writeSome(std::uint64_t offset,
                                  std::span<const ConstBytes> pieces) override {
        std::size_t total = 0;
        for (const ConstBytes& p : pieces) total += p.size();
        if (offset >= limit_) return Error{std::strerror(ENOSPC)};
        if (offset + total <= limit_) return file_->writeSome(offset, pieces);
        std::vector<std::uint8_t> joined;
        for (const ConstBytes& p : pieces) joined.insert(joined.end(), p.begin(), p.end());
        joined.resize(limit_ - offset);
        const ConstBytes piece(joined);
        return file_->writeSome(offset, std::span(&piece, 1));
    }
    Result<void> truncate(std::uint64_t size) override { return file_->truncate(size); }
    Result<void> sync() override { return file_->sync(); }
    Result<void> close() override { return file_->close(); }

  private:
    std::unique_ptr<AviFile> file_;
    std::uint64_t limit_;
};

class AviWriterDiskFull : public testing::TestWithParam<std::uint64_t> {};

TEST_P(AviWriterDiskFull, FileIsFinishedWithTheChunksThatFit) {
    const std::uint64_t diskSize = GetParam();
    const std::uint64_t limit = 1 << 20;
    TempDir dir;
    VirtualClock clock;
    const auto path = dir / "full.avi";
    auto file = PosixAviFile::create(path);
    ASSERT_TRUE(file.ok());
    auto writer = AviWriter::create(std::make_unique<FullDisk>(std::move(file).value(), diskSize),
                                    path.string(), ntscFormat(), virtualOptions(clock, limit));
    ASSERT_TRUE(writer.ok()) << writer.error().message;
    std::optional<Error> error;
    for (std::uint32_t i = 0; i < 100 && !error; ++i) {
        if (auto video = (*writer)->writeVideo(Source::get(false).frame(i)); !video) {
            error = video.error();
        } else if (auto audio = (*writer)->writeAudio(audioFor(i)); !audio) {
            error = audio.error();
        }
        clock.advance(framePeriod());
    }
    ASSERT_TRUE(error.has_value()) << "the disk never filled up";
    EXPECT_NE(error->message.find("No space left on device"), std::string::npos) << error->message;
    EXPECT_NE(error->message.find(path.string()), std::string::npos) << error->message;
    EXPECT_FALSE((*writer)->writeVideo(Source::get(false).frame(0)).ok());
    const std::int64_t frames = (*writer)->videoFramesWritten();
    EXPECT_FALSE((*writer)->close().ok());

    EXPECT_LE(std::filesystem::file_size(path), diskSize);
    RiffFile riff(path);
    EXPECT_EQ(riff.riffEnd, riff.fileSize());
    EXPECT_EQ(checkFile(path, limit), frames);
    EXPECT_EQ(readStream(path, "v:0")["nb_read_packets"], std::to_string(frames));
}

// Where the disk fills: within the first segment, at the end of the first segment's chunks (where
// idx1 goes), inside the second segment's head, deep in a later segment.
INSTANTIATE_TEST_SUITE_P(, AviWriterDiskFull,
                         testing::Values(600'000, (1 << 20) - 20'000, (1 << 20) + 60'000,
                                         4'500'000));

TEST(AviWriterErrors, CreateReportsTheFileAndTheReason) {
    TempDir dir;
    auto missing = AviWriter::create(dir / "no/such/dir/x.avi", ntscFormat(), {});
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("no/such/dir/x.avi"), std::string::npos)
        << missing.error().message;
    EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos);

    // Root writes anywhere: the permission check runs as nobody in a child.
    std::filesystem::create_directory(dir / "locked");
    std::filesystem::permissions(
        dir / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        auto denied = AviWriter::create(dir / "locked/x.avi", ntscFormat(), {});
        ::_exit(!denied.ok() &&
                        denied.error().message.find("Permission denied") != std::string::npos &&
                        denied.error().message.find("locked/x.avi") != std::string::npos
                    ? 0
                    : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(AviWriterErrors, RejectsMisfitChunksAndGoesOn) {
    TempDir dir;
    VirtualClock clock;
    const auto path = dir / "misfit.avi";
    auto writer = AviWriter::create(path, ntscFormat(), virtualOptions(clock));
    ASSERT_TRUE(writer.ok());
    const auto pal = Source::get(true).frame(0);
    const auto wrongSize = (*writer)->writeVideo(pal);
    ASSERT_FALSE(wrongSize.ok());
    EXPECT_NE(wrongSize.error().message.find("144000"), std::string::npos)
        << wrongSize.error().message;
    EXPECT_FALSE((*writer)->writeAudio(std::vector<std::uint8_t>(6)).ok());  // half a sample frame

    ASSERT_TRUE((*writer)->writeVideo(Source::get(false).frame(0)).ok());
    ASSERT_TRUE((*writer)->close().ok());
    EXPECT_FALSE((*writer)->writeVideo(Source::get(false).frame(1)).ok());
    EXPECT_EQ(checkFile(path, std::uint64_t{1} << 30), 1u);
}

// The recorder's multiplexer delivers video and audio on inputs of their own.
TEST(AviWriter, VideoAndAudioFromTwoThreads) {
    TempDir dir;
    VirtualClock clock;
    const auto path = dir / "threads.avi";
    const std::uint64_t limit = 2 << 20;
    auto writer = AviWriter::create(path, ntscFormat(), virtualOptions(clock, limit));
    ASSERT_TRUE(writer.ok());
    constexpr std::uint32_t kFrames = 60;
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::uint32_t i = 0; i < kFrames; ++i) frames.push_back(Source::get(false).frame(i));
    std::thread audio([&] {
        for (std::uint32_t i = 0; i < kFrames; ++i)
            EXPECT_TRUE((*writer)->writeAudio(audioFor(i)).ok());
    });
    for (std::uint32_t i = 0; i < kFrames; ++i) EXPECT_TRUE((*writer)->writeVideo(frames[i]).ok());
    audio.join();
    ASSERT_TRUE((*writer)->close().ok());
    EXPECT_EQ(checkFile(path, limit), kFrames);
}

}  // namespace
}  // namespace tavrel::media

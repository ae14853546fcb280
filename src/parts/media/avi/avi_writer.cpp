#include "media/avi/avi_writer.h"

#include "media/dv/dv_frame.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace tavrel::media {

namespace {

// avih dwFlags
constexpr std::uint32_t AVIF_HASINDEX = 0x10;
constexpr std::uint32_t AVIF_ISINTERLEAVED = 0x100;
constexpr std::uint32_t AVIF_TRUSTCKTYPE = 0x800;
// idx1 dwFlags
constexpr std::uint32_t AVIIF_KEYFRAME = 0x10;
// indx / ix## bIndexType
constexpr std::uint8_t AVI_INDEX_OF_INDEXES = 0x00;
constexpr std::uint8_t AVI_INDEX_OF_CHUNKS = 0x01;

constexpr std::uint64_t kChunkHeader = 8;           // fourcc, size
constexpr std::uint64_t kSuperIndexHeader = 24;     // after the chunk header
constexpr std::uint64_t kSuperIndexEntry = 16;      // qwOffset, dwSize, dwDuration
constexpr std::uint64_t kStandardIndexHeader = 24;  // after the chunk header
constexpr std::uint64_t kStandardIndexEntry = 8;    // dwOffset, dwSize
constexpr std::uint64_t kIdx1Entry = 16;            // ckid, dwFlags, dwChunkOffset, dwChunkLength
constexpr std::uint64_t kDmlhSize = 248;

// Writes end on a multiple of this size in the file: frame-sized writes at odd offsets made the
// kernel fill the page cache a few pages at a time, at half again the CPU. The part of a chunk
// past the last boundary it reaches waits in a buffer for the next write.
constexpr std::size_t kWriteBlock = 256 * 1024;

// RIFF sizes and standard index offsets are 32-bit.
constexpr std::uint64_t kLargestSegment = 0xFFFF0000u;

constexpr int kVideo = 0;
constexpr int kAudio = 1;

std::uint64_t padded(std::uint64_t size) {
    return size + (size & 1);
}

// Little-endian fields appended to a byte vector, RIFF chunks with their sizes patched when they
// end.
class LeWriter {
  public:
    explicit LeWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void fourcc(std::string_view id) {
        assert(id.size() == 4);
        out_.insert(out_.end(), id.begin(), id.end());
    }
    void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }

    // Starts a chunk and returns where its size goes, for end().
    std::size_t chunk(std::string_view id) {
        fourcc(id);
        const std::size_t at = out_.size();
        u32(0);
        return at;
    }
    std::size_t list(std::string_view type) {
        const std::size_t at = chunk("LIST");
        fourcc(type);
        return at;
    }
    void end(std::size_t sizeAt) {
        const std::size_t size = out_.size() - sizeAt - 4;
        if (size & 1) u8(0);
        patch32(sizeAt, static_cast<std::uint32_t>(size));
    }
    void patch32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    std::size_t size() const { return out_.size(); }

  private:
    std::vector<std::uint8_t>& out_;
};

// One chunk of the file, as the indexes list it.
struct ChunkEntry {
    std::uint64_t at;    // file offset of its fourcc
    std::uint32_t size;  // of its payload
    std::uint64_t end() const { return at + kChunkHeader + padded(size); }
};

struct Segment {
    std::uint64_t riffAt = 0;   // 'RIFF'
    std::uint64_t moviAt = 0;   // 'LIST' <size> 'movi'
    std::uint64_t headEnd = 0;  // where the first chunk goes, past the reserved standard indexes
    std::uint64_t end = 0;      // past the last byte written into the segment
    std::uint64_t idx1At = 0;   // the first segment's 'idx1' once written
    std::array<std::uint64_t, 2> ixAt{};   // each stream's 'ix##'
    std::array<std::uint64_t, 2> ticks{};  // each stream's frames or sample frames here
    std::array<std::vector<ChunkEntry>, 2> entries;
    std::array<std::size_t, 2> entriesOnDisk{};  // written into the reserved index, not yet counted
    bool closed = false;

    std::uint64_t moviEnd() const { return idx1At ? idx1At : end; }
};

struct StreamState {
    std::string_view chunkId;  // "00dc" / "01wb"
    std::string_view indexId;  // "ix00" / "ix01"
    std::uint32_t blockAlign;  // audio: bytes of one sample frame; video: 0
    std::uint64_t capacity;    // standard index entries reserved in each segment
    std::uint64_t ticks = 0;   // strh dwLength
    std::uint32_t largestChunk = 0;

    std::uint64_t ticksOf(std::uint32_t size) const { return blockAlign ? size / blockAlign : 1; }
    std::uint64_t indexChunkSize() const {
        return kChunkHeader + kStandardIndexHeader + capacity * kStandardIndexEntry;
    }
};

struct WriteFailure {
    Error error;
    std::uint64_t reached;  // the file holds the bytes before this offset
};

}  // namespace

class AviWriter::Impl : public std::enable_shared_from_this<AviWriter::Impl> {
  public:
    Impl(std::unique_ptr<AviFile> file, std::string name, const AviStreamFormat& format,
         const Options& options, Clock& clock);

    Result<void> start();
    Result<void> write(int stream, ConstBytes payload);
    Result<void> close();
    void onAlarm();

    std::int64_t videoFrames() const {
        std::lock_guard lock(mutex_);
        return static_cast<std::int64_t>(streams_[kVideo].ticks);
    }
    std::int64_t audioBytes() const {
        std::lock_guard lock(mutex_);
        return hasAudio()
                   ? static_cast<std::int64_t>(streams_[kAudio].ticks * streams_[kAudio].blockAlign)
                   : 0;
    }
    int segmentCount() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(segments_.size());
    }

  private:
    bool hasAudio() const { return format_.audioChannels > 0; }
    int streamCount() const { return hasAudio() ? 2 : 1; }
    std::uint64_t frameBytes() const {
        return format_.height == 576 ? kPalFrameSize : kNtscFrameSize;
    }

    // The map of the file: each builder writes one part of it, field by field.
    std::vector<std::uint8_t> buildHeader();
    void buildSuperIndex(LeWriter& w, int stream);
    std::vector<std::uint8_t> buildSegmentHead(const Segment& seg, bool first);
    void buildStandardIndexHeader(LeWriter& w, const Segment& seg, int stream);
    std::vector<std::uint8_t> buildIdx1(const Segment& seg);
    std::uint64_t idx1Size(const Segment& seg, std::size_t more) const;

    Result<void> makeRoom(int stream, std::uint64_t chunkBytes);
    Result<void> openSegment();
    Result<void> closeSegment();
    Result<void> checkpoint();
    Result<void> commit();
    Result<void> sync();
    Result<void> finishFile();
    void armAlarm();
    Result<void> writeLocked(int stream, ConstBytes payload);
    void answerAlarm();
    void answerMissedAlarm();

    Result<void> append(std::span<const ConstBytes> pieces);
    Result<void> flushPending();
    std::optional<WriteFailure> writeAll(std::uint64_t offset, std::vector<ConstBytes> pieces);
    Result<void> writeInPlace(std::uint64_t offset, ConstBytes bytes);
    Error failAt(const WriteFailure& failure);
    Error fail(Error error);

    std::unique_ptr<AviFile> file_;
    const std::string name_;
    const AviStreamFormat format_;
    const Options options_;
    Clock& clock_;

    mutable std::mutex mutex_;
    std::array<StreamState, 2> streams_;
    std::vector<Segment> segments_;
    std::size_t headerSize_ = 0;  // RIFF 'AVI ' up to its LIST 'movi'
    std::array<std::uint64_t, 2> superIndexEntriesAt_{};
    std::size_t dirtyFrom_ = 0;  // the first segment changed since the last checkpoint

    std::vector<std::uint8_t> pending_;  // the bytes from pendingAt_ to the end of the file
    std::uint64_t pendingAt_ = 0;

    Clock::TimePoint lastCheckpoint_{};
    bool dirty_ = false;
    std::optional<Clock::AlarmId> alarm_;
    std::atomic<bool> alarmRang_{false};  // set by the alarm, answered under mutex_
    std::optional<Error> failed_;
    bool closed_ = false;
};

AviWriter::Impl::Impl(std::unique_ptr<AviFile> file, std::string name,
                      const AviStreamFormat& format, const Options& options, Clock& clock)
    : file_(std::move(file)),
      name_(std::move(name)),
      format_(format),
      options_(options),
      clock_(clock) {
    const std::uint64_t videoChunks = options_.segmentLimit / (kChunkHeader + frameBytes()) + 1;
    streams_[kVideo] = StreamState{"00dc", "ix00", 0, videoChunks};
    // One audio chunk per frame, with room for a source that splits them.
    streams_[kAudio] = StreamState{
        "01wb", "ix01", static_cast<std::uint32_t>(2 * format_.audioChannels), 2 * videoChunks};
    pending_.reserve(kWriteBlock);
}

// RIFF 'AVI ' and its 'hdrl', up to the LIST 'movi' of the first segment.
std::vector<std::uint8_t> AviWriter::Impl::buildHeader() {
    std::vector<std::uint8_t> out;
    out.reserve(headerSize_);
    LeWriter w(out);
    const Segment& first = segments_.front();
    const std::uint64_t frameSize = frameBytes();
    const std::uint32_t audioBytesPerSecond =
        hasAudio()
            ? static_cast<std::uint32_t>(format_.audioSampleRate) * streams_[kAudio].blockAlign
            : 0;
    std::uint64_t firstSegmentFrames = first.ticks[kVideo];

    w.fourcc("RIFF");
    w.u32(static_cast<std::uint32_t>(first.end - first.riffAt - kChunkHeader));
    w.fourcc("AVI ");
    const auto hdrl = w.list("hdrl");
    {
        const auto avih = w.chunk("avih");
        w.u32(static_cast<std::uint32_t>((1'000'000ull * format_.rateDen + format_.rateNum / 2) /
                                         format_.rateNum));  // dwMicroSecPerFrame
        w.u32(static_cast<std::uint32_t>(frameSize * format_.rateNum / format_.rateDen +
                                         audioBytesPerSecond));        // dwMaxBytesPerSec
        w.u32(0);                                                      // dwPaddingGranularity
        w.u32(AVIF_HASINDEX | AVIF_ISINTERLEAVED | AVIF_TRUSTCKTYPE);  // dwFlags
        w.u32(static_cast<std::uint32_t>(firstSegmentFrames));         // dwTotalFrames
        w.u32(0);                                                      // dwInitialFrames
        w.u32(static_cast<std::uint32_t>(streamCount()));              // dwStreams
        w.u32(std::max(streams_[kVideo].largestChunk, streams_[kAudio].largestChunk) +
              static_cast<std::uint32_t>(kChunkHeader));    // dwSuggestedBufferSize
        w.u32(static_cast<std::uint32_t>(format_.width));   // dwWidth
        w.u32(static_cast<std::uint32_t>(format_.height));  // dwHeight
        w.zeros(16);                                        // dwReserved[4]
        w.end(avih);
    }
    {
        const auto strl = w.list("strl");
        const auto strh = w.chunk("strh");
        w.fourcc("vids");                                           // fccType
        w.fourcc("dvsd");                                           // fccHandler
        w.u32(0);                                                   // dwFlags
        w.u16(0);                                                   // wPriority
        w.u16(0);                                                   // wLanguage
        w.u32(0);                                                   // dwInitialFrames
        w.u32(static_cast<std::uint32_t>(format_.rateDen));         // dwScale
        w.u32(static_cast<std::uint32_t>(format_.rateNum));         // dwRate
        w.u32(0);                                                   // dwStart
        w.u32(static_cast<std::uint32_t>(streams_[kVideo].ticks));  // dwLength
        w.u32(static_cast<std::uint32_t>(frameSize));               // dwSuggestedBufferSize
        w.u32(0xFFFFFFFFu);                                         // dwQuality
        w.u32(0);                                                   // dwSampleSize
        w.u16(0);                                                   // rcFrame.left
        w.u16(0);                                                   // rcFrame.top
        w.u16(static_cast<std::uint16_t>(format_.width));           // rcFrame.right
        w.u16(static_cast<std::uint16_t>(format_.height));          // rcFrame.bottom
        w.end(strh);
        const auto strf = w.chunk("strf");                  // BITMAPINFOHEADER
        w.u32(40);                                          // biSize
        w.u32(static_cast<std::uint32_t>(format_.width));   // biWidth
        w.u32(static_cast<std::uint32_t>(format_.height));  // biHeight
        w.u16(1);                                           // biPlanes
        w.u16(24);                                          // biBitCount
        w.fourcc("dvsd");                                   // biCompression
        w.u32(static_cast<std::uint32_t>(frameSize));       // biSizeImage
        w.u32(0);                                           // biXPelsPerMeter
        w.u32(0);                                           // biYPelsPerMeter
        w.u32(0);                                           // biClrUsed
        w.u32(0);                                           // biClrImportant
        w.end(strf);
        buildSuperIndex(w, kVideo);
        w.end(strl);
    }
    if (hasAudio()) {
        const StreamState& audio = streams_[kAudio];
        const auto strl = w.list("strl");
        const auto strh = w.chunk("strh");
        w.fourcc("auds");                                          // fccType
        w.u32(0);                                                  // fccHandler
        w.u32(0);                                                  // dwFlags
        w.u16(0);                                                  // wPriority
        w.u16(0);                                                  // wLanguage
        w.u32(0);                                                  // dwInitialFrames
        w.u32(audio.blockAlign);                                   // dwScale
        w.u32(audioBytesPerSecond);                                // dwRate
        w.u32(0);                                                  // dwStart
        w.u32(static_cast<std::uint32_t>(audio.ticks));            // dwLength
        w.u32(std::max<std::uint32_t>(audio.largestChunk, 4096));  // dwSuggestedBufferSize
        w.u32(0xFFFFFFFFu);                                        // dwQuality
        w.u32(audio.blockAlign);                                   // dwSampleSize
        w.zeros(8);                                                // rcFrame
        w.end(strh);
        const auto strf = w.chunk("strf");                           // WAVEFORMATEX
        w.u16(1);                                                    // wFormatTag: PCM
        w.u16(static_cast<std::uint16_t>(format_.audioChannels));    // nChannels
        w.u32(static_cast<std::uint32_t>(format_.audioSampleRate));  // nSamplesPerSec
        w.u32(audioBytesPerSecond);                                  // nAvgBytesPerSec
        w.u16(static_cast<std::uint16_t>(audio.blockAlign));         // nBlockAlign
        w.u16(16);                                                   // wBitsPerSample
        w.u16(0);                                                    // cbSize
        w.end(strf);
        buildSuperIndex(w, kAudio);
        w.end(strl);
    }
    {
        const auto odml = w.list("odml");
        const auto dmlh = w.chunk("dmlh");
        w.u32(static_cast<std::uint32_t>(streams_[kVideo].ticks));  // dwTotalFrames
        w.zeros(kDmlhSize - 4);
        w.end(dmlh);
        w.end(odml);
    }
    w.end(hdrl);
    assert(headerSize_ == 0 || out.size() == headerSize_);
    return out;
}

void AviWriter::Impl::buildSuperIndex(LeWriter& w, int stream) {
    const StreamState& s = streams_[stream];
    const auto indx = w.chunk("indx");
    w.u16(4);                                             // wLongsPerEntry
    w.u8(0);                                              // bIndexSubType
    w.u8(AVI_INDEX_OF_INDEXES);                           // bIndexType
    w.u32(static_cast<std::uint32_t>(segments_.size()));  // nEntriesInUse
    w.fourcc(s.chunkId);                                  // dwChunkId
    w.zeros(12);                                          // dwReserved[3]
    superIndexEntriesAt_[stream] = w.size();
    for (const Segment& seg : segments_) {
        w.u64(seg.ixAt[stream]);                                // qwOffset
        w.u32(static_cast<std::uint32_t>(s.indexChunkSize()));  // dwSize
        w.u32(static_cast<std::uint32_t>(seg.ticks[stream]));   // dwDuration
    }
    w.zeros((options_.maxSegments - segments_.size()) * kSuperIndexEntry);
    w.end(indx);
}

// RIFF 'AVIX' (not for the first segment, whose RIFF starts the header), its LIST 'movi' and the
// reserved standard indexes, empty.
std::vector<std::uint8_t> AviWriter::Impl::buildSegmentHead(const Segment& seg, bool first) {
    std::vector<std::uint8_t> out;
    LeWriter w(out);
    if (!first) {
        w.fourcc("RIFF");
        w.u32(0);
        w.fourcc("AVIX");
    }
    w.fourcc("LIST");
    w.u32(0);
    w.fourcc("movi");
    for (int s = 0; s < streamCount(); ++s) {
        buildStandardIndexHeader(w, seg, s);
        w.zeros(streams_[s].capacity * kStandardIndexEntry);
    }
    return out;
}

void AviWriter::Impl::buildStandardIndexHeader(LeWriter& w, const Segment& seg, int stream) {
    const StreamState& s = streams_[stream];
    w.fourcc(s.indexId);
    w.u32(static_cast<std::uint32_t>(s.indexChunkSize() - kChunkHeader));
    w.u16(2);                                                      // wLongsPerEntry
    w.u8(0);                                                       // bIndexSubType
    w.u8(AVI_INDEX_OF_CHUNKS);                                     // bIndexType
    w.u32(static_cast<std::uint32_t>(seg.entriesOnDisk[stream]));  // nEntriesInUse
    w.fourcc(s.chunkId);                                           // dwChunkId
    w.u64(seg.moviAt + 8);                                         // qwBaseOffset: 'movi'
    w.u32(0);                                                      // dwReserved3
}

std::vector<std::uint8_t> AviWriter::Impl::buildIdx1(const Segment& seg) {
    std::vector<std::uint8_t> out;
    out.reserve(idx1Size(seg, 0));
    LeWriter w(out);
    const auto idx1 = w.chunk("idx1");
    // The chunks in file order: the streams' entries merged by position.
    std::array<std::size_t, 2> next{};
    for (;;) {
        int pick = -1;
        for (int s = 0; s < streamCount(); ++s) {
            if (next[s] < seg.entries[s].size() &&
                (pick < 0 || seg.entries[s][next[s]].at < seg.entries[pick][next[pick]].at))
                pick = s;
        }
        if (pick < 0) break;
        const ChunkEntry& e = seg.entries[pick][next[pick]++];
        w.fourcc(streams_[pick].chunkId);                            // ckid
        w.u32(AVIIF_KEYFRAME);                                       // dwFlags
        w.u32(static_cast<std::uint32_t>(e.at - (seg.moviAt + 8)));  // dwChunkOffset: from 'movi'
        w.u32(e.size);                                               // dwChunkLength
    }
    w.end(idx1);
    return out;
}

std::uint64_t AviWriter::Impl::idx1Size(const Segment& seg, std::size_t more) const {
    return kChunkHeader +
           (seg.entries[kVideo].size() + seg.entries[kAudio].size() + more) * kIdx1Entry;
}

Result<void> AviWriter::Impl::start() {
    std::lock_guard lock(mutex_);
    segments_.emplace_back();
    headerSize_ = buildHeader().size();
    Segment& first = segments_.front();
    first.riffAt = 0;
    first.moviAt = headerSize_;
    std::uint64_t at = first.moviAt + 12;
    for (int s = 0; s < streamCount(); ++s) {
        first.ixAt[s] = at;
        at += streams_[s].indexChunkSize();
    }
    first.headEnd = first.end = at;
    const std::uint64_t smallest = first.headEnd + kChunkHeader + frameBytes() + idx1Size(first, 2);
    if (options_.segmentLimit < smallest || options_.segmentLimit > kLargestSegment)
        return Error{name_ + ": a segment limit of " + std::to_string(options_.segmentLimit) +
                     " bytes does not fit a frame and the indexes"};

    std::vector<std::uint8_t> head = buildHeader();
    const std::vector<std::uint8_t> movi = buildSegmentHead(first, true);
    head.insert(head.end(), movi.begin(), movi.end());
    assert(head.size() == first.headEnd);
    if (auto failure = writeAll(0, {ConstBytes(head)})) {
        (void)file_->truncate(0);
        return failure->error;
    }
    pendingAt_ = first.end;
    return checkpoint();
}

Result<void> AviWriter::Impl::write(int stream, ConstBytes payload) {
    Result<void> written = [&] {
        std::lock_guard lock(mutex_);
        return writeLocked(stream, payload);
    }();
    answerMissedAlarm();
    return written;
}

Result<void> AviWriter::Impl::writeLocked(int stream, ConstBytes payload) {
    if (failed_) return *failed_;
    if (closed_) return Error{name_ + ": written after it was closed"};
    StreamState& s = streams_[stream];
    if (stream == kVideo && payload.size() != frameBytes())
        return Error{name_ + ": a video frame of " + std::to_string(payload.size()) +
                     " bytes, where " + std::to_string(format_.height) + "-line DV frames have " +
                     std::to_string(frameBytes())};
    if (stream == kAudio && (!hasAudio() || payload.size() % s.blockAlign != 0))
        return Error{name_ + ": " + std::to_string(payload.size()) +
                     " bytes of audio are not whole " + std::to_string(format_.audioChannels) +
                     "-channel 16-bit samples"};

    const std::uint32_t size = static_cast<std::uint32_t>(payload.size());
    TAVREL_TRY_VOID(makeRoom(stream, kChunkHeader + padded(size)));

    std::array<std::uint8_t, 8> header;
    std::memcpy(header.data(), s.chunkId.data(), 4);
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    static constexpr std::uint8_t pad[1] = {0};
    const std::array<ConstBytes, 3> pieces{ConstBytes(header), payload, ConstBytes(pad, size & 1)};
    TAVREL_TRY_VOID(append(pieces));

    Segment& seg = segments_.back();
    seg.entries[stream].push_back({seg.end, size});
    seg.end += kChunkHeader + padded(size);
    seg.ticks[stream] += s.ticksOf(size);
    s.ticks += s.ticksOf(size);
    s.largestChunk = std::max(s.largestChunk, size);
    dirty_ = true;

    if (clock_.now() - lastCheckpoint_ >= options_.checkpointInterval) return checkpoint();
    armAlarm();
    return {};
}

// Starts a new segment when the chunk would take this one past its limit or its indexes.
Result<void> AviWriter::Impl::makeRoom(int stream, std::uint64_t chunkBytes) {
    const Segment& seg = segments_.back();
    std::uint64_t size = seg.end + chunkBytes - seg.riffAt;
    if (segments_.size() == 1 && options_.compatibilityIndex) size += idx1Size(seg, 1);
    if (size <= options_.segmentLimit && seg.entries[stream].size() < streams_[stream].capacity)
        return {};
    if (static_cast<int>(segments_.size()) >= options_.maxSegments) {
        (void)finishFile();
        return fail(Error{name_ + " is full: its index has room for " +
                          std::to_string(options_.maxSegments) + " segments of " +
                          std::to_string(options_.segmentLimit) + " bytes"});
    }
    TAVREL_TRY_VOID(closeSegment());
    return openSegment();
}

Result<void> AviWriter::Impl::openSegment() {
    Segment& seg = segments_.emplace_back();
    seg.riffAt = pendingAt_ + pending_.size();
    seg.moviAt = seg.riffAt + 12;
    std::uint64_t at = seg.moviAt + 12;
    for (int s = 0; s < streamCount(); ++s) {
        seg.ixAt[s] = at;
        at += streams_[s].indexChunkSize();
    }
    seg.headEnd = seg.end = at;
    const std::vector<std::uint8_t> head = buildSegmentHead(seg, false);
    const ConstBytes piece(head);
    return append(std::span(&piece, 1));
}

// Ends the last segment: for the first one, its 'idx1' follows the LIST 'movi'.
Result<void> AviWriter::Impl::closeSegment() {
    Segment& seg = segments_.back();
    if (seg.closed) return {};
    if (segments_.size() == 1 && options_.compatibilityIndex && !seg.idx1At) {
        const std::vector<std::uint8_t> idx1 = buildIdx1(seg);
        const ConstBytes piece(idx1);
        TAVREL_TRY_VOID(append(std::span(&piece, 1)));
        seg.idx1At = seg.end;
        seg.end += idx1.size();
    }
    seg.closed = true;
    dirty_ = true;
    return {};
}

// Makes the file on disk a complete AVI of everything written so far.
Result<void> AviWriter::Impl::checkpoint() {
    TAVREL_TRY_VOID(flushPending());
    return commit();
}

// The chunks and the index entries that point to them are made durable before the counts that
// make readers use them, so a power loss between the two syncs leaves the previous checkpoint's
// file. Writes only where the file already has bytes: it cannot run out of space.
Result<void> AviWriter::Impl::commit() {
    std::vector<std::uint8_t> bytes;
    for (std::size_t k = dirtyFrom_; k < segments_.size(); ++k) {
        const Segment& seg = segments_[k];
        for (int s = 0; s < streamCount(); ++s) {
            bytes.clear();
            LeWriter w(bytes);
            const auto& entries = seg.entries[s];
            for (std::size_t i = seg.entriesOnDisk[s]; i < entries.size(); ++i) {
                w.u32(static_cast<std::uint32_t>(entries[i].at + kChunkHeader -
                                                 (seg.moviAt + 8)));  // dwOffset
                w.u32(entries[i].size);  // dwSize; bit 31 clear: every DV frame is a key frame
            }
            TAVREL_TRY_VOID(writeInPlace(seg.ixAt[s] + kChunkHeader + kStandardIndexHeader +
                                             seg.entriesOnDisk[s] * kStandardIndexEntry,
                                         bytes));
            bytes.clear();
            w.u64(seg.ixAt[s]);                                               // qwOffset
            w.u32(static_cast<std::uint32_t>(streams_[s].indexChunkSize()));  // dwSize
            w.u32(static_cast<std::uint32_t>(seg.ticks[s]));                  // dwDuration
            TAVREL_TRY_VOID(writeInPlace(superIndexEntriesAt_[s] + k * kSuperIndexEntry, bytes));
        }
    }
    if (options_.durability == Options::Durability::PowerLoss) TAVREL_TRY_VOID(sync());

    TAVREL_TRY_VOID(writeInPlace(0, buildHeader()));
    for (std::size_t k = dirtyFrom_; k < segments_.size(); ++k) {
        Segment& seg = segments_[k];
        for (int s = 0; s < streamCount(); ++s) seg.entriesOnDisk[s] = seg.entries[s].size();
        bytes.clear();
        LeWriter w(bytes);
        if (k > 0) {
            w.u32(static_cast<std::uint32_t>(seg.end - seg.riffAt -
                                             kChunkHeader));  // RIFF 'AVIX' size
            TAVREL_TRY_VOID(writeInPlace(seg.riffAt + 4, bytes));
            bytes.clear();
        }
        w.u32(static_cast<std::uint32_t>(seg.moviEnd() - seg.moviAt -
                                         kChunkHeader));  // LIST 'movi' size
        TAVREL_TRY_VOID(writeInPlace(seg.moviAt + 4, bytes));
        for (int s = 0; s < streamCount(); ++s) {
            bytes.clear();
            buildStandardIndexHeader(w, seg, s);
            TAVREL_TRY_VOID(writeInPlace(seg.ixAt[s], bytes));
        }
    }
    if (options_.durability == Options::Durability::PowerLoss) TAVREL_TRY_VOID(sync());

    // A closed segment is final on disk; only its counts stay in memory.
    for (std::size_t k = dirtyFrom_; k + 1 < segments_.size(); ++k) {
        for (auto& entries : segments_[k].entries) std::vector<ChunkEntry>().swap(entries);
    }
    dirtyFrom_ = segments_.size() - 1;
    lastCheckpoint_ = clock_.now();
    dirty_ = false;
    return {};
}

Result<void> AviWriter::Impl::sync() {
    if (auto synced = file_->sync(); !synced)
        return fail(Error{"cannot sync " + name_ + ": " + synced.error().message});
    return {};
}

Result<void> AviWriter::Impl::finishFile() {
    TAVREL_TRY_VOID(closeSegment());
    return checkpoint();
}

void AviWriter::Impl::armAlarm() {
    if (alarm_) return;
    std::weak_ptr<Impl> self = weak_from_this();
    alarm_ = clock_.setAlarm(lastCheckpoint_ + options_.checkpointInterval, [self] {
        if (auto impl = self.lock()) impl->onAlarm();
    });
}

// When frames stop coming (a camera switched off, a stalled pipe), what came last still reaches
// the disk within the interval. The alarm never waits for a write in progress (a slow disk would
// hold up the clock's other alarms with it): that write answers it when it is done.
void AviWriter::Impl::onAlarm() {
    alarmRang_ = true;
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock) answerAlarm();
}

void AviWriter::Impl::answerMissedAlarm() {
    if (!alarmRang_) return;
    std::lock_guard lock(mutex_);
    answerAlarm();
}

void AviWriter::Impl::answerAlarm() {
    if (!alarmRang_.exchange(false)) return;
    alarm_.reset();
    if (closed_ || failed_ || !dirty_) return;
    if (clock_.now() - lastCheckpoint_ >= options_.checkpointInterval) {
        // An error is kept in failed_ and returned by the next call.
        (void)checkpoint();
        return;
    }
    armAlarm();
}

Result<void> AviWriter::Impl::close() {
    std::lock_guard lock(mutex_);
    if (!closed_) {
        closed_ = true;
        if (alarm_) clock_.cancelAlarm(*alarm_);
        alarm_.reset();
        if (!failed_) (void)finishFile();
        if (auto closedFile = file_->close(); !closedFile && !failed_)
            failed_ = Error{"cannot close " + name_ + ": " + closedFile.error().message};
    }
    if (failed_) return *failed_;
    return {};
}

Result<void> AviWriter::Impl::append(std::span<const ConstBytes> pieces) {
    for (ConstBytes piece : pieces) {
        const std::uint64_t from = pendingAt_ + pending_.size();
        const std::uint64_t cut = (from + piece.size()) / kWriteBlock * kWriteBlock;
        if (cut > from) {
            // The piece reaches a block boundary: what is gathered and the piece up to the last
            // boundary it reaches go out in one call, straight from the caller's buffer.
            const std::size_t head = static_cast<std::size_t>(cut - from);
            if (auto failure = writeAll(pendingAt_, {ConstBytes(pending_), piece.first(head)}))
                return failAt(*failure);
            pendingAt_ = cut;
            pending_.clear();
            piece = piece.subspan(head);
        }
        pending_.insert(pending_.end(), piece.begin(), piece.end());
    }
    return {};
}

Result<void> AviWriter::Impl::flushPending() {
    if (pending_.empty()) return {};
    if (auto failure = writeAll(pendingAt_, {ConstBytes(pending_)})) return failAt(*failure);
    pendingAt_ += pending_.size();
    pending_.clear();
    return {};
}

std::optional<WriteFailure> AviWriter::Impl::writeAll(std::uint64_t offset,
                                                      std::vector<ConstBytes> pieces) {
    std::size_t first = 0;
    while (first < pieces.size()) {
        if (pieces[first].empty()) {
            ++first;
            continue;
        }
        auto written = file_->writeSome(offset, std::span(pieces).subspan(first));
        if (!written)
            return WriteFailure{Error{"cannot write " + name_ + ": " + written.error().message},
                                offset};
        std::size_t n = *written;
        offset += n;
        while (n > 0) {
            const std::size_t take = std::min(n, pieces[first].size());
            pieces[first] = pieces[first].subspan(take);
            n -= take;
            if (pieces[first].empty()) ++first;
        }
    }
    return std::nullopt;
}

Result<void> AviWriter::Impl::writeInPlace(std::uint64_t offset, ConstBytes bytes) {
    if (auto failure = writeAll(offset, {bytes})) return fail(failure->error);
    return {};
}

// A write stopped at failure.reached (the disk is full, the file too large): the file is cut
// back to the last whole chunk before it and finished there.
Error AviWriter::Impl::failAt(const WriteFailure& failure) {
    failed_ = failure.error;
    pending_.clear();
    const std::uint64_t reached = failure.reached;
    // Segments whose head never reached the disk go, and with them their chunks' share of the
    // streams' lengths: buffered writes can hold whole chunks of a new segment.
    while (segments_.size() > 1 && segments_.back().headEnd > reached) {
        for (int s = 0; s < streamCount(); ++s) streams_[s].ticks -= segments_.back().ticks[s];
        segments_.pop_back();
    }
    Segment& seg = segments_.back();
    if (seg.headEnd > reached) {
        // Not even the header is whole; an empty file says so better than a broken one.
        (void)file_->truncate(0);
        return failure.error;
    }
    std::uint64_t end = seg.headEnd;
    for (int s = 0; s < streamCount(); ++s) {
        auto& entries = seg.entries[s];
        while (!entries.empty() && entries.back().end() > reached) {
            const std::uint64_t ticks = streams_[s].ticksOf(entries.back().size);
            seg.ticks[s] -= ticks;
            streams_[s].ticks -= ticks;
            entries.pop_back();
        }
        seg.entriesOnDisk[s] = std::min(seg.entriesOnDisk[s], entries.size());
        if (!entries.empty()) end = std::max(end, entries.back().end());
    }
    const bool idx1Whole = seg.idx1At && seg.idx1At + idx1Size(seg, 0) <= reached;
    if (idx1Whole)
        end = seg.idx1At + idx1Size(seg, 0);
    else
        seg.idx1At = 0;
    seg.end = end;
    (void)file_->truncate(end);

    // The first segment's idx1 needs new space, which the cut-off chunk may have left; without
    // it the OpenDML indexes still hold the file. Everything else goes where bytes already are.
    if (segments_.size() == 1 && options_.compatibilityIndex && !seg.idx1At) {
        const std::vector<std::uint8_t> idx1 = buildIdx1(seg);
        if (writeAll(end, {ConstBytes(idx1)})) {
            (void)file_->truncate(end);
        } else {
            seg.idx1At = end;
            seg.end += idx1.size();
        }
    }
    seg.closed = true;
    pendingAt_ = seg.end;
    dirtyFrom_ = std::min(dirtyFrom_, segments_.size() - 1);
    (void)commit();
    failed_ = failure.error;
    return failure.error;
}

Error AviWriter::Impl::fail(Error error) {
    if (!failed_) failed_ = error;
    return error;
}

// ---------------------------------------------------------------------------------------------

AviWriter::AviWriter(std::unique_ptr<Clock> ownClock, std::shared_ptr<Impl> impl)
    : ownClock_(std::move(ownClock)), impl_(std::move(impl)) {}

AviWriter::~AviWriter() {
    if (impl_) (void)impl_->close();
}

Result<std::unique_ptr<AviWriter>> AviWriter::create(const std::filesystem::path& path,
                                                     const AviStreamFormat& format,
                                                     Options options) {
    auto file = PosixAviFile::create(path);
    if (!file) return file.error();
    return create(std::move(file).value(), path.string(), format, options);
}

Result<std::unique_ptr<AviWriter>> AviWriter::create(std::unique_ptr<AviFile> file,
                                                     std::string name,
                                                     const AviStreamFormat& format,
                                                     Options options) {
    if (format.height != 480 && format.height != 576)
        return Error{name + ": DV pictures have 480 or 576 lines, not " +
                     std::to_string(format.height)};
    if (format.rateNum <= 0 || format.rateDen <= 0 || format.width <= 0 ||
        format.audioChannels < 0 || format.audioChannels > 8 ||
        (format.audioChannels > 0 && format.audioSampleRate <= 0) || options.maxSegments < 1 ||
        options.checkpointInterval <= Clock::Duration::zero())
        return Error{name + ": the stream format or the writer options are out of range"};
    std::unique_ptr<Clock> ownClock;
    if (!options.clock) {
        ownClock = std::make_unique<MonotonicClock>();
        options.clock = ownClock.get();
    }
    auto impl =
        std::make_shared<Impl>(std::move(file), std::move(name), format, options, *options.clock);
    TAVREL_TRY_VOID(impl->start());
    return std::unique_ptr<AviWriter>(new AviWriter(std::move(ownClock), std::move(impl)));
}

Result<void> AviWriter::writeVideo(std::span<const std::uint8_t> dvFrame) {
    return impl_->write(kVideo, dvFrame);
}

Result<void> AviWriter::writeAudio(std::span<const std::uint8_t> pcmS16le) {
    return impl_->write(kAudio, pcmS16le);
}

Result<void> AviWriter::close() {
    return impl_->close();
}

std::int64_t AviWriter::videoFramesWritten() const {
    return impl_->videoFrames();
}
std::int64_t AviWriter::audioBytesWritten() const {
    return impl_->audioBytes();
}
int AviWriter::segments() const {
    return impl_->segmentCount();
}

}  // namespace tavrel::media

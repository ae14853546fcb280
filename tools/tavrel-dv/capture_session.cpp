#include "capture_session.h"

#include <algorithm>

using namespace tavrel;
using namespace tavrel::media;

CaptureSession::CaptureSession(CaptureOptions options, Clock& clock)
    : options_(std::move(options)), clock_(clock), captureStart_(clock.wallTime()) {}

CaptureSession::~CaptureSession() {
    (void)finish();
}

std::string CaptureSession::currentPath() const {
    return part_ ? part_->path() : std::string();
}

Result<void> CaptureSession::feed(std::span<const std::uint8_t> frame, std::int64_t lostBefore) {
    auto parsed = parseFrame(frame);
    if (!parsed) {
        // The framer passes only frames whose blocks sit right; what still fails has nothing
        // a file could use.
        ++blank_;
        return {};
    }
    const DvFrameInfo& info = *parsed;
    // A deck playing unrecorded tape sends frames with neither time code nor recording date;
    // a source that never carries them is taken as it is.
    if (!info.timecode && !info.recorded && sawSubcode_) {
        ++blank_;
        ++blankRun_;
        last_ = info;
        return {};
    }
    sawSubcode_ = sawSubcode_ || info.timecode || info.recorded;
    blankRun_ = 0;
    if (!splitter_) {
        DvSplitter::Options split;
        split.atRecordingBreaks = options_.atRecordingBreaks;
        split.maxBytes = options_.maxBytes;
        if (options_.maxSeconds > 0) {
            const DvRational rate = frameRate(info.system);
            split.maxFrames = std::max<std::int64_t>(
                1, static_cast<std::int64_t>(options_.maxSeconds * rate.num / rate.den + 1e-9));
        }
        splitter_.emplace(split);
    }
    const auto decision = splitter_->feed(info, frame.size(), lostBefore);
    const bool brokeHere = !splitter_->verdict().breaks.empty();
    // Frames missing within a recording: as many as the time code skipped, else as many as the
    // source lost. Across a break nothing is missing, a new recording begins.
    std::int64_t missing = 0;
    if (part_ && !decision.newPart && !brokeHere) {
        if (info.timecode && lastTimecode_) {
            const std::int64_t step = timecodeFrames(info.system, *info.timecode) -
                                      timecodeFrames(info.system, *lastTimecode_);
            if (step > 1) missing = step - 1;
        }
        missing = std::max(missing, lostBefore);
    }
    if (decision.newPart) {
        TAVREL_TRY_VOID(closeFile());
        TAVREL_TRY_VOID(startFile(info, decision.why));
    }
    CapturedFile& file = files_.back();
    if (missing > 0) {
        lost_ += missing;
        file.lost += missing;
        if (options_.lockstep && !previous_.empty() && previous_.size() == frame.size()) {
            const std::vector<std::uint8_t> copy = previous_;
            for (std::int64_t i = 0; i < missing; ++i) TAVREL_TRY_VOID(write(copy));
            file.filled += missing;
        }
    } else if (decision.newPart) {
        lost_ += lostBefore;
    }
    const DvFrameDamage damage = inspectDamage(frame);
    if (damage.videoErrorBlocks > 0 || damage.audioErrorSamples > 0) {
        ++damaged_;
        ++file.damaged;
    }
    TAVREL_TRY_VOID(write(frame));
    if (options_.lockstep) previous_.assign(frame.begin(), frame.end());
    if (info.recorded) {
        if (!file.firstRecorded) file.firstRecorded = info.recorded;
        file.lastRecorded = info.recorded;
    }
    if (info.timecode) {
        if (!file.firstTimecode) file.firstTimecode = info.timecode;
        file.lastTimecode = info.timecode;
        lastTimecode_ = info.timecode;
    }
    last_ = info;
    return {};
}

Result<void> CaptureSession::write(std::span<const std::uint8_t> frame) {
    CapturedFile& file = files_.back();
    auto wrote = part_->write(frame);
    if (!wrote) {
        file.error = wrote.error().message;
        auto closed = closeFile();
        return wrote;
    }
    ++file.frames;
    ++written_;
    file.bytes = part_->bytes();
    return {};
}

Result<void> CaptureSession::startFile(const DvFrameInfo& info, const std::string& why) {
    NameFields fields;
    fields.recorded = info.recorded;
    fields.fileStart = clock_.wallTime();
    fields.captureStart = captureStart_;
    fields.timecode = info.timecode;
    fields.label = options_.label;
    fields.number = static_cast<int>(files_.size()) + 1;
    const std::filesystem::path wanted =
        options_.dir / (options_.pattern.expand(fields) + extensionOf(options_.format));
    // A pattern may sort files into folders of their own ({rec:%Y}/{rec}).
    if (wanted.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(wanted.parent_path(), ec);
    }
    auto made = PartFile::create(options_.format, wanted.string(), info, clock_);
    if (!made) return made.error();
    part_ = std::move(made).value();
    CapturedFile file;
    file.path = part_->path();
    file.why = why;
    file.system = info.system;
    files_.push_back(std::move(file));
    previous_.clear();
    return {};
}

Result<void> CaptureSession::closeFile() {
    if (!part_) return {};
    auto closed = part_->close();
    part_.reset();
    CapturedFile& file = files_.back();
    file.closed = true;
    if (!closed && file.error.empty()) file.error = closed.error().message;
    return closed;
}

Result<void> CaptureSession::finish() {
    return closeFile();
}

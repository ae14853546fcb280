#include "capture_session.h"

#include "sidecar.h"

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

Result<void> CaptureSession::feed(std::span<const std::uint8_t> frame, std::int64_t lostBefore,
                                  std::int64_t unheard) {
    auto parsed = parseFrame(frame);
    // The framer passes only frame starts; what still fails has nothing a file could use.
    if (!parsed) return {};
    tracker_.push(frame, *parsed,
                  static_cast<std::uint64_t>(std::max<std::int64_t>(lostBefore, 0)) *
                      frameSize(parsed->system),
                  unheard);
    while (auto ready = tracker_.pop()) TAVREL_TRY_VOID(take(*ready));
    return {};
}

Result<void> CaptureSession::take(const DvTrackedFrame& tracked) {
    const DvFrameInfo& info = tracked.info;
    const std::span<const std::uint8_t> frame = tracked.bytes;
    last_ = info;
    // A deck playing unrecorded tape sends frames with neither time code nor recording date.
    if (tracked.blank) {
        ++blank_;
        ++blankRun_;
        return {};
    }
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
    // Frames missing inside a recording, as the time code (or, without one, the bytes skipped)
    // says: a new file at a size or length limit leaves them where they were.
    const std::int64_t missing = tracked.verdict.missingBefore;
    // Fills count towards the file's size and length like the frames they stand for.
    const std::int64_t fill = options_.lockstep && previous_.size() == frame.size() ? missing : 0;
    const auto decision = splitter_->feed(tracked.verdict.breaks, frame.size() * (1 + fill),
                                          part_ ? part_->sizeWith(frame.size(), 1 + fill) : 0);
    if (decision.newPart) {
        TAVREL_TRY_VOID(closeFile());
        TAVREL_TRY_VOID(startFile(info, decision.why));
    }
    CapturedFile& file = files_.back();
    if (missing > 0) {
        lost_ += missing;
        file.lost += missing;
    }
    for (std::int64_t i = 0; i < fill; ++i) TAVREL_TRY_VOID(write(previous_));
    file.filled += fill;
    const DvFrameDamage damage = inspectDamage(frame);
    if (damage.any()) {
        ++damaged_;
        ++file.damaged;
    }
    TAVREL_TRY_VOID(write(frame));
    if (report_) report_->add(tracked, previous_, fill);
    if (options_.merged && report_) {
        if (!merge_) merge_.emplace();
        options_.merged(tracked.index, report_->frames() - 1, frame, *merge_);
    }
    if (options_.lockstep) previous_.assign(frame.begin(), frame.end());
    if (info.recorded) {
        if (!file.firstRecorded) file.firstRecorded = info.recorded;
        file.lastRecorded = info.recorded;
    }
    if (info.timecode) {
        if (!file.firstTimecode) file.firstTimecode = info.timecode;
        file.lastTimecode = info.timecode;
    }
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
    // Kept without sidecars too: after a full disk it says what the file still holds.
    report_.emplace(part_->path(), options_.format == PartFile::Format::Avi ? "DV AVI" : "raw DV",
                    ReportBuilder::Options{.checksums = options_.sidecars, .rows = false});
    return {};
}

Result<void> CaptureSession::closeFile() {
    if (!part_) return {};
    auto closed = part_->close();
    CapturedFile& file = files_.back();
    file.closed = true;
    if (!closed && file.error.empty()) file.error = closed.error().message;
    if (const std::int64_t inFile = part_->frames(); inFile < file.frames && report_) {
        // The writer finished the file with the frames that reached the disk whole; the
        // counts say what it holds, not what was handed to it.
        report_->keepFirst(inFile);
        const Report& r = report_->report();
        written_ -= file.frames - inFile;
        damaged_ -= file.damaged - static_cast<std::int64_t>(r.damaged.size());
        lost_ -= file.lost - r.missingFrames();
        file.frames = inFile;
        file.damaged = static_cast<std::int64_t>(r.damaged.size());
        file.lost = r.missingFrames();
        std::int64_t filled = 0;
        for (const Report::Missing& m : r.missing) filled += m.filled;
        file.filled = filled;
        file.firstTimecode = r.firstTimecode;
        file.lastTimecode = r.lastTimecode;
        file.firstRecorded = r.firstRecorded;
        file.lastRecorded = r.lastRecorded;
    }
    file.bytes = part_->bytes();
    file.companion = part_->companion();
    if (report_) report_->report().secondPair = file.companion;
    if (report_ && merge_) report_->report().merge = std::move(merge_);
    merge_.reset();
    part_.reset();
    if (options_.sidecars && report_ && file.frames > 0) {
        // A file cut short by a full disk still gets its report: of what it holds.
        if (auto written = writeSidecar(file.path, report_->report()); written)
            file.sidecar = file.path + kSidecarSuffix;
        else if (closed)
            closed = written.error();
    }
    report_.reset();
    return closed;
}

Result<void> CaptureSession::finish() {
    tracker_.end();
    while (auto ready = tracker_.pop()) {
        if (auto taken = take(*ready); !taken) {
            (void)closeFile();
            return taken;
        }
    }
    return closeFile();
}

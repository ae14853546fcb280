/*
 * Builds a Report one kept frame at a time, and replaces text files through a temporary.
 * ReportBuilder::add updates the running totals, lists and current recording. It saves the totals
 * it is about to change into a bounded history, and queues each frame's bytes so that
 * digestPending hashes them kMd5Lanes at a time. report() and keepFirst empty that queue before
 * anything reads or cuts the checksums, and keepFirst uses the saved totals to roll the report
 * back to a shorter file. analyse drives a builder over a whole FrameSource.
 */
#include "report.h"

#include "output.h"
#include "progress.h"
#include "tracked_frames.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace tavrel;
using namespace tavrel::media;

// Sums the length of every gap, filled or not: gaps of 3 and 2 give 5.
std::int64_t Report::missingFrames() const {
    std::int64_t n = 0;
    for (const Missing& m : missing) n += m.frames;
    return n;
}

ReportBuilder::ReportBuilder(std::string name, std::string kind, Options options)
    : options_(options) {
    report_.name = std::move(name);
    report_.kind = std::move(kind);
    // Any kind other than exactly "raw DV" gets the AVI wording.
    report_.skipUnit = report_.kind == "raw DV" ? "bytes" : "bytes of AVI packets";
}

void ReportBuilder::add(const DvTrackedFrame& f, std::span<const std::uint8_t> fill,
                        std::int64_t fills) {
    Report& r = report_;
    // index starts as the count so far and moves past any fills further down. So breaks, a new
    // recording and the missing entry take the index where the fills begin, while the later lists
    // take the frame's own index.
    std::int64_t index = r.frames;
    const DvFrameInfo& info = f.info;
    Before before;
    before.frame = index;
    before.palFrames = r.palFrames;
    before.firstTimecode = r.firstTimecode;
    before.lastTimecode = r.lastTimecode;
    before.firstRecorded = r.firstRecorded;
    before.lastRecorded = r.lastRecorded;
    if (!r.recordings.empty()) {
        const Report::Recording& last = r.recordings.back();
        before.recFirstTimecode = last.firstTimecode;
        before.recLastTimecode = last.lastTimecode;
        before.recFirstRecorded = last.firstRecorded;
        before.recLastRecorded = last.lastRecorded;
    }
    // The saved totals are taken before anything below changes them; only the newest kHistory
    // entries are kept, and the oldest is dropped first.
    history_.push_back(std::move(before));
    if (history_.size() > kHistory) history_.pop_front();
    // The report's system is that of the first frame; frames of the other system show up as the
    // difference between frames and palFrames.
    if (!r.system) r.system = info.system;
    if (info.system == DvSystem::Pal) ++r.palFrames;
    if (!r.audio && info.audio) r.audio = info.audio;
    if (info.timecode) {
        if (!r.firstTimecode) r.firstTimecode = info.timecode;
        r.lastTimecode = info.timecode;
    }
    if (info.recorded) {
        if (!r.firstRecorded) r.firstRecorded = info.recorded;
        r.lastRecorded = info.recorded;
    }
    const DvFrameVerdict& v = f.verdict;
    for (const DvBreak& b : v.breaks) r.breaks.push_back({index, b});
    // The first frame always opens a recording, and so does any frame that carries a break.
    if (r.recordings.empty() || !v.breaks.empty()) {
        Report::Recording rec;
        rec.firstFrame = index;
        r.recordings.push_back(rec);
    }
    Report::Recording& rec = r.recordings.back();
    if (v.missingBefore > 0) {
        r.missing.push_back({index, v.missingBefore, fills});
        rec.missing += v.missingBefore;
    }
    if (fills > 0) {
        const std::string md5 = options_.checksums ? Md5::of(fill) : std::string();
        // The fill's checksum is computed once and repeated for each fill. Each fill row copies
        // the previous row, or a default row when there is none, and a fill counts as PAL when it
        // has a PAL frame's size.
        for (std::int64_t i = 0; i < fills; ++i) {
            if (options_.checksums) rec.frameMd5.push_back(md5);
            if (options_.rows) r.rows.push_back(r.rows.empty() ? Report::Row{} : r.rows.back());
            if (fill.size() == kPalFrameSize) ++r.palFrames;
        }
        rec.frames += fills;
        r.frames += fills;
        index += fills;
    }
    if (v.timecodeMissing) r.timecodeMissing.push_back(index);
    if (v.timecodeRepeated) r.timecodeRepeated.push_back(index);
    if (info.recordingStart) r.recStart.push_back(index);
    if (f.blank) r.blank.push_back(index);
    const DvFrameDamage damage = inspectDamage(f.bytes);
    if (damage.any()) {
        r.damaged.push_back({index, damage});
        ++rec.damaged;
    }
    ++rec.frames;
    if (info.timecode) {
        if (!rec.firstTimecode) rec.firstTimecode = info.timecode;
        rec.lastTimecode = info.timecode;
    }
    if (info.recorded) {
        if (!rec.firstRecorded) rec.firstRecorded = info.recorded;
        rec.lastRecorded = info.recorded;
    }
    if (options_.rows)
        r.rows.push_back({info.timecode, info.recorded, damage, v.missingBefore, f.blank,
                          info.recordingStart, std::string()});
    if (options_.checksums) {
        // md5Lanes hashes frames of one length only, so a frame of another size, such as a PAL
        // frame after queued NTSC ones, empties the queue first.
        if (!pending_.empty() && f.bytes.size() != batchFrameSize_) digestPending();
        batchFrameSize_ = f.bytes.size();
        if (batch_.size() < kMd5Lanes * batchFrameSize_) batch_.resize(kMd5Lanes * batchFrameSize_);
        std::memcpy(batch_.data() + pending_.size() * batchFrameSize_, f.bytes.data(),
                    batchFrameSize_);
        // The empty placeholder keeps the frame's place among the recording's checksums, after any
        // fill checksums. Pending records that slot and the row, so digestPending can fill in the
        // hex later.
        rec.frameMd5.emplace_back();
        pending_.push_back({r.recordings.size() - 1, rec.frameMd5.size() - 1,
                            options_.rows ? std::optional(r.rows.size() - 1) : std::nullopt});
        if (pending_.size() == kMd5Lanes) digestPending();
    }
    ++r.frames;
}

// Hashes every queued frame in one md5Lanes call and writes each hex digest into its recording
// slot and, with rows on, into its row. An empty queue does nothing.
void ReportBuilder::digestPending() {
    if (pending_.empty()) return;
    const std::uint8_t* frames[kMd5Lanes];
    for (std::size_t i = 0; i < pending_.size(); ++i)
        frames[i] = batch_.data() + i * batchFrameSize_;
    Md5Digest digests[kMd5Lanes];
    md5Lanes(std::span(frames, pending_.size()), batchFrameSize_,
             std::span(digests, pending_.size()));
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        std::string hex = md5Hex(digests[i]);
        const Pending& p = pending_[i];
        if (p.row) report_.rows[*p.row].md5 = hex;
        report_.recordings[p.recording].frameMd5[p.position] = std::move(hex);
    }
    pending_.clear();
}

void ReportBuilder::keepFirst(std::int64_t n) {
    // The queue is emptied first, so that no queued entry points at a row or checksum slot that is
    // about to be cut.
    digestPending();
    Report& r = report_;
    // A negative count, or one not below the frames added, leaves everything as it is.
    if (n < 0 || n >= r.frames) return;
    const auto from = [n](std::int64_t frame) { return frame >= n; };
    std::erase_if(r.breaks, [&](const Report::Break& b) { return from(b.frame); });
    std::erase_if(r.missing, [&](const Report::Missing& m) { return from(m.beforeFrame); });
    std::erase_if(r.damaged, [&](const Report::Damage& d) { return from(d.frame); });
    for (auto* list : {&r.timecodeMissing, &r.timecodeRepeated, &r.recStart, &r.blank})
        std::erase_if(*list, from);
    std::erase_if(r.recordings, [&](const Report::Recording& rec) { return from(rec.firstFrame); });
    if (r.rows.size() > static_cast<std::size_t>(n)) r.rows.resize(static_cast<std::size_t>(n));
    r.frames = n;
    // The state before the addition that brought frame n (fills it brought after the frame
    // before carry that frame's time code and date).
    auto at = std::find_if(history_.rbegin(), history_.rend(),
                           [n](const Before& b) { return b.frame <= n; });
    // When more than kHistory additions came after frame n, no saved entry matches and the totals
    // stay as they were.
    if (at != history_.rend()) {
        r.palFrames = at->palFrames;
        r.firstTimecode = at->firstTimecode;
        r.lastTimecode = at->lastTimecode;
        r.firstRecorded = at->firstRecorded;
        r.lastRecorded = at->lastRecorded;
    }
    if (r.recordings.empty()) return;
    // Only the last kept recording can be cut short. Its frame count and checksums are trimmed,
    // and its missing and damaged totals are recounted from the already trimmed lists.
    Report::Recording& rec = r.recordings.back();
    rec.frames = n - rec.firstFrame;
    if (rec.frameMd5.size() > static_cast<std::size_t>(rec.frames))
        rec.frameMd5.resize(static_cast<std::size_t>(rec.frames));
    rec.missing = 0;
    for (const Report::Missing& m : r.missing)
        if (m.beforeFrame >= rec.firstFrame) rec.missing += m.frames;
    rec.damaged = std::count_if(r.damaged.begin(), r.damaged.end(),
                                [&](const Report::Damage& d) { return d.frame >= rec.firstFrame; });
    if (at != history_.rend()) {
        rec.firstTimecode = at->recFirstTimecode;
        rec.lastTimecode = at->recLastTimecode;
        rec.firstRecorded = at->recFirstRecorded;
        rec.lastRecorded = at->recLastRecorded;
    }
}

Report& ReportBuilder::report() {
    digestPending();
    return report_;
}

// Reads until next() yields no frame, reporting progress after each one. finish() clears the line
// before the caller prints anything, and skips and the audio note are taken from the source after
// the last read.
Result<Report> analyse(FrameSource& source, Progress& progress, ReportBuilder::Options options) {
    ReportBuilder builder(source.name(), source.kind(), options);
    TrackedFrames frames(source);
    for (;;) {
        auto frame = TAVREL_TRY(frames.next());
        if (!frame) break;
        builder.add(*frame);
        progress.update(source.position(), builder.frames());
    }
    progress.finish();
    Report& r = builder.report();
    r.skips = source.skips();
    r.audioNote = source.audioNote();
    return std::move(r);
}

Result<void> writeTextFile(const std::string& path, const std::string& text) {
    // The temporary sits beside the target, so the rename stays on one filesystem and replaces the
    // old file in one step. A leftover temporary from before is truncated.
    const std::string temporary = path + ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Error{"cannot create " + temporary + ": " + std::strerror(errno)};
    if (!writeWhole(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})) {
        // errno is saved first because close and unlink may overwrite it.
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return Error{"cannot write " + path + ": " + std::strerror(error)};
    }
    // close is checked as well, since it can report a failed write. On any failure the temporary
    // is removed and the target is left untouched.
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return Error{"cannot write " + path + ": " + std::strerror(error)};
    }
    return {};
}

/*
 * Splits a stream of DV frames into recordings by watching the metadata each frame carries.
 * DvBreakDetector::feed compares a frame with the state left by the frames before it and returns a
 * verdict: the breaks found, frames missing before it, and whether its time code repeated or was
 * absent. DvRecordingTracker wraps the detector in a queue. push holds back a frame whose only
 * breaks are a date or audio-mode change until the next frame shows whether it lasted, and holds
 * runs of frames without subcode until a second's worth marks them as blank tape. Frames come out
 * of pop in push order; end releases whatever is still held.
 */
#include "media/dv/dv_breaks.h"

#include <algorithm>

namespace tavrel::media {

namespace {

// Reads like "48000 Hz 16-bit 2 channels" in an audio-mode break.
std::string audioText(const DvAudioInfo& a) {
    return std::to_string(a.sampleRate) + " Hz " + std::to_string(a.bitsPerSample) + "-bit " +
           std::to_string(a.channels) + " channels";
}

bool sameMode(const DvAudioInfo& a, const DvAudioInfo& b) {
    return a.sampleRate == b.sampleRate && a.bitsPerSample == b.bitsPerSample &&
           a.channels == b.channels;
}

}  // namespace

// Values outside the enum give "?", as in breakKindKey.
const char* breakKindName(DvBreakKind kind) {
    switch (kind) {
        case DvBreakKind::RecordingDate:
            return "recording date";
        case DvBreakKind::TimecodeJump:
            return "timecode jump";
        case DvBreakKind::TimecodeRestart:
            return "timecode restart";
        case DvBreakKind::System:
            return "system";
        case DvBreakKind::AudioMode:
            return "audio mode";
        case DvBreakKind::RecStart:
            return "REC START";
        case DvBreakKind::BlankTape:
            return "blank tape";
    }
    return "?";
}

const char* breakKindKey(DvBreakKind kind) {
    switch (kind) {
        case DvBreakKind::RecordingDate:
            return "recording_date";
        case DvBreakKind::TimecodeJump:
            return "timecode_jump";
        case DvBreakKind::TimecodeRestart:
            return "timecode_restart";
        case DvBreakKind::System:
            return "system";
        case DvBreakKind::AudioMode:
            return "audio_mode";
        case DvBreakKind::RecStart:
            return "rec_start";
        case DvBreakKind::BlankTape:
            return "blank_tape";
    }
    return "?";
}

// In NTSC drop-frame time code two frame numbers are skipped each minute except every tenth:
// 00:10:00;00 gives 18000 - 2 * (10 - 1) = 17982. PAL ignores dropFrame.
std::int64_t timecodeFrames(DvSystem system, const DvTimecode& tc) {
    const bool drop = system == DvSystem::Ntsc && tc.dropFrame;
    const std::int64_t fps = system == DvSystem::Ntsc ? 30 : 25;
    const std::int64_t minutes = tc.hours * 60 + tc.minutes;
    std::int64_t n = (minutes * 60 + tc.seconds) * fps + tc.frames;
    if (drop) n -= 2 * (minutes - minutes / 10);
    return n;
}

// Seconds since 1970-01-01 00:00:00, with no time zone applied; 1970-01-01 gives days = 0.
std::int64_t dateTimeSeconds(const DvDateTime& dt) {
    // Days from the civil date, proleptic Gregorian (Howard Hinnant's algorithm).
    const int y = dt.year - (dt.month <= 2);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (dt.month + (dt.month > 2 ? -3 : 9)) + 2) / 5 + dt.day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    return days * 86400 + dt.hour * 3600 + dt.minute * 60 + dt.second;
}

// True only when every break is a recording-date or audio-mode change, the kinds a single damaged
// frame can fake; no breaks gives false.
bool DvFrameVerdict::tentative() const {
    if (breaks.empty()) return false;
    for (const DvBreak& b : breaks)
        if (b.kind != DvBreakKind::RecordingDate && b.kind != DvBreakKind::AudioMode) return false;
    return true;
}

// Rounds to the nearest frame: 180000 NTSC bytes (1.5 frames of 120000) count as 2.
std::int64_t framesInSkip(std::uint64_t bytes, DvSystem system) {
    const std::uint64_t size = frameSize(system);
    return static_cast<std::int64_t>((bytes + size / 2) / size);
}

DvFrameVerdict DvBreakDetector::feed(const DvFrameInfo& frame, std::uint64_t skippedBytes,
                                     std::int64_t unheardFrames) {
    DvFrameVerdict verdict;
    const DvSystem system = frame.system;
    if (system_ && *system_ != system) {
        verdict.breaks.push_back({DvBreakKind::System, systemName(*system_), systemName(system)});
        // Time code counts frames of its own system: across a change it compares nothing.
        timecode_.reset();
    }
    // First only before any frame has been fed; it suppresses REC START and missing frames.
    const bool first = !system_;
    system_ = system;

    // A frame without audio info keeps the previous mode, so a change is judged against the last
    // frame that had one.
    if (frame.audio) {
        if (audio_ && !sameMode(*audio_, *frame.audio))
            verdict.breaks.push_back(
                {DvBreakKind::AudioMode, audioText(*audio_), audioText(*frame.audio)});
        audio_ = frame.audio;
    }

    // A break only where the flag turns on, not on each frame that carries it.
    if (frame.recordingStart && !recStart_ && !first)
        verdict.breaks.push_back({DvBreakKind::RecStart, "", ""});
    recStart_ = frame.recordingStart;

    const std::int64_t fps = system == DvSystem::Ntsc ? 30 : 25;
    const std::int64_t skipped = framesInSkip(skippedBytes, system);
    // Frames fed since the last accepted time code, this one included.
    ++sinceTimecode_;
    if (frame.timecode) {
        if (timecode_) {
            const std::int64_t was = timecodeFrames(system, *timecode_);
            const std::int64_t now = timecodeFrames(system, *frame.timecode);
            std::int64_t step = now - was;
            // Midnight is the one place where going back is going on.
            const std::int64_t day =
                timecodeFrames(system, {24, 0, 0, 0, frame.timecode->dropFrame});
            // Example NTSC non-drop: 23:59:59:29 then 00:00:00:00 gives step = 1 - day; adding the
            // day gives 1, within the frames since, so it counts as a step of one.
            if (step < 0 && step + day > 0 &&
                step + day <= sinceTimecode_ + countedSinceTimecode_ + skipped + fps)
                step += day;
            // Frames the time code says are gone, beyond those already counted.
            const std::int64_t gone = step - sinceTimecode_ - countedSinceTimecode_;
            // A repeat leaves timecode_ and its counters alone, so the following frame is measured
            // from the repeated code.
            if (*frame.timecode == *timecode_)
                verdict.timecodeRepeated = true;
            else if (step < 0)
                verdict.breaks.push_back({DvBreakKind::TimecodeRestart, formatTimecode(*timecode_),
                                          formatTimecode(*frame.timecode)});
            // More than about a second gone is a new recording, unless damaged bytes skipped
            // or a silence of the source just before account for it.
            else if (gone > fps && gone > skipped + std::max<std::int64_t>(unheardFrames, 0) + 1)
                verdict.breaks.push_back({DvBreakKind::TimecodeJump, formatTimecode(*timecode_),
                                          formatTimecode(*frame.timecode)});
            else if (gone > 0)
                verdict.missingBefore = gone;
        } else {
            // With no earlier time code, only the skipped bytes can say what is missing.
            verdict.missingBefore = skipped;
        }
        // A repeat stands in for the frame the camera did not count: the next one follows on
        // from the time code repeated.
        if (!verdict.timecodeRepeated) {
            timecode_ = frame.timecode;
            sinceTimecode_ = 0;
            countedSinceTimecode_ = 0;
        }
        anyTimecode_ = true;
    } else {
        // Missing is reported only once a time code has been seen at all.
        verdict.timecodeMissing = anyTimecode_;
        verdict.missingBefore = skipped;
        // Skipped frames reported here are remembered so that the next time-code step does not
        // report them again.
        countedSinceTimecode_ += skipped;
    }

    sinceRecorded_ += 1 + verdict.missingBefore;
    if (frame.recorded) {
        if (recorded_) {
            const std::int64_t step =
                dateTimeSeconds(*frame.recorded) - dateTimeSeconds(*recorded_);
            // The clock ticks once a second; frames lost on the way may carry it further.
            const std::int64_t allowed = 1 + (sinceRecorded_ - 1 + fps - 1) / fps;
            if (step < 0 || step > allowed)
                verdict.breaks.push_back({DvBreakKind::RecordingDate, formatDateTime(*recorded_),
                                          formatDateTime(*frame.recorded)});
        }
        recorded_ = frame.recorded;
        sinceRecorded_ = 0;
    }
    // Across a break nothing is missing: a new recording begins; nor before the first frame.
    if (!verdict.breaks.empty() || first) {
        verdict.missingBefore = 0;
        countedSinceTimecode_ = 0;
    }
    return verdict;
}

void DvRecordingTracker::push(std::span<const std::uint8_t> bytes, const DvFrameInfo& info,
                              std::uint64_t skippedBytes, std::int64_t unheardFrames) {
    // The detector's state before this frame, kept so a held frame can be read again.
    const DvBreakDetector before = detector_;
    DvTrackedFrame f{bytes,         info,
                     pushed_++,     skippedBytes,
                     unheardFrames, detector_.feed(info, skippedBytes, unheardFrames)};
    // The state a later reread of this frame starts from; if the held frame below is reread, this
    // becomes the state after that reread.
    DvBreakDetector beforeThis = before;

    if (!pending_.empty() && pending_.back().waiting == Waiting::Confirmation) {
        Held& t = pending_.back();
        if (f.verdict.tentative()) {
            // Changed back (or again) at once: the change was a glitch of one frame. Read that
            // frame without what changed, then this one after it.
            for (const DvBreak& b : t.frame.verdict.breaks) {
                if (b.kind == DvBreakKind::RecordingDate) t.frame.info.recorded.reset();
                if (b.kind == DvBreakKind::AudioMode) t.frame.info.audio.reset();
            }
            detector_ = t.before;
            t.frame.verdict =
                detector_.feed(t.frame.info, t.frame.skippedBytes, t.frame.unheardFrames);
            beforeThis = detector_;
            f.verdict = detector_.feed(info, skippedBytes, unheardFrames);
        }
        // Not tentative, so the held change is confirmed and its frame is released with its
        // breaks.
        t.waiting = Waiting::No;
    }

    // Neither time code nor recording date: tape with no subcode.
    const bool unrecorded = !info.timecode && !info.recorded;
    Waiting waiting = f.verdict.tentative() ? Waiting::Confirmation : Waiting::No;
    // Before any recorded frame has been seen, unrecorded frames are neither held nor marked
    // blank.
    if (unrecorded && sawSubcode_) {
        if (inBlank_) {
            f.blank = true;
        } else {
            // This frame plus the unrecorded frames held just before it.
            std::size_t run = 1;
            for (auto it = pending_.rbegin(); it != pending_.rend() && it->unrecorded; ++it) ++run;
            const std::size_t second = info.system == DvSystem::Ntsc ? 30 : 25;
            // A second of unrecorded frames is blank tape: the whole run is marked and let go.
            if (run >= second) {
                inBlank_ = true;
                f.blank = true;
                for (auto it = pending_.rbegin(); it != pending_.rend() && it->unrecorded; ++it) {
                    it->frame.blank = true;
                    if (it->waiting == Waiting::Run) it->waiting = Waiting::No;
                }
            } else if (waiting == Waiting::No) {
                // Held until the run either reaches a second or ends.
                waiting = Waiting::Run;
            }
        }
    } else if (!unrecorded) {
        // A recorded frame ends a shorter run, whose frames are released as ordinary frames.
        for (Held& h : pending_)
            if (h.waiting == Waiting::Run) h.waiting = Waiting::No;
        // BlankTape is added only when no other break already starts the recording.
        if (inBlank_ && f.verdict.breaks.empty())
            f.verdict.breaks.push_back({DvBreakKind::BlankTape, "", ""});
        if (inBlank_) f.verdict.missingBefore = 0;
        inBlank_ = false;
        sawSubcode_ = true;
    }
    pending_.push_back({std::move(f), {}, beforeThis, waiting, unrecorded});
    release();
}

// Stops at the first frame still waiting, so frames leave in the order pushed.
void DvRecordingTracker::release() {
    while (!pending_.empty() && pending_.front().waiting == Waiting::No) {
        ready_.push_back(std::move(pending_.front()));
        pending_.pop_front();
    }
    // What waits on later frames outlives the caller's buffer.
    for (Held& h : pending_) {
        // Each held frame is copied once; afterwards its bytes point at its own copy.
        if (!h.copy.empty() || h.frame.bytes.empty()) continue;
        h.copy.assign(h.frame.bytes.begin(), h.frame.bytes.end());
        h.frame.bytes = h.copy;
    }
}

// With no frame after it to confirm the change, the last held change is treated as a glitch. Runs
// shorter than a second are released unmarked.
void DvRecordingTracker::end() {
    if (!pending_.empty() && pending_.back().waiting == Waiting::Confirmation) {
        // A change in the last frame lasts no two frames.
        Held& t = pending_.back();
        for (const DvBreak& b : t.frame.verdict.breaks) {
            if (b.kind == DvBreakKind::RecordingDate) t.frame.info.recorded.reset();
            if (b.kind == DvBreakKind::AudioMode) t.frame.info.audio.reset();
        }
        detector_ = t.before;
        t.frame.verdict = detector_.feed(t.frame.info, t.frame.skippedBytes, t.frame.unheardFrames);
    }
    for (Held& h : pending_) h.waiting = Waiting::No;
    release();
}

std::optional<DvTrackedFrame> DvRecordingTracker::pop() {
    if (ready_.empty()) return std::nullopt;
    Held h = std::move(ready_.front());
    ready_.pop_front();
    // The returned bytes of a copied frame stay valid until the next pop; frames never held still
    // point into the buffer given to push.
    lastPopped_ = std::move(h.copy);
    if (!lastPopped_.empty()) h.frame.bytes = lastPopped_;
    return std::move(h.frame);
}

}  // namespace tavrel::media

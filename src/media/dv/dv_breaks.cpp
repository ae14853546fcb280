/*
 * Decides, frame by frame, where a recording ends. feed compares each frame's system, audio mode,
 * time code and recording date with the last ones seen, and returns the breaks it finds. Time
 * codes and dates are first reduced to frame counts and epoch seconds, so a step is a subtraction
 * checked against the frames counted since.
 */
#include "media/dv/dv_breaks.h"

namespace tavrel::media {

namespace {

std::string audioText(const DvAudioInfo& a) {
    return std::to_string(a.sampleRate) + " Hz " + std::to_string(a.bitsPerSample) + "-bit " +
           std::to_string(a.channels) + " channels";
}

bool sameMode(const DvAudioInfo& a, const DvAudioInfo& b) {
    return a.sampleRate == b.sampleRate && a.bitsPerSample == b.bitsPerSample &&
           a.channels == b.channels;
}

}  // namespace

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
    }
    return "?";
}

std::int64_t timecodeFrames(DvSystem system, const DvTimecode& tc) {
    // Only NTSC counts drop frame; a PAL time code with the flag set counts 25 plain frames a
    // second.
    const bool drop = system == DvSystem::Ntsc && tc.dropFrame;
    const std::int64_t fps = system == DvSystem::Ntsc ? 30 : 25;
    const std::int64_t minutes = tc.hours * 60 + tc.minutes;
    std::int64_t n = (minutes * 60 + tc.seconds) * fps + tc.frames;
    // Two frame numbers are dropped each minute except every tenth: at 00:10:00;00 the count is
    // 18000, minus 2×(10−1) = 18, so 17982.
    if (drop) n -= 2 * (minutes - minutes / 10);
    return n;
}

std::int64_t dateTimeSeconds(const DvDateTime& dt) {
    // Days from the civil date, proleptic Gregorian (Howard Hinnant's algorithm).
    const int y = dt.year - (dt.month <= 2);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // Months count from March, so the leap day ends the year and needs no check: 1 March gives doy
    // 0.
    const int doy = (153 * (dt.month + (dt.month > 2 ? -3 : 9)) + 2) / 5 + dt.day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080, and 4×146097 + 135080 −
    // 719468 = 0.
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    return days * 86400 + dt.hour * 3600 + dt.minute * 60 + dt.second;
}

DvFrameVerdict DvBreakDetector::feed(const DvFrameInfo& frame, std::int64_t lostBefore) {
    DvFrameVerdict verdict;
    const DvSystem system = frame.system;
    if (system_ && *system_ != system) {
        verdict.breaks.push_back({DvBreakKind::System, systemName(*system_), systemName(system)});
        // Time code counts frames of its own system: across a change it compares nothing.
        timecode_.reset();
    }
    system_ = system;

    // A frame without audio information keeps the last mode, so the next frame that carries one is
    // compared with it.
    if (frame.audio) {
        if (audio_ && !sameMode(*audio_, *frame.audio))
            verdict.breaks.push_back(
                {DvBreakKind::AudioMode, audioText(*audio_), audioText(*frame.audio)});
        audio_ = frame.audio;
    }

    const std::int64_t fps = system == DvSystem::Ntsc ? 30 : 25;
    // Each frame counts itself and those lost before it: a frame with 2 lost before adds 3, so the
    // time code may advance by 3 without a jump.
    sinceTimecode_ += 1 + lostBefore;
    sinceRecorded_ += 1 + lostBefore;
    if (frame.timecode) {
        if (timecode_) {
            const std::int64_t was = timecodeFrames(system, *timecode_);
            const std::int64_t now = timecodeFrames(system, *frame.timecode);
            std::int64_t step = now - was;
            // Midnight is the one place where going back is going on.
            const std::int64_t day =
                timecodeFrames(system, {24, 0, 0, 0, frame.timecode->dropFrame});
            // A step back counts as midnight only when adding one day turns it into a forward step
            // within the frames counted: on PAL, 23:59:59:24 to 00:00:00:00 is −2159999, and
            // adding a day of 2160000 gives 1.
            if (step < 0 && step + day > 0 && step + day <= sinceTimecode_) step += day;
            if (*frame.timecode == *timecode_)
                verdict.timecodeRepeated = true;
            else if (step < 0)
                verdict.breaks.push_back({DvBreakKind::TimecodeRestart, formatTimecode(*timecode_),
                                          formatTimecode(*frame.timecode)});
            else if (step > sinceTimecode_)
                verdict.breaks.push_back({DvBreakKind::TimecodeJump, formatTimecode(*timecode_),
                                          formatTimecode(*frame.timecode)});
        }
        // A repeat stands in for the frame the camera did not count: the next one follows on
        // from the time code repeated.
        if (!verdict.timecodeRepeated) {
            timecode_ = frame.timecode;
            sinceTimecode_ = 0;
        }
        anyTimecode_ = true;
    } else if (anyTimecode_) {
        verdict.timecodeMissing = true;
    }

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
    return verdict;
}

}  // namespace tavrel::media

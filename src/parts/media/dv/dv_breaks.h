#pragma once

// Where one recording on a tape ends and the next begins, and what is missing inside one, read
// from what every frame carries: the camcorder's recording date and time, the time code, the
// REC START flag, the system and the audio mode. Fed frame by frame, so that a file being
// analysed, converted, split or captured live all decide alike.
//
// A loss is never a break: a time code that skips a few frames is frames missing inside the
// recording. A break is the time code going back or jumping more than about a second, the
// recording date jumping, the REC START flag, a change of system or audio mode, or blank tape.

#include "media/dv/dv_frame.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavrel::media {

enum class DvBreakKind {
    RecordingDate,    // the recording date and time jumps, forward past a pause or backwards
    TimecodeJump,     // the time code skips ahead by more than about a second
    TimecodeRestart,  // the time code goes back, most often to zero on a freshly striped tape
    System,           // NTSC to PAL or back
    AudioMode,        // sampling rate, sample size or channels
    RecStart,         // the camcorder's REC START flag
    BlankTape,        // after a stretch of unrecorded tape
};

// "recording date", "timecode jump"... and, for machine-read reports, "recording_date"...
const char* breakKindName(DvBreakKind kind);
const char* breakKindKey(DvBreakKind kind);

struct DvBreak {
    DvBreakKind kind;
    std::string from;  // the last value before the break and the first after, as shown to people
    std::string to;
};

// What one frame tells beside its breaks.
struct DvFrameVerdict {
    std::vector<DvBreak> breaks;     // empty for a frame that continues the recording
    std::int64_t missingBefore = 0;  // frames lost just before it, inside the recording
    bool timecodeMissing = false;
    bool timecodeRepeated = false;
    // A change of recording date or audio mode that a following frame must confirm.
    bool tentative() const;
};

// The frames a run of skipped bytes held, when no time code says: a run shorter than half a
// frame is bytes between frames, not a frame.
std::int64_t framesInSkip(std::uint64_t bytes, DvSystem system);

// Frame by frame, without looking ahead. A value: it can be copied to be rewound.
class DvBreakDetector {
  public:
    // `skippedBytes`: bytes left out just before this frame (damage the framer skipped).
    // `unheardFrames`: frames a live source may have missed unknowingly just before it (its
    // reception fell silent for that long, as at a bus reset). They count no frame missing by
    // themselves; they keep a time code that skips no further than them a loss, not a break.
    DvFrameVerdict feed(const DvFrameInfo& frame, std::uint64_t skippedBytes = 0,
                        std::int64_t unheardFrames = 0);

  private:
    std::optional<DvSystem> system_;
    std::optional<DvAudioInfo> audio_;
    std::optional<DvTimecode> timecode_;
    std::int64_t sinceTimecode_ = 0;         // frames come since the last one with a time code
    std::int64_t countedSinceTimecode_ = 0;  // frames counted missing since then
    std::optional<DvDateTime> recorded_;
    std::int64_t sinceRecorded_ = 0;  // frames, come or missing, since the last recording date
    bool anyTimecode_ = false;
    bool recStart_ = false;
};

// One frame with what the tracker decided of it.
struct DvTrackedFrame {
    std::span<const std::uint8_t> bytes;  // valid until the next push()
    DvFrameInfo info;
    std::int64_t index = 0;  // among the frames pushed, from 0
    std::uint64_t skippedBytes = 0;
    std::int64_t unheardFrames = 0;
    DvFrameVerdict verdict;
    // Inside a stretch of unrecorded tape (frames without time code or date lasting about a
    // second or more), after some frames with them.
    bool blank = false;
};

// The detector with the patience an archive needs: a change of recording date or audio mode
// counts only when the next frame keeps it (one glitched frame is damage, not a new recording),
// and frames without time code or date are blank tape only when they last about a second.
// Frames whose fate waits on later ones are held as copies; all others pass straight through.
class DvRecordingTracker {
  public:
    void push(std::span<const std::uint8_t> bytes, const DvFrameInfo& info,
              std::uint64_t skippedBytes = 0, std::int64_t unheardFrames = 0);
    // No more frames: whatever is held is decided.
    void end();
    // The next frame decided, in order; its bytes stay valid until the next push() or pop().
    std::optional<DvTrackedFrame> pop();

  private:
    enum class Waiting { No, Confirmation, Run };
    struct Held {
        DvTrackedFrame frame;
        std::vector<std::uint8_t> copy;  // the frame's bytes once it outlives the caller's
        DvBreakDetector before;          // the detector as it was before this frame
        Waiting waiting = Waiting::No;
        bool unrecorded = false;  // neither time code nor recording date
    };
    void release();

    DvBreakDetector detector_;
    std::int64_t pushed_ = 0;
    bool sawSubcode_ = false;
    bool inBlank_ = false;  // a stretch of blank tape is under way
    std::deque<Held> pending_;
    std::deque<Held> ready_;
    std::vector<std::uint8_t> lastPopped_;
};

// A frame's time code as a count of frames since midnight (drop-frame counted as NTSC does).
std::int64_t timecodeFrames(DvSystem system, const DvTimecode& tc);
// Seconds since 1970-01-01 00:00:00 of the camcorder's local clock.
std::int64_t dateTimeSeconds(const DvDateTime& dt);

}  // namespace tavrel::media

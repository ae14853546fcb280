#pragma once

// Where one recording on a tape ends and the next begins, read from what every frame carries:
// the camcorder's recording date and time, the time code, the system and the audio mode. Fed
// frame by frame, so that a file being analysed, split or captured live all decide alike.

#include "media/dv/dv_frame.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::media {

enum class DvBreakKind {
    RecordingDate,    // the recording date and time jumps, forward past a pause or backwards
    TimecodeJump,     // the time code skips ahead
    TimecodeRestart,  // the time code goes back, most often to zero on a freshly striped tape
    System,           // NTSC to PAL or back
    AudioMode,        // sampling rate, sample size or channels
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
    std::vector<DvBreak> breaks;  // empty for a frame that continues the recording
    bool timecodeMissing = false;
    bool timecodeRepeated = false;
};

class DvBreakDetector {
  public:
    // `lostBefore`: frames that may have gone missing just before this one (skipped damage), so
    // that time code and clock may run ahead by as much without counting as a break.
    DvFrameVerdict feed(const DvFrameInfo& frame, std::int64_t lostBefore = 0);

  private:
    std::optional<DvSystem> system_;
    std::optional<DvAudioInfo> audio_;
    std::optional<DvTimecode> timecode_;
    std::int64_t sinceTimecode_ = 0;  // frames since the last one with a time code
    std::optional<DvDateTime> recorded_;
    std::int64_t sinceRecorded_ = 0;
    bool anyTimecode_ = false;
};

// A frame's time code as a count of frames since midnight (drop-frame counted as NTSC does).
std::int64_t timecodeFrames(DvSystem system, const DvTimecode& tc);
// Seconds since 1970-01-01 00:00:00 of the camcorder's local clock.
std::int64_t dateTimeSeconds(const DvDateTime& dt);

}  // namespace tavrel::media

#pragma once

// What `info` finds in a file, frame by frame: the summary it always showed, and the places a
// person looking after tapes wants to see: recording breaks, dropouts, audio errors, time code
// gaps, skipped damage.

#include "frame_source.h"
#include "media/dv/dv_breaks.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class Progress;

struct Report {
    std::string name, kind, audioNote;
    std::optional<tavrel::media::DvSystem> system;  // of the first frame
    std::optional<tavrel::media::DvAudioInfo> audio;
    std::int64_t frames = 0;
    std::int64_t palFrames = 0;
    std::optional<tavrel::media::DvTimecode> firstTimecode, lastTimecode;
    std::optional<tavrel::media::DvDateTime> firstRecorded, lastRecorded;

    struct Break {
        std::int64_t frame;  // the first frame after it
        tavrel::media::DvBreak what;
    };
    std::vector<Break> breaks;
    struct Damage {
        std::int64_t frame;
        tavrel::media::DvFrameDamage damage;
    };
    std::vector<Damage> videoDropouts, audioErrors;
    std::vector<std::int64_t> timecodeMissing, timecodeRepeated;
    std::vector<tavrel::media::DvSkip> skips;
    const char* skipUnit = "bytes";

    bool clean() const {
        return breaks.empty() && videoDropouts.empty() && audioErrors.empty() &&
               timecodeMissing.empty() && timecodeRepeated.empty() && skips.empty();
    }
};

// Reads every frame of `source`.
tavrel::Result<Report> analyse(FrameSource& source, Progress& progress);

void printText(const Report& report);
void printJson(const Report& report);

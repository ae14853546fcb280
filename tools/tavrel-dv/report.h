#pragma once

// What a run of frames holds, frame by frame: the summary info always showed, the recordings
// with their time code, date, missing and damaged frames and the checksums of their frames, and
// the places a person looking after tapes wants to see. `info` reports its input with it; every
// file to-avi, split and capture write gets one beside it (NAME.tavrel.json), in the same form.

#include "frame_source.h"
#include "md5.h"
#include "md5_lanes.h"
#include "media/dv/dv_breaks.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

class Progress;

struct Report {
    std::string name, kind, audioNote;
    // Channels 3 and 4 of a 12-bit four-channel tape, in a WAV file beside an AVI file.
    std::string secondPair;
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
    struct Missing {
        std::int64_t beforeFrame;
        std::int64_t frames;
        std::int64_t filled = 0;  // of them, filled with the frame before (capture --lockstep)
    };
    std::vector<Missing> missing;
    struct Damage {
        std::int64_t frame;
        tavrel::media::DvFrameDamage damage;
    };
    std::vector<Damage> damaged;  // every frame with any damage of its own
    std::vector<std::int64_t> timecodeMissing, timecodeRepeated, recStart, blank;
    std::vector<tavrel::media::DvSkip> skips;
    const char* skipUnit = "bytes";

    struct Recording {
        std::int64_t firstFrame = 0, frames = 0, missing = 0, damaged = 0;
        std::optional<tavrel::media::DvTimecode> firstTimecode, lastTimecode;
        std::optional<tavrel::media::DvDateTime> firstRecorded, lastRecorded;
        std::vector<std::string> frameMd5;  // with checksums on
    };
    std::vector<Recording> recordings;

    // What a merge of passes of one tape made of them: per pass, and per frame of the file.
    struct Merge {
        struct Pass {
            std::string name;
            std::int64_t framesRead = 0;   // whole frames in it
            std::int64_t framesUsed = 0;   // of them, copies of a frame of the file
            std::int64_t blank = 0;        // frames of blank tape, left out
            std::int64_t repeats = 0;      // frames the deck sent twice, left out once
            std::int64_t blocksTaken = 0;  // DIF blocks of the file taken from this pass
        };
        std::vector<Pass> passes;
        std::vector<std::int64_t> repaired;  // frames with fewer damaged blocks than any copy
        std::int64_t damagedBlocks = 0;      // blocks damaged in every pass that held them
        std::int64_t damagedFrames = 0;      // frames with such blocks
        // Per frame of the file, the frame number of its copy in each pass, -1 for none.
        std::vector<std::vector<std::int64_t>> sources;
    };
    std::optional<Merge> merge;

    // Per frame, for info --frames.
    struct Row {
        std::optional<tavrel::media::DvTimecode> timecode;
        std::optional<tavrel::media::DvDateTime> recorded;
        tavrel::media::DvFrameDamage damage;
        std::int64_t missingBefore = 0;
        bool blank = false, recStart = false;
        std::string md5;
    };
    std::vector<Row> rows;

    std::int64_t missingFrames() const;
    bool clean() const {
        return breaks.empty() && damaged.empty() && missing.empty() && timecodeMissing.empty() &&
               timecodeRepeated.empty() && skips.empty() && blank.empty();
    }
    // Frames missing or damaged: what the exit status tells scripts. Bytes between frames that
    // were no frame are neither.
    bool lossy() const { return !missing.empty() || !damaged.empty(); }
};

// Builds a report frame by frame, as the frames are kept.
class ReportBuilder {
  public:
    struct Options {
        bool checksums = false;  // the MD5 of every frame
        bool rows = false;       // the per-frame table
    };
    ReportBuilder(std::string name, std::string kind, Options options);
    // The next frame kept. Its index in the report is the frames added before it. `fills`
    // copies of `fill` (the frame before) went into the file just before it, where frames were
    // missing (capture --lockstep).
    void add(const tavrel::media::DvTrackedFrame& frame, std::span<const std::uint8_t> fill = {},
             std::int64_t fills = 0);
    // The report of the frames added so far, every checksum in it.
    Report& report();
    std::int64_t frames() const { return report_.frames; }
    // Forgets the frames from `frames` on: a file cut short by a full disk holds fewer than
    // were added, and its report tells what it holds. Exact for the last kHistory additions.
    void keepFirst(std::int64_t frames);

  private:
    void digestPending();

    // What an addition changes and the report's lists cannot give back: as it was before it.
    struct Before {
        std::int64_t frame = 0, palFrames = 0;
        std::optional<tavrel::media::DvTimecode> firstTimecode, lastTimecode, recFirstTimecode,
            recLastTimecode;
        std::optional<tavrel::media::DvDateTime> firstRecorded, lastRecorded, recFirstRecorded,
            recLastRecorded;
    };
    static constexpr std::size_t kHistory = 4096;
    std::deque<Before> history_;

    Report report_;
    Options options_;
    // Frames whose MD5 is still to come, copied side by side: they are digested a batch at a
    // time (md5Lanes), where the frame's own bytes are gone once the next is read.
    struct Pending {
        std::size_t recording, position;
        std::optional<std::size_t> row;
    };
    std::vector<Pending> pending_;
    std::vector<std::uint8_t> batch_;
    std::size_t batchFrameSize_ = 0;
};

// Reads every frame of `source`.
tavrel::Result<Report> analyse(FrameSource& source, Progress& progress,
                               ReportBuilder::Options options);

void printText(const Report& report);
// The JSON form, the sidecar's too.
std::string toJson(const Report& report);
// info --frames: one line a frame.
std::string framesCsv(const Report& report);
std::string framesJson(const Report& report);
// Writes `text` to PATH atomically (a temporary beside it, renamed).
tavrel::Result<void> writeTextFile(const std::string& path, const std::string& text);

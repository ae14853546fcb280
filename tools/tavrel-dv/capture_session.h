#pragma once

// What an archiving capture does with each frame that arrives: where a file ends and the next
// begins, what it is called, what the tape's damage was, and (lockstep) frames put back where
// the stream lost some. The source and the deck are the caller's; this only writes.

#include "capture_names.h"
#include "media/dv/dv_splitter.h"
#include "part_file.h"
#include "report.h"
#include "system/clock.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CaptureOptions {
    PartFile::Format format = PartFile::Format::Avi;
    std::filesystem::path dir;  // the pattern's names are made in here (empty: the current folder)
    NamePattern pattern = *NamePattern::parse("{rec}");
    std::string label;
    bool atRecordingBreaks = true;
    std::uint64_t maxBytes = 0;  // per file; 0: no limit
    double maxSeconds = 0;       // per file; 0: no limit
    // Frames lost in the stream are filled with the last frame, keeping sound and picture in
    // step with the tape's time code.
    bool lockstep = false;
    // NAME.tavrel.json beside every file, and its lines in the folder's MD5SUMS.
    bool sidecars = true;
    // capture --passes: the merge section of each file's report, a frame at a time (`fed`: the
    // frame's number among those fed; `inFile`: its number in the file).
    std::function<void(std::int64_t fed, std::int64_t inFile, std::span<const std::uint8_t> frame,
                       Report::Merge& merge)>
        merged;
};

// One file of the capture, for the summary.
struct CapturedFile {
    std::string path;
    std::string why;  // what started it: "start", "recording date 2024-... -> ..."
    tavrel::media::DvSystem system = tavrel::media::DvSystem::Ntsc;
    std::int64_t frames = 0;  // in the file, filled ones included
    std::uint64_t bytes = 0;
    std::optional<tavrel::media::DvDateTime> firstRecorded, lastRecorded;
    std::optional<tavrel::media::DvTimecode> firstTimecode, lastTimecode;
    std::int64_t damaged = 0;  // frames with dropouts, kept as they came
    std::int64_t lost = 0;     // frames missing from the stream within the file
    std::int64_t filled = 0;   // of them, filled with the frame before (lockstep)
    bool closed = false;
    std::string error;      // what went wrong writing it
    std::string sidecar;    // NAME.tavrel.json, once written
    std::string companion;  // NAME.ch3-4.wav, when channels 3 and 4 carried sound
};

class CaptureSession {
  public:
    CaptureSession(CaptureOptions options, tavrel::Clock& clock);
    ~CaptureSession();

    // Takes the next frame; `lostBefore`: frames the source knows went missing just before it;
    // `unheard`: frames it may have missed without knowing (a silence in its reception).
    // Fails when a file cannot be made or written; the file is then closed with what it holds.
    tavrel::Result<void> feed(std::span<const std::uint8_t> frame, std::int64_t lostBefore = 0,
                              std::int64_t unheard = 0);
    // Closes the file being written.
    tavrel::Result<void> finish();

    const std::vector<CapturedFile>& files() const { return files_; }
    // The frame of the moment, for a progress line.
    const std::optional<tavrel::media::DvFrameInfo>& last() const { return last_; }
    std::int64_t framesWritten() const { return written_; }
    std::int64_t framesLost() const { return lost_; }
    std::int64_t framesDamaged() const { return damaged_; }
    // Frames of blank tape (a second or more without time code or date), left out.
    std::int64_t framesBlank() const { return blank_; }
    // Blank frames in a row up to now: tape with nothing recorded on it.
    std::int64_t blankRun() const { return blankRun_; }
    // The file being written, or empty.
    std::string currentPath() const;

  private:
    tavrel::Result<void> take(const tavrel::media::DvTrackedFrame& frame);
    tavrel::Result<void> startFile(const tavrel::media::DvFrameInfo& info, const std::string& why);
    tavrel::Result<void> write(std::span<const std::uint8_t> frame);
    tavrel::Result<void> closeFile();

    CaptureOptions options_;
    tavrel::Clock& clock_;
    std::int64_t captureStart_;
    tavrel::media::DvRecordingTracker tracker_;
    std::optional<tavrel::media::DvSplitter> splitter_;
    std::unique_ptr<PartFile> part_;
    std::optional<ReportBuilder> report_;
    std::optional<Report::Merge> merge_;  // of the file being written (capture --passes)
    std::vector<CapturedFile> files_;
    std::vector<std::uint8_t> previous_;  // the last frame written, for lockstep
    std::optional<tavrel::media::DvFrameInfo> last_;
    std::int64_t written_ = 0, lost_ = 0, damaged_ = 0, blank_ = 0, blankRun_ = 0;
};

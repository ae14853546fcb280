#pragma once

// capture --passes N: a tape read whole once, then the stretches that came with damaged or
// missing frames read again, up to N passes in all, each pass merged into what the passes before
// made (merge_run.h) before the next looks for what is still damaged. The files the capture
// leaves are made from the merged frames at the end, as a capture of one pass makes them, so that
// Ctrl+C at any point leaves them whole, of what was read. The passes wait in a folder of their
// own beside the files, which goes at the end.

#include "capture_run.h"
#include "capture_session.h"

#include <filesystem>
#include <map>
#include <set>

class TapePasses {
  public:
    TapePasses(int passes, std::filesystem::path work);
    ~TapePasses();
    TapePasses(const TapePasses&) = delete;
    TapePasses& operator=(const TapePasses&) = delete;

    // What a pass did, for the summary.
    struct Pass {
        std::int64_t stretches = 0;    // stretches gone back for (0: the first pass, the tape)
        std::int64_t notFound = 0;     // of them, where the deck could not be brought
        std::int64_t framesRead = 0;   // whole frames read
        std::int64_t damagedRead = 0;  // of them, damaged
        std::int64_t missingRead = 0;  // frames missing from the stream (the first pass)
        std::int64_t repaired = 0;     // frames the pass mended or brought that were missing
        std::int64_t damagedAfter = 0, missingAfter = 0;  // what was left after merging it
        std::string note;                                 // why it was left out, if it was
    };
    const std::vector<Pass>& passes() const { return passes_; }
    // Frames of the files mended by the later passes, and those they brought that the first
    // pass lacked.
    std::int64_t repaired() const { return static_cast<std::int64_t>(repaired_.size()); }

    // The first pass through runCapture, the others through the deck; then every merged frame
    // into `session`. `show` draws progress for the session being written.
    RunResult run(FrameInput& input, tavrel::devices::TapeDeck& deck, CaptureSession& session,
                  const RunOptions& options, const RunHooks& hooks, tavrel::Clock& clock,
                  const std::function<void(const CaptureSession&)>& show);

    // CaptureOptions::merged: the merge section of the report of the file the merged frame
    // number `fed` went into (its frame `inFile` there).
    void note(std::int64_t fed, std::int64_t inFile, std::span<const std::uint8_t> frame,
              Report::Merge& merge) const;

  private:
    // Where each block of a frame some later pass held came from (pass numbers from 0), and
    // which passes held it; a frame not here is the first pass's.
    struct Origin {
        std::vector<std::uint8_t> blocks;
        std::uint32_t held = 0;
    };

    int most_;
    std::filesystem::path work_;
    std::vector<Pass> passes_;
    std::map<std::int64_t, Origin> origins_;  // by frame of the merged file
    std::set<std::int64_t> repaired_;
};

#pragma once

// The frames of a source as the recording tracker decides them: breaks, missing frames, blank
// tape and damage, the same for info, to-avi and split.

#include "frame_source.h"
#include "media/dv/dv_breaks.h"

#include <optional>

class TrackedFrames {
  public:
    explicit TrackedFrames(FrameSource& source) : source_(source) {}
    // The next frame decided, valid until the next call; empty at the end.
    tavrel::Result<std::optional<tavrel::media::DvTrackedFrame>> next();

  private:
    FrameSource& source_;
    tavrel::media::DvRecordingTracker tracker_;
    std::size_t skipsSeen_ = 0;
    bool ended_ = false;
};

#pragma once

// When to start a new file in a run of DV frames: at recording breaks, past a size or past a
// duration. Fed frame by frame, before the frame is written, by whatever writes the files (the
// split command, and a capture that starts a file per scene).

#include "media/dv/dv_breaks.h"

#include <cstdint>
#include <string>

namespace tavrel::media {

class DvSplitter {
  public:
    struct Options {
        bool atRecordingBreaks = true;
        std::uint64_t maxBytes = 0;  // 0: no limit
        std::int64_t maxFrames = 0;  // 0: no limit
    };

    struct Decision {
        bool newPart = false;  // true for the first frame too
        std::string why;       // for the user: "recording date 2024-...", "size"...
    };

    explicit DvSplitter(Options options) : options_(options) {}

    // A frame with the breaks the tracker found before it is about to be written; `bytes` is
    // its size. A change of system or audio mode always starts a new part, as no AVI file can
    // hold both sides of it.
    // `sizeWith`, when not 0: the size the part being written would have, closed, with the
    // frame in it (an AVI file's headers and indexes included), for a hard size limit.
    Decision feed(const std::vector<DvBreak>& breaks, std::size_t bytes,
                  std::uint64_t sizeWith = 0);

  private:
    Options options_;
    bool started_ = false;
    std::uint64_t partBytes_ = 0;
    std::int64_t partFrames_ = 0;
};

}  // namespace tavrel::media

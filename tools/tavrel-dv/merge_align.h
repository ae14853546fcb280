#pragma once

// The passes of one tape lined up frame by frame: which copies of each tape frame the passes
// hold, one tape frame at a time, in tape order. merge_align.cpp tells how.

#include "merge_pass.h"

#include <vector>

class PassAligner {
  public:
    // How far ahead each pass is read: frames one pass lost and another holds are found
    // within this many frames; further apart the recording date and time code decide.
    static constexpr std::size_t kWindow = 100;

    explicit PassAligner(std::vector<MergePass*> passes) : passes_(std::move(passes)) {}

    // The next frame of the tape: for each pass its copy, or null where the pass lacks it; at
    // least one copy. Empty when every pass has ended. The copies are valid until the next call.
    tavrel::Result<std::vector<const PassFrame*>> next();

  private:
    std::vector<MergePass*> passes_;
    std::vector<bool> taken_;  // the passes whose first frame the last call gave
};

#pragma once

// One pass of a tape being merged: its frames read a few seconds ahead of the merge, each with
// what the merge asks of it (time code, recording date, the damage of every DIF block), in a
// window that moves on as the merge takes frames. Blank tape and frames a deck repeated are
// left out here, counted.

#include "frame_source.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

struct PassFrame {
    std::vector<std::uint8_t> bytes;
    tavrel::media::DvFrameInfo info{};
    std::vector<std::uint16_t> damage;  // per DIF block (inspectBlocks)
    int damagedBlocks = 0;
    std::int64_t index = 0;  // among the pass's whole frames, from 0
    // The time code as a frame count; where the frame has none, guessed from the nearest frame
    // of the pass that has one and the frames between (tcGuessed).
    std::optional<std::int64_t> tc;
    bool tcGuessed = false;
    std::optional<std::int64_t> recorded;  // seconds, when the frame has a recording date
};

class MergePass {
  public:
    MergePass(FrameSource& source, int number) : source_(source), number_(number) {}

    // Reads until the window holds `frames` frames or the pass has ended.
    tavrel::Result<void> fill(std::size_t frames);
    const std::deque<PassFrame>& window() const { return window_; }
    // The frames of the window the merge may take: those known not to be blank tape.
    std::size_t ready() const { return window_.size() - unsettled_; }
    // The first frame of the window taken by the merge.
    void pop();

    FrameSource& source() { return source_; }
    int number() const { return number_; }
    std::int64_t framesRead() const { return read_; }
    std::int64_t blankLeftOut() const { return blank_; }
    std::int64_t repeatsLeftOut() const { return repeats_; }

  private:
    tavrel::Result<bool> readOne();     // false at the end
    const PassFrame* previous() const;  // the last frame kept

    FrameSource& source_;
    int number_;
    std::deque<PassFrame> window_;
    std::vector<std::vector<std::uint8_t>> spare_;  // the bytes of frames popped, for reuse
    // Frames without time code or recording date at the end of the window, not yet known to be
    // blank tape (a second of them) or a short loss of subcode.
    std::size_t unsettled_ = 0;
    bool inBlank_ = false;
    bool ended_ = false;
    std::int64_t read_ = 0, blank_ = 0, repeats_ = 0;
    std::optional<std::int64_t> lastTc_;  // the last time code read, and the frame it came with
    std::int64_t lastTcIndex_ = 0;
    std::optional<PassFrame> popped_;  // the frame popped last, for telling repeats
};

// Whether two frames (of two passes, or one pass twice) are the same frame of the tape: the DIF
// blocks of picture and sound read without error in both are byte for byte the same, and enough
// of them to tell; time code and recording date, where both have them, agree. Frames too
// damaged to compare are the same when their time code and date are, and both have them.
bool sameTapeFrame(const PassFrame& a, const PassFrame& b);

// The order of two frames on the tape as their recording date and time code tell it:
// negative when `a` comes first, positive when `b` does, 0 when they cannot tell.
int tapeOrder(const PassFrame& a, const PassFrame& b);

#pragma once

// Cutting a raw DV byte stream into whole frames, as tape and cable deliver it: with bytes that
// are not DV, frames cut short and block IDs hit by bit errors. The recorder's pipe camera and
// tavrel-dv read through the same framer, so both skip the same bytes.
//
// A frame is kept when its header is right (the header block and most of its first DIF
// sequence) and no other frame starts inside its length; block IDs damaged elsewhere are damage
// inside the frame (badBlockIds), never a reason to drop it. What the framer decides depends only
// on the bytes, never on how they were cut into reads.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavrel::media {

class DvByteFramer {
  public:
    // Appends bytes read from the stream.
    void append(std::span<const std::uint8_t> bytes);
    // Room for `most` more bytes at the end, to read into directly; `commit` says how many came.
    std::span<std::uint8_t> prepare(std::size_t most);
    void commit(std::size_t bytes);

    // The next whole frame (valid until the next call of any member), or an empty span when more
    // bytes are needed. Bytes that cannot be part of a frame are skipped and counted: a dropped
    // frame for every run of them.
    std::span<const std::uint8_t> next();
    // No more bytes will come: next() delivers what is left that makes a frame.
    void end() { ended_ = true; }
    // The stream ended: what next() could not deliver is dropped. Returns whether anything was.
    // The framer then takes a new stream.
    bool finish();

    std::uint64_t dropped() const { return dropped_; }
    std::uint64_t skippedBytes() const { return skippedBytes_; }
    // Bytes skipped between the frame before and the one next() returned last, and where they
    // began: however many reads they were spread over.
    std::uint64_t skippedBeforeFrame() const { return skippedBeforeFrame_; }
    std::uint64_t skipStart() const { return skipStartBeforeFrame_; }
    // Bytes skipped since the last frame delivered: a run of them still going on.
    std::uint64_t skippingNow() const { return pendingSkip_; }
    // After finish(): the bytes dropped at the end, and whether they began as a frame does (a
    // last frame cut short).
    std::uint64_t tailBytes() const { return tailBytes_; }
    bool tailWasFrame() const { return tailWasFrame_; }
    // Stream offset of the first byte not yet delivered or skipped.
    std::uint64_t offset() const { return consumed_; }
    // Bytes held that are not yet delivered or skipped.
    std::size_t buffered() const { return size_ - start_; }

  private:
    void skip(std::size_t bytes);
    void compact();
    std::vector<std::uint8_t> buffer_;  // bytes [start_, size_) are the stream's pending ones
    std::size_t start_ = 0;
    std::size_t size_ = 0;
    std::uint64_t consumed_ = 0;
    bool ended_ = false;
    bool skipping_ = false;  // in a run of bad bytes, counted once
    std::uint64_t dropped_ = 0;
    std::uint64_t skippedBytes_ = 0;
    std::uint64_t pendingSkip_ = 0, pendingSkipStart_ = 0;
    std::uint64_t skippedBeforeFrame_ = 0, skipStartBeforeFrame_ = 0;
    std::uint64_t tailBytes_ = 0;
    bool tailWasFrame_ = false;
};

}  // namespace tavrel::media

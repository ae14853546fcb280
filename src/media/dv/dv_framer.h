#pragma once

// Cutting a raw DV byte stream into whole frames, as tape and cable deliver it: with bytes that
// are not DV, frames cut short and frames whose DIF blocks are out of place. The recorder's pipe
// camera and tavrel-dv read through the same framer, so both skip the same bytes.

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

    // The next whole, well-formed frame (valid until the next call of any member), or an empty
    // span when more bytes are needed. Damaged frames and bytes between frames are skipped and
    // counted as dropped frames, one for every run of bad bytes.
    std::span<const std::uint8_t> next();
    // The stream ended: a frame begun but not finished is dropped. Returns whether one was.
    bool finish();

    std::uint64_t dropped() const { return dropped_; }
    std::uint64_t skippedBytes() const { return skippedBytes_; }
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
    bool skipping_ = false;  // in a run of bad bytes, counted once
    std::uint64_t dropped_ = 0;
    std::uint64_t skippedBytes_ = 0;
};

}  // namespace tavrel::media

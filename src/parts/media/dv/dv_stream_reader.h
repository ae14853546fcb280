#pragma once

// A raw DV stream read frame by frame from a file, a pipe or standard input, tolerant of damaged
// tape: what cannot be a whole frame is skipped, and every skip is recorded with its place.

#include "media/dv/dv_frame.h"
#include "media/dv/dv_framer.h"
#include "system/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavrel::media {

// A run of bytes left out because it could not be a whole frame: bytes that are not DV, a frame
// cut short, a frame whose DIF blocks are out of place.
struct DvSkip {
    std::int64_t beforeFrame;  // frames delivered before it
    std::uint64_t offset;      // where it starts in the stream
    std::uint64_t bytes;
    bool tail = false;  // at the end of the stream: a last frame cut short, or what followed it
};

class DvStreamReader {
  public:
    // "-" is standard input.
    static Result<std::unique_ptr<DvStreamReader>> open(const std::filesystem::path& path);
    ~DvStreamReader();
    DvStreamReader(const DvStreamReader&) = delete;
    DvStreamReader& operator=(const DvStreamReader&) = delete;

    // The next whole frame, valid until the next call, or an empty span at the end of the stream.
    // Frames of either system come as they are. Fails only when reading fails.
    Result<std::span<const std::uint8_t>> next();
    // Up to `size` bytes from the start of the stream, without consuming them (before next()).
    Result<std::span<const std::uint8_t>> peek(std::size_t size);

    const std::vector<DvSkip>& skips() const { return skips_; }
    // Bytes skipped just before the frame next() returned last.
    std::uint64_t skippedBeforeFrame() const { return framer_.skippedBeforeFrame(); }
    // At the end: whether the bytes left began as a frame does (a last frame cut short).
    bool tailWasFrame() const { return framer_.tailWasFrame(); }
    std::uint64_t skippedBytes() const { return framer_.skippedBytes(); }
    // The system of the first frame, once one has been read.
    std::optional<DvSystem> system() const { return system_; }
    std::int64_t framesRead() const { return framesRead_; }
    // Bytes delivered or skipped so far.
    std::uint64_t position() const { return framer_.offset(); }
    const std::string& name() const { return name_; }
    // The stream's size when it is a regular file, for showing progress.
    std::optional<std::uint64_t> size() const { return size_; }
    // Called with position() after every read that did not complete a frame: a long run of
    // bytes that are not DV (a blank stretch read as zeros) takes many reads between frames.
    void onSearching(std::function<void(std::uint64_t position)> hook) {
        searching_ = std::move(hook);
    }

  private:
    DvStreamReader(int fd, bool owned, std::string name);
    Result<bool> fill();  // false at the end of the stream
    void noteSkip(std::uint64_t from, std::uint64_t bytes, bool tail);

    int fd_;
    bool owned_;
    bool ended_ = false;
    bool finished_ = false;
    std::string name_;
    DvByteFramer framer_;
    std::vector<DvSkip> skips_;
    std::optional<DvSystem> system_;
    std::optional<std::uint64_t> size_;
    std::int64_t framesRead_ = 0;
    std::function<void(std::uint64_t)> searching_;
};

}  // namespace tavrel::media

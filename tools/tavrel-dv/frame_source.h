#pragma once

// The DV frames of an input, raw DV or a type-2 DV AVI file, one after another with what was
// skipped on the way. tavrel-dv reads raw DV itself; AVI needs libavformat, in tavrel-dv-av.

#include "media/dv/dv_stream_reader.h"
#include "system/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // The next whole frame, valid until the next call; empty at the end.
    virtual tavrel::Result<std::span<const std::uint8_t>> next() = 0;
    // What could not be a whole frame: bytes of raw DV, packets of AVI.
    virtual const std::vector<tavrel::media::DvSkip>& skips() const = 0;
    virtual std::uint64_t position() const = 0;
    virtual std::optional<std::uint64_t> size() const = 0;
    virtual std::int64_t framesRead() const = 0;
    virtual const char* kind() const = 0;  // "raw DV", "DV AVI"
    // The audio stream of an AVI file as its header has it; empty for raw DV.
    virtual std::string audioNote() const { return {}; }
    // At the end: whether the bytes left over began as a frame (a last frame cut short).
    virtual bool lastFrameCutShort() const { return false; }
    // Called with position() while bytes between frames are skipped, at every read.
    virtual void onSearching(std::function<void(std::uint64_t)> hook) { (void)hook; }
    const std::string& name() const { return name_; }

  protected:
    std::string name_;
};

// Raw DV from a file, "-" for standard input, a pipe or a device.
class RawDvSource final : public FrameSource {
  public:
    static tavrel::Result<std::unique_ptr<RawDvSource>> open(const std::string& path);
    tavrel::Result<std::span<const std::uint8_t>> next() override { return reader_->next(); }
    const std::vector<tavrel::media::DvSkip>& skips() const override { return reader_->skips(); }
    std::uint64_t position() const override { return reader_->position(); }
    std::optional<std::uint64_t> size() const override { return reader_->size(); }
    std::int64_t framesRead() const override { return reader_->framesRead(); }
    const char* kind() const override { return "raw DV"; }
    bool lastFrameCutShort() const override { return reader_->tailWasFrame(); }
    void onSearching(std::function<void(std::uint64_t)> hook) override {
        reader_->onSearching(std::move(hook));
    }
    // Whether the stream starts as a RIFF AVI file does (it is then no raw DV).
    tavrel::Result<bool> looksLikeAvi();

  private:
    std::unique_ptr<tavrel::media::DvStreamReader> reader_;
};

// Opens `path` as raw DV or, in tavrel-dv-av, as AVI. In tavrel-dv an AVI input is an error
// naming "needs tavrel-dv-av"; callers hand such inputs over first (isAviFile).
tavrel::Result<std::unique_ptr<FrameSource>> openFrameSource(const std::string& path);
// A regular file that starts as an AVI file does; a pipe or "-" is never handed over.
bool isAviFile(const std::string& path);

// The frames a run of skipped bytes may have held, for telling damage from a break.
std::int64_t framesLost(const tavrel::media::DvSkip& skip);

// "skipped 3333 bytes in 1 place that could not be a whole frame (before frame 4, at byte
// 480000)": the warning after reading damaged input, or empty when nothing was skipped.
std::string describeSkips(const std::vector<tavrel::media::DvSkip>& skips, const char* unit);

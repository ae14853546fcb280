#pragma once

// The file a merge makes: raw DV or type-2 DV AVI, written under a temporary name (OUT.part) and
// renamed once whole, so that a refused or failed merge leaves nothing that looks like a
// result. Pipes and devices (/dev/null) are written directly.

#include "avi_output.h"
#include "md5.h"
#include "system/clock.h"

#include <memory>
#include <optional>
#include <string>

class MergedOutput {
  public:
    // `hash`: the MD5 of a raw DV file as it is written (an AVI file's headers are written
    // last, and it is read back for its sum).
    MergedOutput(std::string path, bool asAvi, tavrel::Clock& clock, bool hash = false);
    ~MergedOutput();
    MergedOutput(const MergedOutput&) = delete;
    MergedOutput& operator=(const MergedOutput&) = delete;

    // The next frame; false when it is of another system than an AVI file's, and left out.
    tavrel::Result<bool> write(std::span<const std::uint8_t> frame,
                               const tavrel::media::DvFrameInfo& info);
    // Closes the file and gives it its name.
    tavrel::Result<void> finish();
    // A regular file (it gets a sidecar), not a pipe or device.
    bool regular() const { return !direct_; }
    // "NTSC, 48000 Hz audio" of an AVI file, or empty.
    std::string describe() const { return avi_ ? avi_->describe() : std::string(); }
    // The MD5 of the raw DV file written, once finished, when hashed.
    const std::optional<std::string>& md5() const { return md5Text_; }

  private:
    std::string path_, writing_;
    bool asAvi_;
    tavrel::Clock& clock_;
    bool direct_ = false, created_ = false, done_ = false;
    int fd_ = -1;
    std::unique_ptr<DvAviOutput> avi_;
    std::unique_ptr<Md5> md5_;
    std::optional<std::string> md5Text_;
};

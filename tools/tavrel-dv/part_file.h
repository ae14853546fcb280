#pragma once

// One output file of a run cut into parts (split, capture): raw DV written as it comes, or a
// type-2 DV AVI file through the recorder's writer. Each is made new, never over a file.

#include "media/dv/dv_frame.h"
#include "system/clock.h"
#include "system/result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

class PartFile {
  public:
    virtual ~PartFile() = default;
    virtual tavrel::Result<void> write(std::span<const std::uint8_t> frame) = 0;
    // Every frame written is in the file once this returns, even when it fails on the way.
    virtual tavrel::Result<void> close() = 0;
    virtual std::uint64_t bytes() const = 0;
    // Frames written; after close(), those in the file (fewer when a write failed on the way).
    virtual std::int64_t frames() const = 0;
    // A file written beside it (an AVI file's WAV of channels 3 and 4), once closed; else empty.
    virtual std::string companion() const { return {}; }
    // At most the size of the file, closed, with `frames` more frames of `frameBytes` each:
    // headers and indexes included, for a size limit that holds.
    virtual std::uint64_t sizeWith(std::uint64_t frameBytes, std::int64_t frames) const = 0;

    enum class Format { RawDv, Avi };
    // A file that did not exist before: `wanted`, or the first free of NAME_2.EXT, NAME_3.EXT...
    // made atomically, so that no other process's file is ever written over. path() tells which.
    static tavrel::Result<std::unique_ptr<PartFile>> create(Format format,
                                                            const std::string& wanted,
                                                            const tavrel::media::DvFrameInfo& first,
                                                            tavrel::Clock& clock);
    const std::string& path() const { return path_; }

  protected:
    std::string path_;
};

inline const char* extensionOf(PartFile::Format format) {
    return format == PartFile::Format::Avi ? ".avi" : ".dv";
}

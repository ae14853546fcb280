#include "part_file.h"

#include "avi_output.h"
#include "output.h"
#include "media/avi/avi_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace tavrel;
using namespace tavrel::media;

namespace {

class RawPart final : public PartFile {
  public:
    static Result<std::unique_ptr<PartFile>> create(const std::string& wanted) {
        for (int number = 1;; ++number) {
            const std::string path = numberedName(wanted, number);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) return std::unique_ptr<PartFile>(new RawPart(fd, path));
            if (errno != EEXIST)
                return Error{"cannot create " + path + ": " + std::strerror(errno)};
        }
    }
    ~RawPart() override {
        if (fd_ >= 0) ::close(fd_);
    }
    // Straight from the caller's frame to the file: no buffer of our own to copy through.
    Result<void> write(std::span<const std::uint8_t> frame) override {
        if (!writeWhole(fd_, frame)) {
            const int error = errno;
            // A frame cut short would make the file end in garbage: leave it whole or out.
            (void)::ftruncate(fd_, static_cast<off_t>(bytes_));
            return Error{"cannot write " + path_ + ": " + std::strerror(error)};
        }
        bytes_ += frame.size();
        ++frames_;
        return {};
    }
    Result<void> close() override {
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        if (!ok) return Error{"cannot write " + path_ + ": " + std::strerror(errno)};
        return {};
    }
    std::uint64_t bytes() const override { return bytes_; }
    std::int64_t frames() const override { return frames_; }
    std::uint64_t sizeWith(std::uint64_t frameBytes, std::int64_t frames) const override {
        return bytes_ + frameBytes * static_cast<std::uint64_t>(frames);
    }

  private:
    RawPart(int fd, std::string path) : fd_(fd) { path_ = std::move(path); }
    int fd_;
    std::uint64_t bytes_ = 0;
    std::int64_t frames_ = 0;
};

class AviPart final : public PartFile {
  public:
    static Result<std::unique_ptr<PartFile>> create(const std::string& wanted,
                                                    const DvFrameInfo& info, Clock& clock) {
        // The name is taken atomically first; the writer then makes the file it reserved.
        auto made = PosixAviFile::createNew(wanted);
        if (!made) return Error{"cannot create " + wanted + ": " + made.error().message};
        const std::string path = made->path.string();
        (void)made->file->close();
        auto out = TAVREL_TRY(DvAviOutput::create(path, info, clock));
        auto part = std::unique_ptr<AviPart>(new AviPart(std::move(out)));
        part->path_ = path;
        return std::unique_ptr<PartFile>(std::move(part));
    }
    Result<void> write(std::span<const std::uint8_t> frame) override {
        const auto fit = TAVREL_TRY(out_->write(frame));
        // Parts start at every change of system or audio mode.
        if (fit != DvAviOutput::Fit::Written) return Error{"a frame that does not fit its part"};
        bytes_ += frame.size();
        ++frames_;
        return {};
    }
    Result<void> close() override {
        auto closed = out_->close();
        frames_ = out_->frames();
        bytes_ = static_cast<std::uint64_t>(frames_) * frameSize(out_->system());
        return closed;
    }
    std::uint64_t bytes() const override { return bytes_; }
    std::int64_t frames() const override { return frames_; }
    std::string companion() const override { return out_->secondPair(); }
    // The writer's layout, bounded from above: its headers with the super indexes and the first
    // segment's reserved standard indexes; per frame a video and an audio chunk (48 kHz at most,
    // the file's rate) with their entries in the standard indexes and the AVI 1.0 index; per
    // further gigabyte segment its headers and reserved indexes again.
    std::uint64_t sizeWith(std::uint64_t frameBytes, std::int64_t frames) const override {
        constexpr std::uint64_t kHeaders = 96 * 1024;
        constexpr std::uint64_t kSegmentReserve = 256 * 1024;
        constexpr std::uint64_t kSegment = std::uint64_t{1} << 30;
        const std::uint64_t n = static_cast<std::uint64_t>(frames_ + frames);
        const std::uint64_t audio = frameBytes == kPalFrameSize ? 1920 * 4 : 1602 * 4;
        const std::uint64_t perFrame = 8 + frameBytes + 8 + audio + 2 * 16 + 2 * 8;
        const std::uint64_t chunks = n * perFrame;
        return kHeaders + chunks + (chunks / kSegment + 1) * kSegmentReserve;
    }

  private:
    explicit AviPart(std::unique_ptr<DvAviOutput> out) : out_(std::move(out)) {}
    std::unique_ptr<DvAviOutput> out_;
    std::uint64_t bytes_ = 0;
    std::int64_t frames_ = 0;
};

}  // namespace

Result<std::unique_ptr<PartFile>> PartFile::create(Format format, const std::string& path,
                                                   const DvFrameInfo& first, Clock& clock) {
    if (format == Format::RawDv) return RawPart::create(path);
    return AviPart::create(path, first, clock);
}

#include "part_file.h"

#include "avi_output.h"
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
        std::size_t done = 0;
        while (done < frame.size()) {
            const ssize_t n = ::write(fd_, frame.data() + done, frame.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // A frame cut short would make the file end in garbage: leave it whole or out.
                if (done > 0) (void)::ftruncate(fd_, static_cast<off_t>(bytes_));
                return Error{"cannot write " + path_ + ": " + std::strerror(errno)};
            }
            done += static_cast<std::size_t>(n);
        }
        bytes_ += frame.size();
        return {};
    }
    Result<void> close() override {
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        if (!ok) return Error{"cannot write " + path_ + ": " + std::strerror(errno)};
        return {};
    }
    std::uint64_t bytes() const override { return bytes_; }

  private:
    RawPart(int fd, std::string path) : fd_(fd) { path_ = std::move(path); }
    int fd_;
    std::uint64_t bytes_ = 0;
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
        return {};
    }
    Result<void> close() override { return out_->close(); }
    std::uint64_t bytes() const override { return bytes_; }

  private:
    explicit AviPart(std::unique_ptr<DvAviOutput> out) : out_(std::move(out)) {}
    std::unique_ptr<DvAviOutput> out_;
    std::uint64_t bytes_ = 0;
};

}  // namespace

Result<std::unique_ptr<PartFile>> PartFile::create(Format format, const std::string& path,
                                                   const DvFrameInfo& first, Clock& clock) {
    if (format == Format::RawDv) return RawPart::create(path);
    return AviPart::create(path, first, clock);
}

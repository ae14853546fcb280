#include "part_file.h"

#include "avi_output.h"
#include "media/avi/avi_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace tavrel;
using namespace tavrel::media;

namespace {

class RawPart final : public PartFile {
  public:
    static Result<std::unique_ptr<PartFile>> create(const std::string& wanted) {
        for (int number = 1;; ++number) {
            const std::string path = numberedName(wanted, number);
            std::FILE* f = std::fopen(path.c_str(), "wbx");
            if (f) return std::unique_ptr<PartFile>(new RawPart(f, path));
            if (errno != EEXIST)
                return Error{"cannot create " + path + ": " + std::strerror(errno)};
        }
    }
    ~RawPart() override {
        if (file_) std::fclose(file_);
    }
    Result<void> write(std::span<const std::uint8_t> frame) override {
        if (std::fwrite(frame.data(), 1, frame.size(), file_) != frame.size())
            return Error{"cannot write " + path_ + ": " + std::strerror(errno)};
        bytes_ += frame.size();
        return {};
    }
    Result<void> close() override {
        const bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!ok) return Error{"cannot write " + path_ + ": " + std::strerror(errno)};
        return {};
    }
    std::uint64_t bytes() const override { return bytes_; }

  private:
    RawPart(std::FILE* f, std::string path) : file_(f) {
        path_ = std::move(path);
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    }
    std::FILE* file_;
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

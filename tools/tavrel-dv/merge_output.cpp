/*
 * Writes the merged frames to OUT, either raw DV through a file descriptor or an AVI through
 * DvAviOutput. Output goes into OUT.part, which finish renames over OUT, or straight into OUT when
 * OUT already exists and is not a regular file. The file is created on the first write, which
 * supplies the frame info the AVI needs. The destructor removes the .part file if finish never
 * succeeded.
 */
#include "merge_output.h"

#include "output.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrel;
using namespace tavrel::media;

MergedOutput::MergedOutput(std::string path, bool asAvi, Clock& clock, bool hash)
    : path_(std::move(path)), asAvi_(asAvi), clock_(clock) {
    struct stat st {};
    direct_ = ::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    writing_ = direct_ ? path_ : path_ + ".part";
    // A running MD5 is kept only for raw DV going to a regular file.
    if (hash && !asAvi_ && !direct_) md5_ = std::make_unique<Md5>();
}

MergedOutput::~MergedOutput() {
    if (fd_ >= 0) ::close(fd_);
    if (!done_ && !direct_ && created_) ::unlink(writing_.c_str());
}

Result<bool> MergedOutput::write(std::span<const std::uint8_t> frame, const DvFrameInfo& info) {
    if (!created_) {
        created_ = true;
        if (asAvi_) {
            avi_ = TAVREL_TRY(
                DvAviOutput::create(writing_, info, clock_, DvAviOutput::Durability::ProcessKill));
        } else {
            fd_ = ::open(writing_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd_ < 0) return Error{"cannot create " + writing_ + ": " + std::strerror(errno)};
        }
    }
    if (avi_) return TAVREL_TRY(avi_->write(frame)) == DvAviOutput::Fit::Written;
    if (md5_) md5_->add(frame);
    if (!writeWhole(fd_, frame))
        return Error{"cannot write " + path_ + ": " + std::strerror(errno)};
    return true;
}

Result<void> MergedOutput::finish() {
    if (avi_) TAVREL_TRY_VOID(avi_->close());
    if (fd_ >= 0) {
        const int fd = fd_;
        // Cleared before closing, so the destructor never closes it a second time, even when close
        // fails.
        fd_ = -1;
        if (::close(fd) != 0) return Error{"cannot write " + path_ + ": " + std::strerror(errno)};
    }
    if (md5_) md5Text_ = md5_->hex();
    if (!direct_ && ::rename(writing_.c_str(), path_.c_str()) != 0)
        return Error{"cannot rename " + writing_ + " to " + path_ + ": " + std::strerror(errno)};
    done_ = true;
    return {};
}

/*
 * Implements AviFile on a POSIX descriptor. create empties or makes the file at a given path.
 * createNew never reuses an existing file: it tries `path`, then numbered names, with exclusive
 * creation. Writes are positional and gathered, truncate and close retry or tolerate EINTR, and
 * failures are reported as the system's text for errno.
 */
#include "media/avi/avi_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace tavrel::media {

namespace {

Error systemError() {
    return Error{std::strerror(errno)};
}

}  // namespace

Result<std::unique_ptr<AviFile>> PosixAviFile::create(const std::filesystem::path& path) {
    // The 0666 mode is further reduced by the process umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Error{"cannot create " + path.string() + ": " + std::strerror(errno)};
    return std::unique_ptr<AviFile>(new PosixAviFile(fd));
}

// For example, "dir/clip.avi" with 3 gives "dir/clip_3.avi", ".hidden" with 2 gives ".hidden_2",
// and "a.b/c" with 2 gives "a.b/c_2", because the dot is in an earlier component.
std::string numberedName(std::string_view name, int number) {
    if (number == 1) return std::string(name);
    const std::size_t component = name.find_last_of("/\\");
    const std::size_t start = component == std::string_view::npos ? 0 : component + 1;
    std::size_t dot = name.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string_view::npos || dot <= start) dot = name.size();
    return std::string(name.substr(0, dot)) + "_" + std::to_string(number) +
           std::string(name.substr(dot));
}

Result<PosixAviFile::NewFile> PosixAviFile::createNew(const std::filesystem::path& path) {
    constexpr int kMostNumbers = 9999;
    for (int number = 1; number <= kMostNumbers; ++number) {
        std::filesystem::path candidate(numberedName(path.native(), number));
        // O_EXCL makes the open fail with EEXIST when the name already exists, so an existing file
        // is never opened; the loop then tries the next number.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return NewFile{std::unique_ptr<AviFile>(new PosixAviFile(fd)), std::move(candidate),
                           number};
        if (errno == EINTR) {
            // An interrupted open tries the same number again.
            --number;
            continue;
        }
        if (errno != EEXIST) return systemError();
    }
    return Error{"every name up to _" + std::to_string(kMostNumbers) + " is taken"};
}

PosixAviFile::~PosixAviFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> PosixAviFile::writeSome(std::uint64_t offset,
                                            std::span<const ConstBytes> pieces) {
    // IOV_MAX is at least 1024; the writer never gathers more than a handful of pieces.
    iovec iov[16];
    // At most 16 pieces go into one call. The count returned may then be short, and the caller
    // writes the rest.
    const std::size_t count = std::min<std::size_t>(pieces.size(), std::size(iov));
    for (std::size_t i = 0; i < count; ++i) {
        iov[i].iov_base = const_cast<std::uint8_t*>(pieces[i].data());
        iov[i].iov_len = pieces[i].size();
    }
    for (;;) {
        // pwritev writes at `offset` without moving the descriptor's file position; an interrupted
        // call is simply repeated.
        const ssize_t n = ::pwritev(fd_, iov, static_cast<int>(count), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return systemError();
    }
}

Result<void> PosixAviFile::truncate(std::uint64_t size) {
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) return systemError();
    }
    return {};
}

Result<void> PosixAviFile::sync() {
    // fdatasync flushes the data and the size, not other metadata such as times.
    if (::fdatasync(fd_) != 0) return systemError();
    return {};
}

Result<void> PosixAviFile::close() {
    // fd_ is cleared before closing, so a second close or the destructor never closes the
    // descriptor again. EINTR counts as success.
    const int fd = fd_;
    fd_ = -1;
    // A failed close() may be the first report of a lost write (NFS); the descriptor is gone
    // either way, so it is not retried.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return systemError();
    return {};
}

}  // namespace tavrel::media

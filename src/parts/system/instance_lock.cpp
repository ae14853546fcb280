#include "system/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tavrel {

std::filesystem::path InstanceLock::lockPath(std::string_view name) {
    std::filesystem::path directory;
    std::string file = "tavrel-";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') {
        directory = runtime;
    } else {
        std::error_code ec;
        directory = std::filesystem::temp_directory_path(ec);
        if (ec) directory = "/tmp";
        // The temporary directory is every user's: the lock is one per user, as the runtime
        // directory would make it.
        file += std::to_string(::geteuid()) + '-';
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '_' || byte == '-') {
            file += c;
        } else {
            file += '%';
            file += kHex[byte >> 4];
            file += kHex[byte & 15];
        }
    }
    file += ".lock";
    return directory / file;
}

Result<InstanceLock> InstanceLock::acquire(std::string_view name) {
    std::filesystem::path path = lockPath(name);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Error{"cannot open the lock file " + path.string() + ": " + std::strerror(errno)};
    // A file of this name that another user made in the shared directory is not this user's
    // lock: holding it, they could keep this user's program from starting.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid()) {
        ::close(fd);
        return Error{"the lock file " + path.string() + " belongs to another user"};
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return InstanceLock(fd, true, std::move(path));
    if (errno == EWOULDBLOCK) return InstanceLock(fd, false, std::move(path));
    const int error = errno;
    ::close(fd);
    return Error{"cannot lock " + path.string() + ": " + std::strerror(error)};
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(other.fd_), held_(other.held_), path_(std::move(other.path_)) {
    other.fd_ = -1;
    other.held_ = false;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        held_ = other.held_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
        other.held_ = false;
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    // Closing the only descriptor of the open file releases the flock.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace tavrel

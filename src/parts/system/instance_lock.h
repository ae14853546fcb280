#pragma once
// A named lock that one process of a user at a time holds, for as long as the object lives:
// flock on a file in $XDG_RUNTIME_DIR, or, when that is unset, on a file named with the user's
// id in the temporary directory. The kernel drops the lock when the process ends in any way, so
// a crash never leaves a stale lock behind.
// The lock file stays in place afterwards: removing it would race with a process opening it.

#include <filesystem>
#include <string>
#include <string_view>

#include "system/result.h"

namespace tavrel {

class InstanceLock {
  public:
    // Opens the lock file of `name` and tries to take the lock without waiting. A lock that
    // someone else holds (another process, or another InstanceLock of this one) is not an
    // error: the object then reports heldElsewhere() and holds nothing.
    static Result<InstanceLock> acquire(std::string_view name);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    bool held() const { return held_; }
    bool heldElsewhere() const { return !held_; }
    const std::filesystem::path& path() const { return path_; }

    // The file that stands for `name`: every byte outside [A-Za-z0-9_-] is written as %XX, so
    // that no name reaches outside the directory and different names never share a file.
    static std::filesystem::path lockPath(std::string_view name);

  private:
    InstanceLock(int fd, bool held, std::filesystem::path path)
        : fd_(fd), held_(held), path_(std::move(path)) {}

    int fd_ = -1;
    bool held_ = false;
    std::filesystem::path path_;
};

}  // namespace tavrel

/*
 * Waits for a dump file to read as wanted. The file is reread whenever inotify reports a write or
 * a move in its folder, until a deadline passes.
 */
#include "dump_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "file_contents.h"

namespace tavrel::e2e {

DumpWatch::DumpWatch(std::filesystem::path file) : file_(std::move(file)) {
    inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // The folder is watched rather than the file, so a file renamed into place is still seen.
    inotify_add_watch(inotify_, file_.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
}

DumpWatch::~DumpWatch() {
    if (inotify_ >= 0) close(inotify_);
}

std::string DumpWatch::text() const {
    return testsupport::readText(file_);
}

bool DumpWatch::waitFor(const std::function<bool(const std::string&)>& wanted,
                        std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (wanted(text())) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{inotify_, POLLIN, 0};
        // On a timeout or a poll failure, the text gets one last check.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return wanted(text());
        char events[4096];
        // Draining the non-blocking queue makes the next poll sleep until a new event arrives.
        while (read(inotify_, events, sizeof events) > 0) {
        }
    }
}

long numberAfter(const std::string& description, const std::string& key) {
    const auto at = description.find(key);
    if (at == std::string::npos) return -1;
    return std::strtol(description.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace tavrel::e2e

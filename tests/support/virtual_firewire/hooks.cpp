// The bus's side of the interposed C library calls (interpose.c).

#include "bus.h"
#include "shadow_dev.h"

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>
#include <errno.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tavrel::testing::vfw::detail {
namespace {

// Whether a descriptor is one of the bus's, read without a lock: every read() and close() of the
// process asks.
constexpr int kMaxFd = 1 << 16;
std::atomic<bool> ourFds[kMaxFd];
// Whether the bus ever mapped a buffer: until then munmap needs no look at the bus at all.
std::atomic<bool> anyMapping{false};

struct DirState {
    std::vector<std::string> names;
    std::vector<int> minors;
    std::size_t next = 0;
};
std::mutex dirMutex;
std::map<DIR*, DirState>& dirs() {
    static auto* states = new std::map<DIR*, DirState>;
    return *states;
}

bool parseFwName(const char* name, int* minor) {
    if (std::strncmp(name, "fw", 2) != 0 || name[2] == '\0') return false;
    int value = 0;
    for (const char* p = name + 2; *p; ++p) {
        if (*p < '0' || *p > '9' || value > 100000) return false;
        value = value * 10 + (*p - '0');
    }
    if (minor) *minor = value;
    return true;
}

}  // namespace

void markOurs(int fd, bool ours) {
    if (fd >= 0 && fd < kMaxFd) ourFds[fd].store(ours, std::memory_order_release);
}

}  // namespace tavrel::testing::vfw::detail

using tavrel::testing::vfw::detail::theBus;
namespace detail = tavrel::testing::vfw::detail;

extern "C" {

int vfw_path_kind(const char* path, int* minor) {
    if (path == nullptr) return 0;
    // Without the stack, its nodes and its folder in /sys are not there.
    if (std::strncmp(path, "/dev/", 5) == 0) {
        if (detail::parseFwName(path + 5, minor)) return theBus().stackLoaded() ? 1 : 3;
        if (std::strcmp(path + 5, "raw1394") == 0) return 3;
        return 0;
    }
    if (std::strcmp(path, "/sys/bus/firewire") == 0 || std::strcmp(path, "/sys/bus/firewire/") == 0)
        return theBus().stackLoaded() ? 2 : 3;
    // libudev's sign of a running udev: hidden, so that a program falls back to watching /dev
    // (no udev event ever tells of a virtual node).
    if (std::strcmp(path, "/run/udev/control") == 0) return 3;
    return 0;
}

int vfw_open_node(int minor, int flags) {
    return theBus().openNode(minor, flags);
}

int vfw_is_ours(int fd) {
    return fd >= 0 && fd < detail::kMaxFd && detail::ourFds[fd].load(std::memory_order_acquire);
}

int vfw_close(int fd) {
    return theBus().closeFd(fd);
}

ssize_t vfw_read(int fd, void* buffer, size_t count) {
    return theBus().readFd(fd, buffer, count);
}

int vfw_ioctl(int fd, unsigned long request, void* argument) {
    return theBus().ioctlFd(fd, request, argument);
}

void* vfw_mmap(int fd, size_t length, int prot, int flags, off_t offset) {
    return theBus().mapFd(fd, length, prot, flags, offset);
}

int vfw_munmap(void* address, size_t length) {
    return theBus().unmap(address, length) ? 1 : 0;
}

int vfw_node_access(int minor, int mode) {
    return theBus().accessNode(minor, mode);
}

int vfw_node_stat(int minor, mode_t* mode, gid_t* gid) {
    return theBus().nodeStat(minor, mode, gid) ? 1 : 0;
}

const char* vfw_shadow_dir(void) {
    return theBus().shadow().dir().c_str();
}

const char* vfw_shadow_node(int minor, char* path, size_t size) {
    const std::string file = theBus().shadow().path(minor);
    if (file.size() + 1 > size) return nullptr;
    std::memcpy(path, file.c_str(), file.size() + 1);
    return path;
}

void vfw_dir_opened(DIR* dir) {
    detail::DirState state;
    state.names = theBus().nodeNames();
    for (const auto& name : state.names) {
        int minor = 0;
        detail::parseFwName(name.c_str(), &minor);
        state.minors.push_back(minor);
    }
    std::lock_guard lock(detail::dirMutex);
    detail::dirs()[dir] = std::move(state);
}

int vfw_dir_tracked(DIR* dir) {
    std::lock_guard lock(detail::dirMutex);
    return detail::dirs().contains(dir) ? 1 : 0;
}

const char* vfw_dir_next(DIR* dir, int* minor) {
    std::lock_guard lock(detail::dirMutex);
    auto found = detail::dirs().find(dir);
    if (found == detail::dirs().end() || found->second.next >= found->second.names.size())
        return nullptr;
    *minor = found->second.minors[found->second.next];
    return found->second.names[found->second.next++].c_str();
}

void vfw_dir_closed(DIR* dir) {
    std::lock_guard lock(detail::dirMutex);
    detail::dirs().erase(dir);
}

// The user's name in `name` when `gid` is video and the modelled user joined it since logging in.
int vfw_video_member_since_login(gid_t gid, char* name, size_t size) {
    if (gid != detail::kVideoGid || !theBus().videoSinceLogin()) return 0;
    char buffer[4096];
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found) return 0;
    std::snprintf(name, size, "%s", found->pw_name);
    return 1;
}

int vfw_dev_watch_fails(void) {
    return theBus().takeDevWatchFailure() ? 1 : 0;
}

int vfw_hidden_name(const char* name) {
    return detail::parseFwName(name, nullptr) ? 1 : 0;
}

}  // extern "C"

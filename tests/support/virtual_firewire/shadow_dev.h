#pragma once

// A private folder that mirrors the virtual nodes of /dev: a watch on /dev is put on it, so the
// kernel itself writes the IN_CREATE, IN_ATTRIB and IN_DELETE events of the virtual nodes into
// the program's inotify descriptors, and the program's epoll sees them as it would see udev's.

#include <string>
#include <sys/types.h>

namespace tavrel::testing::vfw::detail {

class ShadowDev {
  public:
    ShadowDev();
    ~ShadowDev();
    ShadowDev(const ShadowDev&) = delete;
    ShadowDev& operator=(const ShadowDev&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(int minor) const;
    void create(int minor, mode_t mode, gid_t gid);
    void change(int minor, mode_t mode, gid_t gid);
    void remove(int minor);
    // Removes the folder and what is in it (at the process's exit). The name stays: a call that
    // comes after finds no folder.
    void removeAll();

  private:
    std::string dir_;
    bool removed_ = false;
};

}  // namespace tavrel::testing::vfw::detail

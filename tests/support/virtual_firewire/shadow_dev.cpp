/*
 * Keeps a private temporary folder with one empty file per virtual node, named fwMINOR, which is
 * created, given a new mode and group, and unlinked as that node changes. The constructor makes
 * the folder and aborts if it cannot; removeAll or the destructor empties and removes it once.
 */
#include "shadow_dev.h"

#include "real_libc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tavrel::testing::vfw::detail {

ShadowDev::ShadowDev() {
    const char* tmp = std::getenv("TMPDIR");
    // Uses TMPDIR when it is set and non-empty, else /tmp; mkdtemp fills in the six X's in place,
    // so it is given a writable NUL-terminated copy rather than the string.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavrel-vfw-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        std::perror("virtual firewire: mkdtemp");
        std::abort();
    }
    dir_ = buffer.data();
}

ShadowDev::~ShadowDev() {
    removeAll();
}

std::string ShadowDev::path(int minor) const {
    return dir_ + "/fw" + std::to_string(minor);
}

void ShadowDev::create(int minor, mode_t mode, gid_t gid) {
    const std::string file = path(minor);
    // A file that already exists is kept; the chmod below sets the mode anyway, since open's mode
    // only applies on creation and is masked by umask.
    const int fd = vfw_real()->open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) vfw_real()->close(fd);
    // root: the group as udev sets it; anyone else keeps the mode alone
    [[maybe_unused]] const int owned = ::chown(file.c_str(), 0, gid);
    ::chmod(file.c_str(), mode);
}

void ShadowDev::change(int minor, mode_t mode, gid_t gid) {
    const std::string file = path(minor);
    [[maybe_unused]] const int owned = ::chown(file.c_str(), 0, gid);
    ::chmod(file.c_str(), mode);
}

void ShadowDev::remove(int minor) {
    ::unlink(path(minor).c_str());
}

void ShadowDev::removeAll() {
    // The flag makes a later call do nothing, such as the destructor's after an explicit one.
    if (removed_) return;
    removed_ = true;
    if (DIR* dir = vfw_real()->opendir(dir_.c_str())) {
        while (dirent* entry = vfw_real()->readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") ::unlink((dir_ + "/" + name).c_str());
        }
        vfw_real()->closedir(dir);
    }
    ::rmdir(dir_.c_str());
}

}  // namespace tavrel::testing::vfw::detail

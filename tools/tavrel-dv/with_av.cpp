// The hand-over from tavrel-dv to tavrel-dv-av for the commands that need FFmpeg.

#include "commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

int runWithAv(int argc, char** argv) {
    // Found from the executable itself, not on PATH: the two are built and installed together,
    // and another version found elsewhere would not read the same files the same way.
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) {
        std::fprintf(stderr, "tavrel-dv %s: cannot find its own executable: %s\n", argv[0],
                     std::strerror(errno));
        return 1;
    }
    self.resize(static_cast<std::size_t>(n));
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    // Beside it in the build tree; in the package's own folder once installed.
    std::string av = folder + "tavrel-dv-av";
    if (::access(av.c_str(), X_OK) != 0) av = folder + TAVREL_DV_AV_INSTALLED + "/tavrel-dv-av";

    std::vector<char*> args;
    args.push_back(const_cast<char*>(av.c_str()));
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(av.c_str(), args.data());
    std::fprintf(stderr, "tavrel-dv %s: cannot run %s: %s\n", argv[0], av.c_str(),
                 std::strerror(errno));
    return 1;
}

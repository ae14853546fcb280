/*
 * Decides whether an output path may be written, finds a free numbered name, and writes a buffer
 * to a descriptor in full. checkOutput compares device and inode, with "-" standing for descriptor
 * 0, so links to an input are caught; freeName probes with symlink_status, so a dangling link also
 * counts as a taken name.
 */
#include "output.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using tavrel::Error;
using tavrel::Result;

namespace {

bool statOf(const std::string& path, struct stat& st) {
    // stat follows symbolic links, so a link to an input yields the input's own device and inode.
    return path == "-" ? ::fstat(0, &st) == 0 : ::stat(path.c_str(), &st) == 0;
}

}  // namespace

Result<OutputCheck> checkOutput(const std::string& output, const std::vector<std::string>& inputs,
                                Overwrite overwrite) {
    struct stat out {};
    // Any path stat cannot read is treated as new and written.
    if (!statOf(output, out)) return OutputCheck::Write;
    for (const std::string& input : inputs) {
        struct stat in {};
        // An input that cannot be stat'd is not compared.
        if (statOf(input, in) && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            return Error{output + " is the input " + (input == "-" ? "(standard input)" : input) +
                         ": writing it would destroy what is being read"};
    }
    // Devices and pipes are written into, not replaced: /dev/null, a FIFO a player reads.
    if (!S_ISREG(out.st_mode)) return OutputCheck::Write;
    switch (overwrite) {
        case Overwrite::Allow:
            return OutputCheck::Write;
        case Overwrite::Never:
            return OutputCheck::Skip;
        case Overwrite::Refuse:
            break;
    }
    return Error{output + " already exists (-y to overwrite it, -n to leave it quietly)"};
}

std::string freeName(const std::string& wanted) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(wanted, ec))) return wanted;
    const fs::path p(wanted);
    // "out/tape.dv" tries "out/tape_2.dv", then "out/tape_3.dv"; without an extension, "tape"
    // tries "tape_2".
    const std::string stem = (p.parent_path() / p.stem()).string();
    const std::string ext = p.extension().string();
    for (int n = 2;; ++n) {
        const std::string name = stem + "_" + std::to_string(n) + ext;
        if (!fs::exists(fs::symlink_status(name, ec))) return name;
    }
}

bool writeWhole(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A write interrupted by a signal is retried with the same bytes.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A short write moves on past only what the system took.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

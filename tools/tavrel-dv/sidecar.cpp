/*
 * Writes a JSON report beside a finished file and appends md5sum-style lines for the file, its
 * channel 3 and 4 WAV when the report names one, and the report to the manifest in the file's
 * folder. fileMd5 streams a file through Md5 in 1 MiB reads; manifestLine escapes names as md5sum
 * does. The report is written and closed before being hashed, so its line covers its final bytes.
 */
#include "sidecar.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

using namespace tavrel;

Result<std::string> fileMd5(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error{"cannot read " + path + ": " + std::strerror(errno)};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Md5 md5;
    std::vector<std::uint8_t> chunk(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        // An interrupted read is retried; errno is saved before close() could change it.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return Error{"cannot read " + path + ": " + std::strerror(error)};
        }
        if (n == 0) break;
        md5.add({chunk.data(), static_cast<std::size_t>(n)});
    }
    ::close(fd);
    return md5.hex();
}

namespace {

// md5sum's line: a name with a backslash or newline is escaped, the line then starting with one.
std::string manifestLine(const std::string& md5, const std::string& name) {
    std::string escaped;
    bool escapes = false;
    for (const char c : name) {
        if (c == '\\')
            escaped += "\\\\", escapes = true;
        else if (c == '\n')
            escaped += "\\n", escapes = true;
        else
            escaped += c;
    }
    // Two spaces separate sum and name; a name a\b gives a line starting with a backslash, then
    // the sum, then a\\b.
    return (escapes ? "\\" : "") + md5 + "  " + escaped + "\n";
}

}  // namespace

Result<void> writeSidecar(const std::string& file, const Report& report,
                          const SidecarOptions& options) {
    const std::string sidecar = file + kSidecarSuffix;
    TAVREL_TRY_VOID(writeTextFile(sidecar, toJson(report)));
    if (!options.manifest) return {};
    // The file is read back from disk only when its writer supplied no sum.
    const std::string fileSum = options.fileMd5 ? *options.fileMd5 : TAVREL_TRY(fileMd5(file));
    const std::string sidecarSum = TAVREL_TRY(fileMd5(sidecar));
    const std::filesystem::path dir = std::filesystem::path(file).parent_path();
    const std::string manifest = (dir / kManifestName).string();
    // Names are written without folders, since the manifest sits in the same folder and is checked
    // from there.
    std::string lines = manifestLine(fileSum, std::filesystem::path(file).filename().string());
    if (!report.secondPair.empty())
        lines += manifestLine(TAVREL_TRY(fileMd5(report.secondPair)),
                              std::filesystem::path(report.secondPair).filename().string());
    lines += manifestLine(sidecarSum, std::filesystem::path(sidecar).filename().string());
    // Appended, so that every run into the folder keeps the lines of those before.
    const int fd = ::open(manifest.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return Error{"cannot write " + manifest + ": " + std::strerror(errno)};
    // The lines go out in a single write; a short write is reported as ENOSPC, a failed one with
    // its errno saved before close().
    const ssize_t n = ::write(fd, lines.data(), lines.size());
    const int error = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(lines.size()))
        return Error{"cannot write " + manifest + ": " + std::strerror(n < 0 ? error : ENOSPC)};
    return {};
}

/*
 * Reads a DV stream through a DvByteFramer. fill() reads straight into the framer's free room, and
 * next() asks the framer for a frame, reading more whenever none is ready. At the end of input,
 * next() finishes the framer and records the dropped tail. Each run of skipped bytes is stored
 * with the number of frames delivered before it.
 */
#include "media/dv/dv_stream_reader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel::media {

namespace {
// Big reads keep the system calls few; a pipe hands over what it has, whatever we ask.
constexpr std::size_t kReadSize = 4 * kMaxFrameSize;
}  // namespace

Result<std::unique_ptr<DvStreamReader>> DvStreamReader::open(const std::filesystem::path& path) {
    if (path == "-")
        return std::unique_ptr<DvStreamReader>(new DvStreamReader(0, false, "standard input"));
    // O_CLOEXEC keeps the descriptor from leaking into child processes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error{"cannot open " + path.string() + ": " + std::strerror(errno)};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::unique_ptr<DvStreamReader>(new DvStreamReader(fd, true, path.string()));
}

DvStreamReader::DvStreamReader(int fd, bool owned, std::string name)
    : fd_(fd), owned_(owned), name_(std::move(name)) {
    struct stat st {};
    // Only regular files get a size; pipes and devices leave it empty.
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
        size_ = static_cast<std::uint64_t>(st.st_size);
}

DvStreamReader::~DvStreamReader() {
    // Standard input is not owned, so it stays open.
    if (owned_) ::close(fd_);
}

Result<bool> DvStreamReader::fill() {
    if (ended_) return false;
    // Each call makes at most one successful read of up to kReadSize bytes and commits what
    // arrived; EINTR restarts the read.
    auto room = framer_.prepare(kReadSize);
    for (;;) {
        const ssize_t n = ::read(fd_, room.data(), room.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return Error{name_ + ": read error after frame " + std::to_string(framesRead_) + ": " +
                         std::strerror(errno)};
        framer_.commit(static_cast<std::size_t>(n));
        // A read of zero bytes marks the end of the stream; from then on fill returns false
        // without reading.
        if (n == 0) ended_ = true;
        return n > 0;
    }
}

Result<std::span<const std::uint8_t>> DvStreamReader::peek(std::size_t size) {
    while (framer_.buffered() < size && TAVREL_TRY(fill())) {
    }
    const std::size_t held = framer_.buffered();
    // prepare(0) reserves nothing but points at the start of the free room, and the held bytes sit
    // just before it.
    auto all = framer_.prepare(0);  // the pending bytes end where the free room starts
    return std::span<const std::uint8_t>(all.data() - held, std::min(size, held));
}

void DvStreamReader::noteSkip(std::uint64_t from, std::uint64_t bytes, bool tail) {
    if (bytes > 0) skips_.push_back({framesRead_, from, bytes, tail});
}

Result<std::span<const std::uint8_t>> DvStreamReader::next() {
    for (;;) {
        // Once input has ended, the framer is told, so it can still deliver a last frame without a
        // following sequence to look at.
        if (ended_) framer_.end();
        const std::span<const std::uint8_t> frame = framer_.next();
        if (!frame.empty()) {
            // noteSkip ignores zero counts, so an entry is added only when bytes were skipped
            // before this frame.
            noteSkip(framer_.skipStart(), framer_.skippedBeforeFrame(), false);
            if (!system_) system_ = detectSystem(frame).value();
            ++framesRead_;
            return frame;
        }
        if (finished_) return std::span<const std::uint8_t>{};
        if (ended_) {
            finished_ = true;
            framer_.finish();
            // After finish, offset() is past the tail, so subtracting tailBytes gives where the
            // dropped bytes began.
            noteSkip(framer_.offset() - framer_.tailBytes(), framer_.tailBytes(), true);
            return std::span<const std::uint8_t>{};
        }
        if (searching_) searching_(framer_.offset());
        (void)TAVREL_TRY(fill());
    }
}

}  // namespace tavrel::media

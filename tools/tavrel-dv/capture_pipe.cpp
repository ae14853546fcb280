#include "capture_input.h"

#include "media/dv/dv_breaks.h"
#include "media/dv/dv_framer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace tavrel;
using namespace tavrel::media;

namespace {

class PipeInput final : public FrameInput {
  public:
    PipeInput(int fd, bool owned, std::string name)
        : fd_(fd), owned_(owned), name_(std::move(name)) {}
    ~PipeInput() override {
        if (owned_) ::close(fd_);
    }

    Result<Got> next(std::span<const std::uint8_t>& frame, std::int64_t& lostBefore) override {
        for (;;) {
            frame = framer_.next();
            if (!frame.empty()) {
                // Counted by the framer over however many reads the skip took.
                lostBefore =
                    framesInSkip(framer_.skippedBeforeFrame(),
                                 frame.size() == kPalFrameSize ? DvSystem::Pal : DvSystem::Ntsc);
                dropped_ += lostBefore;
                return Got::Frame;
            }
            lostBefore = 0;
            if (ended_) {
                if (!finished_) {
                    finished_ = true;
                    framer_.finish();
                    cutShort_ = framer_.tailWasFrame();
                }
                return Got::End;
            }
            // A wait of a quarter second at most: Ctrl+C interrupts it (the handler is installed
            // without SA_RESTART), and a silent pipe still lets --duration see the time pass.
            pollfd ready{fd_, POLLIN, 0};
            const int polled = ::poll(&ready, 1, 250);
            if (polled < 0 && errno != EINTR)
                return Error{name_ + ": read error: " + std::strerror(errno)};
            if (polled <= 0) return Got::Nothing;
            auto room = framer_.prepare(1 << 20);
            const ssize_t n = ::read(fd_, room.data(), room.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Got::Nothing;
            if (n < 0) return Error{name_ + ": read error: " + std::strerror(errno)};
            if (n == 0) {
                framer_.end();
                ended_ = true;
                continue;
            }
            framer_.commit(static_cast<std::size_t>(n));
            // Bytes that make no frame must not keep Ctrl+C and --duration waiting.
            frame = framer_.next();
            if (frame.empty()) return Got::Nothing;
            lostBefore =
                framesInSkip(framer_.skippedBeforeFrame(),
                             frame.size() == kPalFrameSize ? DvSystem::Pal : DvSystem::Ntsc);
            dropped_ += lostBefore;
            return Got::Frame;
        }
    }
    std::string damageNote() const override {
        return cutShort_ ? "the last frame was cut short, left out" : std::string();
    }
    std::int64_t dropped() const override { return dropped_; }
    std::uint64_t skipping() const override { return framer_.skippingNow(); }
    std::string endReason() const override { return "the end of " + name_; }

  private:
    int fd_;
    bool owned_;
    std::string name_;
    DvByteFramer framer_;
    bool ended_ = false, finished_ = false, cutShort_ = false;
    std::int64_t dropped_ = 0;
};

}  // namespace

namespace {

// A pipe holds 64 KiB unless asked for more: half a frame a read, and the framer moving the rest
// of each frame down. A megabyte (what an unprivileged process may ask for) takes eight frames
// a read. Not a pipe, or refused: it stays as it is.
void enlargePipe(int fd) {
    ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

}  // namespace

Result<std::unique_ptr<FrameInput>> openPipeInput(const std::string& path) {
    if (path == "-") {
        enlargePipe(0);
        return std::unique_ptr<FrameInput>(new PipeInput(0, false, "standard input"));
    }
    // A named pipe opens once something writes into it; Ctrl+C meanwhile ends the wait.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == EINTR) return Error{path + ": nothing wrote into it before Ctrl+C"};
    if (fd < 0) return Error{"cannot open " + path + ": " + std::strerror(errno)};
    enlargePipe(fd);
    return std::unique_ptr<FrameInput>(new PipeInput(fd, true, path));
}
